#!/usr/bin/env python3
"""Instructions per line of corvane, counted exactly by callgrind.

For each build (the Linux build, build/bin/corvane, and an i386 build of the same sources,
build-i386/bin/corvane) it counts the instructions of `corvane AREA 9` (a host path) on:

  - 100,000 continuation lines: a 9-line header, then lines of 35 blanks and "| text", which
    need no lookup;
  - 100,000 entry lines in the usage screen's layout (`%-12s   8,000 11-30-92   desc`), nine
    in ten with their file in the area's directory (90,000 files) and one in ten stale; the
    count includes the reading of the directory;

each less a run on a list of the header alone in a directory of nothing else, divided by
100,000. The count of a run is callgrind's total over every thread (--separate-threads=no:
the committer thread of the Linux host is counted with the main one). It prints the table and,
for each build and case, callgrind_annotate's top 15 routines by their own instructions (self),
so that where the instructions go is visible (the i386 C library's routines show as ???:ADDRESS:
Debian ships no symbols for it). Runs are exact and repeatable: one of each.

The i386 build stands in for the DOS build's line path (which DOSBox cannot count): the same
sources as the Linux build, compiled for a 386 and for size. It runs the POSIX host, so its
entry lines pay the Linux directory table (64-bit hashes, dear on a 386), not the DOS host's
table of 11-byte names: its continuation lines are the closer to CORVANE.COM's. On Debian 12 with
lib32stdc++-12-dev and libc6-dev-i386 (and no gcc-multilib), what works is:

  clang++ with -m32 -march=i386 -Oz -gdwarf-4 -fforce-enable-int128, and -idirafter a folder whose
  asm links to /usr/include/x86_64-linux-gnu/asm; -m32 -march=i386 for the linker;
  CMAKE_BUILD_TYPE=None (so no -O2 comes after the -Oz), SFFILES_TESTS=OFF.

The asm link stands in for gcc-multilib's /usr/include/asm (without it <cerrno> fails on
asm/errno.h, with g++ and clang++ alike). The area table's hash takes the high half of a
64 x 64-bit product through unsigned __int128 where the compiler has it, which neither has for
i386 by default (sources before the table's 32-bit path did not build there at all); clang's
-fforce-enable-int128 gives it, the product is inlined (no __multi3 is needed), and the i386
build then takes the same path as the 64-bit one. g++ has no such switch, so the i386 build is
clang's. --configure-i386 makes that build (in build-i386, the asm link inside it) when it is
not there.

  bench/callgrind_lines.py [--linux-bin build/bin] [--i386-bin build-i386/bin]
                           [--configure-i386] [--lines 100000] [--top 15] [--builds linux i386]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HEADER = ["Area header", "", "   The board", "", "File Area #19", "", "-" * 40,
          "| File Name |  Size  |", "-" * 40]
SHORT_NAMES = [
    ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "std::string"),
    ("std::basic_string_view<char, std::char_traits<char> >", "std::string_view"),
    ("/usr/bin/../lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/", "c++/12/"),
    ("/usr/include/c++/12/", "c++/12/"),
]
TARGETS = {"linux": (120, 600)}
BEFORE = {"linux": (219, 1046)}  # the figures of the build the targets were set against


def write_list(path, items):
    with open(path, "wb") as f:
        for line in items:
            f.write(line.encode("latin-1") + b"\r\n")


def make_empty(area):
    os.makedirs(area)
    write_list(os.path.join(area, "SFFILES.BBS"), HEADER)


def make_continuations(area, count):
    os.makedirs(area)
    write_list(os.path.join(area, "SFFILES.BBS"),
               HEADER + [" " * 35 + "| a continuation line %d" % i for i in range(count)])


def make_entries(area, count):
    os.makedirs(area)
    items = list(HEADER)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for i in range(1, count + 1):
        name = "F%07d.ZIP" % i
        items.append("%-12s   8,000 11-30-92   File number %d" % (name, i))
        if i % 10 != 0:  # nine in ten present
            os.close(os.open(os.path.join(area, name), flags, 0o644))
    write_list(os.path.join(area, "SFFILES.BBS"), items)


def configure_i386(build_dir):
    include = os.path.join(build_dir, "i386-include")
    os.makedirs(include, exist_ok=True)
    link = os.path.join(include, "asm")
    if not os.path.islink(link):
        os.symlink("/usr/include/x86_64-linux-gnu/asm", link)
    flags = "-m32 -march=i386 -Oz -gdwarf-4 -fforce-enable-int128 -idirafter " + include
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DSFFILES_TESTS=OFF",
                    "-DCMAKE_BUILD_TYPE=None", "-DCMAKE_CXX_COMPILER=clang++",
                    "-DCMAKE_CXX_FLAGS=" + flags, "-DCMAKE_EXE_LINKER_FLAGS=-m32 -march=i386"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2),
                    "--target", "corvane"], check=True, stdout=subprocess.DEVNULL)


def count(corvane, area, out_file):
    """Total instructions of `corvane AREA 9`, every thread."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=no",
                           "--callgrind-out-file=" + out_file, corvane, area, "9"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("%s %s 9 failed (%d):\n%s" % (corvane, area, done.returncode, done.stderr))
    total = None
    with open(out_file) as f:
        for line in f:
            m = re.match(r"(summary|totals):\s+(\d+)", line)
            if m:
                total = int(m.group(2))
    if total is None:
        sys.exit("no total in " + out_file)
    return total


