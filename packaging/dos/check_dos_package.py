#!/usr/bin/env python3
"""Checks the DOS package as a board and a DOS sysop take it, and unpacks it for DOSBox:

  check_dos_package.py ZIP DOS_BIN_DIR SOURCE_DIR VERSION UNPACK_DIR
  check_dos_package.py --self-test    (the DOC's checks against small DOCs with each fault)

- the members: exactly the eight files, 8.3 upper-case names, no folders, stored or deflated
  (what every PKUNZIP takes);
- the programs are the DOS build's own, byte for byte;
- FILE_ID.DIZ: at most 10 lines of at most 45 characters, plain ASCII, naming the version,
  the 386 and DOS 3.0, and the licence;
- every text file: CR LF after every line and nowhere else, no control bytes, at most 80
  columns; SFTOOLS.DOC holds what a sysop looks up, no markup of its sources (no roff escape
  or request, no code span, link or heading of the README), and each program's size as the
  ZIP holds it;
- NIGHTLY.BAT is the batch the README shows; LICENSE.TXT is LICENSE.

Prints each failure and ends with status 1 after any.
"""
import os
import re
import sys
import zipfile

failures = []


def fail(message):
    print("FAIL: " + message)
    failures.append(message)


def text_lines(name, data, width):
    """The lines of a DOS text file, after checking its line ends, bytes and widths."""
    if not data.endswith(b"\r\n"):
        fail(f"{name} does not end with CR LF")
    body = data[:-2] if data.endswith(b"\r\n") else data
    lines = body.split(b"\r\n")
    for n, line in enumerate(lines, 1):
        if b"\r" in line or b"\n" in line:
            fail(f"{name} line {n} holds a lone CR or LF: {line!r}")
        if any(byte < 0x20 or byte == 0x7F for byte in line.replace(b"\r", b"").replace(b"\n", b"")):
            fail(f"{name} line {n} holds a control byte: {line!r}")
        if len(line) > width:
            fail(f"{name} line {n} is {len(line)} columns wide, more than {width}: {line!r}")
        if line != line.rstrip(b" "):
            fail(f"{name} line {n} ends with blanks")
    return [line.decode("cp437") for line in lines]


# What of the sources' markup may not reach the reader. A lone backquote is a character the
# text names (the tree drawing's); two around a word are a code span.
MARKUP = (("a code span", r"`[^`\s][^`\n]*`"), ("a font change", r"\\f"),
          ("a roff character or escape", r"\\[(\[&e-]"),
          ("a roff request", r"(?m)^\.[A-Za-z]"), ("a configure variable", r"@[A-Z_]+@"),
          ("a table rule", r"\|---"), ("a manual section", r"\(1\)"), ("emphasis", r"\*\*"),
          ("a link", r"\]\("), ("a heading", r"(?m)^#+ "), ("a fence", r"```"))


def doc_markup(doc):
    """[(what, line)] for each kind of markup DOC shows, with the first line that shows it."""
    found = []
    for what, pattern in MARKUP:
        match = re.search(pattern, doc)
        if match:
            start = doc.rfind("\n", 0, match.start()) + 1
            end = doc.find("\n", match.start())
            found.append((what, doc[start:end if end >= 0 else len(doc)]))
    return found


def doc_size_faults(doc, sizes):
    """What is wrong with the sizes DOC gives for the programs of SIZES (name: bytes): each must
    be listed once, on a line of its own, with its size, and no other size of it stated."""
    faults = []
    for program, size in sorted(sizes.items()):
        said = re.findall(rf"(?m)^ *{re.escape(program)} +([\d,]+) bytes", doc)
        if said != [f"{size:,}"]:
            faults.append(f"gives {program}'s size as {said}, the ZIP's is {size:,} bytes")
    stray = [m for m in re.findall(r"([A-Z]+\.COM)\D{0,20}?([\d,]{4,}) bytes", doc)
             if m[0] in sizes and m[1] != f"{sizes[m[0]]:,}"]
    if stray:
        faults.append(f"states sizes the build did not make: {stray}")
    return faults


