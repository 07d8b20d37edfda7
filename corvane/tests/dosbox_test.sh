#!/usr/bin/env bash
# The DOS build in DOSBox against the Linux build, case by case: one board is made, each build
# runs every case on its own copy of it (DOSBox with the board as drive C:, the Linux build with
# DOSDRIVE_C set to it), all cases in one DOSBox start, and then for each case the bytes printed,
# the exit status and every file in the case's directory must be the same on both sides, and
# nothing but pruned lists and batch files may have changed. Where DOS itself answers otherwise
# than Linux (a path past DOSBox's length limit, a host name that is not 8.3 or holds a byte
# above 7Fh, a name that DOS cuts or reads otherwise, a directory that cannot be written), the
# case checks DOS's own answer instead. Both builds must come from the same source, since the
# failure lines name places in it.
#   dosbox_test.sh DOS_BIN_DIR LINUX_BIN_DIR
# With SFFILES_DOS_DRIVE=image, drive C: is a FAT16 image made from the board rather than the
# host folder (see hosts/dos/tests/dosbox_harness.sh).
# Exit 77 (skipped) without dosbox or the DOS programs; under CI a missing dosbox fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
. "$here/../../hosts/dos/tests/dosbox_harness.sh"
dos_init "${1:-}" "${2:-}"
dos_prepare_harness
# Corvane on a DOS with little memory, from the DOS build's tests beside its programs.
faultcv=$dos_bin_dir/../tests/FAULTCV.COM
[ -f "$faultcv" ] || { echo "no $faultcv: build the DOS build" >&2; exit 1; }
cp "$faultcv" "$harness/FAULTCV.COM"
dos_faultcv='D:\FAULTCV.COM'

board=$work/board    # as made; never run on
expect=$work/expect  # what DOS should give where it answers otherwise than Linux
mkdir -p "$board" "$expect"

# A nine-line header in the usage screen's layout, box drawing in code page 437 bytes.
box_top=$'\xDA'$(printf '\xC4%.0s' {1..11})$'\xC2'$(printf '\xC4%.0s' {1..8})$'\xBF'
header9=("Area header" "" "   The board" "" "File Area #19" "" "$box_top"
  $'\xB3 File Name \xB3  Size  \xB3' "$box_top")

# --- The case directories. Each make_* gets the host directory of one case (C:\ID) and the
# --- case's id, and fills it.

make_empty() { :; }

# Three areas, listed in several spellings; files whose names differ in case from their
# entries, a multi-line description, blanks inside a name, a line longer than 255 bytes.
make_utility() {
  local dir=$1 id=$2 long
  long=$(entry LONG.TXT "$(printf 'x%.0s' {1..300})")
  mkdir -p "$dir/UTIL" "$dir/GAMES" "$dir/100%" "$dir/CONFIG"
  lines "${header9[@]}" "$(entry PKZIP.EXE)" "$(entry GONE.ZIP)" \
    "                                   | gone as well" "$(entry LIST.ZIP)" \
    "$(entry 'MY FILE.ZIP')" "$long" "$(entry pkunzip.exe)" >"$dir/UTIL/SFFILES.BBS"
  touch "$dir/UTIL/pkzip.exe" "$dir/UTIL/List.Zip" "$dir/UTIL/MYFILE.ZIP" "$dir/UTIL/LONG.TXT" \
    "$dir/UTIL/PKUNZIP.EXE"
  lines "${header9[@]}" "$(entry DOOM.ZIP Shareware)" \
    "                                   | needs a 386" "$(entry OLD.ZIP)" >"$dir/GAMES/sffiles.bbs"
  touch "$dir/GAMES/DOOM.ZIP"
  lines "${header9[@]}" "$(entry FULL.ZIP)" "$(entry EMPTY.ZIP)" >"$dir/100%/SFFILES.BBS"
  touch "$dir/100%/full.zip"
  lines "Config area" "$(entry C.ZIP)" "$(entry D.ZIP)" >"$dir/CONFIG/SFFILES.BBS"
  touch "$dir/CONFIG/D.ZIP"
  lines "C:\\$id\\UTIL" "c:\\${id,,}\\games\\" "C:\\$id\\100%" >"$dir/Corvane.Dat"
  lines "\\$id\\GAMES" "C:\\$id\\UTIL\\" >"$dir/Pimola.Dat"
}

