#!/usr/bin/env python3
"""Benchmark of CORVANE.COM in DOSBox against FLOOR.COM, timed inside each DOSBox start.

FLOOR.COM (its source is in the folder given by --floor-dir, by default shared/dos-floor
beside the repository) does only what pruning an area cannot avoid under DOS, as emulated code:
one pass of find first / find next over the area, the list read with every line end found and
written to a new file, that file renamed and deleted. It is assembled with binutils into a
temporary folder at each run, as is bench/ticks.S, the timer: TICKS.COM prints the BIOS tick
count and the clocks of PIT channel 0 since that tick (0.84 us), and runs before and after
every program in the start's batch file, so each program is timed on its own:

  TICKS I  (channel 0 to mode 2, whose count can be read over the whole period)
  TICKS E  (five times: what a TICKS run and the command interpreter cost, taken off below)
  CORVANE C:\\AREA 9   (once, not timed: every timed run then replaces an existing Sffiles.bb2,
                       as on a board after its first night, and cycles=max has ramped up;
                       left out on the 20,000-entry area, where one run takes minutes)
  FLOOR C:\\AREA, TICKS F     (five times)
  CORVANE C:\\AREA 9, TICKS C (--runs times)

Each program's time is the interval between the marker before it and its own marker, less the
median of the empty intervals; a row is the mean of its runs. Two clocks time each interval:

  - emulated: the PIT and tick count read by TICKS.COM. At [cpu] cycles=fixed 3000 that is
    emulated cycles (3,000 a millisecond), the same on any host. It does not see host time
    that DOSBox's own native code spends (its DOS calls, its FAT code on an image) beyond a
    few milliseconds at a time, since DOSBox drops time it falls behind by: on the FAT16
    image CORVANE and FLOOR take the same emulated time as on the host folder, and what the
    image's directory costs shows only on the host clock.
  - host: this script watches the marker file from outside (it is closed after each TICKS
    run) and notes the host's monotonic clock when each line appears, within about 1 ms. This
    is the figure at cycles=max, where the emulated timer does not track wall time. At fixed
    3000 the table has a row for each clock; on the host folder they agree within a few ms
    (CORVANE's 5.3 s on 5,000 entries to 0.1%), which checks the timer.

The rows: an area of 5,000 entries (nine in ten present, one in ten with a continuation line)
on a host folder (mount) and a FAT16 image (imgmount), at fixed 3000 and at max; a list of
5,000 continuation lines (no lookup) on the host folder, at fixed 3000 and at max; at max, an
area of 20,000 entries on a 20,000-file image (slow: minutes; --no-big leaves it out). It
prints the table of the targets (each a ratio to FLOOR on the same area in the same start) and
each run's figures. Not a test: it measures.

  bench/dos_floor_bench.py [--bin build-dos/bin] [--floor-dir ../shared/dos-floor]
                           [--runs 3] [--floor-runs 5] [--rows ROW...] [--cycles fixed max]
                           [--no-big] [--big-runs 1] [--big-floor-runs 5] [--verbose]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dos_bench  # noqa: E402  (the area makers and the FAT16 image)

PIT_HZ = 1193182.0
TICKS_A_DAY = 0x1800B0
ROWS = ["folder-entries", "folder-lines", "image-entries", "image-20000"]
# (row, cycles) -> target ratio to FLOOR
TARGETS = {
    ("folder-entries", "fixed 3000"): 5.0,
    ("folder-lines", "fixed 3000"): 3.0,
    ("image-entries", "fixed 3000"): 1.5,
    ("image-entries", "max"): 1.5,
    ("image-20000", "max"): 1.5,
    ("folder-entries", "max"): 3.0,
    ("folder-lines", "max"): 3.0,
}
WHAT = {
    "folder-entries": ("host folder", "CORVANE C:\\AREA 9, 5,000 entries"),
    "folder-lines": ("host folder", "CORVANE C:\\LINES 9, 5,000 continuation lines"),
    "image-entries": ("FAT16 image", "CORVANE C:\\AREA 9, 5,000 entries"),
    "image-20000": ("FAT16 image", "CORVANE C:\\AREA 9, 20,000 entries on 20,000 files"),
}


def assemble(source, ld_script, out_dir, name):
    obj = os.path.join(out_dir, name + ".o")
    com = os.path.join(out_dir, name + ".COM")
    subprocess.run(["as", "--32", "-o", obj, source], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-T", ld_script, "-o", com, obj], check=True)
    return com


class Watcher(threading.Thread):
    """Notes the host's clock when each new line of the marker file appears."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.times, self.stop = path, [], threading.Event()

    def run(self):
        seen = 0
        while not self.stop.is_set():
            try:
                with open(self.path, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                data = b""
            now = time.monotonic()
            count = data.count(b"\n")
            self.times += [now] * (count - seen)
            seen = max(seen, count)
            time.sleep(0.0005)


def run_start(work, programs, board, image, cycles, batch, timeout):
    """Runs one DOSBox start; returns [(label, emulated s, host s)] for each marker."""
    run_dir = os.path.join(work, "d")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    for p in programs:
        shutil.copy(p, run_dir)
    dos_bench.lines(os.path.join(run_dir, "RUN.BAT"), batch)
    marks = os.path.join(run_dir, "T.TXT")
    if image:
        mount = 'imgmount c "%s" -size 512,63,16,%d -t hdd -fs fat' % (image, dos_bench.CYLINDERS)
    else:
        mount = 'mount c "%s"' % board
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[cpu]\ncycles=%s\n[mixer]\nnosound=true\n"
                "[autoexec]\n%s\nmount d \"%s\"\nc:\ncd \\\ncall d:\\RUN.BAT\nexit\n"
                % (cycles, mount, run_dir))
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    watcher = Watcher(marks)
    watcher.start()
    try:
        subprocess.run(["dosbox", "-conf", conf], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=timeout)
    finally:
        time.sleep(0.01)
        watcher.stop.set()
        watcher.join()
    # The command interpreter creates a redirection's file even where the IF before it is
    # false, so a failure is a line in it, not the file.
    failed = os.path.join(run_dir, "FAIL.TXT")
    if os.path.exists(failed):
        with open(failed) as f:
            text = f.read().strip()
        if text:
            sys.exit("a program failed in DOSBox: " + text)
    with open(marks) as f:
        rows = [line.split() for line in f if line.strip()]
    if len(rows) != len(watcher.times):
        sys.exit("%d markers but %d seen appear" % (len(rows), len(watcher.times)))
    out = []
    for (label, value), seen in zip(rows, watcher.times):
        clocks = int(value[:8], 16) * 65536 + int(value[8:], 16)
        out.append((label, clocks / PIT_HZ, seen))
    return out


