#!/usr/bin/env python3
"""The files of the DOS package, made at build time from the project's own sources.

  dos_package.py doc OUT README LICENSE VERSION MAN_DIR PROGRAM...
      SFTOOLS.DOC: the manual for a DOS sysop, from README sections and the manual pages built
      in MAN_DIR, in lines of at most 79 columns, CR LF, code page 437. It lists the PROGRAMs
      with their sizes as built, and holds SFAPPLY's page when SFAPPLY.COM is among them.
  dos_package.py batch OUT README
      NIGHTLY.BAT: the event batch that the README's "On DOS" section shows, CR LF.
  dos_package.py text OUT IN
      IN with CR LF line ends (LICENSE.TXT, FILE_ID.DIZ), checked to be ASCII.
  dos_package.py zip OUT DATE TIME FILE...
      The ZIP as boards carried it: the files under their own (8.3, upper-case) names, no
      folders, deflated, marked as made on DOS, every one dated DATE (YYYY-MM-DD) TIME (HH:MM),
      so that the same files always give the same bytes.

Every output is written beside its name and renamed into place when complete.
"""
import os
import re
import sys
import textwrap
import zipfile

WIDTH = 79  # the DOC's lines: at most 79 characters, so that no screen wraps them


def write_output(path, data):
    """Writes DATA (bytes) under a temporary name beside PATH, then renames it into place."""
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)


def dos_text(lines, encoding="cp437"):
    """Lines as a DOS text file: CR LF after each, in ENCODING (a character it lacks fails)."""
    return "".join(line + "\r\n" for line in lines).encode(encoding)