def self_test():
    """The checks above against small DOCs that show each fault, and lines that must pass."""
    bad = [('names "\\(dqlong name.zip\\(dq desc', "a roff character or escape"),
           ("ASCII | \\(ga - +", "a roff character or escape"),
           ("\\[u2500] file.zip", "a roff character or escape"),
           ("\\&.profile", "a roff character or escape"), ("corvane \\-\\-help", "a roff character or escape"),
           ("C:\\eFILES", "a roff character or escape"),
           ("\\fBcorvane\\fR prunes", "a font change"), ("see `Corvane.Dat` first", "a code span"),
           ("[doc/dos.md](doc/dos.md) has the rest", "a link"), ("## On DOS", "a heading"),
           ("a **note**", "emphasis"), ("see dremis(1)", "a manual section"), (".TP", "a roff request"),
           ("|---|---|", "a table rule"), ("```bat", "a fence"), ("@PROGRAM@ writes", "a configure variable")]
    good = ["or the ASCII | ` - and +, among blanks", "|   `-- file.zip", "CD \\BBS",
            "C:\\FILES\\UTIL\\SFFILES.BBS: 528 of 543 lines kept, 12 entries left out",
            "  1. What the tools do", "  - DOS resolves every name itself (drive letters, ..)",
            "FILE.ZIP\\ names FILE.ZIP"]
    errors = []
    for line, what in bad:
        shown = [w for w, _ in doc_markup("text\n" + line + "\nmore")]
        if what not in shown:
            errors.append(f"{line!r} is not found as {what} (found: {shown})")
    for line in good:
        if doc_markup(line):
            errors.append(f"{line!r} is taken for markup: {doc_markup(line)}")
    listed = "  CORVANE.COM   34,304 bytes  prunes the lists\n"
    for doc, sizes, faulty in (
            (listed, {"CORVANE.COM": 34304}, False),
            (listed, {"CORVANE.COM": 34312}, True),  # the build made another size
            ("", {"CORVANE.COM": 34304}, True),  # not listed
            (listed + "Each is a .COM file (CORVANE.COM 34,312 bytes)\n", {"CORVANE.COM": 34304},
             True),  # a figure in the text that the build did not make
            (listed + listed, {"CORVANE.COM": 34304}, True)):
        if bool(doc_size_faults(doc, sizes)) != faulty:
            errors.append(f"sizes {sizes} in {doc!r}: {doc_size_faults(doc, sizes) or 'no fault'}")
    for error in errors:
        print("SELF-TEST FAIL: " + error)
    return 1 if errors else 0


def readme_batch(readme):
    """The first ```bat block after the README's "On DOS" heading (of any level)."""
    section = re.split(r"\n#+ On DOS\n", readme, maxsplit=1)
    found = re.search(r"\n```bat\n(.*?)\n```\n", section[-1], re.S) if len(section) == 2 else None
    return found.group(1).split("\n") if found else None


