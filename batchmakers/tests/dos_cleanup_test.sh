#!/usr/bin/env bash
# The whole nightly clean-up inside DOS, as a board's event runs it: in DOSBox, corvane prunes,
# dremis (and tolbek, for a second set of areas) writes the copy batch, and SFAPPLY carries it
# out. Every step is compared with the Linux build run on a copy of the same
# board: what it printed, its exit status, the pruned lists and the batch files; afterwards
# every list must be what the Linux build's pruning gives for it.
#   - a good board, whose event stops on IF ERRORLEVEL 1 after each program;
#   - a board whose pruning fails (a listed directory missing, as when a CD-ROM is not
#     mounted): the event stops, and every list is left as it was;
#   - the failed night, with an event that tests no errorlevel: night 1 cleans three areas; on
#     day 2 a file is uploaded to the third area and its entry added, a file of the first is
#     deleted, and the second directory disappears; on night 2 corvane stops with 3, dremis
#     and SFAPPLY run all the same, and the third list keeps its new entry.
#   dos_cleanup_test.sh DOS_BIN_DIR LINUX_BIN_DIR
# Exit 77 (skipped) without dosbox or the DOS programs; under CI a missing dosbox fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
. "$here/../../hosts/dos/tests/dosbox_harness.sh"
dos_init "${1:-}" "${2:-}"
dos_prepare_harness
if [ -z "$(dos_program_in "$dos_bin_dir" sfapply)" ]; then
  echo "no DOS program SFAPPLY.COM in $dos_bin_dir: skipped"
  exit 77
fi
dos_sfapply=$(dos_copy_program sfapply)

board=$work/board  # drive C: as DOSBox sees it; each board is a directory of it
linux=$work/linux  # the Linux build's copy
results=$work/results
mkdir -p "$board" "$results"

box=$'\xDA'$(printf '\xC4%.0s' {1..11})$'\xC2'$(printf '\xC4%.0s' {1..8})$'\xBF'
header=("Area header" "" "   The board" "" "File Area #19" "" "$box" $'\xB3 File Name \xB3' "$box")

# make_area DIR LIST-NAME PRESENT... -- ENTRY...: an area directory with its list (header,
# then the entries given) and the files given.
make_area() {
  local dir=$1 list=$2
  shift 2
  mkdir -p "$dir"
  while [ "$1" != -- ]; do
    touch "$dir/$1"
    shift
  done
  shift
  lines "${header[@]}" "$@" >"$dir/$list"
}

# A board: areas with stale entries, files whose names differ in case from their entries,
# multi-line descriptions, a list spelled in lower case, and directories whose names the batch
# must escape ("%") or quote ("&"); a second set of areas (CD-ROM disks) in Pimola.Dat.
make_board() {
  local b=$board/$1 B=C:\\$1
  make_area "$b/FILES/UTIL" SFFILES.BBS pkzip.exe List.Zip -- "$(entry PKZIP.EXE)" \
    "$(entry GONE.ZIP)" "                                   | gone as well" "$(entry LIST.ZIP)"
  make_area "$b/FILES/GAMES" sffiles.bbs DOOM.ZIP -- "$(entry DOOM.ZIP Shareware)" \
    "                                   | needs a 386" "$(entry OLD.ZIP)"
  make_area "$b/100%" SFFILES.BBS full.zip -- "$(entry FULL.ZIP)" "$(entry EMPTY.ZIP)"
  make_area "$b/R&D" SFFILES.BBS PLAN.TXT -- "$(entry PLAN.TXT)" "$(entry DRAFT.TXT)"
  make_area "$b/CD/DISK1" SFFILES.BBS A.ZIP -- "$(entry A.ZIP)" "$(entry B.ZIP)"
  make_area "$b/CD/DISK2" SFFILES.BBS D.ZIP -- "$(entry C.ZIP)" "$(entry D.ZIP)"
  mkdir -p "$b/BBS" "$b/CDROM"
  lines "$B\\FILES\\UTIL" "${B,,}\\files\\games\\" "$B\\100%" "$B\\R&D" >"$b/BBS/Corvane.Dat"
  lines "$B\\CD\\DISK1" "$B\\CD\\DISK2\\" >"$b/CDROM/Corvane.Dat"
  cp "$b/CDROM/Corvane.Dat" "$b/CDROM/Pimola.Dat"
}
make_board GOOD
good_areas=(FILES/UTIL FILES/GAMES 100% 'R&D' CD/DISK1 CD/DISK2)
# The same board with the first CD-ROM disk not mounted.
make_board FAIL
rm -r "$board/FAIL/CD/DISK1"
lines 'C:\FAIL\FILES\UTIL' 'C:\FAIL\CD\DISK1' 'C:\FAIL\FILES\GAMES' >"$board/FAIL/BBS/Corvane.Dat"
# The failed night's board: three areas.
make_area "$board/NIGHT/A" SFFILES.BBS KEEP.ZIP LATER.ZIP -- "$(entry KEEP.ZIP)" \
  "$(entry LATER.ZIP "deleted on day 2")" "$(entry STALE.ZIP)"
