#!/usr/bin/env python3
"""Benchmark of corvane and dremis on generated file areas, against linux_floor.

Builds areas of 10,000, 100,000 and 1,000,000 files whose lists are in the usage screen's
layout (a nine-line header, 20% stale entries, names in mixed case against files in upper case,
one entry in ten with two continuation lines), then measures corvane on each against
linux_floor on the same area, and a directory-list run (`corvane CONFIG 9`) over 10,000 areas
of 10 files against `linux_floor -r -c Corvane.Dat 9`, which removes the earlier pruned lists
first as corvane does; and dremis over a Corvane.Dat of 100,000 lines.

linux_floor (its source is in the folder given by --floor-dir, by default shared/linux-floor
beside the repository) is the least a pruning costs on Linux as plain fast C: the directory
read with getdents64 into an open-addressing set, the list read and the pruned list written
in 1 MB blocks, the output flushed, renamed and its directory flushed. It is compiled into a
temporary folder at each run (cc -O2), and its pruned list is checked to be byte for byte
corvane's on every area before anything is timed. Rounds alternate the floor and corvane, so
that both see the same machine; each figure is the median of the rounds. Where eatmydata is
installed, each corvane run is measured again with its flushes made no-ops. Everything it makes
is removed at the end. It refuses to start without room on disk. Judge the directory-list row
on tmpfs (--dir /dev/shm): on a disk with discard each removal waits for the disk.

--dir may be given more than once: the whole benchmark runs in each folder in turn and a table
is printed for each, with its file system as df names it. By default it runs on tmpfs
(/dev/shm) and on the machine's disk (/var/tmp), where a flush reaches the disk.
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
DEFAULT_FLOOR = os.path.join(HERE, "..", "..", "shared", "linux-floor")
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


def quiet(command):
    return ["sh", "-c", 'exec "$@" >/dev/null', "sh"] + command


def medians(results):
    return tuple(statistics.median(r[i] for r in results) for i in range(3))


def measure(command, cwd, runs):
    return medians([run_once(MEASURER, quiet(command), cwd) for _ in range(runs)])


def measure_pair(floor, mine, cwd, runs):
    """The floor and corvane in alternate rounds; the medians of each, and with corvane's
    flushes made no-ops (None without eatmydata)."""
    no_flush_too = shutil.which("eatmydata") is not None
    got = {"floor": [], "mine": [], "no_flush": []}
    for _ in range(runs):
        got["floor"].append(run_once(MEASURER, quiet(floor), cwd))
        got["mine"].append(run_once(MEASURER, quiet(mine), cwd))
        if no_flush_too:
            got["no_flush"].append(run_once(MEASURER, quiet(["eatmydata"] + mine), cwd))
    # On a machine shared with other work the load moves between rounds: the ratio of each
    # round, whose two runs follow each other, is steadier than the ratio of the medians.
    ratios = [m[0] / f[0] for m, f in zip(got["mine"], got["floor"]) if f[0] > 0]
    return (medians(got["floor"]), medians(got["mine"]),
            medians(got["no_flush"]) if no_flush_too else None, statistics.median(ratios))


def build_floor(floor_dir, work):
    source = os.path.join(floor_dir, "linux_floor.c")
    if not os.path.exists(source):
        sys.exit("%s is missing (--floor-dir)" % source)
    program = os.path.join(work, "linux_floor")
    subprocess.run(["cc", "-O2", "-o", program, source], check=True)
    return program


def same_bytes(floor, mine, cwd, pruned_lists):
    """Runs the floor and corvane once each and checks that their pruned lists are the same."""
    kept = []
    subprocess.run(floor, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    for path in pruned_lists:
        with open(path, "rb") as f:
            kept.append(f.read())
    subprocess.run(mine, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    for path, floor_bytes in zip(pruned_lists, kept):
        with open(path, "rb") as f:
            if f.read() != floor_bytes:
                sys.exit("the floor's pruned list differs from corvane's: %s" % path)


def check_room(where, needed_inodes, needed_bytes):
    stats = os.statvfs(where)
    free_bytes = stats.f_bavail * stats.f_frsize
    if free_bytes < needed_bytes or (stats.f_files and stats.f_favail < needed_inodes):
        sys.exit("not enough room in %s: %d MB and %d inodes free, %d MB and %d inodes needed"
                 % (where, free_bytes >> 20, stats.f_favail, needed_bytes >> 20, needed_inodes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=DEFAULT_BIN, help="where corvane and dremis are")
    parser.add_argument("--floor-dir", default=DEFAULT_FLOOR, help="where linux_floor.c is")
    parser.add_argument("--dir", action="append", dest="dirs",
                        help="where to build the areas (again for another file system); "
                             "by default /dev/shm and /var/tmp")
    parser.add_argument("--runs", type=int, default=5, help="rounds of each measurement")
    parser.add_argument("--sizes", default="10000,100000,1000000", help="files per area")
    parser.add_argument("--areas", type=int, default=10000, help="areas of the directory-list run")
    parser.add_argument("--area-files", type=int, default=10,
                        help="files in each area of the directory-list run")
    parser.add_argument("--no-dremis", action="store_true", help="leave out the dremis row")
    args = parser.parse_args()

    global MEASURER
    corvane = os.path.abspath(os.path.join(args.bin, "corvane"))
    dremis = os.path.abspath(os.path.join(args.bin, "dremis"))
    MEASURER = os.path.abspath(os.path.join(args.bin, "measure"))
    for program in (corvane, dremis, MEASURER):
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built (cmake -S . -B build && cmake --build build)" % program)
    sizes = [int(s) for s in args.sizes.split(",") if s]
    dirs = args.dirs or [d for d in ("/dev/shm", "/var/tmp") if os.path.isdir(d)]
    tables = [(where, run_all(args, where, sizes, corvane, dremis)) for where in dirs]
    for where, rows in tables:
        print_table(args, where, rows)


def file_system(path):
    """The file system of `path` as df names it (ext4, xfs, tmpfs...)."""
    done = subprocess.run(["df", "--output=fstype", path], stdout=subprocess.PIPE, text=True)
    words = done.stdout.split()
    return words[-1] if done.returncode == 0 and len(words) > 1 else "?"


def run_all(args, where, sizes, corvane, dremis):
    """The rows of one folder's table."""
    files = sum(sizes) + args.areas * args.area_files
    check_room(where, files * 2, files * 300 + (1 << 30))
    work = tempfile.mkdtemp(prefix="sffiles-bench-", dir=where)
    rows = []
    try:
        floor = build_floor(os.path.abspath(args.floor_dir), work)
        for size in sizes:
            area = os.path.join(work, "AREA%d" % size)
            make_area(area, size)
            floor_run = [floor, area, "9"]
            mine_run = [corvane, area, "9"]
            same_bytes(floor_run, mine_run, work, [os.path.join(area, "Sffiles.bb2")])
            floor_m, mine, no_flush, ratio = measure_pair(floor_run, mine_run, work, args.runs)
            rows.append(("corvane PATH 9, %s files" % format(size, ","), mine, floor_m, no_flush,
                         ratio))
            shutil.rmtree(area)

        if args.areas:
            many = os.path.join(work, "MANY")
            os.makedirs(many)
            names = []
            for i in range(args.areas):
                name = "A%05d" % i
                make_area(os.path.join(many, name), args.area_files, i)
                names.append(name)
            with open(os.path.join(many, "Corvane.Dat"), "wb") as out:
                out.write(("\r\n".join(names) + "\r\n").encode())
            floor_run = [floor, "-r", "-c", "Corvane.Dat", "9"]
            mine_run = [corvane, "CONFIG", "9"]
            same_bytes(floor_run, mine_run, many,
                       [os.path.join(many, n, "Sffiles.bb2") for n in names])
            floor_m, mine, no_flush, ratio = measure_pair(floor_run, mine_run, many, args.runs)
            rows.append(("corvane CONFIG 9, %s areas of %d files"
                         % (format(args.areas, ","), args.area_files), mine, floor_m, no_flush,
                         ratio))
            shutil.rmtree(many)

        if not args.no_dremis:
            lists = os.path.join(work, "LISTS")
            os.makedirs(lists)
            with open(os.path.join(lists, "Corvane.Dat"), "wb") as out:
                for i in range(100000):
                    out.write(b"C:\\FILES\\AREA%06d\r\n" % i)
            mine = measure([dremis], lists, args.runs)
            rows.append(("dremis, Corvane.Dat of 100,000 lines", mine, None, None, None))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return rows


def print_table(args, where, rows):
    print("Medians of %d rounds (the floor and corvane alternately); %d cores; %s (%s); %s."
          % (args.runs, os.cpu_count(), where, file_system(where), time.strftime("%Y-%m-%d")))
    print()
    print("| run | wall s | CPU s | peak MB | linux_floor wall s | its CPU s | ratio of the "
          "medians | median of the rounds' ratios | without flushing s | ratio to it |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, (wall, cpu, peak), floor_m, no_flush, round_ratio in rows:
        floor_text = "%.4f | %.4f" % (floor_m[0], floor_m[1]) if floor_m else "- | -"
        ratio = "%.2f" % (wall / floor_m[0]) if floor_m else "-"
        round_text = "%.2f" % round_ratio if round_ratio else "-"
        no_flush_text = "%.4f" % no_flush[0] if no_flush else "-"
        flush_ratio = "%.2f" % (wall / no_flush[0]) if no_flush else "-"
        print("| %s | %.4f | %.4f | %.1f | %s | %s | %s | %s | %s |"
              % (name, wall, cpu, peak, floor_text, ratio, round_text, no_flush_text,
                 flush_ratio))
    print()


if __name__ == "__main__":
    main()
