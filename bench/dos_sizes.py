#!/usr/bin/env python3
"""The DOS programs' sizes and free heap, read from the link maps of a DOS build.

usage: bench/dos_sizes.py [BUILD_DOS_DIR]   (default build-dos)

For each program: the .COM file's bytes, its code (.text), constants (.rodata), data (.data and
.bss), the stack's reserve and the heap, FFFCh - reserve - _end (see doc/dos.md).
"""
import os
import re
import sys

PROGRAMS = ["corvane", "dremis", "tolbek", "sfapply"]


def section_sizes(map_text):
    sizes = {}
    for name in (".text", ".rodata", ".data", ".bss"):
        m = re.search(r"^\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+\s+" + re.escape(name) + r"$",
                      map_text, re.M)
        sizes[name] = int(m.group(1), 16) if m else 0
    m = re.search(r"^\s+([0-9a-f]+)\s+[0-9a-f]+\s+0\s+\d+\s+_end = \.", map_text, re.M)
    end = int(m.group(1), 16)
    return sizes, end


def stack_reserve(elf_path):
    # The reserve the link gave the program: the absolute symbol __stack_reserve in its ELF file.
    import subprocess
    out = subprocess.run(["nm", elf_path], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^([0-9a-f]+) [aA] __stack_reserve$", out, re.M)
    return int(m.group(1), 16) if m else 0x1400


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-dos"
    print("| Program | File bytes | Code | Constants | Data | Stack | Heap |")
    print("|---|---|---|---|---|---|---|")
    for program in PROGRAMS:
        map_path = os.path.join(build, "elf", program + ".map")
        com = os.path.join(build, "bin", program.upper() + ".COM")
        with open(map_path) as f:
            text = f.read()
        sizes, end = section_sizes(text)
        reserve = stack_reserve(os.path.join(build, "elf", program + ".elf"))
        heap = 0xFFFC - reserve - end
        print(f"| `{program.upper()}.COM` | {os.path.getsize(com):,} | {sizes['.text']:,} | "
              f"{sizes['.rodata']:,} | {sizes['.data'] + sizes['.bss']:,} | {reserve:,} | {heap:,} |")


if __name__ == "__main__":
    main()
