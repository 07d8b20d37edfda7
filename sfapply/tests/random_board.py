#!/usr/bin/env python3
"""Random boards for the end-to-end tests of sfapply.

    random_board.py ROOT SEED BOARDS [--wide] [--prefix DOS-PATH]

Writes BOARDS boards B1, B2, ... below ROOT, each with a BBS directory holding its
Corvane.Dat, and areas whose lists mix entries whose files are there and gone, lines that
continue them, comment lines, empty lines, LF or CR LF line ends, a byte-order mark, a last
line without its line end, lines of up to about 2 KB, and directory names that the batch must escape ("%") or quote
("&", blanks). Every name is 8.3, so that DOS reaches it, unless --wide is given: then a
board also has areas whose directory names hold blanks or are longer than 8.3, which only
the hosts with long names reach. Prints one line per area: BOARD, its directory below the
board, 1 when DOS reaches it (0 otherwise), and the board's header count, tab-separated. Corvane.Dat names the areas as DOS-PATH\B1\...
(C: by default: DOSDRIVE_C is ROOT).
"""
import os
import random
import sys

SHORT_DIRS = ["UTIL", "GAMES", "100%", "R&D", "A%B", "TXT", "X.Y", "games2", "FILES/UTIL",
              "FILES/100%", "CD/DISK1", "5%OFF", "Q&A"]
WIDE_DIRS = ["MY STUFF", "New Files", "Long Directory Name", "50% OFF", "A & B"]


def entry(name, description):
    return name.ljust(12) + "   8,000 11-30-92   " + description


def make_area(rng, path):
    os.makedirs(path, exist_ok=True)
    lines = []
    for i in range(rng.randint(0, 40)):
        kind = rng.random()
        if kind < 0.65:
            name = "F%d.%s" % (i, rng.choice(["ZIP", "ARJ", "TXT", "EXE"]))
            if rng.random() < 0.6:
                spelled = rng.choice([name, name.lower(), name.capitalize()])
                open(os.path.join(path, spelled), "w").close()
            words = "File number %d, %s" % (i, rng.choice(["new", "old"]))
            if rng.random() < 0.05:
                words += " and more" * rng.randint(100, 220)  # up to about 2 KB
            lines.append(entry(name, words))
            for _ in range(rng.choice([0, 0, 0, 1, 2])):
                lines.append(" " * rng.choice([2, 6, 35]) + "| more on " + name)
        elif kind < 0.75:
            lines.append(rng.choice(["----- Section %d -----" % i, "-" * 40, "-- note"]))
        elif kind < 0.85:
            lines.append("")
        else:
            lines.append("   Words between the entries, %d" % i)
    end = "\n" if rng.random() < 0.3 else "\r\n"
    text = end.join(lines)
    if lines and rng.random() < 0.8:
        text += end
    if rng.random() < 0.1:
        text = "\ufeff".encode("utf-8").decode("latin-1") + text
    name = rng.choice(["SFFILES.BBS", "SFFILES.BBS", "sffiles.bbs"])
    with open(os.path.join(path, name), "wb") as out:
        out.write(text.encode("latin-1"))


def main():
    args = sys.argv[1:]
    wide = "--wide" in args
    prefix = "C:"
    if "--prefix" in args:
        prefix = args[args.index("--prefix") + 1]
        del args[args.index("--prefix"):args.index("--prefix") + 2]
    args = [a for a in args if a != "--wide"]
    root, seed, boards = args[0], int(args[1]), int(args[2])
    rng = random.Random(seed)
    for b in range(1, boards + 1):
        board = "B%d" % b
        header = rng.choice([0, 0, 1, 2, 3])
        dirs = rng.sample(SHORT_DIRS, rng.randint(2, 5))
        if wide:
            dirs += rng.sample(WIDE_DIRS, 2)
        listed = []
        for d in dirs:
            make_area(rng, os.path.join(root, board, d))
            typed = "%s\\%s\\%s" % (prefix, board, d.replace("/", "\\"))
            if rng.random() < 0.3:
                typed = typed.lower()
            if rng.random() < 0.3:
                typed += "\\"
            listed.append(typed)
            print("%s\t%s\t%d\t%d" % (board, d, 0 if d in WIDE_DIRS else 1, header))
        os.makedirs(os.path.join(root, board, "BBS"), exist_ok=True)
        with open(os.path.join(root, board, "BBS", "Corvane.Dat"), "wb") as out:
            out.write("".join(t + "\r\n" for t in listed).encode("latin-1"))


main()
