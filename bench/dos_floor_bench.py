#!/usr/bin/env python3
"""Benchmark of CORVANE.COM in DOSBox against FLOOR.COM and LOOKFLR.COM, timed inside each start.

The two floors' sources are in the folder given by --floor-dir (by default shared/dos-floor
beside the repository); both are assembled with binutils into a temporary folder at each run,
as is bench/ticks.S, the timer. FLOOR.COM does only what pruning an area cannot avoid under
DOS, as emulated code: one pass of find first / find next over the area, the list read with
every line end found and written to a new file, that file renamed and deleted. LOOKFLR.COM adds
the least work of a pruning with a table of the area: each name of the pass kept in far memory
and indexed, each line's twelve columns looked up as they stand first, kept lines copied as
runs; its pruned list is checked to be byte for byte CORVANE's on the host folder's area
(LOOKFLR AREA 9 K leaves it as LOOK.BB2) before anything is timed.

TICKS.COM prints the BIOS tick count and the clocks of PIT channel 0 since that tick (0.84 us),
and runs before and after every program in the start's batch file, so each program is timed
on its own:

  TICKS I  (channel 0 to mode 2, whose count can be read over the whole period)
  TICKS E  (five times: what a TICKS run and the command interpreter cost, taken off below)
  CORVANE C:\\AREA 9   (once, not timed: every timed run then replaces an existing Sffiles.bb2,
                       as on a board after its first night, and cycles=max has ramped up;
                       left out on the 20,000-entry area, where one run takes minutes)
  FLOOR C:\\AREA, TICKS F       (--floor-runs times)
  LOOKFLR C:\\AREA 9, TICKS L   (--floor-runs times)
  CORVANE C:\\AREA 9, TICKS C   (--runs times)

Each program's time is the interval between the marker before it and its own marker, less the
median of the empty intervals; a figure is the mean of its runs. Two clocks time each interval:

  - emulated: the PIT and tick count read by TICKS.COM. At [cpu] cycles=fixed 3000 that is
    emulated cycles (3,000 a millisecond), the same on any host. It does not see host time
    that DOSBox's own native code spends (its DOS calls, its FAT code on an image) beyond a
    few milliseconds at a time, since DOSBox drops time it falls behind by.
  - host: this script watches the marker file from outside (it is closed after each TICKS
    run) and notes the host's monotonic clock when each line appears, within about 1 ms. This
    is the figure at cycles=max and on the FAT16 image.

The areas, nine in ten entries present, one in ten with a continuation line: 5,000 entries on a
host folder (mount) and on a FAT16 image (imgmount), at fixed 3000 and at max; 5,000
continuation lines (no lookup) on the host folder; on the host folder also 4,500 files under a
list of the header and one entry of a missing file (the directory pass: CORVANE reads its area
at its first lookup) and that list in an empty folder, from which the cycles per file of the pass, per entry line beyond the pass and per
continuation line are worked out as LOOKFLR's notes give them; at max, an area of 20,000
entries on a 20,000-file image (slow: minutes; --no-big leaves it out). It prints the targets
(each a ratio to LOOKFLR on the same area in the same start), the cycles per unit, and each
program's figures. Not a test: it measures.

  bench/dos_floor_bench.py [--bin build-dos/bin] [--floor-dir ../shared/dos-floor]
                           [--runs 3] [--floor-runs 5] [--rows ROW...] [--cycles fixed max]
                           [--no-big] [--big-runs 1] [--big-floor-runs 3] [--verbose]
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
ROWS = ["folder-entries", "folder-lines", "folder-pass", "folder-empty", "image-entries",
        "image-20000"]
# (row, cycles) -> target ratio to LOOKFLR
TARGETS = {
    ("folder-entries", "fixed 3000"): 3.0,
    ("folder-lines", "fixed 3000"): 2.0,
    ("image-entries", "fixed 3000"): 2.0,
}
WHAT = {
    "folder-entries": ("host folder", "5,000 entries"),
    "folder-lines": ("host folder", "5,000 continuation lines"),
    "folder-pass": ("host folder", "4,500 files, one entry"),
    "folder-empty": ("host folder", "no files, one entry"),
    "image-entries": ("FAT16 image", "5,000 entries"),
    "image-20000": ("FAT16 image", "20,000 entries on 20,000 files"),
}
FOLDER_AREAS = {"folder-entries": "AREA", "folder-lines": "LINES", "folder-pass": "PASS",
                "folder-empty": "EMPTY"}
PROGRAMS = [("F", "FLOOR"), ("L", "LOOKFLR"), ("C", "CORVANE")]
CYCLES_A_SECOND = 3000000.0  # at cycles=fixed 3000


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


def area_batch(area, tag, floor_runs, runs, warm_up):
    # After each program comes its marker first, then the check of its status, so that the
    # check is outside the timed interval (the next interval starts at the marker).
    b = []
    if warm_up:
        b += ["D:\\CORVANE C:\\%s 9 >NUL" % area,
              "IF ERRORLEVEL 1 ECHO warm-up CORVANE %s>>D:\\FAIL.TXT" % area]
    b += ["D:\\TICKS S >>D:\\T.TXT"]
    commands = {"F": "D:\\FLOOR C:\\%s" % area, "L": "D:\\LOOKFLR C:\\%s 9" % area,
                "C": "D:\\CORVANE C:\\%s 9 >NUL" % area}
    for label, name in PROGRAMS:
        for _ in range(runs if label == "C" else floor_runs):
            b += [commands[label], "D:\\TICKS %s%s >>D:\\T.TXT" % (label, tag),
                  "IF ERRORLEVEL 1 ECHO %s %s>>D:\\FAIL.TXT" % (name, area),
                  "D:\\TICKS S >>D:\\T.TXT"]
    return b


def measure_start(work, programs, board, image, cycles, areas, floor_runs, runs, timeout,
                  warm_up=True, check=()):
    """{area: {"F": [(emulated, host)], "L": [...], "C": [...]}} of one start, less the empty
    interval. `check`: areas whose LOOK.BB2 (left by a LOOKFLR run with K after the warm-up)
    must be CORVANE's Sffiles.bb2 byte for byte."""
    batch = ["@ECHO OFF", "D:\\TICKS I >>D:\\T.TXT"]
    batch += ["D:\\TICKS E >>D:\\T.TXT"] * 5
    for i, area in enumerate(areas):
        if area in check:
            batch += ["D:\\CORVANE C:\\%s 9 >NUL" % area,
                      "D:\\LOOKFLR C:\\%s 9 K" % area,
                      "IF ERRORLEVEL 1 ECHO LOOKFLR K %s>>D:\\FAIL.TXT" % area]
        batch += area_batch(area, "%d" % i, floor_runs, runs, warm_up)
    marks = run_start(work, programs, board, image, cycles, batch, timeout)
    for area in check:
        with open(os.path.join(board, area, "LOOK.BB2"), "rb") as f:
            floor_bytes = f.read()
        with open(find_name(os.path.join(board, area), "SFFILES.BB2"), "rb") as f:
            if f.read() != floor_bytes:
                sys.exit("LOOKFLR's pruned list of %s differs from CORVANE's" % area)
        os.remove(os.path.join(board, area, "LOOK.BB2"))
    steps = intervals(marks)
    empty = [s for s in steps[:5] if s[0] == "E"]
    empty_e = statistics.median(s[1] for s in empty)
    empty_h = statistics.median(s[2] for s in empty)
    result = {}
    for i, area in enumerate(areas):
        got = {label: [] for label, _ in PROGRAMS}
        for label, de, dh in steps[5:]:
            if len(label) > 1 and label[1:] == "%d" % i and label[0] in got:
                got[label[0]].append((de - empty_e, dh - empty_h))
        result[area] = got
    return result, (empty_e, empty_h)