def top(out_file, n):
    """callgrind_annotate's first `n` routines by their own instructions."""
    done = subprocess.run(["callgrind_annotate", "--inclusive=no", "--auto=no", out_file],
                          stdout=subprocess.PIPE, text=True, check=True)
    lines = done.stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.rstrip().endswith("file:function"))
    rows = []
    for line in lines[start + 2:]:
        if not line.strip() or len(rows) >= n:
            break
        for long_name, short in SHORT_NAMES:
            line = line.replace(long_name, short)
        rows.append(line.rstrip())
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux-bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--i386-bin", default=os.path.join(ROOT, "build-i386", "bin"))
    parser.add_argument("--configure-i386", action="store_true",
                        help="make the i386 build in build-i386 when it is not there")
    parser.add_argument("--builds", nargs="*", choices=["linux", "i386"],
                        default=["linux", "i386"])
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--top", type=int, default=15)
    args = parser.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind is not installed")
    bins = {"linux": os.path.abspath(os.path.join(args.linux_bin, "corvane")),
            "i386": os.path.abspath(os.path.join(args.i386_bin, "corvane"))}
    if "i386" in args.builds and not os.access(bins["i386"], os.X_OK) and args.configure_i386:
        configure_i386(os.path.dirname(os.path.abspath(args.i386_bin)))
    for b in args.builds:
        if not os.access(bins[b], os.X_OK):
            sys.exit("%s is not built (see --configure-i386 and this script's help)" % bins[b])

    work = tempfile.mkdtemp(prefix="sffiles-callgrind-")
    try:
        cases = {"empty": os.path.join(work, "EMPTY"), "cont": os.path.join(work, "CONT"),
                 "entries": os.path.join(work, "ENTRIES")}
        make_empty(cases["empty"])
        make_continuations(cases["cont"], args.lines)
        make_entries(cases["entries"], args.lines)
        results, tops = {}, {}
        for b in args.builds:
            for case, area in cases.items():
                out_file = os.path.join(work, "callgrind.%s.%s" % (b, case))
                if os.path.exists(os.path.join(area, "Sffiles.bb2")):
                    os.remove(os.path.join(area, "Sffiles.bb2"))
                results[(b, case)] = count(bins[b], area, out_file)
                if case != "empty":
                    tops[(b, case)] = top(out_file, args.top)

        print("Instructions (callgrind, every thread) of corvane AREA 9 less the run on the "
              "header alone, over %s lines. Entry lines: nine in ten present (%s files), the "
              "directory's reading included." % (format(args.lines, ","),
                                                 format(args.lines * 9 // 10, ",")))
        print()
        print("| build | binary | empty list, instructions | per continuation line | "
              "per entry line | target (continuation / entry) |")
        print("|---|---|---|---|---|---|")
        for b in args.builds:
            empty = results[(b, "empty")]
            cont = (results[(b, "cont")] - empty) / args.lines
            entries = (results[(b, "entries")] - empty) / args.lines
            target = TARGETS.get(b)
            verdict = ""
            if target:
                verdict = "%d / %d (%s / %s; before: %s / %s)" % (
                    target[0], target[1], "met" if cont <= target[0] else "not met",
                    "met" if entries <= target[1] else "not met",
                    format(BEFORE[b][0], ","), format(BEFORE[b][1], ","))
            print("| %s | %s | %s | %.0f | %.0f | %s |"
                  % (b, os.path.relpath(bins[b], ROOT), format(empty, ","), cont, entries,
                     verdict))
        for (b, case), rows in tops.items():
            print()
            print("%s build, %s: top %d routines by their own instructions "
                  "(callgrind_annotate --inclusive=no)" %
                  (b, "100,000 continuation lines" if case == "cont" else "100,000 entry lines",
                   args.top))
            print()
            print("```")
            for row in rows:
                print(row)
            print("```")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