def main(zip_path, dos_bin, source, version, unpack):
    expected = ["CORVANE.COM", "DREMIS.COM", "TOLBEK.COM", "SFAPPLY.COM", "FILE_ID.DIZ",
                "SFTOOLS.DOC", "NIGHTLY.BAT", "LICENSE.TXT"]
    if not re.fullmatch(r"[A-Z0-9]{1,8}\.ZIP", os.path.basename(zip_path)):
        fail(f"{os.path.basename(zip_path)} is no 8.3 upper-case name")
    with zipfile.ZipFile(zip_path) as archive:
        infos = archive.infolist()
        names = [info.filename for info in infos]
        if sorted(names) != sorted(expected):
            fail(f"the ZIP holds {names}, not {expected}")
        for info in infos:
            if not re.fullmatch(r"[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?", info.filename):
                fail(f"{info.filename!r} is no 8.3 upper-case name without a folder")
            if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
                fail(f"{info.filename} is compressed with method {info.compress_type}")
        if archive.testzip() is not None:
            fail(f"{archive.testzip()} is damaged in the ZIP")
        # Only the expected members are read and laid out: no name of the ZIP reaches a path.
        members = {name: archive.read(name) for name in names if name in expected}
    os.makedirs(unpack, exist_ok=True)
    for name, data in members.items():
        with open(os.path.join(unpack, name), "wb") as out:
            out.write(data)

    for program in expected[:4]:
        with open(os.path.join(dos_bin, program), "rb") as built:
            if members.get(program) != built.read():
                fail(f"the ZIP's {program} is not {dos_bin}/{program}")

    texts = {}
    for name, width in (("FILE_ID.DIZ", 45), ("SFTOOLS.DOC", 80), ("NIGHTLY.BAT", 80),
                        ("LICENSE.TXT", 80)):
        if name in members:
            texts[name] = text_lines(name, members[name], width)

    diz = texts.get("FILE_ID.DIZ", [])
    if len(diz) > 10:
        fail(f"FILE_ID.DIZ has {len(diz)} lines, more than 10")
    if any(ord(c) > 0x7E for line in diz for c in line):
        fail("FILE_ID.DIZ is not plain ASCII")
    joined = " ".join(diz)
    for what, pattern in (("the name", r"SFFILES tools"), ("the version", re.escape(version)),
                          ("the processor", r"\b386\b"), ("the DOS version", r"DOS 3\.0"),
                          ("the licence", r"\bMIT\b")):
        if not re.search(pattern, joined):
            fail(f"FILE_ID.DIZ does not name {what}: {diz}")

    doc = "\n".join(texts.get("SFTOOLS.DOC", []))
    flat = " ".join(doc.split())  # wrapped where the DOC wraps it
    for what, needle in (
            ("the version", f"SFFILES tools {version} for DOS"),
            ("corvane's usage", "corvane path header"),
            ("corvane's directory-list run", "corvane CONFIG header"),
            ("dremis's batch line", "Copy directory\\Sffiles.bb2 directory\\Sffiles.bbs"),
            ("tolbek", "tolbek is the same program"),
            ("the list's layout", "columns 1 to 12"),
            ("the requirements", "386 or later"),
            ("the event batch's errorlevel test", "IF ERRORLEVEL 1 GOTO END"),
            ("the event batch's apply", "SFAPPLY.COM DREMIS.BAT"),
            ("the event batch's Pimola areas", "SFAPPLY.COM ALLAREAS.BAT"),
            ("the batch run by the command interpreter", "CALL DREMIS.BAT"),
            ("what DOSBox's status hides", "DOSBox ends with status 0 whatever the batch did"),
            ("how to count header lines", "take the first entry's number less one"),
            ("the comment lines", "A line that starts with - in column 1"),
            ("the empty line of Corvane.Dat", "An empty line names the current drive's root"),
            ("the Pimola areas pruned one by one", "prunes its areas one by one"),
            ("the review", "SFAPPLY /N /V DREMIS.BAT"),
            ("the failure line", "Runtime error NNN at SSSS:OOOO."),
            ("the line in plain words", "corvane: C:\\FILES\\GONE: path not found (error 3)"),
            ("the error numbers", "162 device failure"),
            ("a UTF-16 list's error", "13 invalid data save the list again as plain text"),
            ("a changed list's error", "100 changed since it was pruned prune it again"),
            ("the licence", "Permission is hereby granted")):
        if " ".join(needle.split()) not in flat:
            fail(f"SFTOOLS.DOC lacks {what} ({needle!r})")
    if "SFAPPLY.COM" in members and "carries out a batch made by dremis" not in flat:
        fail("SFTOOLS.DOC has no section of SFAPPLY, which the ZIP holds")
    # The DOC describes the DOS programs on their own terms: DOS has no man.
    for match in re.finditer(r"(?m)^.*\bman (corvane|dremis|tolbek|sfapply)\b.*$", doc):
        fail(f"SFTOOLS.DOC sends the reader to a manual page: {match.group(0)!r}")
    for what, line in doc_markup(doc):
        fail(f"SFTOOLS.DOC shows {what}: {line!r}")
    sizes = {name: len(data) for name, data in members.items() if name.endswith(".COM")}
    for fault in doc_size_faults(doc, sizes):
        fail("SFTOOLS.DOC " + fault)

    with open(os.path.join(source, "README.md"), encoding="utf-8") as readme:
        batch = readme_batch(readme.read())
    if batch is None:
        fail("README.md's \"On DOS\" section shows no ```bat block")
    elif texts.get("NIGHTLY.BAT") != batch:
        fail(f"NIGHTLY.BAT is {texts.get('NIGHTLY.BAT')}, not the README's batch {batch}")
    with open(os.path.join(source, "LICENSE"), encoding="ascii") as licence:
        if texts.get("LICENSE.TXT") != licence.read().rstrip("\n").split("\n"):
            fail("LICENSE.TXT is not LICENSE")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