class Missing(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# The README: sections by heading, each as blocks (paragraphs, lists, code, tables).


def markdown_sections(text):
    """Maps each heading's title to (level, lines up to the next heading of any level)."""
    sections = {}
    title, level, body = None, 0, []
    fenced = False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        heading = None if fenced else re.match(r"(#+) (.*)", line)
        if heading:
            if title is not None:
                sections[title] = (level, body)
            title, level, body = heading.group(2).strip(), len(heading.group(1)), []
        else:
            body.append(line)
    if title is not None:
        sections[title] = (level, body)
    return sections


def markdown_blocks(lines):
    """The blocks of a section: ("para", text), ("item", marker, text), ("code", lang, lines),
    ("table", rows)."""
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("```"):
            lang = line[3:].strip()
            code = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                code.append(lines[i])
                i += 1
            blocks.append(("code", lang, code))
            i += 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            blocks.append(("table", rows))
        else:
            item = re.match(r"(- |\d+\. )(.*)", line)
            text = [item.group(2) if item else line.strip()]
            i += 1
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(("```", "|")):
                if re.match(r"(- |\d+\. )", lines[i]) or (not item and lines[i].startswith("  ")):
                    break
                text.append(lines[i].strip())
                i += 1
            joined = " ".join(text)
            blocks.append(("item", item.group(1).strip(), joined) if item else ("para", joined))
    return blocks


# The manual pages the README names, as the DOC's chapters that hold them: DOS has no man.
MANUAL_CHAPTERS = {"corvane": "the chapter CORVANE", "dremis": "the chapter DREMIS and TOLBEK",
                   "tolbek": "the chapter DREMIS and TOLBEK", "sfapply": "the chapter SFAPPLY"}


def inline_markdown(text):
    """Plain text of a README line: code spans and emphasis lose their marks, a link keeps its
    text, a manual page is named without its section, and `man NAME` is the DOC's chapter."""
    text = re.sub(r"`man ([a-z]+)`", lambda m: MANUAL_CHAPTERS.get(m.group(1), m.group(0)), text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"`([^`]*)`", r"\1", text)
    text = re.sub(r"\*\*([^*]*)\*\*", r"\1", text)
    return re.sub(r"\b([a-z]+)\(1\)", r"\1", text)


def render_table(rows, columns, indent):
    rows = [[inline_markdown(row[c]) for c in columns] for row in rows]
    widths = [max(len(row[c]) for row in rows) for c in range(len(columns))]
    # The last column takes what is left of the line, wrapped.
    fixed = indent + sum(w + 2 for w in widths[:-1])
    widths[-1] = min(widths[-1], WIDTH - fixed)
    out = []
    for n, row in enumerate(rows):
        last = textwrap.wrap(row[-1], widths[-1]) or [""]
        head = "".join(cell.ljust(w + 2) for cell, w in zip(row[:-1], widths))
        out.append((" " * indent + head + last[0]).rstrip())
        out.extend(" " * (indent + len(head)) + more for more in last[1:])
        if n == 0:
            out.append(" " * indent + "  ".join("-" * w for w in widths))
    return out


def code_lines(lines, indent):
    """A code block's lines, indented as far as the longest that fits lets them; a line longer
    than the DOC's width (a message) is wrapped at its blanks, its rest indented further."""
    longest = max((len(line) for line in lines if len(line) <= WIDTH), default=0)
    indent = max(0, min(indent, WIDTH - longest))
    out = []
    for line in lines:
        if indent + len(line) <= WIDTH:
            out.append((" " * indent + line).rstrip())
        else:
            out.extend(textwrap.wrap(line, WIDTH, initial_indent=" " * indent,
                                     subsequent_indent=" " * (indent + 4),
                                     break_on_hyphens=False, break_long_words=False))
    return out


def render_readme_section(sections, title, start_at=None, stop_at=None, columns=None, indent=2,
                          lead=None):
    """Lines of the README section TITLE, from the text START_AT (within its paragraph, after
    the sentence LEAD) to the paragraph beginning STOP_AT. Shell blocks are the Linux side and
    are left out; a table keeps COLUMNS (all by default)."""
    if title not in sections:
        raise Missing(f'README.md has no section "{title}"')
    blocks = markdown_blocks(sections[title][1])
    if start_at is not None:
        for n, block in enumerate(blocks):
            if block[0] == "para" and start_at in block[1]:
                text = block[1][block[1].index(start_at):]
                if lead is not None:
                    text = lead + " " + text
                blocks = [("para", text)] + blocks[n + 1:]
                break
        else:
            raise Missing(f'README.md\'s "{title}" has no "{start_at}"')
    out = []
    previous = None
    for block in blocks:
        if stop_at is not None and block[0] == "para" and block[1].startswith(stop_at):
            break
        if block[0] == "code" and block[1] == "sh":
            continue
        # Items of one list stand together; other blocks are set apart by an empty line.
        if out and not (block[0] == "item" and previous == "item"):
            out.append("")
        previous = block[0]
        if block[0] == "para":
            out.extend(textwrap.wrap(inline_markdown(block[1]), WIDTH,
                                     initial_indent=" " * indent, subsequent_indent=" " * indent,
                                     break_on_hyphens=False))
        elif block[0] == "item":
            marker = block[1]
            out.extend(textwrap.wrap(inline_markdown(block[2]), WIDTH,
                                     initial_indent=" " * indent + marker + " ",
                                     subsequent_indent=" " * (indent + len(marker) + 1),
                                     break_on_hyphens=False))
        elif block[0] == "code":
            out.extend(code_lines(block[2], indent + 2))
        elif block[0] == "table":
            out.extend(render_table(block[1], columns or range(len(block[1][0])), indent))
    else:
        if stop_at is not None:
            raise Missing(f'README.md\'s "{title}" has no paragraph beginning "{stop_at}"')
    return out


# ---------------------------------------------------------------------------------------------
# The manual pages: the few requests they use, rendered as plain text.


def roff_arguments(text):
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', text)]


# The roff characters the pages use, by name, as the DOC shows them.
ROFF_CHARACTERS = {"dq": '"', "ga": "`", "aq": "'", "lq": '"', "rq": '"', "oq": "'", "cq": "'",
                   "em": "--", "en": "-", "hy": "-", "mi": "-", "bu": "*", "ti": "~", "ha": "^",
                   "rs": "\\", "lB": "[", "rB": "]", "ba": "|", "or": "|"}


def roff_inline(text):
    """Plain text of roff text: fonts dropped, escapes and named characters made characters.
    An escape the DOC cannot show stops the build rather than reaching the reader."""
    def character(match):
        name = match.group(1) or match.group(2)
        if name in ROFF_CHARACTERS:
            return ROFF_CHARACTERS[name]
        if re.fullmatch(r"u[0-9A-F]{4}", name):
            return chr(int(name[1:], 16))
        raise Missing(f"the manual page uses the character \\({name}, which the DOC cannot show")

    text = re.sub(r"\\f(?:[BIRP]|\[[A-Z]*\])", "", text)
    text = re.sub(r"\\\((..)|\\\[([^\]]*)\]", character, text)
    out = []
    i = 0
    while i < len(text):
        if text[i] != "\\":
            out.append(text[i])
            i += 1
            continue
        escape = text[i + 1:i + 2]
        if escape in ("-", "e", "\\"):
            out.append("-" if escape == "-" else "\\")
        elif escape in ("&", "|", "^", "%", ""):
            pass
        elif escape in (" ", "~"):
            out.append(" ")
        else:
            raise Missing(f"the manual page uses the escape \\{escape}, which the DOC cannot show")
        i += 2
    return "".join(out)


def man_sections(page):
    """Maps each .SH title of a built manual page to its lines."""
    sections, title = {}, None
    for line in page.split("\n"):
        if line.startswith(".SH"):
            title = " ".join(roff_arguments(line[3:]))
            sections[title] = []
        elif title is not None:
            sections[title].append(line)
    return sections


def render_roff(lines, indent):
    """Plain text of roff lines: filled paragraphs, .TP tags, .RS indents, .nf blocks."""
    out = []
    words = []
    state = {"indent": indent, "tag": None, "tp": None, "fill": True, "gap": False}

    def flush():
        if not words:
            return
        text = " ".join(words)
        words.clear()
        base = state["indent"] + (state["tp"] or 0)
        first = " " * base
        if state["tag"] is not None:
            tag = " " * state["indent"] + state["tag"]
            if len(tag) < base:
                first = tag.ljust(base)
            else:
                out.append(tag)
            state["tag"] = None
        out.extend(textwrap.wrap(text, WIDTH, initial_indent=first,
                                 subsequent_indent=" " * base, break_on_hyphens=False))

    def gap():
        flush()
        if out and out[-1]:
            out.append("")

    pending_tag = False
    for line in lines:
        if line.startswith("."):
            request, _, rest = line[1:].partition(" ")
            args = roff_arguments(rest)
            if request in ("PP", "LP", "P"):
                gap()
                state["tp"] = None
            elif request == "TP":
                gap()
                state["tp"] = int(args[0]) if args else (state["tp"] or 6)
                pending_tag = True
            elif request == "RS":
                flush()
                state["indent"] += 4
            elif request == "RE":
                flush()
                state["indent"] -= 4
            elif request == "nf":
                flush()
                state["fill"] = False
            elif request == "fi":
                state["fill"] = True
            elif request == "br":
                flush()
            elif request in ("B", "I"):
                text = roff_inline(" ".join(args))
                if pending_tag:
                    state["tag"], pending_tag = text, False
                else:
                    words.append(text)
            elif re.fullmatch(r"[BIR]{2}", request):
                # Alternating fonts, joined; a manual section "(1)" means nothing on DOS.
                text = roff_inline("".join(re.sub(r"^\(1\)", "", a) for a in args))
                if pending_tag:
                    state["tag"], pending_tag = text, False
                else:
                    words.append(text)
            elif request == "SS":
                # A subsection: its title on a line of its own, set apart.
                gap()
                state["tp"] = None
                title = roff_inline(" ".join(args))
                out.extend([" " * state["indent"] + title, " " * state["indent"] + "-" * len(title),
                            ""])
            elif request in ("TH", '\\"'):
                continue
            else:
                raise Missing(f"the manual page uses .{request}, which the DOC cannot show")
        elif pending_tag:
            state["tag"], pending_tag = roff_inline(line.strip()), False
        elif not state["fill"]:
            out.append((" " * state["indent"] + roff_inline(line)).rstrip())
        elif line.strip():
            words.append(roff_inline(line.strip()))
    flush()
    while out and not out[-1]:
        out.pop()
    return out


def render_man_section(page, title, indent=2, name=""):
    sections = man_sections(page)
    if title not in sections:
        raise Missing(f'the manual page of {name} has no section "{title}"')
    return render_roff(sections[title], indent)


# ---------------------------------------------------------------------------------------------


# What each program of the package is, for the DOC's list of them.
PROGRAM_ROLES = {"CORVANE.COM": "prunes the lists",
                 "DREMIS.COM": "writes the copy batch of Corvane.Dat's areas",
                 "TOLBEK.COM": "writes the copy batch of Pimola.Dat's areas",
                 "SFAPPLY.COM": "carries out a copy batch, checked"}


def program_list(programs):
    """A line per program: its name, its size as built, what it does."""
    out = []
    for path in programs:
        name = os.path.basename(path)
        if name not in PROGRAM_ROLES:
            raise Missing(f"{name} is not a program the DOC knows")
        out.append(f"  {name:<12} {os.path.getsize(path):>7,} bytes  {PROGRAM_ROLES[name]}")
    return out


def make_doc(readme_path, license_path, version, man_dir, *programs):
    readme = markdown_sections(open(readme_path, encoding="utf-8").read())
    names = [os.path.basename(p) for p in programs]

    def page(program):
        with open(os.path.join(man_dir, program + ".1"), encoding="utf-8") as built:
            return built.read()

    licence = open(license_path, encoding="utf-8").read().rstrip("\n").split("\n")

    doc = []
    chapters = []

    def chapter(text):
        chapters.append(text)
        heading = f"{len(chapters)}. {text}"
        doc.extend(["", "", heading, "=" * len(heading), ""])

    def subheading(text):
        doc.extend(["", text, "-" * len(text), ""])

    def manual(program, title, sections):
        chapter(title)
        text = page(program)
        doc.extend(render_man_section(text, "NAME", name=program))
        for section in sections:
            subheading(section.capitalize())
            doc.extend(render_man_section(text, section, name=program))

    def readme_part(title, **options):
        doc.extend(render_readme_section(readme, title, **options))

    chapter("What the tools do")
    readme_part("What it does")
    subheading("The programs in this package")
    doc.extend(program_list(programs))

    manual("corvane", "CORVANE: the list checker", ["SYNOPSIS", "DESCRIPTION"])
    manual("dremis", "DREMIS and TOLBEK: the copy batch makers", ["SYNOPSIS", "DESCRIPTION", "FILES"])
    if "SFAPPLY.COM" in names:
        manual("sfapply", "SFAPPLY: the copy batch carried out, checked",
               ["SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS"])

    chapter("The night on DOS")
    readme_part("On DOS")
    subheading("Running the batch yourself")
    readme_part("Running the batch yourself")
    subheading("How to count header lines")
    readme_part("How to count header lines")
    subheading("Corvane.Dat and Pimola.Dat")
    readme_part("Corvane.Dat and Pimola.Dat")
    subheading("Reviewing before the copy")
    readme_part("Reviewing before the copy")

    chapter("DOS details")
    readme_part("DOS details", start_at="They print")

    chapter("What can go wrong: exit statuses and error numbers")
    readme_part("What can go wrong")
    subheading("Error numbers")
    readme_part("Error numbers", columns=[0, 1, 3])

    chapter("Licence")
    doc.extend(licence)

    title = f"SFFILES tools {version} for DOS"
    subtitle = "Prune a board's file lists of files that are gone"
    front = [title.center(WIDTH).rstrip(), subtitle.center(WIDTH).rstrip(), "", "Contents", ""]
    front.extend(f"  {n}. {text}" for n, text in enumerate(chapters, 1))
    doc = front + doc

    for n, line in enumerate(doc, 1):
        if len(line) > WIDTH:
            raise Missing(f"SFTOOLS.DOC line {n} is {len(line)} characters long: {line}")
    return dos_text(doc)


def readme_batch(readme_path):
    """The lines of the first DOS batch block of the README's "On DOS" section."""
    sections = markdown_sections(open(readme_path, encoding="utf-8").read())
    if "On DOS" not in sections:
        raise Missing('README.md has no section "On DOS"')
    for block in markdown_blocks(sections["On DOS"][1]):
        if block[0] == "code" and block[1] == "bat":
            return block[2]
    raise Missing('README.md\'s "On DOS" shows no ```bat block')


def make_zip(out, date, time, files):
    year, month, day = (int(x) for x in date.split("-"))
    hour, minute = (int(x) for x in time.split(":"))
    temporary = out + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for path in files:
            info = zipfile.ZipInfo(os.path.basename(path), (year, month, day, hour, minute, 0))
            info.create_system = 0  # MS-DOS: the attributes are DOS's
            info.external_attr = 0x20  # archive
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                archive.writestr(info, data.read(), compresslevel=9)
    with open(temporary, "rb+") as written:
        os.fsync(written.fileno())
    os.replace(temporary, out)


def main(argv):
    command, out = argv[1], argv[2]
    try:
        if command == "doc":
            if len(argv) < 8:
                raise Missing("usage: doc OUT README LICENSE VERSION MAN_DIR PROGRAM...")
            write_output(out, make_doc(*argv[3:]))
        elif command == "batch":
            write_output(out, dos_text(readme_batch(argv[3]), "ascii"))
        elif command == "text":
            text = open(argv[3], encoding="ascii").read().rstrip("\n").split("\n")
            write_output(out, dos_text(text, "ascii"))
        elif command == "zip":
            make_zip(out, argv[3], argv[4], argv[5:])
        else:
            raise Missing(f"unknown command {command}")
    except (Missing, UnicodeError, OSError) as error:
        print(f"dos_package.py {command}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
