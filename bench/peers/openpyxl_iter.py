#!/usr/bin/python3
"""Peer: reads every cell of the first worksheet with openpyxl in read_only mode; prints the row count."""
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = 0
for row in wb.worksheets[0].iter_rows(values_only=True):
    rows += 1
print(rows)
