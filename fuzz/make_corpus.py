#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small inputs built here, after the fixtures of the reader tests: delimited text in
the dialect's corner cases and in both encodings, workbook packages as part lists (see
xlsx_fuzzer.cpp) and as zip archives, BIFF8 streams, the small .xls fixtures of tests/data, tables
for the writers (see table_input.h) and sets of inputs for the merged split.
Beside them live inputs kept from fuzzing runs: those that once crashed, hung or leaked, under
names that say what they are, and small inputs (named by their SHA-1) that added coverage, merged
with `<target> -merge=1 fuzz/corpus/<target> <work folder>`.
"""
import io
import os
import shutil
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def out(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- delimited text ---
CSV = {
    "plain": "id,name\n007,NA\n008,\n",
    "crlf_bom": "\ufeffa,b\r\n1,2\r\n3,4\r\n",
    "lone_cr": "a,b\r1,2\r3,4",
    "quoted": 'a,b\n"x, ""y""",2\n"multi\nline",3\n"tail"after,4\n',
    "open_quote": 'a,b\n"never closed,1\n',
    "blank_lines": "\n  \n\t\na,b\n\n1,2\n   \n3,4\n",
    "commas_only": "a,b,c\n,,\n,,\n",
    "empty_names": "a,,a,a.1\n1,2,3,4\n",
    "ragged": "a,b,c\n1\n1,2,3\n1,2,3,4,5\n",
    "first_row_long": "a,b\n1,2,3\n4,5,6\n",
    "markers": "a,b\nNA,null\n#N/A,-nan\n N/A,NaN \n",
    "one_column_tabs": "x\ty\tz\n1\t2\t3\n",
    "header_only": "a,b,c\n",
    "no_line_end": "a,b\n1,2",
    "chinese_utf8": "城市,金额\n北京,1\n上海,2\n北京,3\n,4\n",
    "dup_names": "a,a,a\n1,2,3\n",
    "many_rows": "k,v\n" + "".join("%d,%s\n" % (i, "abc"[i % 3]) for i in range(40)),
}
for name, text in CSV.items():
    out("csv_fuzzer", name + ".csv", text)
out("csv_fuzzer", "gbk_chinese.csv", "城市,金额\r\n北京,1\r\n上海,2\r\n".encode("gbk"))
out("csv_fuzzer", "gbk_after_ascii.csv", ("a,b\n" + "1,2\n" * 8 + "汉字,3\n").encode("gbk"))
out("csv_fuzzer", "invalid_bytes.csv", b"a,b\n\xff\xfe,\x80\n")
out("csv_fuzzer", "utf16.csv", "a,b\n1,2\n".encode("utf-16"))
out("csv_fuzzer", "empty.csv", b"")


# --- Office Open XML ---
CT = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
      '</Types>')
RELS = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
        '</Relationships>')


def workbook(sheets, date1904=False):
    pr = '<workbookPr date1904="1"/>' if date1904 else ''
    body = ''.join('<sheet name="%s" sheetId="%d" r:id="rId%d"%s/>' % (n, i + 1, i + 1, s)
                   for i, (n, s) in enumerate(sheets))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">%s<sheets>%s</sheets></workbook>'
            % (pr, body))


def workbook_rels(count, extra=True):
    rels = ''.join('<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
                   'Target="worksheets/sheet%d.xml"/>' % (i + 1, i + 1) for i in range(count))
    if extra:
        rels += ('<Relationship Id="rId90" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
                 '<Relationship Id="rId91" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="/xl/styles.xml"/>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>' % rels)


STYLES = ('<?xml version="1.0" encoding="UTF-8"?>\n'
          '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
          '<numFmts count="3"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/><numFmt numFmtId="165" formatCode="[h]:mm:ss"/>'
          '<numFmt numFmtId="166" formatCode="0.00%"/></numFmts>'
          '<cellXfs count="6"><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/><xf numFmtId="165"/>'
          '<xf numFmtId="14"/><xf numFmtId="20"/><xf numFmtId="166"/></cellXfs></styleSheet>')
SST = ('<?xml version="1.0" encoding="UTF-8"?>\n'
       '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="5" uniqueCount="5">'
       '<si><t>城市</t></si><si><t xml:space="preserve"> 金额 </t></si>'
       '<si><r><rPr><b/></rPr><t>ri</t></r><r><t>ch</t></r><rPh><t>ignored</t></rPh></si>'
       '<si><t>NA</t></si><si><t>a_x000D_b</t></si></sst>')


