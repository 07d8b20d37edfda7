#!/usr/bin/env python3
"""Corvane over real boards' lists, laid out as areas, against what a sysop expects.

  real_lists_test.py linux LISTS CORVANE
      every list twice (all files there, then one name in five deleted): the pruned list must be
      what the sysop expects; catalogs only must keep every present entry and what stands under it.
  real_lists_test.py dos-board LISTS BOARD [image]
      lays out the lists whose files all have DOS names, upper case, as areas BOARD/Lnn{A,G}
      for the DOSBox comparison (real_lists_dosbox_test.sh) and prints one line per area:
      "ID COUNT LINES LIST RUN". For a FAT image, files whose names mtools would store under
      a short alias of its own (those holding ' or +) are left out: they are gone on both sides.

LISTS is a folder of lists (exit 77, skipped, where it is absent) (one folder each: LIST, SOURCE.txt, names.txt, maybe directory.txt).
The sysop's answer: every line kept but an entry line whose file is gone and the continuation
lines under it (lines that start with a blank or a tab, or are empty). Lines are what the list's
own line ends make them (CR LF, LF or a lone CR, one end each); nothing from a Ctrl-Z on is part
of the list. With directory.txt every line that starts in column 1 is an entry, and its file is
present only when the folder held it; without one, the lines whose first word is one of
names.txt are the entries, and every other line is kept. The header count is the number of lines
above the first line that gives a name of names.txt.

Where corvane keeps an entry that this answer drops, two readings are as decided and accepted:
the name read as DOS reads it (8.3 cut: misc.cmd~1~ is misc.cmd) finds a file, or an indented
line names a present file (it is then an entry of its own). Both are counted in the summary.
"""
import os
import re
import subprocess
import sys
import tempfile

CTRL_Z = b"\x1a"
BLANKS = b" \t"


def split_lines(data):
    """[(text, end)] for the list's bytes up to a Ctrl-Z; the last line may have no end."""
    cut = data.find(CTRL_Z)
    if cut >= 0:
        data = data[:cut]
    out = []
    for m in re.finditer(rb"([^\r\n]*)(\r\n|\n|\r|$)", data):
        if m.group(0) == b"" and m.start() == len(data):
            break
        out.append((m.group(1), m.group(2)))
    return out


def first_word(text):
    m = re.match(rb"[\x00-\x20]*([^\x00-\x20]*)", text)
    return m.group(1)


def unquote(name):
    if len(name) >= 2 and name[:1] == b'"' and name[-1:] == b'"':
        return name[1:-1]
    return name