make_area "$board/NIGHT/B" SFFILES.BBS B.ZIP -- "$(entry B.ZIP)" "$(entry STALE.ZIP)"
make_area "$board/NIGHT/C" SFFILES.BBS C.ZIP -- "$(entry C.ZIP)" "$(entry STALE.ZIP)"
mkdir -p "$board/NIGHT/BBS"
lines 'C:\NIGHT\A' 'C:\NIGHT\B' 'C:\NIGHT\C' >"$board/NIGHT/BBS/Corvane.Dat"

# The events. Each program's output goes to a file of its own and its status is recorded
# (STATUS.BAT leaves the errorlevel as it was); %1 names the run.
lines '@ECHO OFF' \
  "$dos_corvane CONFIG 9 >D:\\%1C.OUT" 'CALL D:\STATUS.BAT D:\%1C.RC' 'IF ERRORLEVEL 1 GOTO END' \
  "$dos_dremis >D:\\%1D.OUT" 'CALL D:\STATUS.BAT D:\%1D.RC' 'IF ERRORLEVEL 1 GOTO END' \
  "$dos_sfapply DREMIS.BAT >D:\\%1A.OUT" 'CALL D:\STATUS.BAT D:\%1A.RC' 'IF ERRORLEVEL 1 GOTO END' \
  'CD ..\CDROM' \
  "$dos_corvane CONFIG 9 >D:\\%1C2.OUT" 'CALL D:\STATUS.BAT D:\%1C2.RC' 'IF ERRORLEVEL 1 GOTO END' \
  "$dos_tolbek >D:\\%1T.OUT" 'CALL D:\STATUS.BAT D:\%1T.RC' 'IF ERRORLEVEL 1 GOTO END' \
  "$dos_sfapply TOLBEK.BAT >D:\\%1A2.OUT" 'CALL D:\STATUS.BAT D:\%1A2.RC' \
  ':END' >"$harness/EVENT.BAT"
# The event that tests no errorlevel.
lines '@ECHO OFF' \
  "$dos_corvane CONFIG 9 >D:\\%1C.OUT" 'CALL D:\STATUS.BAT D:\%1C.RC' \
  "$dos_dremis >D:\\%1D.OUT" 'CALL D:\STATUS.BAT D:\%1D.RC' \
  "$dos_sfapply DREMIS.BAT >D:\\%1A.OUT" 'CALL D:\STATUS.BAT D:\%1A.RC' >"$harness/NIGHTLY.BAT"
lines '@ECHO OFF' 'CD \GOOD\BBS' 'CALL D:\EVENT.BAT G' 'CD \FAIL\BBS' 'CALL D:\EVENT.BAT F' \
  'CD \NIGHT\BBS' 'CALL D:\NIGHTLY.BAT N1' >"$harness/NIGHT1.BAT"
lines '@ECHO OFF' 'CD \NIGHT\BBS' 'CALL D:\NIGHTLY.BAT N2' >"$harness/NIGHT2.BAT"

# linux_step RUN DIR PROGRAM ARGS...: the Linux build in DIR of its copy of the board; output
# and status kept under RUN.
linux_step() {
  local run=$1 dir=$2 program=$3 status=0
  shift 3
  (cd "$linux/$dir" && as_runner env DOSDRIVE_C="$linux" "$linux_bin_dir/$program" "$@") \
    >"$results/$run.out" || status=$?
  echo "$status" >"$results/$run.rc"
}
# The Linux build's steps of a board's event, stopping where the event stops.
linux_event() {
  local tag=$1 b=$2
  linux_step "${tag}C" "$b/BBS" corvane CONFIG 9
  [ "$(cat "$results/${tag}C.rc")" -eq 0 ] || return 0
  linux_step "${tag}D" "$b/BBS" dremis
  [ "$(cat "$results/${tag}D.rc")" -eq 0 ] || return 0
  linux_step "${tag}A" "$b/BBS" sfapply Dremis.Bat
  [ "$(cat "$results/${tag}A.rc")" -eq 0 ] || return 0
  linux_step "${tag}C2" "$b/CDROM" corvane CONFIG 9
  [ "$(cat "$results/${tag}C2.rc")" -eq 0 ] || return 0
  linux_step "${tag}T" "$b/CDROM" tolbek
  [ "$(cat "$results/${tag}T.rc")" -eq 0 ] || return 0
  linux_step "${tag}A2" "$b/CDROM" sfapply Tolbek.Bat
}

# compare_step RUN: DOS printed and ended with what the Linux build did.
compare_step() {
  local run=$1 got
  got=$(dos_status "$harness/$run.RC")
  if [ ! -f "$results/$run.rc" ]; then
    [ ! -f "$harness/$run.OUT" ] || fail "$run: ran in DOSBox after the event should have stopped"
    return 0
  fi
  [ "$got" = "$(cat "$results/$run.rc")" ] ||
    fail "$run: status $got, the Linux build's $(cat "$results/$run.rc")"
  if ! cmp -s "$results/$run.out" "$harness/$run.OUT"; then
    fail "$run: standard output differs from the Linux build's (- Linux, + DOS):"
    show_diff "$results/$run.out" "$harness/$run.OUT"
  fi
}

