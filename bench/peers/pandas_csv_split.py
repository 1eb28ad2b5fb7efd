#!/usr/bin/python3
"""Peer: the plain pandas script a user would write to split a CSV by one column.

    pandas_csv_split.py FILE COLUMN OUTDIR
"""
import os
import re
import sys

import pandas as pd


def label(value):
    if pd.isna(value):
        return "空值"
    return re.sub(r'[\\/:*?"<>|\r\n\t]', "_", str(value)).strip() or "空值"


def main():
    path, column, outdir = sys.argv[1:4]
    os.makedirs(outdir, exist_ok=True)
    stem = os.path.splitext(os.path.basename(path))[0]
    df = pd.read_csv(path, dtype=str, encoding="utf-8")
    for value, group in df.groupby(column, dropna=False, sort=True):
        group.to_csv(os.path.join(outdir, f"{stem}__{label(value)}.csv"), index=False, encoding="utf-8-sig")


if __name__ == "__main__":
    main()
