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
The ratios are to corvane's wall time. Then, on a board of --areas areas of --area-files files
each (bench.py's directory-list board, 10,000 areas of 10 files by default), in alternate
rounds with every list put back before each round (outside the measurement): corvane CONFIG 9
pruning every area, and sfapply Dremis.Bat replacing every list by its pruned list; medians of
each and the median of the rounds' ratios. With --dos, the DOS build in DOSBox too (cycles=max,
a host folder as drive C:, dos_bench.py's way): CORVANE C:\AREA 9 on dos_bench.py's area of
5,000 entries, then SFAPPLY DREMIS.BAT replacing its list and finding it already equal, each a
whole DOSBox start less an empty start. Everything it makes is removed at the end.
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


def dos_rows(bin_dir, runs, entries=5000):
    """The DOS build's rows: (name, seconds) in DOSBox."""
    import dos_bench
    work = tempfile.mkdtemp(prefix="sffiles-apply-dos-bench-")
    try:
        box = dos_bench.DosBox(work, bin_dir, "folder")
        empty_board = os.path.join(work, "empty")
        os.makedirs(empty_board)
        empty = statistics.median(box.run(empty_board, ["@ECHO OFF"]) for _ in range(runs))
        board = os.path.join(work, "board")
        dos_bench.make_area(os.path.join(board, "AREA"), entries)
        # SFAPPLY.COM on drive C:, beside the batch dremis writes for C:\AREA.
        shutil.copy(os.path.join(bin_dir, "SFAPPLY.COM"), board)
        dos_bench.lines(os.path.join(board, "DREMIS.BAT"),
                        ["Copy C:\\AREA\\Sffiles.bb2 C:\\AREA\\Sffiles.bbs"])
        rows = [("CORVANE C:\\AREA 9, %s entries" % format(entries, ","),
                 dos_bench.median_run(box, work, board,
                                      ["@ECHO OFF", "D:\\CORVANE C:\\AREA 9 >NUL"], runs, empty))]
        list_path = os.path.join(board, "AREA", "SFFILES.BBS")
        with open(list_path, "rb") as f:
            original = f.read()
        apply = ["@ECHO OFF", "C:\\SFAPPLY DREMIS.BAT >NUL"]
        times = []
        for _ in range(runs):
            with open(list_path, "wb") as f:
                f.write(original)
            times.append(box.run(board, apply) - empty)
        rows.append(("SFAPPLY DREMIS.BAT, replacing the list", statistics.median(times)))
        with open(list_path, "rb") as f:
            if f.read() == original:
                sys.exit("SFAPPLY did not replace the list in DOSBox")
        rows.append(("SFAPPLY DREMIS.BAT, already its pruned list",
                     dos_bench.median_run(box, work, board, apply, runs, empty)))
        return rows
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=bench.DEFAULT_BIN, help="where the programs are")
    parser.add_argument("--dir", default=tempfile.gettempdir(), help="where to build the area")
    parser.add_argument("--runs", type=int, default=5, help="runs of each measurement")
    parser.add_argument("--files", type=int, default=666667, help="files of the area")
    parser.add_argument("--areas", type=int, default=10000,
                        help="areas of the many-areas board (0 leaves it out)")
    parser.add_argument("--area-files", type=int, default=10, help="files in each of its areas")
    parser.add_argument("--dos", metavar="DOS_BIN", help="also the DOS build in DOSBox, from "
                        "this directory (build-dos/bin)")
    parser.add_argument("--dos-only", action="store_true", help="only the DOS build")
    args = parser.parse_args()
    if args.dos:
        dos = dos_rows(os.path.abspath(args.dos), args.runs)
        print("DOS build in DOSBox, medians of %d starts less an empty start:" % args.runs)
        print()
        print("| run | seconds | ratio to CORVANE |")
        print("|---|---|---|")
        for name, seconds in dos:
            print("| %s | %.3f | %.2f |" % (name, seconds, seconds / dos[0][1]))
        print()
        if args.dos_only:
            return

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

    if args.areas:
        many_rows = many_areas(programs, args)
    print("Medians of %d runs; %d cores; %s (%s); %s; an area of %s lines, %s files."
          % (args.runs, os.cpu_count(), args.dir, bench.file_system(args.dir),
             time.strftime("%Y-%m-%d"), format(lines, ","), format(args.files, ",")))
    print("sfapply -n says: %s" % said)
    print()
    print("| run | wall s | CPU s | peak MB | ratio to corvane |")
    print("|---|---|---|---|---|")
    corvane_wall = rows[0][1][0]
    for name, (wall, cpu, peak) in rows:
        print("| %s | %.3f | %.3f | %.1f | %.2f |" % (name, wall, cpu, peak, wall / corvane_wall))
    if args.areas:
        print()
        print("%s areas of %d files, alternate rounds, every list put back before each:"
              % (format(args.areas, ","), args.area_files))
        print()
        print("| run | wall s | CPU s | peak MB | ratio of the medians | median of the rounds' "
              "ratios |")
        print("|---|---|---|---|---|---|")
        corvane_wall = many_rows[0][1][0]
        for name, (wall, cpu, peak), ratio in many_rows:
            print("| %s | %.3f | %.3f | %.1f | %.2f | %.2f |"
                  % (name, wall, cpu, peak, wall / corvane_wall, ratio))


def many_areas(programs, args):
    """corvane CONFIG 9 and sfapply Dremis.Bat over one board of many areas."""
    work = tempfile.mkdtemp(prefix="sffiles-apply-areas-", dir=args.dir)
    try:
        names = []
        for i in range(args.areas):
            name = "A%05d" % i
            bench.make_area(os.path.join(work, name), args.area_files, i)
            names.append(name)
        with open(os.path.join(work, "Corvane.Dat"), "wb") as out:
            out.write(("\r\n".join(names) + "\r\n").encode())
        originals = {}
        for name in names:
            with open(os.path.join(work, name, "SFFILES.BBS"), "rb") as f:
                originals[name] = f.read()
        subprocess.run([programs["corvane"], "CONFIG", "9"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([programs["dremis"]], cwd=work, check=True, stdout=subprocess.DEVNULL)

        def put_back():
            for name, data in originals.items():
                with open(os.path.join(work, name, "SFFILES.BBS"), "wb") as f:
                    f.write(data)

        quiet = ["sh", "-c", 'exec "$@" >/dev/null 2>&1', "sh"]
        got = {"corvane": [], "sfapply": []}
        for _ in range(args.runs):
            put_back()
            got["corvane"].append(bench.run_once(
                bench.MEASURER, quiet + [programs["corvane"], "CONFIG", "9"], work))
            got["sfapply"].append(bench.run_once(
                bench.MEASURER, quiet + [programs["sfapply"], "Dremis.Bat"], work))
        with open(os.path.join(work, names[-1], "SFFILES.BBS"), "rb") as f:
            if f.read() == originals[names[-1]]:
                sys.exit("sfapply did not replace the lists")
        ratios = [a[0] / c[0] for a, c in zip(got["sfapply"], got["corvane"]) if c[0] > 0]
        return [("corvane CONFIG 9", bench.medians(got["corvane"]), 1.0),
                ("sfapply Dremis.Bat, replacing every list", bench.medians(got["sfapply"]),
                 statistics.median(ratios))]
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
