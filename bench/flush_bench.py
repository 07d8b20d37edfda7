#!/usr/bin/env python3
"""What putting N outputs on disk costs: each flushed with its directory, or all with syncfs.

A run of corvane or sfapply makes its outputs durable before they take their names, and the
renames after. Two ways to do that are timed here on the file system of --dir, for N outputs
of --size bytes, each in a directory of its own (an area):

  - per file: for each output, fsync the file, rename it onto its name, fsync its directory
    (what a run that writes few files does: it flushes what it wrote and nothing else);
  - syncfs: every output written, one syncfs, every rename, one syncfs (what a run of many areas
    does in rounds: each syncfs writes out every dirty page of the whole file system).

Both write the same bytes the same way; only the flushing differs. Rounds alternate the two
ways, each on fresh directories, and the medians are printed with the median of the rounds'
ratios. With --other-dirty MB, before each timed step a file of that many MB is written
beside the areas and left unflushed, as the board's own writing and other programs leave
pages dirty on a busy server: syncfs writes them out too, a flush of our files does not.
Everything it makes is removed at the end. Not a test: it measures.

  bench/flush_bench.py --dir /var/tmp [--counts 1,10,100,1000,10000] [--size 4096]
                       [--runs 5] [--other-dirty 0]
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LIBC = ctypes.CDLL(None, use_errno=True)


def syncfs(fd):
    if LIBC.syncfs(fd) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def make_areas(root, count):
    areas = []
    for i in range(count):
        area = os.path.join(root, "A%05d" % i)
        os.mkdir(area)
        areas.append(area)
    return areas


def write_outputs(areas, data):
    """Each area's output under a temporary name, written and closed, not flushed."""
    temps = []
    for area in areas:
        temp = os.path.join(area, "Sffiles.$$$")
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.close(fd)
        temps.append(temp)
    return temps


def per_file(areas, data):
    for area in areas:
        temp = os.path.join(area, "Sffiles.$$$")
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.rename(temp, os.path.join(area, "Sffiles.bb2"))
        dir_fd = os.open(area, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(dir_fd)
        os.close(dir_fd)


def batched(areas, data, root):
    temps = write_outputs(areas, data)
    root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    syncfs(root_fd)
    for temp in temps:
        os.rename(temp, os.path.join(os.path.dirname(temp), "Sffiles.bb2"))
    syncfs(root_fd)
    os.close(root_fd)


def dirty(root, megabytes):
    """Leaves `megabytes` MB of another program's pages dirty on the file system."""
    if megabytes <= 0:
        return
    with open(os.path.join(root, "other.dat"), "wb") as f:
        block = b"\xa5" * (1 << 20)
        for _ in range(megabytes):
            f.write(block)


def timed(way, work, count, data, other_dirty):
    root = tempfile.mkdtemp(prefix=way + "-", dir=work)
    try:
        areas = make_areas(root, count)
        subprocess.run(["sync"], check=True)  # what the setup left is not the step's to pay
        dirty(root, other_dirty)
        start = time.perf_counter()
        if way == "per file":
            per_file(areas, data)
        else:
            batched(areas, data, root)
        return time.perf_counter() - start
    finally:
        shutil.rmtree(root, ignore_errors=True)


def file_system(path):
    done = subprocess.run(["df", "--output=fstype", path], stdout=subprocess.PIPE, text=True)
    lines = done.stdout.split()
    return lines[-1] if done.returncode == 0 and len(lines) > 1 else "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=tempfile.gettempdir(), help="where to make the areas")
    parser.add_argument("--counts", default="1,10,100,1000,10000", help="outputs of each step")
    parser.add_argument("--size", type=int, default=4096, help="bytes of each output")
    parser.add_argument("--runs", type=int, default=5, help="rounds of each measurement")
    parser.add_argument("--other-dirty", type=int, default=0,
                        help="MB of other pages left dirty before each step")
    args = parser.parse_args()
    if not hasattr(LIBC, "syncfs"):
        sys.exit("this C library has no syncfs")
    counts = [int(c) for c in args.counts.split(",") if c]
    data = bytes((i * 7 + 32) % 95 + 32 for i in range(args.size))
    work = tempfile.mkdtemp(prefix="sffiles-flush-bench-", dir=args.dir)
    rows = []
    try:
        for count in counts:
            got = {"per file": [], "syncfs": []}
            for _ in range(args.runs):
                for way in ("per file", "syncfs"):
                    got[way].append(timed(way, work, count, data, args.other_dirty))
            ratios = [p / s for p, s in zip(got["per file"], got["syncfs"]) if s > 0]
            rows.append((count, statistics.median(got["per file"]),
                         statistics.median(got["syncfs"]), statistics.median(ratios)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("Medians of %d alternate rounds; %s (%s); outputs of %d bytes, one an area; %d MB of "
          "other pages dirty before each step; %s."
          % (args.runs, args.dir, file_system(args.dir), args.size, args.other_dirty,
             time.strftime("%Y-%m-%d")))
    print()
    print("| outputs | per file (fsync, rename, fsync of the directory) s | per output ms | "
          "syncfs, renames, syncfs s | per output ms | per file / syncfs |")
    print("|---|---|---|---|---|---|")
    for count, each, whole, ratio in rows:
        print("| %s | %.4f | %.3f | %.4f | %.3f | %.2f |"
              % (format(count, ","), each, 1000 * each / count, whole, 1000 * whole / count,
                 ratio))


if __name__ == "__main__":
    main()