def read_names(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return [n for n in f.read().split(b"\n") if n != b""]


TREE = re.compile(rb"^(?:(?:\xe2\x94[\x80-\xbf]|\xc2\xa0| )+\xe2\x94\x80\xe2\x94\x80 )")


class Area:
    """One list, read as the sysop reads it."""

    def __init__(self, folder):
        self.folder = folder
        self.name = os.path.basename(folder)
        with open(os.path.join(folder, "LIST"), "rb") as f:
            self.data = f.read()
        with open(os.path.join(folder, "SOURCE.txt"), "rb") as f:
            self.catalog = re.search(rb"^kind: catalog", f.read(), re.M) is not None
        self.lines = split_lines(self.data)
        listed = read_names(os.path.join(folder, "names.txt"))
        directory = read_names(os.path.join(folder, "directory.txt"))
        self.by_word = {}
        for n in listed or []:
            self.by_word.setdefault(first_word(n), []).append(n)
        # Per line: None (continuation or other text) or the entry's name.
        self.entry = []
        self.behind = set()  # lines whose name stands behind tree drawing, not first
        first = None
        for i, (text, _) in enumerate(self.lines):
            self.line_no = i
            named = self.listed_name(text)
            if named is not None and first is None:
                first = i
            if directory is not None:
                column1 = text[:1] not in (b"", b" ", b"\t")
                if named is None and column1:
                    named = first_word(text)
                elif not column1:
                    named = None
            self.entry.append(unquote(named) if named is not None else None)
        if listed is None and directory is not None:  # no names.txt: the first column-1 line
            first = next((i for i, e in enumerate(self.entry) if e is not None), None)
        self.header = len(self.lines) if first is None else first
        if directory is not None:
            self.files = sorted({os.path.basename(n.rstrip(b"/")) for n in directory})
        else:
            self.files = sorted({unquote(n) for n in listed})
        # A name holding a separator is no file of the area.
        self.files = [f for f in self.files if b"/" not in f and b"\0" not in f]
        self.files = [f for f in self.files if f not in (b"", b".", b"..")]
        names, seen = [], set()
        for e in self.entry[self.header:]:
            if e is not None and e not in seen:
                seen.add(e)
                names.append(e)
        self.entry_names = names

    def listed_name(self, text):
        """The name of names.txt that the line gives as its first word (the longest), or None."""
        tree = TREE.match(text)
        if tree:
            text = text[tree.end():]
            self.behind.add(self.line_no)
        best = None
        for n in self.by_word.get(first_word(text), []):
            if text.startswith(n) and (n[:1] == b'"' or text[len(n):len(n) + 1] in
                                       (b"", b" ", b"\t")):
                if best is None or len(n) > len(best):
                    best = n
        return best

    def gone_fifth(self):
        """One entry name in five (the fifth, tenth, ...) whose files are deleted."""
        return set(self.entry_names[4::5])


def fold(name):
    return name.translate(bytes.maketrans(b"abcdefghijklmnopqrstuvwxyz",
                                          b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"))


DOS_BAD = set(b';,=[]<>|":') | set(range(0, 0x20))


def dos_reading(name):
    """The name as DOS reads it, or None when it has no other reading."""
    name = name.rstrip(b"\\/")
    if any(c in DOS_BAD for c in name) or name.count(b".") > 1:
        return None
    base, dot, ext = name.partition(b".")
    base, ext = base.rstrip(b" ")[:8], ext.rstrip(b" ")[:3]
    if base == b"" or b"*" in base + ext or b"?" in base + ext:
        return None
    reading = base + (b"." + ext if ext else b"")
    return None if reading == name else reading


class Files:
    def __init__(self, names):
        self.exact = set(names)
        self.folded = {fold(n) for n in names}

    def has(self, name):
        return name in self.exact or fold(name) in self.folded

    def has_dos(self, name):
        r = dos_reading(name)
        return r is not None and self.has(r)


def expected(area, files):
    """(kept flags, entry flags) of the sysop's pruning, line by line."""
    kept, keeping = [], True
    for i, name in enumerate(area.entry):
        if i < area.header:
            kept.append(True)
            continue
        text = area.lines[i][0]
        if name is not None:
            keeping = files.has(name)
        elif text[:1] not in (b"", b" ", b"\t"):
            keeping = True  # text that is no entry (a heading, a rule): the sysop keeps it
        kept.append(keeping)
    return kept


def align(area, got):
    """Which lines of the list the pruned bytes hold: a list of flags, or None when the pruned
    list is no subsequence of the list's lines (then the first odd line is reported)."""
    out = split_lines(got)
    flags, j = [], 0
    for text, _ in area.lines:
        if j < len(out) and out[j][0] == text:
            flags.append(True)
            j += 1
        else:
            flags.append(False)
    return flags if j == len(out) else None, out


def render(area, kept, lf):
    """The bytes of the sysop's pruned list: each kept line with its own end, but that an LF
    list is written with LF ends and a last line without one gets the list's."""
    parts = []
    for (text, end), k in zip(area.lines, kept):
        if k:
            parts.append(text + (b"\n" if lf else end or b"\r\n"))
    return b"".join(parts)


def lf_list(data):
    head = data[:2048]
    cut = head.find(CTRL_Z)
    if cut >= 0:
        head = head[:cut]
    return b"\n" in head and b"\r" not in head


def show(text):
    return text.decode("latin-1").encode("unicode_escape").decode("ascii")[:100]


def lay_out(area, where, gone, upper=False, leave_out=b""):
    os.makedirs(where)
    with open(os.path.join(where, "SFFILES.BBS"), "wb") as f:
        f.write(area.data)
    gone_folded = {fold(g) for g in gone}
    for n in area.files:
        if fold(n) in gone_folded or any(c in leave_out for c in n):
            continue
        n = fold(n) if upper else n
        if fold(n) == b"SFFILES.BBS":
            continue
        open(os.path.join(where.encode(), n), "wb").close()
    return Files([n for n in area.files if fold(n) not in gone_folded])


def owners(area):
    """Per line, the line it belongs to: itself for a line that starts in column 1 (or an entry
    of names.txt), the line above's owner for a continuation line, None in the header."""
    out, owner = [], None
    for i, (text, _) in enumerate(area.lines):
        if i < area.header:
            out.append(None)
            continue
        if area.entry[i] is not None or text[:1] not in (b"", b" ", b"\t"):
            owner = i
        out.append(owner)
    return out


def readings(text):
    """The names corvane reads in a line: its 12 columns without blanks, its first word."""
    return [re.sub(rb"[ \t]", b"", text[:12]), first_word(text)]


def check(area, got, files):
    """(result word, kept count, expected count, notes). Folder lists must be exactly the
    sysop's pruned list, DOS readings and indented entries allowed; catalogs must keep every
    present entry and its continuation lines."""
    want = expected(area, files)
    flags, out = align(area, got)
    exp_count = sum(want)
    if flags is None:
        return "FAIL", len(out), exp_count, ["the pruned list holds lines the list does not"]
    owner = owners(area)
    notes, lost, headings, extra, dos, indented, run_ok = [], [], [], [], 0, 0, False
    for i, (w, g) in enumerate(zip(want, flags)):
        if w == g:
            run_ok = run_ok and g
            continue
        text = area.lines[i][0]
        name = area.entry[i]
        if w:
            run_ok = False
            o = owner[i]
            if o is not None and (area.entry[o] is None or
                                  (area.catalog and o in area.behind)):
                # Text that is no entry, or what stands under it; in a catalog, an entry
                # whose name is not first, which corvane tests by its first word.
                headings.append(i)
            else:
                lost.append(i)
            continue
        names = ([name] if name is not None else []) + readings(text)
        if text[:1] not in (b"", b" ", b"\t") and any(files.has_dos(n) for n in names):
            dos += 1
            run_ok = True
        elif text[:1] in (b" ", b"\t") and any(files.has(n) or files.has_dos(n)
                                               for n in readings(text)):
            indented += 1
            run_ok = True
        elif run_ok and text[:1] in (b"", b" ", b"\t"):
            pass  # under an entry kept by either reading
        else:
            extra.append(i)
    ok_bytes = got == render(area, flags, lf_list(area.data))
    allowed = []
    if dos:
        allowed.append("%d kept by DOS reading" % dos)
    if indented:
        allowed.append("%d indented entries" % indented)
    for what, which in (("dropped", lost), ("read as no entry, dropped", headings), ("kept", extra)):
        for i in which[:5]:
            notes.append("line %d %s: %s" % (i + 1, what, show(area.lines[i][0])))
        if len(which) > 5:
            notes.append("... %d more lines %s" % (len(which) - 5, what))
    if not ok_bytes:
        notes.append("the kept lines' bytes or line ends differ from the list's")
    if lost or extra or not ok_bytes or (headings and not area.catalog):
        word = "FAIL"
    elif headings:
        word = "ok, catalog: %d lines read as no entry dropped" % len(headings)
    else:
        word = "ok"
    if allowed and word != "FAIL":
        word += " (" + ", ".join(allowed) + ")"
    return word, sum(flags), exp_count, notes


def areas(lists):
    return [Area(os.path.join(lists, d)) for d in sorted(os.listdir(lists))
            if os.path.isfile(os.path.join(lists, d, "LIST"))]


def run_linux(lists, corvane):
    failed = []
    print("%-28s %-9s %6s %6s %6s  %s" % ("list", "run", "lines", "kept", "expect", "result"))
    with tempfile.TemporaryDirectory(prefix="sffiles-real-") as tmp:
        for area in areas(lists):
            for run, gone in (("all", set()), ("fifth", area.gone_fifth())):
                where = os.path.join(tmp, area.name + "-" + run)
                files = lay_out(area, where, gone)
                proc = subprocess.run([corvane, where, str(area.header)], capture_output=True)
                bb2 = os.path.join(where, "Sffiles.bb2")
                if proc.returncode != 0 or not os.path.exists(bb2):
                    word, kept, exp, notes = "FAIL", 0, sum(expected(area, files)), [
                        "corvane ended with %d: %s" % (proc.returncode, show(proc.stdout))]
                else:
                    with open(bb2, "rb") as f:
                        word, kept, exp, notes = check(area, f.read(), files)
                print("%-28s %-9s %6d %6d %6d  %s" % (area.name, run, len(area.lines), kept,
                                                     exp, word))
                for n in notes:
                    print("    " + n)
                if word == "FAIL":
                    failed.append("%s (%s)" % (area.name, run))
    if failed:
        print("lists that differ: " + ", ".join(failed))
        return 1
    print("every list pruned as expected")
    return 0


DOS_CHARS = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~")


def dos_name(name):
    base, dot, ext = fold(name).partition(b".")
    return (1 <= len(base) <= 8 and len(ext) <= 3 and (ext != b"" or dot == b"") and
            all(c in DOS_CHARS for c in base + ext))


def dos_board(lists, board, image):
    n = 0
    for area in areas(lists):
        if not area.files or not all(dos_name(f) for f in area.files):
            continue
        if len({fold(f) for f in area.files}) != len(area.files):
            continue
        n += 1
        for run, gone in (("all", set()), ("fifth", area.gone_fifth())):
            ident = "L%02d%s" % (n, "A" if run == "all" else "G")
            lay_out(area, os.path.join(board, ident), gone, upper=True,
                    leave_out=b"'+" if image else b"")
            print(ident, area.header, len(area.lines), area.name, run)
    return 0


def main(argv):
    if len(argv) >= 3 and not os.path.isdir(argv[2]):
        print("no lists at %s: skipped" % argv[2])
        return 77
    if len(argv) == 4 and argv[1] == "linux":
        return run_linux(argv[2], argv[3])
    if len(argv) in (4, 5) and argv[1] == "dos-board":
        return dos_board(argv[2], argv[3], argv[4:] == ["image"])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
