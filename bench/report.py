#!/usr/bin/python3
"""Turns the runs of bench/run.sh into markdown tables of medians, one table per case.

    report.py RESULTS.tsv REPO ROUNDS CLI [BASE_CLI]

Every command ran ROUNDS times; a table row shows its median wall time with the fastest and
slowest run, its median CPU time (user + system) and its largest peak memory, next to the ratios
that compare it: with dd copying the same input, with DuckDB and Miller doing the same task, and
with the "before" binary running the same command.
"""
import csv
import datetime
import os
import statistics
import subprocess
import sys

TITLES = {
    "csv": "CSV: column split, the reader alone, column then rows, estimates",
    "rows": "CSV: row split",
    "xlsx": "XLSX workbook",
    "xls": "XLS workbook",
    "big": "Big CSV: column split",
}
# The cases whose tables compare our median with the peers that do the same task.
PEER_RATIOS = {"csv": ("duckdb", "mlr"), "rows": ("duckdb", "mlr"), "big": ("duckdb",)}
PEER_NAMES = {"duckdb": "DuckDB", "mlr": "Miller"}


def git(repo, *args):
    try:
        return subprocess.run(["git", "-C", repo, *args], capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def machine_line(repo, rounds, cli, base_cli):
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    mem = next((int(l.split()[1]) // 1024 for l in open("/proc/meminfo") if l.startswith("MemTotal")), 0)
    rev = git(repo, "rev-parse", "--short", "HEAD") or "?"
    if git(repo, "status", "--porcelain", "--untracked-files=no"):
        rev += " with uncommitted changes"
    lines = [
        f"{datetime.date.today().isoformat()}: {cpu}, {os.cpu_count()} cores, {mem} MB RAM; commit {rev}.",
        f"Every command ran {rounds} time{'' if rounds == '1' else 's'}, the tools of a case alternating round after round, each "
        "after a `sync`, the inputs read into the page cache before every round. Wall and CPU (user + "
        "system) are medians, peak RSS the largest of the runs; load is the 1-minute load average as "
        "the runs started.",
        f"tessaline: `{cli}`.",
    ]
    if base_cli:
        lines.append(f"before: `{base_cli}`, run right after tessaline on the same command.")
    return "\n".join(lines)


def size_text(size):
    mib = size / 2**20
    return f"{mib:.0f} MiB" if mib >= 10 else f"{mib:.1f} MiB"


def ratio(num, den, digits=1):
    return f"{num / den:.{digits}f}" if num is not None and den else ""


class Command:
    """The runs of one command: one case, input, task and tool."""

    def __init__(self, first):
        self.case, self.input, self.task, self.tool = first["case"], first["input"], first["task"], first["tool"]
        self.bytes = int(first["bytes"])
        self.runs = []

    def ok(self):
        return [r for r in self.runs if r["status"] == "0"]

    def skipped(self):
        return next((r["status"] for r in self.runs if r["status"].startswith("skipped")), None)

    def median_wall(self):
        ok = self.ok()
        return statistics.median(float(r["seconds"]) for r in ok) if ok else None


def table(case, commands, medians, with_before):
    peers = PEER_RATIOS.get(case, ())
    head = ["Input", "Task", "Tool", "Wall (s)", "min–max", "× dd"]
    head += [f"× {PEER_NAMES[p]}" for p in peers]
    head += ["after/before"] if with_before else []
    head += ["CPU (s)", "Peak RSS (MB)", "Peak / input", "Files", "Runs", "Load"]
    out = [f"### {TITLES.get(case, case)}", "", "| " + " | ".join(head) + " |",
           "|---|---|---|" + "---:|" * (len(head) - 3)]
    shown_input = None
    for c in commands:
        label = "" if c.input == shown_input else f"{c.input}, {size_text(c.bytes)}"
        shown_input = c.input
        if c.skipped():
            cells = [label, c.task, c.tool, c.skipped()] + [""] * (len(head) - 4)
            out.append("| " + " | ".join(cells) + " |")
            continue
        ok = c.ok()
        wall = c.median_wall()
        failed = [r["status"] for r in c.runs if r["status"] != "0"]
        if ok:
            secs = [float(r["seconds"]) for r in ok]
            peak = max(int(r["peak_kb"]) for r in ok) * 1024
            wall_text, spread = f"{wall:.2f}", f"{min(secs):.2f}–{max(secs):.2f}"
            cpu = f"{statistics.median(float(r['cpu_seconds']) for r in ok):.2f}"
            peak_mb = f"{peak / 2**20:.0f}"
            per_input = f"{peak / c.bytes:.2f}" if c.bytes else ""
            files = "/".join(sorted({r["outputs"] for r in ok}, key=int))
        else:
            wall_text, spread, cpu, peak_mb, per_input, files = f"failed (exit {failed[0]})", "", "", "", "", ""
        runs = f"{len(ok)}" if not failed else f"{len(ok)} of {len(c.runs)} (exit {', '.join(sorted(set(failed)))})"
        loads = [float(r["load"]) for r in c.runs]
        load = f"{min(loads):.1f}–{max(loads):.1f}" if len(loads) > 1 else f"{loads[0]:.1f}"
        key = (c.case, c.input)
        cells = [label, c.task, c.tool, wall_text, spread, ratio(wall, medians.get(key + ("copy", "dd")))]
        for p in peers:
            peer = medians.get(key + (c.task, p)) if c.tool == "tessaline" else None
            cells.append(ratio(peer, wall))
        if with_before:
            before = medians.get(key + (c.task, "before")) if c.tool == "tessaline" else None
            cells.append(ratio(wall, before, 2) if before is not None else "")
        cells += [cpu, peak_mb, per_input, files, runs, load]
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out)


def main():
    results, repo, rounds, cli = sys.argv[1:5]
    base_cli = sys.argv[5] if len(sys.argv) > 5 else ""
    commands = {}
    for r in csv.DictReader(open(results, encoding="utf-8"), delimiter="\t"):
        key = (r["case"], r["input"], r["task"], r["tool"])
        commands.setdefault(key, Command(r)).runs.append(r)
    medians = {key: c.median_wall() for key, c in commands.items()}
    with_before = any(c.tool == "before" for c in commands.values())
    print(machine_line(repo, rounds, cli, base_cli))
    for case in dict.fromkeys(c.case for c in commands.values()):
        print()
        print(table(case, [c for c in commands.values() if c.case == case], medians, with_before))
    print()
    print("× dd: the median over the median of `dd bs=1M` copying the same input (from the page cache, "
          "after a `sync`). × DuckDB, × Miller: that peer's median over ours for the same task (above 1: "
          "we are faster)." + (" after/before: our median over the median of the before binary (below 1: "
                               "faster than before)." if with_before else ""))


if __name__ == "__main__":
    main()
