#!/usr/bin/env python3
"""Opens the program's workbook outputs with two other readers, openpyxl and LibreOffice.

Splits copies of the corpus workbooks and a generated workbook of awkward texts with tessaline-cli,
then checks every output: openpyxl opens it, finds one sheet, a bold header row and text in every
data cell; LibreOffice (headless, all outputs in one start) converts it to CSV with the same data
cells; the outputs of the generated workbook hold exactly its rows. Exits 77 (skipped) when
openpyxl or LibreOffice is missing.

Usage: open_outputs_test.py TESSALINE_CLI CORPUS_DIR
"""

import csv
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def unescaped(text):
    """openpyxl leaves the "_xHHHH_" escapes of inline strings as they are; Excel decodes them."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def line_ends(text):
    # LibreOffice's CSV turns a carriage return into a line feed.
    return text.replace("\r\n", "\n").replace("\r", "\n")


def generated_rows():
    """Rows of texts that a writer must escape, keep or leave alone; None is a missing cell. (openpyxl
    would store a text that begins with "=" or names an error as a formula or an error.)"""
    awkward = ["a&b", "<tag>", '"quoted"', "it's", " lead", "trail ", "\ttab", "line\nfeed", "]]>",
               "&amp;", "007", "1e5", "TRUE", "2024-01-05", "北京", "𝄞 😀", "é́", "x" * 5000]
    cities = ["北京", "上海", "广州", "深圳", "a&b", " 空格 "]
    rows = []
    for r in range(3000):
        row = [cities[r % len(cities)], awkward[r % len(awkward)], None if r % 3 == 0 else str(r),
               awkward[(r * 7) % len(awkward)]]
        rows.append(row)
    rows.append([None, None, None, None])  # a row of missing cells inside the table
    rows.append(["末行", None, None, "end"])
    return rows


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    cli, corpus = sys.argv[1], sys.argv[2]
    try:
        import openpyxl
    except ImportError:
        print("openpyxl is not installed (python3-openpyxl): skipped")
        return SKIP
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        print("LibreOffice is not installed (libreoffice-calc-nogui): skipped")
        return SKIP

    failures = []
    with tempfile.TemporaryDirectory(prefix="tessaline-outputs-") as tmp:
        inputs = os.path.join(tmp, "in")
        os.mkdir(inputs)
        # Copies only: the corpus folder is never written.
        for pattern in ("*.xlsx", "*.xlsm", "*.xls"):
            for path in glob.glob(os.path.join(corpus, pattern)):
                shutil.copy(path, inputs)
        generated = os.path.join(inputs, "generated.xlsx")
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.title = "数据"
        header = ["城市", "文本", "数字", "其他"]
        sheet.append(header)
        rows = generated_rows()
        for row in rows:
            sheet.append(row)
        book.save(generated)

        books = sorted(glob.glob(os.path.join(inputs, "*.xls*")))
        # Damaged inputs fail with exit status 1 and no outputs; the rest must split.
        subprocess.run([cli, "--mode", "rows", "--rows", "1000", "--header-rows", "0"] + books, stdout=subprocess.DEVNULL, check=False)
        subprocess.run([cli, "--mode", "col", "--column", "城市", "--sheet", "数据", generated],
                       stdout=subprocess.DEVNULL, check=True)
        outputs = sorted(glob.glob(os.path.join(inputs, "*_split", "*.xlsx")))
        if len(outputs) < 10:
            failures.append(f"only {len(outputs)} outputs were written")

        opened = {}
        for path in outputs:
            name = os.path.relpath(path, inputs)
            try:
                book = openpyxl.load_workbook(path)
            except Exception as e:  # noqa: BLE001 - any failure to open is the finding
                failures.append(f"{name}: openpyxl cannot open it: {e}")
                continue
            if len(book.worksheets) != 1:
                failures.append(f"{name}: {len(book.worksheets)} sheets")
            ws = book.worksheets[0]
            for cell in next(ws.iter_rows(max_row=1), ()):
                if cell.value is not None and not cell.font.b:
                    failures.append(f"{name}: header cell {cell.coordinate} is not bold")
            data = []
            for row in ws.iter_rows(min_row=2):
                for cell in row:
                    if cell.value is not None and cell.data_type != "s":
                        failures.append(f"{name}: {cell.coordinate} is no text cell ({cell.data_type})")
                data.append(["" if c.value is None else unescaped(c.value) for c in row])
            opened[path] = data

        # The generated workbook's rows come back whole: split by city, each group keeps its rows.
        expected = {}
        for row in rows:
            if row[0] is not None:
                expected.setdefault(row[0], []).append(["" if v is None else v for v in row])
        for city, city_rows in expected.items():
            matches = [p for p in opened if os.path.basename(p).startswith("generated__")
                       and "_split" in p and opened[p] and opened[p][0][0] == city]
            if len(matches) != 1:
                failures.append(f"generated: {len(matches)} outputs for {city!r}")
                continue
            got = [r + [""] * (len(header) - len(r)) for r in opened[matches[0]]]
            if got != city_rows:
                first = next((i for i, (x, y) in enumerate(zip(got, city_rows)) if x != y), min(len(got), len(city_rows)))
                shown = got[first] if first < len(got) else None
                failures.append(f"generated: row {first + 2} of {city!r} reads {shown!r}")
        parts = sorted(p for p in opened if os.path.basename(p).startswith("generated_part"))
        stacked = [r + [""] * (len(header) - len(r)) for p in parts for r in opened[p]]
        # Rows of missing cells are not written at the end of a sheet and so not read back there.
        want = [["" if v is None else v for v in row] for row in rows]
        if [r for r in stacked if any(r)] != [r for r in want if any(r)]:
            failures.append("generated: the row parts do not hold the rows in order")

        # LibreOffice: every output to CSV in one start, with its own profile folder.
        converted = os.path.join(tmp, "csv")
        os.mkdir(converted)
        profile = "file://" + os.path.join(tmp, "profile")
        copies = []
        for i, path in enumerate(outputs):
            copy = os.path.join(tmp, f"o{i:04d}.xlsx")
            shutil.copy(path, copy)
            copies.append((copy, path))
        subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir", converted]
                       + [c for c, _ in copies], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False, timeout=1800)
        for copy, path in copies:
            name = os.path.relpath(path, inputs)
            target = os.path.join(converted, os.path.basename(copy)[:-5] + ".csv")
            if not os.path.exists(target):
                failures.append(f"{name}: LibreOffice did not convert it")
                continue
            if path not in opened:
                continue
            with open(target, newline="", encoding="utf-8") as f:
                lo_rows = list(csv.reader(f))[1:]
            ours = opened[path]
            width = max([len(r) for r in ours] + [len(r) for r in lo_rows] + [0])

            def padded(table):
                return [[line_ends(v) for v in r] + [""] * (width - len(r)) for r in table]

            a, b = padded(ours), padded(lo_rows)
            while a and not any(a[-1]):
                a.pop()
            while b and not any(b[-1]):
                b.pop()
            if a != b:
                first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                failures.append(f"{name}: LibreOffice reads row {first + 2} differently")

        print(f"{len(outputs)} outputs opened with openpyxl and LibreOffice")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
