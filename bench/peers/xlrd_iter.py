#!/usr/bin/python3
"""Peer: reads every cell of the first worksheet of a .xls with xlrd; prints the row count."""
import sys

import xlrd

sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
rows = 0
for r in range(sheet.nrows):
    sheet.row_values(r)
    rows += 1
print(rows)