# list_of DIR: the area's list, in the case its host name has.
list_of() { find "$1" -maxdepth 1 -iname sffiles.bbs | head -n 1; }

dos_hand_over "$board"
manifest "$board" "$work/before.files"
cp -a "$board" "$linux"
dos_launch "$board" NIGHT1.BAT
linux_event G GOOD
linux_event F FAIL
linux_step N1C NIGHT/BBS corvane CONFIG 9
linux_step N1D NIGHT/BBS dremis
linux_step N1A NIGHT/BBS sfapply Dremis.Bat
dos_wait
night1_seconds=$dos_seconds

for run in GC GD GA GC2 GT GA2 FC FD FA FC2 FT FA2 N1C N1D N1A; do compare_step "$run"; done
[ "$(dos_status "$harness/GA2.RC")" = 0 ] || fail "the good board's event did not end with SFAPPLY's 0"
[ "$(dos_status "$harness/GT.RC")" = 0 ] || fail "the good board's event did not reach tolbek"
[ "$(dos_status "$harness/FC.RC")" = 3 ] ||
  fail "the failing board: corvane ended with $(dos_status "$harness/FC.RC"), not 3"
# Every list is what the Linux build's pruning gives for it; every pruned list and batch file
# is the Linux build's; nothing else changed.
manifest "$board" "$work/dos.files"
manifest "$linux" "$work/linux.files"
compare_trees "the good board" "$work/linux.files" "$work/dos.files" GOOD/ || true
compare_trees "the failing board" "$work/linux.files" "$work/dos.files" FAIL/ || true
compare_trees "night 1" "$work/linux.files" "$work/dos.files" NIGHT/ || true
for area in "${good_areas[@]}"; do
  pruned=$(find "$board/GOOD/$area" -maxdepth 1 -iname sffiles.bb2)
  cmp -s "$(list_of "$board/GOOD/$area")" "${pruned:-/nonexistent}" ||
    fail "the good board: $area's list is not its pruned list"
  cmp -s "$(list_of "$board/GOOD/$area")" "$(list_of "$work/linux/GOOD/$area")" ||
    fail "the good board: $area's list is not what the Linux build's pruning gives"
done
for area in FILES/UTIL FILES/GAMES 100% 'R&D' CD/DISK2; do
  cmp -s "$(list_of "$board/FAIL/$area")" "$(list_of "$work/linux/FAIL/$area")" ||
    fail "the failing board: $area's list changed"
done
only_outputs "the failing board" "$work/before.files" "$work/dos.files" FAIL/

# Day 2: a file of A is deleted, one is uploaded to C and entered in its list, B disappears.
rm "$board/NIGHT/A/LATER.ZIP"
touch "$board/NIGHT/C/NEW.ZIP"
entry NEW.ZIP "uploaded on day 2" >>"$board/NIGHT/C/SFFILES.BBS"
printf '\r\n' >>"$board/NIGHT/C/SFFILES.BBS"
rm -r "$board/NIGHT/B"
cp "$board/NIGHT/C/SFFILES.BBS" "$work/C.day2"
rm -rf "$linux"
cp -a "$board" "$linux"
manifest "$board" "$work/day2.files"

dos_launch "$board" NIGHT2.BAT
linux_step N2C NIGHT/BBS corvane CONFIG 9
linux_step N2D NIGHT/BBS dremis
linux_step N2A NIGHT/BBS sfapply Dremis.Bat
dos_wait

for run in N2C N2D N2A; do compare_step "$run"; done
[ "$(dos_status "$harness/N2A.RC")" = 3 ] ||
  fail "night 2: SFAPPLY ended with $(dos_status "$harness/N2A.RC"), not 3 (the area that is gone)"
[ "$(dos_status "$harness/N2C.RC")" = 3 ] ||
  fail "night 2: corvane ended with $(dos_status "$harness/N2C.RC"), not 3"
cmp -s "$work/C.day2" "$board/NIGHT/C/SFFILES.BBS" || fail "night 2: C's list lost its new entry"
if grep -q '^LATER\.ZIP' "$board/NIGHT/A/SFFILES.BBS"; then
  fail "night 2: A's list was not pruned"
fi
manifest "$board" "$work/dos.files"
manifest "$linux" "$work/linux.files"
compare_trees "night 2" "$work/linux.files" "$work/dos.files" NIGHT/ || true

printf 'DOSBox: night 1 of three boards %.1f s, night 2 %.1f s\n' "$night1_seconds" "$dos_seconds"
if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the nightly clean-up in DOS: lists as the Linux build prunes them; a failed pruning" \
  "copies nothing; a failed night keeps the new entry"