# Twelve entries, the odd ones present: the header count shows in how many come through as
# header lines.
make_numbers() {
  local dir=$1 i
  mkdir -p "$dir/A"
  for i in 01 02 03 04 05 06 07 08 09 10 11 12; do
    entry "L$i.ZIP"
    printf '\r\n'
    if [ $((10#$i % 2)) -eq 1 ]; then touch "$dir/A/L$i.ZIP"; fi
  done >"$dir/A/SFFILES.BBS"
}

# Continuation lines, and lists whose lines end otherwise than with CR LF.
make_lines() {
  local dir=$1 id=$2 a
  for a in CONT CR CTRLZ LF NOEOL; do mkdir -p "$dir/$a"; done
  touch "$dir/CONT/KEPT.ZIP" "$dir/CONT/ALSO.ZIP" "$dir/CR/KEPT.ZIP" "$dir/CTRLZ/KEPT.ZIP" \
    "$dir/CTRLZ/AFTER.ZIP" "$dir/LF/KEPT.ZIP" "$dir/NOEOL/KEPT.ZIP" "$dir/NOEOL/LAST.ZIP"
  lines "Head" "" "            no entry above: kept" "$(entry KEPT.ZIP)" \
    "            | kept with it" "" "$(entry GONE.ZIP)" "            | gone with it" "" \
    "                         | also gone" $'\t\tTABBED' "           X.ZIP  11 blanks: an entry" \
    "$(entry ALSO.ZIP)" "                                        | kept" >"$dir/CONT/SFFILES.BBS"
  printf '%s\r' "Head" "$(entry GONE.ZIP)" "$(entry KEPT.ZIP)" "            | kept" \
    >"$dir/CR/SFFILES.BBS"
  { lines "Head" "$(entry KEPT.ZIP)"; printf '\x1A'; lines "$(entry AFTER.ZIP)"; } \
    >"$dir/CTRLZ/SFFILES.BBS"
  printf '%s\n' "Head" "$(entry KEPT.ZIP)" "$(entry GONE.ZIP)" >"$dir/LF/SFFILES.BBS"
  { lines "Head" "$(entry GONE.ZIP)"; printf '%s' "$(entry LAST.ZIP)"; } >"$dir/NOEOL/SFFILES.BBS"
  lines "C:\\$id\\CONT" "C:\\$id\\CR" "C:\\$id\\CTRLZ" "C:\\$id\\LF" "C:\\$id\\NOEOL" \
    >"$dir/Corvane.Dat"
}

# A Corvane.Dat with lone CR line ends, and a line behind its Ctrl-Z that names no area.
make_datcr() {
  local dir=$1 id=$2
  mkdir -p "$dir/ONE" "$dir/TWO"
  lines "H" "$(entry A.ZIP)" "$(entry B.ZIP)" >"$dir/ONE/SFFILES.BBS"
  lines "H" "$(entry A.ZIP)" "$(entry B.ZIP)" >"$dir/TWO/SFFILES.BBS"
  touch "$dir/ONE/A.ZIP" "$dir/TWO/B.ZIP"
  { printf '%s\r' "C:\\$id\\ONE" "C:\\$id\\TWO"; printf '\x1A%s\r\n' "C:\\$id\\NOWHERE"; } \
    >"$dir/Corvane.Dat"
}

# An empty line names the root of the current drive; an empty Corvane.Dat names nothing.
make_emptyline() { lines "" >"$1/Corvane.Dat"; }
make_emptydat() { : >"$1/Corvane.Dat"; }

make_nolist() { mkdir -p "$1/EMPTY"; touch "$1/EMPTY/A.ZIP"; }

# The second of three areas is missing: the first is finished, the third not touched, and
# last night's pruned lists are gone from all three.
make_midfail() {
  local dir=$1 id=$2
  mkdir -p "$dir/FIRST" "$dir/THIRD"
  lines "H" "$(entry A.ZIP)" "$(entry B.ZIP)" >"$dir/FIRST/SFFILES.BBS"
  lines "H" "$(entry A.ZIP)" >"$dir/THIRD/SFFILES.BBS"
  touch "$dir/FIRST/A.ZIP" "$dir/THIRD/A.ZIP"
  lines "last night's" >"$dir/FIRST/Sffiles.bb2"
  lines "last night's" >"$dir/THIRD/Sffiles.bb2"
  lines "C:\\$id\\FIRST" "C:\\$id\\SECOND" "C:\\$id\\THIRD" >"$dir/Corvane.Dat"
}

# A listed directory that cannot be written, between two that can; one that cannot be written
# but holds last night's pruned list, which cannot be removed either.
make_readonly() {
  local dir=$1 id=$2 a
  for a in FIRST RO ROOLD THIRD; do
    mkdir -p "$dir/$a"
    lines "H" "$(entry A.ZIP)" "$(entry B.ZIP)" >"$dir/$a/SFFILES.BBS"
    touch "$dir/$a/A.ZIP"
  done
  lines "last night's" >"$dir/ROOLD/Sffiles.bb2"
  lines "last night's" >"$dir/THIRD/Sffiles.bb2"
  lines "C:\\$id\\FIRST" "C:\\$id\\RO" "C:\\$id\\THIRD" >"$dir/Corvane.Dat"
  readonly_dirs+=("$id/RO" "$id/ROOLD")
}

# Entries that are patterns, beside files they would match.
make_wild() {
  mkdir -p "$1/ZIPS"
  lines "Head" "Head" "$(entry '*.ZIP')" "$(entry '?.ZIP')" "$(entry '*.*')" "$(entry 'A?.ZIP')" \
    "$(entry '????.ZIP')" "$(entry '*')" "$(entry 'LONG.*')" "$(entry 'A.ZIP')" \
    >"$1/ZIPS/SFFILES.BBS"
  touch "$1/ZIPS/A.ZIP" "$1/ZIPS/AB.ZIP" "$1/ZIPS/LONG.ZIP" "$1/ZIPS/B.ZIP"
}

# 5,000 entries, every other one present, one in ten with a continuation line.
make_big() {
  local dir=$1 i
  mkdir -p "$dir/BIG"
  {
    lines "${header9[@]}"
    for ((i = 1; i <= 5000; i++)); do
      printf '%-12s   8,000 11-30-92   File number %d\r\n' "F$i.ZIP" "$i"
      if [ $((i % 10)) -eq 0 ]; then
        printf '                                   | more on %d\r\n' "$i"
      fi
    done
  } >"$dir/BIG/SFFILES.BBS"
  (cd "$dir/BIG" && seq 1 2 5000 | sed 's/.*/F&.ZIP/' | xargs touch)
}

# 400 entries, two in three present, every other one in lower case: the area's table answers
# them, and with too little memory for the table (FAULTCV M64: 1 KB) find first does, name by
# name.
make_mid() {
  local dir=$1 i
  mkdir -p "$dir/MID"
  {
    lines "${header9[@]}"
    for ((i = 1; i <= 400; i++)); do
      if [ $((i % 2)) -eq 0 ]; then entry "m$i.zip"; else entry "M$i.ZIP"; fi
      printf '\r\n'
      if [ $((i % 7)) -eq 0 ]; then printf '                                   | more on %d\r\n' "$i"; fi
    done
  } >"$dir/MID/SFFILES.BBS"
  (cd "$dir/MID" && seq 1 400 | awk '$1 % 3 { print "M" $1 ".ZIP" }' | xargs touch)
}

# An area that holds directories (one named like a file), files in them, the list itself and
# last night's pruned list, and entries naming each of them, a device, a name with a directory
# in it and names DOS reads otherwise.
make_subdirs() {
  local dir=$1
  mkdir -p "$dir/AREA/SUB" "$dir/AREA/OLD.ZIP" "$dir/AREA/DIR"
  touch "$dir/AREA/A.ZIP" "$dir/AREA/SUB/IN.ZIP" "$dir/AREA/B"
  lines "last night's" >"$dir/AREA/Sffiles.bb2"
  lines "Head" "$(entry SUB)" "$(entry OLD.ZIP)" "$(entry DIR)" "$(entry A.ZIP)" "$(entry a.zip)" \
    "$(entry SFFILES.BBS)" "$(entry sffiles.bbs)" "$(entry Sffiles.bb2)" "$(entry 'SUB\IN.ZIP')" \
    "$(entry SUB/IN.ZIP)" "$(entry IN.ZIP)" "$(entry NUL)" "$(entry CON.ZIP)" "$(entry B)" \
    "$(entry B.)" "$(entry .)" "$(entry ..)" "$(entry GONE.ZIP)" >"$dir/AREA/SFFILES.BBS"
}

# A Corvane.Dat of 200 areas; for dremis the file alone.
make_dat200() {
  local i
  for ((i = 1; i <= 200; i++)); do printf 'C:\\%s\\A%03d\r\n' "$2" "$i"; done >"$1/Corvane.Dat"
}
make_areas200() {
  local dir=$1 id=$2 i a
  for ((i = 1; i <= 200; i++)); do
    a=$(printf 'A%03d' "$i")
    mkdir -p "$dir/$a"
    lines "H" "$(entry "X$i.ZIP")" "$(entry "Y$i.ZIP")" >"$dir/$a/SFFILES.BBS"
    touch "$dir/$a/Y$i.ZIP"
    printf 'C:\\%s\\%s\r\n' "$id" "$a"
  done >"$dir/Corvane.Dat"
}

# The name forms DOS reads: blanks ending a name or an extension are not part of it, a dot with
# nothing after it is no extension, a name is cut to 8 characters and an extension to 3, and a
# name holding a byte no DOS name may hold is not read so. In list entries and in Corvane.Dat.
make_forms() {
  local dir=$1 id=$2 a bad=()
  for a in ENTRIES UTIL GAMES UTILITIE ARCH.ABC DOCS.TX NEW LOWER BACK SUB AREA SLASH; do
    mkdir -p "$dir/$a"
    lines "Area $a" "$(entry HERE.ZIP)" "$(entry GONE.ZIP)" >"$dir/$a/SFFILES.BBS"
    touch "$dir/$a/HERE.ZIP"
  done
  touch "$dir/ENTRIES/"{FILE,ABCDEFGH.ZI,FILE.ZIP,ABCDEFGH,README,MYFILE.ZIP,PKZIP.EXE}
  for a in ';' ',' '=' '[' ']' '<' '>' '|' '"' ':' '*' '?' $'\t' $'\x01'; do
    bad+=("$(entry "FILE.ZIP$a")" "$(entry "FIL${a}E.ZIP")")
  done
  lines "Area ENTRIES" "$(entry FILE.)" "$(entry ABCDEFGHI.ZI)" "$(entry FILE.ZIPX)" \
    "$(entry ABCDEFGHIJKL)" "$(entry README.)" "$(entry 'FILE. ZIP')" "$(entry 'MY FILE  .ZIP')" \
    "$(entry pkzip.exe)" "$(entry 'FILE  .ZIP  ')" "${bad[@]}" "$(entry FIL+E.ZIP)" \
    "$(entry FIL/E.ZIP)" "$(entry ABCDEFG+.ZIP)" "$(entry GONE.ZIP)" >"$dir/ENTRIES/SFFILES.BBS"
  lines "C:\\$id\\ENTRIES" "C:\\$id\\UTIL   " "C:\\$id\\GAMES." "C:\\$id\\UTILITIES" \
    "C:\\$id\\ARCH.ABCD" "C:\\$id\\DOCS.TX  " "C:\\$id\\NEW   \\" "c:\\${id,,}\\lower" \
    "C:\\$id\\SUB\\..\\BACK" "AREA" "C:/$id/SLASH" >"$dir/Corvane.Dat"
  cp "$dir/Corvane.Dat" "$dir/Pimola.Dat"
}

# A+B.ZIP is a DOS name, and DOSBox's view of a host folder finds it; mtools gives it a short
# alias of its own on a FAT image, so there its entry goes: plus_kept is its entry or nothing.
plus_kept=("$(entry A+B.ZIP)")
[ "$dos_drive" = folder ] || plus_kept=()

# Bytes that DOS keeps in a name, or cuts away with the rest of a name past 8 characters or
# an extension past 3, or a separator that ends the name: "+" is a byte of a name, "+", "*"
# and "?" past the cut go with it, and "FILE.ZIP/" names FILE.ZIP on every host. The entries
# are all kept, but for A+B.ZIP on an image (above); DOS's own answer is checked.
make_dosread() {
  local dir=$1 id=$2
  mkdir -p "$dir/AREA" "$expect/$id/AREA"
  touch "$dir/AREA/"{FILE.ZIP,ABCDEFGH.ZI,A+B.ZIP}
  lines "Head" "$(entry FILE.ZIP+)" "$(entry FILE.ZIP/)" "$(entry FILE.ZIP\\)" \
    "$(entry ABCDEFGH+.ZI)" "$(entry A+B.ZIP)" "$(entry GONE.ZIP)" >"$dir/AREA/SFFILES.BBS"
  lines "Head" "$(entry FILE.ZIP+)" "$(entry FILE.ZIP/)" "$(entry FILE.ZIP\\)" \
    "$(entry ABCDEFGH+.ZI)" "${plus_kept[@]}" >"$expect/$id/AREA/Sffiles.bb2"
  printf 'Fixing C:\\%s\\AREA\\SFFiles.BBS\r\n' "$id" >"$expect/$id.out"
}

# Lists in the free-form layout (the name, two blanks, date, time and size; descriptions
# indented by 33 blanks), where a short name runs into the date within the first twelve
# columns, names ending in a separator, and a list saved with LF line ends, which is one line:
# an entry is kept when its name or its line's first word names a present file.
make_freeform() {
  local dir=$1 desc
  desc=$(printf ' %.0s' {1..33})
  mkdir -p "$dir/AREA/SUBDIR" "$dir/LF"
  touch "$dir/AREA/"{M.ZIP,BFC.ZIP,LIST.ZIP,ABCDEFGH.ZIP,PIMOLA.ARJ} "$dir/LF/M.ZIP"
  lines "Head" "m.zip  12/15/2010 08:11 PM  11099 Bytes" "${desc}A simple menuing system." \
    "bfc.zip  12/15/2010 06:50 PM  8742 Bytes" "list.zip 1995 a file" \
    "M.ZIP  12/15/2010 08:11 PM  11099 Bytes" $'bfc.zip\tThe board\'s file checker' \
    "   ABCDEFGHI.ZIP  1 file" "SUBDIR  12/15/2010 08:11 PM  <DIR>" \
    "gone.zip  12/15/2010 08:11 PM  10 Bytes" "${desc}Deleted." "PIMOLA.ARJ\\  1 file" \
    "pimola.arj/  1 file" "SUBDIR\\      1 dir" "\\   PIMOLA.ARJ" >"$dir/AREA/SFFILES.BBS"
  printf '%s\n' "m.zip  12/15/2010 08:11 PM" "GONE.ZIP  12/15/2010" >"$dir/LF/SFFILES.BBS"
}

# A Corvane.Dat line that would name ARCH.ABC were it read with the DOS cuts, but holds a byte
# no DOS name may hold, so it names nothing; where DOS cuts the byte away with the rest of the
# extension ("+", "*", "?"), DOS prunes ARCH.ABC.
make_badline() {
  local dir=$1 id=$2 byte
  case $3 in
    plus) byte='+' ;; tab) byte=$'\t' ;; star) byte='*' ;; query) byte='?' ;; semi) byte=';' ;;
    equals) byte='=' ;;
  esac
  mkdir -p "$dir/ARCH.ABC" "$expect/$id/ARCH.ABC"
  lines "H" "$(entry A.ZIP)" "$(entry B.ZIP)" >"$dir/ARCH.ABC/SFFILES.BBS"
  touch "$dir/ARCH.ABC/A.ZIP"
  lines "C:\\$id\\ARCH.ABC$byte" >"$dir/Corvane.Dat"
  lines "H" "$(entry A.ZIP)" >"$expect/$id/ARCH.ABC/Sffiles.bb2"
  printf 'Fixing C:\\%s\\ARCH.ABC%s\\SFFiles.BBS\r\n' "$id" "$byte" >"$expect/$id.out"
}

