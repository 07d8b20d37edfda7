#!/usr/bin/env python3
"""Checks the DOS package as a board and a DOS sysop take it, and unpacks it for DOSBox:

  check_dos_package.py ZIP DOS_BIN_DIR SOURCE_DIR VERSION UNPACK_DIR

- the members: exactly the seven files, 8.3 upper-case names, no folders, stored or deflated
  (what every PKUNZIP takes);
- the programs are the DOS build's own, byte for byte;
- FILE_ID.DIZ: at most 10 lines of at most 45 characters, plain ASCII, naming the version,
  the 386 and DOS 3.0, and the licence;
- every text file: CR LF after every line and nowhere else, no control bytes, at most 80
  columns; SFTOOLS.DOC holds what a sysop looks up and no markup of its sources;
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


def readme_batch(readme):
    """The first ```bat block after the README's "## On DOS" heading."""
    section = readme.split("\n## On DOS\n", 1)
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
            ("the event batch's errorlevel test", "IF ERRORLEVEL 1 GOTO FAILED"),
            # The event carries out the batch with SFAPPLY, or runs it itself.
            ("the copy batch's call", ("SFAPPLY DREMIS.BAT", "CALL DREMIS.BAT")),
            ("what DOSBox answers otherwise", "Where DOSBox's DOS answers otherwise"),
            ("the failure line", "Runtime error NNN at SSSS:OOOO."),
            ("the error numbers", "162 device failure"),
            ("the licence", "Permission is hereby granted")):
        needles = needle if isinstance(needle, tuple) else (needle,)
        if not any(" ".join(n.split()) in flat for n in needles):
            fail(f"SFTOOLS.DOC lacks {what} ({' or '.join(needles)!r})")
    # Nothing of the sources' markup reaches the reader.
    for what, pattern in (("a code span", r"`"), ("a font change", r"\\f[BIRP]"),
                          ("a roff escape", r"\\-|\\e"), ("a roff request", r"(?m)^\.[A-Za-z]"),
                          ("a configure variable", r"@[A-Z_]+@"), ("a table rule", r"\|---"),
                          ("a manual section", r"\(1\)"), ("emphasis", r"\*\*")):
        found = re.search(pattern, doc)
        if found:
            line = doc[doc.rfind("\n", 0, found.start()) + 1:doc.find("\n", found.start())]
            fail(f"SFTOOLS.DOC shows {what}: {line!r}")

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
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