def intervals(marks):
    """(label, emulated s, host s) of each marker from the one before it."""
    out = []
    for (_, e0, h0), (label, e1, h1) in zip(marks, marks[1:]):
        de = e1 - e0
        if de < 0:  # midnight of the emulated clock
            de += TICKS_A_DAY * 65536 / PIT_HZ
        out.append((label, de, h1 - h0))
    return out


def area_batch(area, floor_runs, runs, warm_up):
    # After each program comes its marker first, then the check of its status, so that the
    # check is outside the timed interval (the next interval starts at the marker).
    b = []
    if warm_up:
        b += ["D:\\CORVANE C:\\%s 9 >NUL" % area,
              "IF ERRORLEVEL 1 ECHO warm-up CORVANE %s>>D:\\FAIL.TXT" % area]
    b += ["D:\\TICKS S >>D:\\T.TXT"]
    for _ in range(floor_runs):
        b += ["D:\\FLOOR C:\\%s" % area, "D:\\TICKS F >>D:\\T.TXT",
              "IF ERRORLEVEL 1 ECHO FLOOR %s>>D:\\FAIL.TXT" % area,
              "D:\\TICKS S >>D:\\T.TXT"]
    for _ in range(runs):
        b += ["D:\\CORVANE C:\\%s 9 >NUL" % area, "D:\\TICKS C >>D:\\T.TXT",
              "IF ERRORLEVEL 1 ECHO CORVANE %s>>D:\\FAIL.TXT" % area,
              "D:\\TICKS S >>D:\\T.TXT"]
    return b


