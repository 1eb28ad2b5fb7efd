#!/usr/bin/python3
"""Peer: pandas read_excel, then to_excel per group (openpyxl writes .xlsx; xlrd reads .xls).

    pandas_excel_split.py FILE COLUMN OUTDIR
"""
import os
import re
import sys

import pandas as pd
import pandas.compat._optional

# Debian 12 ships xlrd 1.2.0, which reads .xls well, but pandas 1.5 asks for 2.0.1 or newer.
pandas.compat._optional.VERSIONS["xlrd"] = "1.2.0"


def label(value):
    if pd.isna(value):
        return "空值"
    return re.sub(r'[\\/:*?"<>|\r\n\t]', "_", str(value)).strip() or "空值"


def main():
    path, column, outdir = sys.argv[1:4]
    os.makedirs(outdir, exist_ok=True)
    stem = os.path.splitext(os.path.basename(path))[0]
    df = pd.read_excel(path, sheet_name=0, dtype=str)
    for value, group in df.groupby(column, dropna=False, sort=True):
        group.to_excel(os.path.join(outdir, f"{stem}__{label(value)}.xlsx"), index=False)


if __name__ == "__main__":
    main()
