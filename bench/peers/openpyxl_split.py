#!/usr/bin/python3
"""Peer: the column split with openpyxl alone, streaming both ways: the first worksheet read in
read_only mode, each row appended to the write_only workbook of its value, saved at the end.

    openpyxl_split.py FILE COLUMN OUTDIR
"""
import os
import re
import sys

import openpyxl


def label(value):
    if value is None or value == "":
        return "空值"
    return re.sub(r'[\\/:*?"<>|\r\n\t]', "_", str(value)).strip() or "空值"


def main():
    path, column, outdir = sys.argv[1:4]
    os.makedirs(outdir, exist_ok=True)
    stem = os.path.splitext(os.path.basename(path))[0]
    rows = openpyxl.load_workbook(path, read_only=True).worksheets[0].iter_rows(values_only=True)
    header = next(rows)
    at = header.index(column)
    books = {}
    for row in rows:
        key = label(row[at] if at < len(row) else None)
        entry = books.get(key)
        if entry is None:
            book = openpyxl.Workbook(write_only=True)
            sheet = book.create_sheet("Sheet1")
            sheet.append(header)
            entry = books[key] = (book, sheet)
        entry[1].append(row)
    for key, (book, _) in sorted(books.items()):
        book.save(os.path.join(outdir, f"{stem}__{key}.xlsx"))


if __name__ == "__main__":
    main()