def measure_start(work, programs, board, image, cycles, areas, floor_runs, runs, timeout,
                  warm_up=True):
    """{area: {"F": [(emulated, host)], "C": [...]}} of one start, less the empty interval."""
    batch = ["@ECHO OFF", "D:\\TICKS I >>D:\\T.TXT"]
    batch += ["D:\\TICKS E >>D:\\T.TXT"] * 5
    for area in areas:
        batch += area_batch(area, floor_runs, runs, warm_up)
    marks = run_start(work, programs, board, image, cycles, batch, timeout)
    steps = intervals(marks)
    empty = [s for s in steps[:5] if s[0] == "E"]
    empty_e = statistics.median(s[1] for s in empty)
    empty_h = statistics.median(s[2] for s in empty)
    result, i = {}, 5
    for area in areas:
        got = {"F": [], "C": []}
        for label, de, dh in steps[i:i + 2 * (floor_runs + runs) + 1]:
            if label in got:
                got[label].append((de - empty_e, dh - empty_h))
        i += 2 * (floor_runs + runs) + 1
        result[area] = got
    return result, (empty_e, empty_h)


def mean(pairs, k):
    return sum(p[k] for p in pairs) / len(pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build-dos", "bin"))
    parser.add_argument("--floor-dir", default=os.path.join(HERE, "..", "..", "shared",
                                                            "dos-floor"))
    parser.add_argument("--runs", type=int, default=3, help="CORVANE runs per start")
    parser.add_argument("--floor-runs", type=int, default=5, help="FLOOR runs per start")
    parser.add_argument("--big-runs", type=int, default=1,
                        help="CORVANE runs on the 20,000-entry area")
    parser.add_argument("--big-floor-runs", type=int, default=5,
                        help="FLOOR runs on the 20,000-entry area")
    parser.add_argument("--rows", nargs="*", choices=ROWS, default=ROWS)
    parser.add_argument("--cycles", nargs="*", choices=["fixed", "max"], default=["fixed", "max"])
    parser.add_argument("--no-big", action="store_true", help="leave out the 20,000-entry row")
    parser.add_argument("--timeout", type=int, default=7200, help="seconds a start may take")
    parser.add_argument("--verbose", action="store_true", help="print every run's figures")
    args = parser.parse_args()
    rows = [r for r in args.rows if not (args.no_big and r == "image-20000")]
    for tool in ("dosbox", "as", "ld"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)
    bin_dir = os.path.abspath(args.bin)
    corvane = os.path.join(bin_dir, "CORVANE.COM")
    floor_dir = os.path.abspath(args.floor_dir)
    for path in (corvane, os.path.join(floor_dir, "floor.S"), os.path.join(floor_dir, "com.ld")):
        if not os.path.exists(path):
            sys.exit("%s is missing" % path)
    work = tempfile.mkdtemp(prefix="sffiles-dos-floor-")
    try:
        ld_script = os.path.join(floor_dir, "com.ld")
        programs = [corvane,
                    assemble(os.path.join(floor_dir, "floor.S"), ld_script, work, "FLOOR"),
                    assemble(os.path.join(HERE, "ticks.S"), ld_script, work, "TICKS")]
        cycles_names = {"fixed": "fixed 3000", "max": "max"}
        results = []  # (row, cycles, floors, corvanes, empty)
        # The host folder: both areas in one start.
        folder_rows = [r for r in rows if r.startswith("folder-")]
        if folder_rows:
            board = os.path.join(work, "folder")
            dos_bench.make_area(os.path.join(board, "AREA"), 5000)
            dos_bench.make_lines_only(os.path.join(board, "LINES"), 5000)
            areas = [("AREA" if r == "folder-entries" else "LINES") for r in folder_rows]
            for c in args.cycles:
                got, empty = measure_start(work, programs, board, None, cycles_names[c], areas,
                                           args.floor_runs, args.runs, args.timeout)
                for r, a in zip(folder_rows, areas):
                    results.append((r, cycles_names[c], got[a]["F"], got[a]["C"], empty))
            shutil.rmtree(board)
        for r, n, cycles_list, runs, floor_runs in (
                ("image-entries", 5000, args.cycles, args.runs, args.floor_runs),
                ("image-20000", 20000, ["max"], args.big_runs, args.big_floor_runs)):
            if r not in rows:
                continue
            board = os.path.join(work, "image%d" % n)
            dos_bench.make_area(os.path.join(board, "AREA"), n)
            if n == 20000:
                # Nine entries in ten have their file; one file in ten is named by no entry,
                # so that the directory holds as many files as the list has entries.
                for i in range(10, n + 1, 10):
                    open(os.path.join(board, "AREA", "G%d.ZIP" % i), "wb").close()
            for c in cycles_list:
                if c not in args.cycles:
                    continue
                dos_bench.make_image(work, board)
                got, empty = measure_start(work, programs, None,
                                           os.path.join(work, "disk.img"), cycles_names[c],
                                           ["AREA"], floor_runs, runs, args.timeout,
                                           warm_up=(n != 20000))
                results.append((r, cycles_names[c], got["AREA"]["F"], got["AREA"]["C"], empty))
            shutil.rmtree(board)

        print("Each program is timed inside the DOSBox start (DOSBox 0.74), by two clocks: "
              "the emulated timer (PIT channel 0 and the BIOS tick count, read by TICKS.COM) "
              "and the host's clock, noting each timer mark as it appears. At fixed 3000 the "
              "emulated timer counts emulated cycles only: DOSBox's own DOS calls and FAT code "
              "cost it nothing, so on an image it leaves out what the image's directory "
              "costs, and the host clock is shown too. At max the figure is the host clock. "
              "Each figure is the mean of the runs, less a TICKS run and the command "
              "interpreter's step. FLOOR %d runs, CORVANE %d per start, after one CORVANE run "
              "not timed (20,000 entries: FLOOR %d, CORVANE %d, no run before them, so the "
              "first CORVANE run there creates Sffiles.bb2)."
              % (args.floor_runs, args.runs, args.big_floor_runs, args.big_runs))
        print()
        print("| drive | cycles | run | CORVANE s | FLOOR s | ratio | target |")
        print("|---|---|---|---|---|---|---|")
        for r, c, floors, corvanes, _ in results:
            clocks = ([(0, "emulated timer"), (1, "host clock")] if c.startswith("fixed")
                      else [(1, "host clock")])
            for k, clock in clocks:
                f, v = mean(floors, k), mean(corvanes, k)
                target = TARGETS.get((r, c))
                ratio = v / f if f > 0 else float("inf")
                verdict = ("" if target is None else
                           "%gx (%s)" % (target, "met" if ratio <= target else "not met"))
                print("| %s | %s, %s | %s | %.3f | %.3f | %.1fx | %s |"
                      % (WHAT[r][0], c, clock, WHAT[r][1], v, f, ratio, verdict))
        print()
        print("Both clocks for each row (emulated / host seconds; mean, min to max):")
        print()
        print("| drive | cycles | run | program | emulated s | host s | runs |")
        print("|---|---|---|---|---|---|---|")
        for r, c, floors, corvanes, empty in results:
            for name, pairs in (("FLOOR", floors), ("CORVANE", corvanes)):
                print("| %s | %s | %s | %s | %.3f (%.3f to %.3f) | %.3f (%.3f to %.3f) | %d |"
                      % (WHAT[r][0], c, WHAT[r][1], name,
                         mean(pairs, 0), min(p[0] for p in pairs), max(p[0] for p in pairs),
                         mean(pairs, 1), min(p[1] for p in pairs), max(p[1] for p in pairs),
                         len(pairs)))
        if args.verbose:
            print()
            for r, c, floors, corvanes, empty in results:
                print("%s %s: empty step %.4f s emulated, %.4f s host; FLOOR %s; CORVANE %s"
                      % (r, c, empty[0], empty[1],
                         ["%.3f/%.3f" % p for p in floors], ["%.3f/%.3f" % p for p in corvanes]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