def sheet(rows, dimension="A1:D4", extra=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '<dimension ref="%s"/><sheetData>%s</sheetData>%s</worksheet>' % (dimension, rows, extra))


ROWS_ALL_KINDS = (
    '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1"><v>2024</v></c><c r="D1" t="b"><v>1</v></c></row>'
    '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>3</v></c><c r="C2" s="1"><v>45296</v></c><c r="D2" s="2"><v>1.25</v></c></row>'
    '<row r="3"><c r="A3" t="s"><v>3</v></c><c r="B3" t="e"><v>#DIV/0!</v></c><c r="C3" t="str"><f>1+1</f><v>2</v></c>'
    '<c r="D3" t="inlineStr"><is><t>inline</t></is></c></row>'
    '<row r="4"><c r="A4" s="5"><v>0.15</v></c><c r="B4" s="4"><v>0.5</v></c><c r="C4" t="s"><v>4</v></c><c r="D4"><v>1E-05</v></c></row>')
ROWS_NO_REFS = '<row><c t="inlineStr"><is><t>a</t></is></c><c><v>1</v></c></row><row><c><v>2</v></c></row>'
ROWS_OFFSET = '<row r="3"><c r="C3" t="inlineStr"><is><t>h</t></is></c></row><row r="5"><c r="B5"><v>-12</v></c></row>'


def package(sheet_xmls, names=None, date1904=False, styles=True, strings=True):
    names = names or [("Sheet%d" % (i + 1), "") for i in range(len(sheet_xmls))]
    parts = [("[Content_Types].xml", CT), ("_rels/.rels", RELS), ("xl/workbook.xml", workbook(names, date1904)),
             ("xl/_rels/workbook.xml.rels", workbook_rels(len(sheet_xmls), styles or strings))]
    if styles:
        parts.append(("xl/styles.xml", STYLES))
    if strings:
        parts.append(("xl/sharedStrings.xml", SST))
    for i, x in enumerate(sheet_xmls):
        parts.append(("xl/worksheets/sheet%d.xml" % (i + 1), x))
    return parts


PACKAGES = {
    "all_kinds": package([sheet(ROWS_ALL_KINDS)]),
    "all_kinds_1904": package([sheet(ROWS_ALL_KINDS)], date1904=True),
    "no_refs": package([sheet(ROWS_NO_REFS, "A1")], styles=False, strings=False),
    "offset_grid": package([sheet(ROWS_OFFSET, "C3:C5")], styles=False, strings=False),
    "huge_dimension": package([sheet(ROWS_NO_REFS, "A1:XFD1048576")], styles=False, strings=False),
    "sst_out_of_range": package([sheet('<row r="1"><c r="A1" t="s"><v>99</v></c></row>')]),
    "two_sheets_hidden": package([sheet(ROWS_OFFSET), sheet(ROWS_ALL_KINDS)],
                                 names=[("隐藏", ' state="hidden"'), ("汇总", "")]),
    "merged": package([sheet(ROWS_ALL_KINDS, extra='<mergeCells count="1"><mergeCell ref="A1:B2"/></mergeCells>')]),
    "empty_sheet": package([sheet("", "A1")], styles=False, strings=False),
}
for name, parts in PACKAGES.items():
    out("xlsx_fuzzer", name + ".parts", "".join("@@%s\n%s\n" % (n, body) for n, body in parts))
for name in ("all_kinds", "no_refs", "two_sheets_hidden"):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for n, body in PACKAGES[name]:
            z.writestr(n, body)
    out("xlsx_fuzzer", name + ".xlsx", buffer.getvalue())
out("xlsx_fuzzer", "empty_zip.xlsx", b"PK\x05\x06" + b"\0" * 18)


# --- BIFF8 ---
def rec(kind, body):
    return struct.pack("<HH", kind, len(body)) + body


def bof(substream):
    return rec(0x0809, struct.pack("<HH", 0x0600, substream) + b"\0" * 12)


EOF_REC = rec(0x000A, b"")


def cell(row, col, xf=0):
    return struct.pack("<HHH", row, col, xf)


