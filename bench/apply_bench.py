#!/usr/bin/env python3
"""Benchmark of sfapply against corvane on one generated area of about 1,000,000 lines.

The area is bench.py's (a nine-line header, 20% stale entries, names in mixed case against
files in upper case, one entry in ten with two continuation lines), of 833,333 entries: with
their continuation lines, 1,000,008 lines and 666,667 files. corvane prunes it, dremis writes
its batch, and then each is measured several times, and the medians printed:
  - corvane PATH 9, the pruning;
  - sfapply Dremis.Bat, replacing the list (the list is put back before each run, outside
    the measurement, so that every run finds the same list and pruned list);
  - sfapply Dremis.Bat on the replaced list: nothing to do, already its pruned list;
  - sfapply -n Dremis.Bat, the guard alone.
The ratios are to corvane's wall time. Everything it makes is removed at the end.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the area and the measuring helper are bench.py's)


def measure(command, cwd, runs, before=None):
    """Medians of wall, CPU seconds and peak MB; `before` runs ahead of each, unmeasured."""
    quiet = ["sh", "-c", 'exec "$@" >/dev/null 2>&1', "sh"] + command
    results = []
    for _ in range(runs):
        if before:
            before()
        results.append(bench.run_once(bench.MEASURER, quiet, cwd))
    return tuple(statistics.median(r[i] for r in results) for i in range(3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=bench.DEFAULT_BIN, help="where the programs are")
    parser.add_argument("--dir", default=tempfile.gettempdir(), help="where to build the area")
    parser.add_argument("--runs", type=int, default=5, help="runs of each measurement")
    parser.add_argument("--files", type=int, default=666667, help="files of the area")
    args = parser.parse_args()

    programs = {name: os.path.abspath(os.path.join(args.bin, name))
                for name in ("corvane", "dremis", "sfapply", "measure")}
    for program in programs.values():
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built (cmake -S . -B build && cmake --build build)" % program)
    bench.MEASURER = programs["measure"]
    bench.check_room(args.dir, args.files * 2, args.files * 400 + (1 << 30))

    work = tempfile.mkdtemp(prefix="sffiles-apply-bench-", dir=args.dir)
    try:
        area = os.path.join(work, "AREA")
        bench.make_area(area, args.files)
        list_path = os.path.join(area, "SFFILES.BBS")
        original = os.path.join(work, "SFFILES.ORIG")
        shutil.copyfile(list_path, original)
        with open(list_path, "rb") as listed:
            lines = listed.read().count(b"\r\n")
        bbs = os.path.join(work, "BBS")
        os.makedirs(bbs)
        with open(os.path.join(bbs, "Corvane.Dat"), "wb") as out:
            out.write(area.encode() + b"\r\n")
        subprocess.run([programs["corvane"], "CONFIG", "9"], cwd=bbs, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([programs["dremis"]], cwd=bbs, check=True, stdout=subprocess.DEVNULL)

        def put_back():
            shutil.copyfile(original, list_path)

        rows = [("corvane PATH 9", measure([programs["corvane"], area, "9"], work, args.runs))]
        rows.append(("sfapply Dremis.Bat, replacing the list",
                     measure([programs["sfapply"], "Dremis.Bat"], bbs, args.runs, put_back)))
        rows.append(("sfapply Dremis.Bat, already its pruned list",
                     measure([programs["sfapply"], "Dremis.Bat"], bbs, args.runs)))
        put_back()
        rows.append(("sfapply -n Dremis.Bat, the guard alone",
                     measure([programs["sfapply"], "-n", "Dremis.Bat"], bbs, args.runs)))
        done = subprocess.run([programs["sfapply"], "-n", "Dremis.Bat"], cwd=bbs,
                              stdout=subprocess.PIPE, text=True, errors="replace")
        said = done.stdout.strip()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("Medians of %d runs; %d cores; %s; an area of %s lines, %s files."
          % (args.runs, os.cpu_count(), time.strftime("%Y-%m-%d"), format(lines, ","),
             format(args.files, ",")))
    print("sfapply -n says: %s" % said)
    print()
    print("| run | wall s | CPU s | peak MB | ratio to corvane |")
    print("|---|---|---|---|---|")
    corvane_wall = rows[0][1][0]
    for name, (wall, cpu, peak) in rows:
        print("| %s | %.3f | %.3f | %.1f | %.2f |" % (name, wall, cpu, peak, wall / corvane_wall))


if __name__ == "__main__":
    main()