def find_name(directory, name):
    """The path of `name` in `directory` in whatever case DOSBox gave it."""
    for entry in os.listdir(directory):
        if entry.upper() == name:
            return os.path.join(directory, entry)
    sys.exit("no %s in %s" % (name, directory))


def mean(pairs, k):
    return sum(p[k] for p in pairs) / len(pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build-dos", "bin"))
    parser.add_argument("--floor-dir", default=os.path.join(HERE, "..", "..", "shared",
                                                            "dos-floor"))
    parser.add_argument("--runs", type=int, default=3, help="CORVANE runs per start")
    parser.add_argument("--floor-runs", type=int, default=5, help="runs of each floor per start")
    parser.add_argument("--big-runs", type=int, default=1,
                        help="CORVANE runs on the 20,000-entry area")
    parser.add_argument("--big-floor-runs", type=int, default=3,
                        help="runs of each floor on the 20,000-entry area")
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
    for path in (corvane, os.path.join(floor_dir, "floor.S"),
                 os.path.join(floor_dir, "lookfloor.S"), os.path.join(floor_dir, "com.ld")):
        if not os.path.exists(path):
            sys.exit("%s is missing" % path)
    work = tempfile.mkdtemp(prefix="sffiles-dos-floor-")
    try:
        ld_script = os.path.join(floor_dir, "com.ld")
        programs = [corvane,
                    assemble(os.path.join(floor_dir, "floor.S"), ld_script, work, "FLOOR"),
                    assemble(os.path.join(floor_dir, "lookfloor.S"), ld_script, work,
                             "LOOKFLR"),
                    assemble(os.path.join(HERE, "ticks.S"), ld_script, work, "TICKS")]
        cycles_names = {"fixed": "fixed 3000", "max": "max"}
        results = []  # (row, cycles, {label: runs}, empty)
        # The host folder: its areas in one start.
        folder_rows = [r for r in rows if r.startswith("folder-")]
        if folder_rows:
            board = os.path.join(work, "folder")
            dos_bench.make_area(os.path.join(board, "AREA"), 5000)
            dos_bench.make_lines_only(os.path.join(board, "LINES"), 5000)
            # The entries' area's files (nine in ten of 5,000) under a list of its header and
            # one entry of a missing file (CORVANE reads its area at its first lookup): what
            # the pass costs; and the same list in an empty folder.
            one_entry = dos_bench.HEADER + ["%-12s   8,000 11-30-92   Not there" % "NOFILE.ZIP"]
            dos_bench.make_area(os.path.join(board, "PASS"), 5000)
            dos_bench.lines(os.path.join(board, "PASS", "SFFILES.BBS"), one_entry)
            os.makedirs(os.path.join(board, "EMPTY"))
            dos_bench.lines(os.path.join(board, "EMPTY", "SFFILES.BBS"), one_entry)
            areas = [FOLDER_AREAS[r] for r in folder_rows]
            for c in args.cycles:
                check = ["AREA"] if "AREA" in areas and c == "fixed" else []
                got, empty = measure_start(work, programs, board, None, cycles_names[c], areas,
                                           args.floor_runs, args.runs, args.timeout,
                                           check=check)
                for r, a in zip(folder_rows, areas):
                    results.append((r, cycles_names[c], got[a], empty))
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
                results.append((r, cycles_names[c], got["AREA"], empty))
            shutil.rmtree(board)

        print("Each program is timed inside the DOSBox start (DOSBox 0.74), by the emulated "
              "timer (PIT channel 0 and the BIOS tick count, read by TICKS.COM) and by the "
              "host's clock. At fixed 3000 the emulated timer counts emulated cycles only: "
              "DOSBox's own DOS calls and FAT code cost it nothing, so on an image the host "
              "clock is the figure. At max the figure is the host clock. Each figure is the "
              "mean of the runs, less a TICKS run and the command interpreter's step. FLOOR "
              "and LOOKFLR %d runs each, CORVANE %d per start, after one CORVANE run not timed "
              "(20,000 entries: the floors %d, CORVANE %d, no run before them)."
              % (args.floor_runs, args.runs, args.big_floor_runs, args.big_runs))
        print()
        print("| drive | cycles, clock | run | CORVANE s | LOOKFLR s | FLOOR s "
              "| CORVANE / LOOKFLR | target |")
        print("|---|---|---|---|---|---|---|---|")
        for r, c, got, _ in results:
            if r in ("folder-pass", "folder-empty"):
                continue
            clocks = ([(0, "emulated"), (1, "host")] if c.startswith("fixed")
                      else [(1, "host")])
            for k, clock in clocks:
                v, lf, f = mean(got["C"], k), mean(got["L"], k), mean(got["F"], k)
                # The image's target is of its time, which the host clock shows.
                target = TARGETS.get((r, c)) if (k == 0) != r.startswith("image") else None
                ratio = v / lf if lf > 0 else float("inf")
                verdict = ("" if target is None else
                           "%gx (%s)" % (target, "met" if ratio <= target else "not met"))
                print("| %s | %s, %s | %s | %.3f | %.3f | %.3f | %.2fx | %s |"
                      % (WHAT[r][0], c, clock, WHAT[r][1], v, lf, f, ratio, verdict))
        per_unit(results)
        print()
        print("Each program's figures (emulated / host seconds; mean, min to max):")
        print()
        print("| drive | cycles | run | program | emulated s | host s | runs |")
        print("|---|---|---|---|---|---|---|")
        for r, c, got, empty in results:
            for label, name in PROGRAMS:
                pairs = got[label]
                print("| %s | %s | %s | %s | %.3f (%.3f to %.3f) | %.3f (%.3f to %.3f) | %d |"
                      % (WHAT[r][0], c, WHAT[r][1], name,
                         mean(pairs, 0), min(p[0] for p in pairs), max(p[0] for p in pairs),
                         mean(pairs, 1), min(p[1] for p in pairs), max(p[1] for p in pairs),
                         len(pairs)))
        if args.verbose:
            print()
            for r, c, got, empty in results:
                print("%s %s: empty step %.4f s emulated, %.4f s host; %s"
                      % (r, c, empty[0], empty[1],
                         "; ".join("%s %s" % (name, ["%.3f/%.3f" % p for p in got[label]])
                                   for label, name in PROGRAMS)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def per_unit(results):
    """Cycles per entry, per continuation line, per file of the pass and per entry line
    beyond the pass, at fixed 3000 on the host folder, each program less its run on the
    header and one entry in an empty folder."""
    got = {r: g for r, c, g, _ in results if c == "fixed 3000" and r.startswith("folder-")}
    if "folder-empty" not in got:
        return
    def cycles(row, label):
        return (mean(got[row][label], 0) - mean(got["folder-empty"][label], 0)) * CYCLES_A_SECOND
    units = []
    if "folder-entries" in got:
        units.append(("entry (its line, its lookup, its file's share of the pass)",
                      lambda l: cycles("folder-entries", l) / 5000))
    if "folder-lines" in got:
        units.append(("continuation line", lambda l: cycles("folder-lines", l) / 5000))
    if "folder-pass" in got:
        units.append(("file of the directory pass (find next and the insert)",
                      lambda l: cycles("folder-pass", l) / 4500))
    if "folder-pass" in got and "folder-entries" in got:
        units.append(("entry line with its lookup, beyond the pass",
                      lambda l: (cycles("folder-entries", l) - cycles("folder-pass", l)) / 5000))
    print()
    print("Emulated cycles per unit at fixed 3000 on the host folder, each run less the same "
          "program's run on the header and one entry in an empty folder:")
    print()
    print("| cycles per | FLOOR | LOOKFLR | CORVANE | CORVANE / LOOKFLR |")
    print("|---|---|---|---|---|")
    for what, figure in units:
        f, lf, v = figure("F"), figure("L"), figure("C")
        print("| %s | %s | %s | %s | %.1fx |" % (what, format(round(f), ","),
                                                 format(round(lf), ","), format(round(v), ","),
                                                 v / lf if lf > 0 else float("inf")))


if __name__ == "__main__":
    main()