# Host names DOS cannot spell: longer than 8.3, or holding a byte no DOS name may hold. Linux
# finds them as written; DOS, which shows them under short aliases, keeps only the 8.3 entries
# ("+" is a byte of a DOS name).
make_longname() {
  local dir=$1 id=$2 names=(ABCDEFGHIJKL ABCDEFGHI.ZI FILE.ZIPX longername.t A+B.ZIP 'A;B.ZIP'
    'A,B.ZIP' 'A[B].ZIP') n list=("Head")
  # No FAT disk holds a name with a control character.
  [ "$dos_drive" = image ] || names+=($'A\tB.ZIP')
  mkdir -p "$dir/LONG" "$expect/$id/LONG"
  for n in "${names[@]}"; do
    touch "$dir/LONG/$n"
    list+=("$(entry "$n")")
  done
  touch "$dir/LONG/OK.ZIP"
  lines "${list[@]}" "$(entry OK.ZIP)" >"$dir/LONG/SFFILES.BBS"
  lines "Head" "${plus_kept[@]}" "$(entry OK.ZIP)" >"$expect/$id/LONG/Sffiles.bb2"
}

# Names with bytes above 7Fh (code page 437), which DOSBox shows but does not open (3): a
# listed directory CAFÉ, and entries, as written and with their ASCII letters in lower case,
# for files with such names, which DOS drops and Linux keeps.
make_high() {
  local dir=$1 id=$2 cafe=$'CAF\x90'
  mkdir -p "$dir/$cafe"
  lines "Head" "$(entry A.ZIP)" >"$dir/$cafe/SFFILES.BBS"
  touch "$dir/$cafe/A.ZIP"
  lines "C:\\$id\\$cafe" >"$dir/Corvane.Dat"
}
make_highentries() {
  local dir=$1 id=$2
  mkdir -p "$dir/AREA" "$expect/$id/AREA"
  # On a FAT disk a name is upper case: there the second file is NA\x8EVE.TXT (A with dots).
  touch "$dir/AREA/"$'R\x90SUM\x90.ZIP' "$dir/AREA/PLAIN.TXT"
  if [ "$dos_drive" = image ]; then touch "$dir/AREA/"$'NA\x8EVE.TXT'; else touch "$dir/AREA/"$'NA\x8BVE.TXT'; fi
  lines "Head" "$(entry $'R\x90SUM\x90.ZIP')" "$(entry $'r\x90sum\x90.zip')" \
    "$(entry $'na\x8Bve.txt')" "$(entry $'NA\x8EVE.TXT')" "$(entry PLAIN.TXT)" >"$dir/AREA/SFFILES.BBS"
  lines "Head" "$(entry PLAIN.TXT)" >"$expect/$id/AREA/Sffiles.bb2"
}

