#!/usr/bin/env python3
"""Benchmark of the DOS build in DOSBox (cycles=max), against DOSBox's own floor.

Each figure is a whole DOSBox start less an empty start, the median of several runs. The floor
of an area is what DOSBox's own commands take for it: COPY of its list to a new file in the
area, DIR of the area to NUL and DEL of the copy, five passes in one start (the figure is one
pass). The runs:

  - CORVANE PATH 9 on areas of 1,000, 2,500 and 5,000 entries (nine in ten present, one in ten
    with a continuation line) on a host-folder drive (mount) and on a FAT16 image (imgmount),
    and of 20,000 entries on the image;
  - CORVANE PATH 9 on a list of 5,000 continuation lines, which needs no lookup;
  - a night of 200 areas of 500 entries: CORVANE CONFIG 9, DREMIS and CALL DREMIS.BAT, against
    the floor of the same night (each area's COPY, DIR and DEL, one pass);

and prints the table of the targets, each a ratio to the floor of the 5,000-entry area on the
same drive (the night to its own floor). Not a test: it measures.

  bench/dos_bench.py [--bin build-dos/bin] [--runs 3] [--only area lines night]
                     [--drives folder image] [--folder-sizes N...] [--image-sizes N...]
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
CYLINDERS = 520  # 520 x 16 x 63 sectors: 256 MB, room for the night's 100,000 files
OFFSET = 63 * 512


def lines(path, items):
    with open(path, "wb") as f:
        for line in items:
            f.write(line.encode("latin-1") + b"\r\n")


HEADER = ["Area header", "", "   The board", "", "File Area #19", "", "-" * 40,
          "| File Name |  Size  |", "-" * 40]


def make_area(path, entries, present_every=10, continuation=True):
    """An area of `entries` entries; nine in ten have their file."""
    os.makedirs(path, exist_ok=True)
    items = list(HEADER)
    for i in range(1, entries + 1):
        name = "F%d.ZIP" % i
        items.append("%-12s   8,000 11-30-92   File number %d" % (name, i))
        if continuation and i % 10 == 0:
            items.append(" " * 35 + "| more on %d" % i)
        if i % present_every != 0:
            open(os.path.join(path, name), "wb").close()
    lines(os.path.join(path, "SFFILES.BBS"), items)


def make_lines_only(path, count):
    os.makedirs(path, exist_ok=True)
    items = list(HEADER) + [" " * 35 + "| a continuation line %d" % i for i in range(count)]
    lines(os.path.join(path, "SFFILES.BBS"), items)


def floor_batch(areas, passes):
    out = ["@ECHO OFF"]
    for _ in range(passes):
        for area in areas:
            out += ["COPY C:\\%s\\SFFILES.BBS C:\\%s\\FLOOR.TXT >NUL" % (area, area),
                    "DIR C:\\%s >NUL" % area, "DEL C:\\%s\\FLOOR.TXT" % area]
    return out


class DosBox:
    def __init__(self, work, bin_dir, drive):
        self.work, self.bin_dir, self.drive = work, bin_dir, drive
        self.home = os.path.join(work, "home")
        os.makedirs(self.home, exist_ok=True)

    def run(self, board, batch):
        """Seconds of one DOSBox start that runs `batch` (lines) in C:\\ with the board."""
        run_dir = os.path.join(self.work, "d")
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
        lines(os.path.join(run_dir, "RUN.BAT"), batch)
        for name in ("CORVANE.COM", "DREMIS.COM"):
            shutil.copy(os.path.join(self.bin_dir, name), run_dir)
        conf = os.path.join(self.work, "dosbox.conf")
        if self.drive == "image":
            image = os.path.join(self.work, "disk.img")
            mount = 'imgmount c "%s" -size 512,63,16,%d -t hdd -fs fat' % (image, CYLINDERS)
        else:
            mount = 'mount c "%s"' % board
        with open(conf, "w") as f:
            f.write("[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                    "[autoexec]\n%s\nmount d \"%s\"\nc:\ncd \\\ncall d:\\RUN.BAT\nexit\n"
                    % (mount, run_dir))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=self.home)
        start = time.monotonic()
        subprocess.run(["dosbox", "-conf", conf], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=1800)
        return time.monotonic() - start


def make_image(work, board):
    image = os.path.join(work, "disk.img")
    sectors = CYLINDERS * 16 * 63
    rc = os.path.join(work, "mtoolsrc")
    with open(rc, "w") as f:
        f.write("mtools_skip_check=1\nmtools_no_vfat=1\n")
    if os.path.exists(image):
        os.remove(image)
    with open(image, "wb") as f:
        f.truncate(sectors * 512)
    env = dict(os.environ, MTOOLSRC=rc, PATH=os.environ["PATH"] + ":/sbin:/usr/sbin")
    subprocess.run(["sfdisk", "-q", image], input=b"start=63, type=6\n", env=env, check=True)
    subprocess.run(["mkfs.fat", "-F", "16", "-h", "63", "-S", "512", "--offset", "63", image,
                    str((sectors - 63) // 2)], env=env, check=True, stdout=subprocess.DEVNULL)
    names = sorted(os.listdir(board))
    if names:
        subprocess.run(["mcopy", "-s", "-i", "%s@@%d" % (image, OFFSET)] + names + ["::/"],
                       cwd=board, env=env, check=True)


def median_run(box, work, board, batch, runs, empty):
    times = []
    for _ in range(runs):
        if box.drive == "image":
            make_image(work, board)
        times.append(box.run(board, batch) - empty)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build-dos", "bin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", nargs="*", choices=["area", "lines", "night"],
                        help="run only these rows")
    parser.add_argument("--drives", nargs="*", choices=["folder", "image"],
                        default=["folder", "image"])
    parser.add_argument("--folder-sizes", nargs="*", type=int, default=[1000, 2500, 5000])
    parser.add_argument("--image-sizes", nargs="*", type=int, default=[5000, 20000])
    args = parser.parse_args()
    if not shutil.which("dosbox"):
        sys.exit("dosbox is not installed")
    bin_dir = os.path.abspath(args.bin)
    work = tempfile.mkdtemp(prefix="sffiles-dos-bench-")
    results = {}
    try:
        rows = []
        def want(name):
            return not args.only or name in args.only

        for drive in args.drives:
            box = DosBox(work, bin_dir, drive)
            empty_board = os.path.join(work, "empty")
            os.makedirs(empty_board, exist_ok=True)
            empty = statistics.median(
                (make_image(work, empty_board) if drive == "image" else None,
                 box.run(empty_board, ["@ECHO OFF"]))[1] for _ in range(args.runs))
            sizes = args.folder_sizes if drive == "folder" else args.image_sizes
            floors = {}
            for n in sizes:
                if not want("area") and not (n == 5000):
                    continue
                board = os.path.join(work, "area%d" % n)
                make_area(os.path.join(board, "AREA"), n)
                floors[n] = median_run(box, work, board, floor_batch(["AREA"], 5), args.runs,
                                       empty) / 5
                if want("area"):
                    t = median_run(box, work, board,
                                   ["@ECHO OFF", "D:\\CORVANE C:\\AREA 9 >NUL"], args.runs, empty)
                    results[(drive, "area", n)] = t
                    rows.append((drive, "CORVANE C:\\AREA 9, %d entries" % n, t, floors[n]))
                shutil.rmtree(board)
            if want("lines"):
                board = os.path.join(work, "lines")
                make_lines_only(os.path.join(board, "AREA"), 5000)
                t = median_run(box, work, board, ["@ECHO OFF", "D:\\CORVANE C:\\AREA 9 >NUL"],
                               args.runs, empty)
                rows.append((drive, "CORVANE C:\\AREA 9, 5,000 continuation lines", t,
                             floors[5000]))
                shutil.rmtree(board)
            if want("night") and drive == "folder":
                board = os.path.join(work, "night")
                areas = ["A%03d" % i for i in range(1, 201)]
                for a in areas:
                    make_area(os.path.join(board, a), 500)
                lines(os.path.join(board, "CORVANE.DAT"), ["C:\\" + a for a in areas])
                night = median_run(box, work, board,
                                   ["@ECHO OFF", "D:\\CORVANE CONFIG 9 >NUL", "D:\\DREMIS >NUL",
                                    "CALL DREMIS.BAT >NUL"], args.runs, empty)
                night_floor = median_run(box, work, board, floor_batch(areas, 1), args.runs,
                                         empty)
                rows.append((drive, "a night: 200 areas of 500 entries", night, night_floor))
                shutil.rmtree(board)
        print("| drive | run | seconds | floor s | ratio |")
        print("|---|---|---|---|---|")
        for drive, what, t, floor in rows:
            print("| %s | %s | %.2f | %.3f | %.1fx |" % (drive, what, t, floor,
                                                       t / floor if floor > 0 else 0))
        if ("image", "area", 20000) in results and ("image", "area", 5000) in results:
            print("image: 20,000 entries take %.1f times 5,000" %
                  (results[("image", "area", 20000)] / results[("image", "area", 5000)]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
