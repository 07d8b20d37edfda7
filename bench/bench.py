#!/usr/bin/env python3
"""Benchmark of corvane and dremis on generated file areas.

Builds areas of 10,000, 100,000 and 1,000,000 files whose lists are in the usage screen's
layout (a nine-line header, 20% stale entries, names in mixed case against files in upper case,
one entry in ten with two continuation lines), then measures, several times each, and prints
medians: corvane on each area against the floor of reading its list and listing its directory;
a directory-list run over 10,000 areas of 100 files; dremis over a Corvane.Dat of 100,000
lines. Where eatmydata is installed, each corvane run is measured again with its flushes made
no-ops, to show what putting the outputs on disk costs. Everything it makes is removed at the
end. It refuses to start without room on disk.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.join(HERE, "..", "build", "bin")
MEASURER = None

BOX = {"h": "\xc4", "v": "\xb3", "tl": "\xda", "tm": "\xc2", "tr": "\xbf",
       "bl": "\xc0", "bm": "\xc1", "br": "\xd9"}


def header(area_number):
    def rule(left, middle, right):
        return left + middle.join(BOX["h"] * w for w in (11, 8, 8, 1, 39)) + right
    v = BOX["v"]
    return [
        "  ____    ____  _____   ___    ____   _",
        " " + v + "    " + v + "  \xc0\xc4\xc4\xbf     " + v + "    \xc3\xc4\xb4\\   \xc3\xc4     " + v,
        " `~~~~`   ~~~`    ~    ~  `~  `~~~~  `~~~~",
        "           HOME of Ostrel  (555) 019-4470",
        "",
        ("File Area #%d" % area_number).ljust(54) + "SPITFIRE Utilities",
        rule(BOX["tl"], BOX["tm"], BOX["tr"]),
        v + " File Name " + v + "  Size  " + v + "  Date  " + v + " " + v + " File Description" + " " * 22 + v,
        rule(BOX["bl"], BOX["bm"], BOX["br"]),
    ]


def make_area(path, files, area_number=1):
    """A directory of `files` files and a list naming them, plus a quarter as many stale."""
    os.makedirs(path)
    entries = files * 5 // 4
    lines = header(area_number)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for i in range(entries):
        # The list says "f0000123.Zip"; the file is "F0000123.ZIP". Every fifth entry is stale.
        lines.append("f%07d.Zip %9s 11-30-92   A description of file number %d" % (i, "8,000", i))
        if i % 10 == 3:
            lines.append(" " * 35 + "| a second line of its description")
            lines.append(" " * 35 + "| and a third")
        if i % 5 != 4:
            os.close(os.open(os.path.join(path, "F%07d.ZIP" % i), flags, 0o644))
    with open(os.path.join(path, "SFFILES.BBS"), "wb") as out:
        out.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))


def run_once(measurer, command, cwd):
    """Wall seconds, CPU seconds and peak memory in MB of one run (its children included)."""
    # What an earlier run left unwritten is written first, so that no run pays for another's.
    subprocess.run(["sync"], check=True)
    done = subprocess.run([measurer] + command, cwd=cwd, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("%s failed with status %d" % (" ".join(command), done.returncode))
    # The command's own output goes to /dev/null; the last line is the measurement.
    wall, cpu, peak_kib = done.stdout.split("\n")[-2].split()
    return float(wall), float(cpu), int(peak_kib) / 1024.0


def measure(command, cwd, runs):
    quiet = ["sh", "-c", 'exec "$@" >/dev/null', "sh"] + command
    results = [run_once(MEASURER, quiet, cwd) for _ in range(runs)]
    return tuple(statistics.median(r[i] for r in results) for i in range(3))


def measure_corvane(command, cwd, runs):
    """The run as it is, and with its flushes made no-ops (None without eatmydata)."""
    mine = measure(command, cwd, runs)
    no_flush = measure(["eatmydata"] + command, cwd, runs) if shutil.which("eatmydata") else None
    return mine, no_flush


def check_room(where, needed_inodes, needed_bytes):
    stats = os.statvfs(where)
    free_bytes = stats.f_bavail * stats.f_frsize
    if free_bytes < needed_bytes or (stats.f_files and stats.f_favail < needed_inodes):
        sys.exit("not enough room in %s: %d MB and %d inodes free, %d MB and %d inodes needed"
                 % (where, free_bytes >> 20, stats.f_favail, needed_bytes >> 20, needed_inodes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=DEFAULT_BIN, help="where corvane and dremis are")
    parser.add_argument("--dir", default=tempfile.gettempdir(), help="where to build the areas")
    parser.add_argument("--runs", type=int, default=5, help="runs of each measurement")
    parser.add_argument("--sizes", default="10000,100000,1000000", help="files per area")
    parser.add_argument("--areas", type=int, default=10000, help="areas of the directory-list run")
    args = parser.parse_args()

    global MEASURER
    corvane = os.path.abspath(os.path.join(args.bin, "corvane"))
    dremis = os.path.abspath(os.path.join(args.bin, "dremis"))
    MEASURER = os.path.abspath(os.path.join(args.bin, "measure"))
    for program in (corvane, dremis, MEASURER):
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built (cmake -S . -B build && cmake --build build)" % program)
    sizes = [int(s) for s in args.sizes.split(",")]
    files = sum(sizes) + args.areas * 100
    check_room(args.dir, files * 2, files * 300 + (1 << 30))

    work = tempfile.mkdtemp(prefix="sffiles-bench-", dir=args.dir)
    rows = []
    try:
        for size in sizes:
            area = os.path.join(work, "AREA%d" % size)
            make_area(area, size)
            floor = measure(["sh", "-c", "cat SFFILES.BBS >/dev/null; ls -f . >/dev/null"],
                            area, args.runs)
            mine, no_flush = measure_corvane([corvane, area, "9"], work, args.runs)
            rows.append(("corvane PATH 9, %s files" % format(size, ","), mine, floor, no_flush))
            shutil.rmtree(area)

        many = os.path.join(work, "MANY")
        os.makedirs(many)
        names = []
        for i in range(args.areas):
            name = "A%05d" % i
            make_area(os.path.join(many, name), 100, i)
            names.append(name)
        with open(os.path.join(many, "Corvane.Dat"), "wb") as out:
            out.write(("\r\n".join(names) + "\r\n").encode())
        floor = measure(["sh", "-c", "cat A*/SFFILES.BBS >/dev/null; ls -f A*/ >/dev/null"],
                        many, args.runs)
        mine, no_flush = measure_corvane([corvane, "CONFIG", "9"], many, args.runs)
        rows.append(("corvane CONFIG 9, %s areas of 100 files" % format(args.areas, ","),
                     mine, floor, no_flush))
        shutil.rmtree(many)

        lists = os.path.join(work, "LISTS")
        os.makedirs(lists)
        with open(os.path.join(lists, "Corvane.Dat"), "wb") as out:
            for i in range(100000):
                out.write(b"C:\\FILES\\AREA%06d\r\n" % i)
        mine = measure([dremis], lists, args.runs)
        rows.append(("dremis, Corvane.Dat of 100,000 lines", mine, None, None))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("Medians of %d runs; %d cores; %s." % (args.runs, os.cpu_count(), time.strftime("%Y-%m-%d")))
    print()
    print("| run | wall s | CPU s | peak MB | floor wall s | ratio to floor "
          "| without flushing s | ratio to it |")
    print("|---|---|---|---|---|---|---|---|")
    for name, (wall, cpu, peak), floor, no_flush in rows:
        floor_text = "%.3f" % floor[0] if floor else "-"
        ratio = "%.2f" % (wall / floor[0]) if floor else "-"
        no_flush_text = "%.3f" % no_flush[0] if no_flush else "-"
        flush_ratio = "%.2f" % (wall / no_flush[0]) if no_flush else "-"
        print("| %s | %.3f | %.3f | %.1f | %s | %s | %s | %s |"
              % (name, wall, cpu, peak, floor_text, ratio, no_flush_text, flush_ratio))


if __name__ == "__main__":
    main()