def label(row, col, text):
    return rec(0x0204, cell(row, col) + struct.pack("<H", len(text)) + b"\x01" + text.encode("utf-16-le"))


def stream(globals_records, sheets):
    def boundsheet(offset, name, kind=0, vis=0):
        return rec(0x0085, struct.pack("<IBBBB", offset, vis, kind, len(name), 0) + name.encode("latin-1"))
    size = len(bof(5)) + len(globals_records) + len(EOF_REC) + sum(len(boundsheet(0, n)) for n, _ in sheets)
    head, subs = bof(5) + globals_records, b""
    for n, records in sheets:
        head += boundsheet(size + len(subs), n)
        subs += bof(0x10) + records + EOF_REC
    return head + EOF_REC + subs


sst = rec(0x00FC, struct.pack("<II", 3, 3) + struct.pack("<HB", 2, 0) + b"ab"
          + struct.pack("<HB", 2, 1) + "城市".encode("utf-16-le") + struct.pack("<HB", 4, 0) + b"ab")
sst_continued = rec(0x00FC, struct.pack("<II", 1, 1) + struct.pack("<HB", 6, 0) + b"abc") + rec(0x003C, b"\x00def")
xfs = rec(0x041E, struct.pack("<HHB", 164, 10, 0) + b"yyyy-mm-dd") + b"".join(
    rec(0x00E0, struct.pack("<HH", 0, f) + b"\0" * 16) for f in (0, 14, 164, 46))
cells = (label(0, 0, "名称") + label(0, 1, "值") + rec(0x00FD, cell(1, 0) + struct.pack("<I", 1))
         + rec(0x0203, cell(1, 1, 2) + struct.pack("<d", 45296.5))
         + rec(0x027E, cell(2, 1) + struct.pack("<I", (1234 << 2) | 2))
         + rec(0x0205, cell(2, 0) + b"\x07\x01") + rec(0x0205, cell(3, 0) + b"\x01\x00")
         + rec(0x00BD, struct.pack("<HH", 4, 0) + struct.pack("<HI", 0, (5 << 2) | 2) * 2 + struct.pack("<H", 1))
         + rec(0x0006, cell(5, 0) + b"\x00\0\0\0\0\0\xff\xff" + b"\0\0\0\0\0\0\x01\0\x1e") + rec(0x0207, struct.pack("<HB", 3, 0) + b"str")
         + rec(0x00E5, struct.pack("<H", 1) + struct.pack("<HHHH", 0, 1, 0, 1)))
out("xls_fuzzer", "cells.biff", stream(xfs + sst, [("Sheet1", cells), ("汇总".encode("utf-8").decode("latin-1"), label(0, 0, "x"))]))
out("xls_fuzzer", "sst_continue.biff", stream(sst_continued + rec(0x0022, b"\x01\x00"),
                                               [("S", rec(0x00FD, cell(0, 0) + struct.pack("<I", 0)))]))
out("xls_fuzzer", "sst_index_out_of_range.biff", stream(sst, [("S", rec(0x00FD, cell(0, 0) + struct.pack("<I", 9)))]))
out("xls_fuzzer", "html_renamed.xls", "<html><body><table><tr><td>a</td></tr></table></body></html>\n")
for fixture in ("xls_cell_kinds.xls", "xls_dates_1904.xls"):
    shutil.copy(os.path.join(ROOT, "tests", "data", fixture), os.path.join(HERE, "corpus", "xls_fuzzer", fixture))


# --- the writers (see table_input.h: 0xFF ends a cell, 0xFE a row, 0xFC a typed value, 0xFB a
# long cell); the first byte's bit 0 names the sheet by the first cell ---
CELL, ROW, TYPED, LONG = b"\xff", b"\xfe", b"\xfc", b"\xfb"


def typed(kind, value):
    return TYPED + bytes([kind]) + struct.pack("<d", value)


def rows(*rs):
    return ROW.join(CELL.join(c.encode("utf-8") if isinstance(c, str) else c for c in r) for r in rs)


