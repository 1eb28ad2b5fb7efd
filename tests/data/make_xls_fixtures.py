#!/usr/bin/python3
"""Writes the small legacy workbooks (.xls, BIFF8) that the reader tests use.

Needs python3-xlwt (Debian). Run from anywhere; the files land beside this script:
    /usr/bin/python3 tests/data/make_xls_fixtures.py
"""

import datetime
import os

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))


def cell_kinds():
    """One sheet per kind of stored cell, plus hidden sheets and a Chinese sheet name."""
    wb = xlwt.Workbook(encoding="utf-8")
    date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    datetime_style = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
    time_style = xlwt.easyxf(num_format_str="HH:MM:SS")
    percent_style = xlwt.easyxf(num_format_str="0.00%")
    elapsed_style = xlwt.easyxf(num_format_str="[h]:mm:ss")

    ws = wb.add_sheet("类型")
    header = ["文本", "整数", "小数", "日期", "日期时间", "时间", "布尔", "错误", "百分比", "经过时间"]
    for c, name in enumerate(header):
        ws.write(0, c, name)
    # Row 1: plain values; row 2: their negatives or other values; row 3: markers and blanks.
    ws.write(1, 0, "北京")
    ws.write(1, 1, 3)                       # RK integer
    ws.write(1, 2, 1234.5)                  # NUMBER
    ws.write(1, 3, datetime.date(2024, 1, 5), date_style)
    # xlwt drops the fraction of a second of a datetime, so the serial is written as a number.
    ws.write(1, 4, 45296 + (8 * 3600 + 30 * 60 + 15.25) / 86400, datetime_style)
    ws.write(1, 5, datetime.time(8, 30), time_style)
    ws.write(1, 6, True)
    ws.row(1).set_cell_error(7, "#DIV/0!")
    ws.write(1, 8, 0.15, percent_style)
    ws.write(1, 9, 1.5, elapsed_style)

    ws.write(2, 0, "00123")
    ws.write(2, 1, -12)
    ws.write(2, 2, 0.00001)
    ws.write(2, 3, 1e20)
    ws.write(2, 4, 123456789012)
    ws.write(2, 5, 0.1)
    ws.write(2, 6, False)
    ws.row(2).set_cell_error(7, 0x2A)  # #N/A
    ws.write(2, 8, -0.0)

    ws.write(3, 0, "NA")
    ws.write(3, 1, "")                      # an empty text holds no value
    ws.write(3, 2, None, date_style)        # a styled blank cell
    ws.write(3, 3, "Ünïcödé ✓ 😀")

    hidden = wb.add_sheet("Hidden")
    hidden.write(0, 0, "hidden sheet")
    hidden.visibility = 1
    very_hidden = wb.add_sheet("VeryHidden")
    very_hidden.write(0, 0, "very hidden sheet")
    very_hidden.visibility = 2
    last = wb.add_sheet("Last")
    # A grid that starts at C3.
    last.write(2, 2, "id")
    last.write(2, 3, "值")
    last.write(3, 2, 1)
    last.write(3, 3, "x")
    wb.save(os.path.join(HERE, "xls_cell_kinds.xls"))


def dates_1904():
    wb = xlwt.Workbook(encoding="utf-8")
    wb.dates_1904 = True
    ws = wb.add_sheet("Sheet1")
    style = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
    ws.write(0, 0, "日期")
    ws.write(1, 0, 0.0, style)
    ws.write(2, 0, 1.5, style)
    ws.write(3, 0, 43831.0, style)
    wb.save(os.path.join(HERE, "xls_dates_1904.xls"))


def long_shared_strings():
    """Enough shared strings to run over several CONTINUE records, one-byte and two-byte ones."""
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Strings")
    ws.write(0, 0, "n")
    ws.write(0, 1, "text")
    for i in range(1, 41):
        ws.write(i, 0, i)
        if i % 3 == 0:
            text = "中文字符串%d-" % i + "汉字" * 60
        else:
            text = "latin string %d " % i + "abcdefghij" * 12
        ws.write(i, 1, text)
    ws.write(41, 0, 41)
    ws.write(41, 1, "L" * 2000 + "长" * 3000 + "E")
    wb.save(os.path.join(HERE, "xls_long_strings.xls"))


if __name__ == "__main__":
    cell_kinds()
    dates_1904()
    long_shared_strings()