# A listed directory whose host name is longer than 8.3: DOS reads LONGNAMES as LONGNAME.
make_longdir() {
  local dir=$1 id=$2
  mkdir -p "$dir/LONGNAMES"
  lines "H" "$(entry A.ZIP)" >"$dir/LONGNAMES/SFFILES.BBS"
  touch "$dir/LONGNAMES/A.ZIP"
  lines "C:\\$id\\LONGNAMES" >"$dir/Corvane.Dat"
}

# Deep areas: LEVELS directories DIRECTRY, then one named LAST if given. DOSBox takes a path of
# up to 81 characters, drive included; with an id of six characters the list's path
# (C:\ID\DIRECTRY...\LAST\Sffiles.bbs) is 21 + 9 * LEVELS characters, and 1 + the length of
# LAST more.
make_deep() {
  local dir=$1 id=$2 levels=${3%%:*} last=${3#*:} path="" i
  [ "$last" != "$3" ] || last=""
  for ((i = 0; i < levels; i++)); do path+="/DIRECTRY"; done
  [ -z "$last" ] || path+="/$last"
  mkdir -p "$dir$path"
  lines "H" "$(entry A.ZIP)" "$(entry B.ZIP)" >"$dir$path/SFFILES.BBS"
  touch "$dir$path/A.ZIP"
  lines "C:\\$id${path//\//\\}" >"$dir/Corvane.Dat"
}

# Directory lines that the batch must quote or escape, an empty line, a long line.
make_batch() {
  local dir=$1
  lines 'C:\FILES\UTIL' "c:\\files\\games\\" 'C:\100%' 'C:\MY DIR' 'C:\R&D' 'C:\A,B' '' \
    'C:\(X)' $'C:\\TAB\tDIR' "C:\\$(printf 'LONGPATH\\%.0s' {1..30})END" >"$dir/Corvane.Dat"
  cp "$dir/Corvane.Dat" "$dir/Pimola.Dat"
}
make_quote() { lines 'C:\FILES' 'C:\A"B' >"$1/Corvane.Dat"; }
make_linefeed() { lines 'C:\FILES' $'C:\\A\nB' >"$1/Corvane.Dat"; }
make_olderbat() { lines "older" >"$1/Dremis.Bat"; lines 'C:\FILES' >"$1/Corvane.Dat"; }

# Lists saved with LF line ends (an LF and no CR in the opening 2,048 bytes, up to a Ctrl-Z):
# LF, CR LF and a lone CR each end a line, and the pruned list is written with LF ends. LFZ has
# empty lines and a Ctrl-Z, with a CR LF behind it that does not count; NOEOL has no end after
# its last line; MIX has CR LF and lone CR ends past the opening bytes; AT2047 has its first LF
# as the last of the opening bytes. AT2048 has it just past them and CRHEAD a CR before it:
# neither is an LF list, so there an LF is a character of the line.
make_lflists() {
  local dir=$1 id=$2 a pad
  for a in LFZ NOEOL MIX AT2047 AT2048 CRHEAD; do mkdir -p "$dir/$a"; done
  touch "$dir/"{LFZ,NOEOL,MIX,AT2047,AT2048,CRHEAD}/KEPT.ZIP "$dir/"{LFZ,NOEOL,MIX}/ALSO.ZIP
  { printf '%s\n' "Head" "" "$(entry KEPT.ZIP)" "  with it" "" "$(entry GONE.ZIP)" "  gone too" \
      "" "$(entry ALSO.ZIP)"; printf '\x1A\r\n%s\r\n' "$(entry AFTER.ZIP)"; } >"$dir/LFZ/SFFILES.BBS"
  { printf '%s\n' "Head" "$(entry KEPT.ZIP)" "$(entry GONE.ZIP)"; printf '%s' "$(entry ALSO.ZIP)"; } \
    >"$dir/NOEOL/SFFILES.BBS"
  {
    for a in {1..30}; do printf 'Header line %02d %s\n' "$a" "$(printf '=%.0s' {1..64})"; done
    printf '%s\r\n' "$(entry GONE.ZIP)" "  gone with it"
    printf '%s\r' "$(entry KEPT.ZIP)" "  kept with it"
    printf '%s\n' "$(entry ALSO.ZIP)" "$(entry GONE2.ZIP)"
  } >"$dir/MIX/SFFILES.BBS"
  pad=$(printf 'x%.0s' {1..2100})
  for a in AT2047:2047 AT2048:2048; do
    { printf '%s' "$(entry KEPT.ZIP)$pad" | head -c "${a#*:}"
      printf '\n%s\n%s\n' "$(entry GONE.ZIP)" "$(entry KEPT.ZIP)"; } >"$dir/${a%%:*}/SFFILES.BBS"
  done
  printf 'Head\r%s\n%s\n' "$(entry KEPT.ZIP)" "$(entry GONE.ZIP)" >"$dir/CRHEAD/SFFILES.BBS"
  # With one header line.
  for a in LFZ NOEOL MIX AT2047 AT2048 CRHEAD; do mkdir -p "$expect/$id/$a"; done
  printf '%s\n' "Head" "" "$(entry KEPT.ZIP)" "  with it" "" "$(entry ALSO.ZIP)" \
    >"$expect/$id/LFZ/Sffiles.bb2"
  printf '%s\n' "Head" "$(entry KEPT.ZIP)" "$(entry ALSO.ZIP)" >"$expect/$id/NOEOL/Sffiles.bb2"
  printf '%s\n' "$(head -n 1 "$dir/MIX/SFFILES.BBS")" "$(entry KEPT.ZIP)" "  kept with it" \
    "$(entry ALSO.ZIP)" >"$expect/$id/MIX/Sffiles.bb2"
  { head -c 2047 "$dir/AT2047/SFFILES.BBS"; printf '\n%s\n' "$(entry KEPT.ZIP)"; } \
    >"$expect/$id/AT2047/Sffiles.bb2"
  { cat "$dir/AT2048/SFFILES.BBS"; printf '\r\n'; } >"$expect/$id/AT2048/Sffiles.bb2"
  { cat "$dir/CRHEAD/SFFILES.BBS"; printf '\r\n'; } | sed '1s/\r/\r\n/' \
    >"$expect/$id/CRHEAD/Sffiles.bb2"
  lines "C:\\$id\\LFZ" "C:\\$id\\NOEOL" "C:\\$id\\MIX" "C:\\$id\\AT2047" "C:\\$id\\AT2048" \
    "C:\\$id\\CRHEAD" >"$dir/Corvane.Dat"
}

# Descriptions wrapped onto lines indented 2 blanks or by a tab go with their entry; an indented
# line that names a present file (its first word or its twelve columns without blanks) is an
# entry of its own, also under a dropped entry, and one that names a gone file goes with the
# entry above it.
make_wrapped() {
  mkdir -p "$1/AREA"
  touch "$1/AREA/"{KEPT.ZIP,INDENT.ZIP,TABBED.ZIP,ABCD.ZIP,LAST.ZIP}
  lines "Head" "  indented above the first entry" "$(entry KEPT.ZIP)" "  wrapped by 2 blanks" \
    $'\twrapped by a tab' "$(entry GONE.ZIP)" "  wrapped under a gone entry" $'\tand a tab' \
    "  INDENT.ZIP  an indented entry under a gone one" "  wrapped under it" \
    "$(entry GONE2.ZIP)" $'\tTABBED.ZIP\tindented by a tab' "  GONE3.ZIP  names a gone file" \
    "$(entry GONE4.ZIP)" "  AB CD.ZIP its twelve columns name a file" "$(entry GONE5.ZIP)" \
    "  see README.TXT for more" "$(entry LAST.ZIP)" "  the end" >"$1/AREA/SFFILES.BBS"
  # With one header line.
  mkdir -p "$expect/$2/AREA"
  lines "Head" "  indented above the first entry" "$(entry KEPT.ZIP)" "  wrapped by 2 blanks" \
    $'\twrapped by a tab' "  INDENT.ZIP  an indented entry under a gone one" \
    "  wrapped under it" $'\tTABBED.ZIP\tindented by a tab' "  GONE3.ZIP  names a gone file" \
    "  AB CD.ZIP its twelve columns name a file" "$(entry LAST.ZIP)" "  the end" \
    >"$expect/$2/AREA/Sffiles.bb2"
}

# Quoted names: the text between a first word's opening quote and the next quote on the line is
# tried when the other readings find nothing. An unclosed quote, empty quotes, a quoted
# directory, a long name DOS cuts.
make_quoted() {
  mkdir -p "$1/AREA/SUB"
  touch "$1/AREA/"{A.ZIP,B.ZIP,C.ZIP,D.ZIP,E.ZIP,LONGNAME.ZIP,PLAIN.ZIP}
  lines "Head" '"A.ZIP" a quoted name' '"b.zip" in lower case' '"GONE.ZIP" gone' \
    '"C.ZIP no closing quote' '"" empty quotes' '"" A.ZIP after empty quotes' \
    '"D.ZIP"glued to its description' '"NONE.ZIP" "E.ZIP" a second quoted word' \
    '"SUB" a directory' '"LONGNAME.ZIPX" cut by DOS' \
    '  "A.ZIP" indented' '"' '"PLAIN.ZIP"' '""' >"$1/AREA/SFFILES.BBS"
  mkdir -p "$expect/$2/AREA"
  lines "Head" '"A.ZIP" a quoted name' '"b.zip" in lower case' '"D.ZIP"glued to its description' \
    '"LONGNAME.ZIPX" cut by DOS' '  "A.ZIP" indented' '"PLAIN.ZIP"' >"$expect/$2/AREA/Sffiles.bb2"
}

# A list drawn as a tree, in code page 437 and in ASCII: the name behind the drawing.
make_tree() {
  local t=$'\xC3\xC4\xC4' l=$'\xC0\xC4\xC4' v=$'\xB3'
  mkdir -p "$1/AREA/SUB"
  touch "$1/AREA/"{KEPT.ZIP,ALSO.ZIP,LAST.ZIP}
  lines "Head" "$t KEPT.ZIP  a file" "$v   $t GONE.ZIP  gone" "$v   $l ALSO.ZIP" \
    "$t SUB" "|   \`-- LAST.ZIP" "+-- NONE.ZIP" "$t$t$t" >"$1/AREA/SFFILES.BBS"
  mkdir -p "$expect/$2/AREA"
  lines "Head" "$t KEPT.ZIP  a file" "$v   $l ALSO.ZIP" "|   \`-- LAST.ZIP" \
    >"$expect/$2/AREA/Sffiles.bb2"
}

# A Corvane.Dat saved with LF line ends, its last line without one.
make_datlf() {
  local dir=$1 id=$2 a
  mkdir -p "$dir/ONE" "$dir/TWO" "$dir/THREE"
  for a in ONE TWO THREE; do
    lines "H" "$(entry A.ZIP)" "$(entry B.ZIP)" >"$dir/$a/SFFILES.BBS"
  done
  touch "$dir/ONE/A.ZIP" "$dir/TWO/B.ZIP" "$dir/THREE/A.ZIP"
  printf 'C:\\%s\\ONE\nC:\\%s\\TWO\nC:\\%s\\THREE' "$id" "$id" "$id" >"$dir/Corvane.Dat"
  for a in ONE:A TWO:B THREE:A; do
    mkdir -p "$expect/$id/${a%:*}"
    lines "H" "$(entry "${a#*:}.ZIP")" >"$expect/$id/${a%:*}/Sffiles.bb2"
  done
}

# --- The cases. "@" in the arguments is the case's directory (C:\ID), "~" its bare id.
# --- check: "same" (both builds alike), or the name of a check_* function for DOS's answer.
cases=(
  # id       setup        check     program  arguments
  "USAGE0    empty        same      corvane"
  "USAGE1    empty        same      corvane  CONFIG"
  "USAGE2    utility      same      corvane  @\\UTIL"
  "SINGLE    utility      same      corvane  @\\UTIL 9"
  "SINGLE2   utility      same      corvane  @\\UTIL\\ 9 and more"
  "CONFIG    utility      same      corvane  CONFIG 9"
  "CONFIGLO  utility      same      corvane  config 9"
  "CONFIGBS  utility      same      corvane  CONFIG\\ 3"
  "RELATIVE  utility      same      corvane  GAMES 9"
  "DRIVEREL  utility      same      corvane  C:100%\\ 9"
  "ROOTREL   utility      same      corvane  \\~\\GAMES 9"
  "PARENT    utility      same      corvane  ..\\~\\UTIL 9"
  "ROOT      empty        same      corvane  C: 2"
  "EMPTYLN   emptyline    same      corvane  CONFIG 2"
  "EMPTYDAT  emptydat     same      corvane  CONFIG 2"
  "DREMIS    utility      same      dremis   ignored"
  "TOLBEK    utility      same      tolbek"
  "N01       numbers      same      corvane  @\\A 9"
  "N02       numbers      same      corvane  @\\A 0"
  "N03       numbers      same      corvane  @\\A -1"
  "N04       numbers      same      corvane  @\\A 65545"
  "N05       numbers      same      corvane  @\\A \$FFFF"
  "N06       numbers      same      corvane  @\\A \$ffff"
  "N07       numbers      same      corvane  @\\A \$10009"
  "N08       numbers      same      corvane  @\\A -65527"
  "N09       numbers      same      corvane  @\\A +3"
  "N10       numbers      same      corvane  @\\A \$000000009"
  "N11       numbers      same      corvane  @\\A 2147483647"
  "N12       numbers      same      corvane  @\\A 2147483648"
  "N13       numbers      same      corvane  @\\A -2147483648"
  "N14       numbers      same      corvane  @\\A -2147483647"
  "N15       numbers      same      corvane  @\\A \$FFFFFFF7"
  "N16       numbers      same      corvane  @\\A \$100000009"
  "N17       numbers      same      corvane  @\\A 9x"
  "N18       numbers      same      corvane  @\\A x"
  "N19       numbers      same      corvane  @\\A \$"
  "N20       numbers      same      corvane  @\\A +"
  "N21       numbers      same      corvane  @\\A -\$3"
  "N22       numbers      same      corvane  @\\A \$G"
  "N23       numbers      same      corvane  @\\A 16"
  "N24       numbers      same      corvane  @\\A 007"
  "N25       numbers      same      corvane  @\\A --3"
  "LINES     lines        same      corvane  CONFIG 1"
  "LINESNEG  lines        same      corvane  CONFIG -5"
  "DATCR     datcr        same      corvane  CONFIG 1"
  "NOLIST    nolist       same      corvane  @\\EMPTY 9"
  "NODIR     empty        same      corvane  @\\NOWHERE 9"
  "NODAT     empty        same      corvane  CONFIG 9"
  "NODATD    empty        same      dremis"
  "NODATT    empty        same      tolbek"
  "MIDFAIL   midfail      same      corvane  CONFIG 1"
  "RO        readonly     unwritable corvane @\\RO 1"
  "ROCONFIG  readonly     unwritable corvane CONFIG 1"
  "ROOLD     readonly     unwritable corvane @\\ROOLD 1"
  "WILD      wild         same      corvane  @\\ZIPS 2"
  "BIG       big          same      corvane  @\\BIG 9"
  "TABLE     mid          same      corvane  @\\MID 9"
  "PERENTRY  mid          same      faultcv  M64 @\\MID 9"
  "SUBDIRS   subdirs      same      corvane  @\\AREA 1"
  "SUBDIRSP  subdirs      same      faultcv  M1 @\\AREA 1"
  "AREAS200  areas200     same      corvane  CONFIG 1"
  "DREM200   dat200       same      dremis"
  "FORMS     forms        same      corvane  CONFIG 1"
  "FORMSD    forms        same      dremis"
  "FORMST    forms        same      tolbek"
  "DOSREAD   dosread      overlay   corvane  @\\AREA 1"
  "FREEFORM  freeform     same      corvane  @\\AREA 1"
  "FREELF    freeform     same      corvane  @\\LF 0"
  "BADPLUS   badline:plus dirread   corvane  CONFIG 1"
  "BADSTAR   badline:star dirread   corvane  CONFIG 1"
  "BADQUERY  badline:query dirread  corvane  CONFIG 1"
  "BADTAB    badline:tab  same      corvane  CONFIG 1"
  "BADSEMI   badline:semi same      corvane  CONFIG 1"
  "BADEQUAL  badline:equals same    corvane  CONFIG 1"
  "DEEP75    deep:6       same      corvane  CONFIG 1"
  "DEEP81    deep:6:XXXXX same      corvane  CONFIG 1"
  "DEEP82    deep:6:XXXXXX untouched3 corvane CONFIG 1"
  "DEEP102   deep:9       untouched3 corvane CONFIG 1"
  "HIGH      high         untouched3 corvane CONFIG 1"
  "HIGHENT   highentries  overlay   corvane  @\\AREA 1"
  "HIGHENTP  highentries  overlay   faultcv  M1 @\\AREA 1"
  "LONGNAME  longname     overlay   corvane  @\\LONG 1"
  "LONGDIR   longdir      untouched3 corvane CONFIG 1"
  "BATCH     batch        same      dremis"
  "BATCHT    batch        same      tolbek"
  "QUOTE     quote        same      dremis"
  "LINEFEED  linefeed     same      dremis"
  "OLDERBAT  olderbat     same      dremis"
  "LFLISTS   lflists      both      corvane  CONFIG 1"
  "LFNONE    lflists      same      corvane  @\\LFZ 0"
  "WRAPPED   wrapped      both      corvane  @\\AREA 1"
  "WRAPALL   wrapped      same      corvane  @\\AREA 0"
  "QUOTED    quoted       both      corvane  @\\AREA 1"
  "TREE      tree         both      corvane  @\\AREA 1"
  "DATLF     datlf        both      corvane  CONFIG 1"
)

# The root of drive C holds a list too (for "C:" and an empty Corvane.Dat line).
lines "Root" "$(entry ROOT.ZIP)" "$(entry GONE.ZIP)" >"$board/SFFILES.BBS"
touch "$board/ROOT.ZIP"

readonly_dirs=()
for row in "${cases[@]}"; do
  read -r id setup _ <<<"$row"
  mkdir "$board/$id"
  "make_${setup%%:*}" "$board/$id" "$id" "${setup#*:}"
done

# Each side's copy; the directories that cannot be written lose their write permission only
# in the copies.
dos_board=$work/dos
linux_board=$work/linux
cp -a "$board" "$dos_board"
cp -a "$board" "$linux_board"
dos_hand_over "$dos_board" "$linux_board"
# A FAT disk has no directory that cannot be written: there both sides write them.
if [ "$dos_drive" = folder ]; then
  for d in "${readonly_dirs[@]}"; do chmod a-w "$dos_board/$d" "$linux_board/$d"; done
fi
chmod -R a-w "$board"

# One batch runs every case: its own directory as the current one, its output into its own
# file, its status recorded, and marks before and after it whose times give its duration.
{
  printf '@ECHO OFF\r\n'
  for row in "${cases[@]}"; do
    read -r id _ _ program args <<<"$row"
    args=${args//@/C:\\$id}
    args=${args//\~/$id}
    exe=dos_$program
    exe=${!exe}
    lines "CD \\$id" "ECHO.>D:\\$id.BEG" "$exe ${args//%/%%} >D:\\$id.OUT" \
      "CALL D:\\STATUS.BAT D:\\$id.RC" "ECHO.>D:\\$id.END"
  done
} >"$harness/RUN.BAT"

# The Linux build runs the same cases in the same order while DOSBox runs.
dos_launch "$dos_board" RUN.BAT
results=$work/results
mkdir -p "$results"
for row in "${cases[@]}"; do
  read -r id _ _ program args <<<"$row"
  args=${args//@/C:\\$id}
  args=${args//\~/$id}
  read -r -a words <<<"$args"
  # FAULTCV is Corvane on a DOS that misbehaves as its first word says: here Corvane itself.
  if [ "$program" = faultcv ]; then
    program=corvane
    words=("${words[@]:1}")
  fi
  status=0
  started=$(date +%s.%N)
  (cd "$linux_board/$id" &&
    as_runner env DOSDRIVE_C="$linux_board" "$linux_bin_dir/$program" "${words[@]}") \
    >"$results/$id.out" || status=$?
  elapsed "$started" >"$results/$id.seconds"
  echo "$status" >"$results/$id.rc"
done
dos_wait

# The place that the failed open of a list is reported at, as the Linux build reports it.
list_open_place=$(tr -d '\r' <"$results/MIDFAIL.out" |
  sed -n 's/^Runtime error 003 at \(.*\)\.$/\1/p')

# check_same ID: DOS printed, ended with and wrote what Linux did.
check_same() {
  local id=$1
  expect_dos "$id" "$results/$id.out" "$(cat "$results/$id.rc")" "$work/linux.files"
}

# expect_dos ID OUTPUT STATUS FILES: what DOS should have printed, ended with and left in the
# case's directory (FILES, a manifest of the board).
expect_dos() {
  local id=$1 output=$2 status=$3 files=$4 got
  got=$(dos_status "$harness/$id.RC")
  [ "$got" = "$status" ] || fail "$id: status $got, expected $status"
  if [ ! -f "$harness/$id.OUT" ]; then
    fail "$id: DOSBox never ran the case"
  elif ! cmp -s "$output" "$harness/$id.OUT"; then
    fail "$id: standard output differs (- expected, + got):"
    show_diff "$output" "$harness/$id.OUT"
  fi
  compare_trees "$id" "$files" "$work/dos.files" "$id/" || true
}

# A directory that cannot be written: DOSBox answers a create there with 2 (file not found),
# where Linux reports 5 (access denied); the rest is as on Linux. On a FAT image every
# directory can be written, on both sides.
check_unwritable() {
  local id=$1
  if [ "$dos_drive" = image ]; then
    check_same "$id"
    return
  fi
  sed 's/^Runtime error 005 at /Runtime error 002 at /' "$results/$id.out" >"$work/$id.expected"
  grep -q '^Runtime error 005 at ' "$results/$id.out" || fail "$id: Linux did not stop with 5"
  expect_dos "$id" "$work/$id.expected" 2 "$work/linux.files"
}

# A path DOS cannot reach (past its length limit, a host name longer than 8.3 or holding a byte
# above 7Fh): the run stops at the area's progress line with error 3 (path not found), where
# Linux prunes it, and nothing is written.
check_untouched3() {
  local id=$1
  {
    head -n 1 "$results/$id.out"
    printf 'Runtime error 003 at %s.\r\n' "$list_open_place"
  } >"$work/$id.expected"
  [ "$(cat "$results/$id.rc")" = 0 ] || fail "$id: Linux ended with $(cat "$results/$id.rc"), not 0"
  expect_dos "$id" "$work/$id.expected" 3 "$work/board.files"
}

# check_overlay ID: DOS's own answer, as the case made it: the files below $expect/ID over the
# board as it was, the output $expect/ID.out (else the Linux build's) and status 0.
check_overlay() {
  local id=$1 output=$results/$1.out
  mkdir -p "$work/overlay/$id"
  cp -a "$board/$id/." "$work/overlay/$id/"
  chmod -R u+w "$work/overlay/$id"
  cp -a "$expect/$id/." "$work/overlay/$id/"
  [ -f "$expect/$id.out" ] && output=$expect/$id.out
  manifest "$work/overlay" "$work/overlay.files"
  expect_dos "$id" "$output" 0 "$work/overlay.files"
}

# check_both ID: both builds alike, and DOS's answer the one the case made (check_overlay).
check_both() {
  check_same "$1"
  check_overlay "$1"
}

# check_dirread ID: a listed directory that DOS reads otherwise than Linux. Either as DOS reads
# it, the area pruned as check_overlay has it, or as Linux reads it, no such directory (3); never
# an area pruned as though none of its files were there.
check_dirread() {
  if [ "$(dos_status "$harness/$1.RC")" = 3 ]; then
    check_same "$1"
  else
    check_overlay "$1"
  fi
}

manifest "$board" "$work/board.files"
manifest "$dos_board" "$work/dos.files"
manifest "$linux_board" "$work/linux.files"
for row in "${cases[@]}"; do
  read -r id _ check _ <<<"$row"
  "check_$check" "$id"
done
# The root's list, pruned by "C:".
compare_trees "the root" "$work/linux.files" "$work/dos.files" SFFILES.BB2 || true
only_outputs "DOS" "$work/board.files" "$work/dos.files"
only_outputs "Linux" "$work/board.files" "$work/linux.files"

big_dos=$(awk -v a="$(stat -c %.9Y "$harness/BIG.BEG")" -v b="$(stat -c %.9Y "$harness/BIG.END")" \
  'BEGIN { print b - a }')
printf 'The 5,000-entry area: %.2f s inside DOSBox, %.3f s for the Linux build\n' "$big_dos" \
  "$(cat "$results/BIG.seconds")"
printf 'One DOSBox start for %d cases: %.1f s\n' "${#cases[@]}" "$dos_seconds"
if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "DOS build in DOSBox and Linux build alike in ${#cases[@]} cases"