WRITER = {
    "plain": b"\0" + rows(["城市", "金额"], ["北京", "1"], ["上海", "2.5"], ["", "3"]),
    "markers_and_spaces": b"\0" + rows(["a", "b"], ["NA", " "], ["#N/A", "\t"], ["null", ""], [" x ", "-nan"]),
    "quotes_and_breaks": b"\0" + rows(["a"], ['"q"'], ["x,y"], ["line\r\nbreak"], ["lone\rcr"], [""], ["z"]),
    "escapes": b"\0" + rows(["_x0041_", "b"], ["_x000D_", "a_x005F_b"], ["_X0041_", "__x1234__"]),
    "control": b"\0" + rows(["a", "b"], ["ok", "\x01bad"]),
    "control_name": b"\0" + rows(["a\x07", "b"], ["1", "2"]),
    "typed": b"\0" + rows(["n", "b", "d", "t", "dur"],
                          [typed(0, 0.1), typed(1, 0), typed(2, 45296.5), typed(3, 0.75), typed(4, 1.5)],
                          [typed(0, -0.0), typed(6, 0), typed(7, 1000.25), typed(3, 3.2), typed(4, -1.25)],
                          [typed(0, 1e308), typed(0, 5e-324), typed(2, 60), typed(2, -3), typed(4, 2e9)],
                          [typed(0, float("nan")), typed(0, float("inf")), typed(2, float("-inf")), typed(0, 123456789012345678),
                           typed(0, 0.30000000000000004)]),
    "long_ascii": b"\0" + rows(["a"], [b"x" + LONG + bytes([160])], [b"y" + LONG + bytes([255])]),
    "long_astral": b"\0" + rows(["a"], ["😀".encode("utf-8") + LONG + bytes([128])]),
    "long_escapes": b"\0" + rows(["a"], [b"_x0041_" + LONG + bytes([30])]),
    "sheet_name": b"\1" + rows(["汇总", "a", "b"], ["1", "2"]),
    "sheet_name_bad": b"\1" + rows(["a/b", "a"], ["1"]),
    "sheet_name_empty": b"\1" + rows(["", "a"], ["1"]),
    "names_repeated": b"\0" + rows(["a", "a", "", "a.1"], ["1", "2", "3", "4"]),
    "raw_bytes": b"\0a\xffb\xfe\x80\x81\xc3\xff\xed\xa0\x80\xfe\x00\x1f\x7f",
}
for name, data in WRITER.items():
    out("writer_fuzzer", name + ".bin", data)


# --- the merged split: a settings byte (bits 0-1 mode col/rows/col_then_rows, 2-3 header rows,
# 4 kept types, 5-6 format by input/csv/xlsx, 7 a second column), the rows per file, then inputs
# separated by "@@@", a workbook when it starts with "x" ---
def merged(flags, per_file, *inputs):
    return bytes([flags, per_file]) + b"@@@".join(i.encode("utf-8") if isinstance(i, str) else i for i in inputs)


MERGED = {
    "two_csv_by_column": merged(0x04, 1, "城市,金额\n北京,1\n上海,2\n", "城市,金额\n广州,3\n北京,4\n"),
    "other_columns": merged(0x04, 1, "a,b\n1,2\n", "b,c\n3,4\n", "c\n5\n"),
    "by_rows_no_header": merged(0x01, 2, "a,b\n1,2\n3,4\n5,6\n", "a,b\n7,8\n"),
    "col_then_rows_two_columns": merged(0x86, 1, "a,b\nx,1\nx,2\ny,3\n", "a,b\nx,4\n"),
    "csv_and_workbook": merged(0x04, 1, "a,b\n1,2\n", b"x" + rows(["a", "b"], ["3", "4"], ["5"])),
    "workbook_typed_xlsx": merged(0x54, 1, b"x" + rows(["k", "v"], ["a", typed(0, 1.5)], ["b", typed(2, 45296)]),
                                  b"x" + rows(["k", "v"], ["a", typed(1, 0)])),
    "control_char_to_xlsx": merged(0x44, 1, "城市,v\n北京,1\n广州,2\n", "城市,v\n深圳,\x01\n"),
    "failing_input": merged(0x04, 1, "a,b\n1,2\n", 'a,b\n"open,1\n'),
    "header_block": merged(0x08, 1, "a,b\nh1,h2\nh3,h4\n1,2\n", "a,b\nH,H\nH,H\n3,4\n"),
    "markers_and_blanks": merged(0x25, 3, "a,b\nNA,1\n,,\n\n2,\n", "a\n#N/A\n"),
}
for name, data in MERGED.items():
    out("merged_fuzzer", name + ".bin", data)
