#!/usr/bin/env bash
# SFAPPLY.COM at a board's size, in DOSBox: a board of 500 areas (a third of them already equal
# to their pruned lists), pruned and batched by the Linux build, carried out two nights running,
# and SFAPPLY /V on an area of 20,000 entries, half of their files gone (nine in ten on the
# image). Every run must end with 0 and
# print what the Linux build's sfapply prints, every list must be the Linux build's, and the
# first night, run by HEAPAPPL.COM (SFAPPLY reporting its free heap after each area), must show
# the free heap back at its first value after every area: nothing grows with the areas.
#   apply_board_dosbox_test.sh DOS_BIN_DIR LINUX_BIN_DIR
# DOS_BIN_DIR's ../tests holds HEAPAPPL.COM. With SFFILES_DOS_DRIVE=image drive C: is a FAT16
# image. Exit 77 (skipped) without dosbox or the DOS programs; under CI a missing dosbox fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
. "$here/../../hosts/dos/tests/dosbox_harness.sh"
dos_init "${1:-}" "${2:-}"
[ -x "$linux_bin_dir/sfapply" ] || { echo "no Linux program $linux_bin_dir/sfapply" >&2; exit 1; }
heap_program=$dos_bin_dir/../tests/HEAPAPPL.COM
if [ -z "$(dos_program_in "$dos_bin_dir" sfapply)" ] || [ ! -f "$heap_program" ]; then
  echo "no SFAPPLY.COM and tests/HEAPAPPL.COM in the DOS build: skipped"
  exit 77
fi
dos_prepare_harness
dos_sfapply=$(dos_copy_program sfapply)
cp "$heap_program" "$harness/HEAPAPPL.COM"

areas=500
board=$work/board
mkdir -p "$board/BBS" "$board/BIGBBS" "$board/BIG"
# The first area lies deep down, with a line of 2,000 bytes (the most a list line takes on
# DOS): the names it makes are the longest, whose strings the host keeps for the next areas.
deep=LONGNAM1/LONGNAM2/LONGNAM3/LONGNAM4/LONGNAM5/AREA
mkdir -p "$board/F/$deep"
: >"$board/F/$deep/KEEP.ZIP"
lines "$(entry KEEP.ZIP "$(printf '%01968d' 0)")" "$(entry GONE.ZIP)" >"$board/F/$deep/SFFILES.BBS"
printf 'C:\\F\\%s\r\n' "${deep//\//\\}" >>"$board/BBS/Corvane.Dat"
for a in $(seq 1 $areas); do
  dir=$board/F/A$a
  mkdir -p "$dir"
  : >"$dir/KEEP1.ZIP"
  : >"$dir/KEEP2.ZIP"
  entries=("$(entry KEEP1.ZIP "Area $a")" "                                   | more on it")
  if [ $((a % 3)) -ne 0 ]; then
    entries+=("$(entry GONE$((a % 7)).ZIP)" "                                   | gone with it")
  fi
  entries+=("$(entry KEEP2.ZIP)")
  lines "Files of area $a" "${entries[@]}" >"$dir/SFFILES.BBS"
  printf 'C:\\F\\A%d\r\n' "$a" >>"$board/BBS/Corvane.Dat"
done
areas=$((areas + 1))
# The large area: 20,000 entries, every other file gone. On the image every tenth file is
# there: DOSBox's own FAT code takes minutes to read a directory of 10,000 names, each time.
step=2
[ "$dos_drive" = image ] && step=10
(
  cd "$board/BIG"
  seq 1 "$step" 20000 | sed 's/^/F/; s/$/.ZIP/' | xargs touch
  seq 1 20000 | awk '{ printf "%-12s   8,000 11-30-92   File %d\r\n", "F" $1 ".ZIP", $1 }' \
    >SFFILES.BBS
)
printf 'C:\\BIG\r\n' >"$board/BIGBBS/Corvane.Dat"
for bbs in BBS BIGBBS; do
  (cd "$board/$bbs" && DOSDRIVE_C=$board "$linux_bin_dir/corvane" CONFIG 1 >/dev/null) ||
    fail "$bbs: corvane ended with $?"
  (cd "$board/$bbs" && "$linux_bin_dir/dremis" >/dev/null) || fail "$bbs: dremis ended with $?"
done
cp -a "$board" "$work/linux"
cp -a "$board" "$work/dos"
dos_hand_over "$work/linux" "$work/dos"

# The Linux build: two nights, then -v on the large area.
for run in 1 2; do
  status=0
  (cd "$work/linux/BBS" && as_runner env DOSDRIVE_C="$work/linux" \
    "$linux_bin_dir/sfapply" Dremis.Bat) >"$work/night$run.out" || status=$?
  [ "$status" -eq 0 ] || fail "sfapply, night $run, ended with $status"
done
status=0
(cd "$work/linux/BIGBBS" && as_runner env DOSDRIVE_C="$work/linux" \
  "$linux_bin_dir/sfapply" -v Dremis.Bat) >"$work/big.out" || status=$?
[ "$status" -eq 0 ] || fail "sfapply -v on the large area ended with $status"
left_out=$((20000 - 20000 / step))
[ "$(grep -c '^  ' "$work/big.out")" -eq $left_out ] ||
  fail "sfapply -v showed $(grep -c '^  ' "$work/big.out") lines left out, not $left_out"

# DOSBox: the first night with the heap reported, the second with SFAPPLY itself; then /V.
{
  printf '@ECHO OFF\r\nCD \\BBS\r\n'
  printf 'D:\\HEAPAPPL.COM DREMIS.BAT >D:\\NIGHT1.OUT\r\nCALL D:\\STATUS.BAT D:\\NIGHT1.RC\r\n'
  printf '%s DREMIS.BAT >D:\\NIGHT2.OUT\r\nCALL D:\\STATUS.BAT D:\\NIGHT2.RC\r\n' "$dos_sfapply"
} >"$harness/BOARD.BAT"
dos_start "$work/dos" BOARD.BAT
echo "DOSBox ran both nights in $dos_seconds s"
{
  printf '@ECHO OFF\r\nCD \\BIGBBS\r\n'
  printf '%s /V DREMIS.BAT >D:\\BIG.OUT\r\nCALL D:\\STATUS.BAT D:\\BIG.RC\r\n' "$dos_sfapply"
} >"$harness/BIG.BAT"
dos_timeout=300 dos_start "$work/dos" BIG.BAT
echo "DOSBox ran /V on 20,000 files in $dos_seconds s"

for run in NIGHT1 NIGHT2 BIG; do
  got=$(dos_status "$harness/$run.RC")
  [ "$got" = 0 ] || fail "$run: SFAPPLY.COM ended with $got, not 0: $(tail -n 2 "$harness/$run.OUT")"
done
# What the first night printed, less the heap lines, is what sfapply printed.
grep -av '^heap ' "$harness/NIGHT1.OUT" >"$work/night1.dos" || true
for pair in "night1.out $work/night1.dos" "night2.out $harness/NIGHT2.OUT" \
  "big.out $harness/BIG.OUT"; do
  set -- $pair
  if ! cmp -s "$work/$1" "$2"; then
    fail "$1: SFAPPLY.COM printed other lines than sfapply (- Linux, + DOS):"
    show_diff "$work/$1" "$2"
  fi
done
grep -qv ': unchanged: already its pruned list' "$work/night2.out" &&
  fail "the second night found something to do"
# The free heap after every area of the 500 is the same: nothing grows with the areas. (The
# deep area before them leaves the host's strings as long as its names, which the next areas
# reuse.)
heaps=$(grep -a '^heap ' "$harness/NIGHT1.OUT" | tr -d '\r' | cut -d' ' -f2 || true)
[ "$(echo "$heaps" | wc -l)" -eq $areas ] || fail "HEAPAPPL reported the heap $(echo "$heaps" | wc -l) times"
first=$(echo "$heaps" | sed -n 2p)
others=$(echo "$heaps" | tail -n +2 | grep -nvx "$first" | head -n 3 || true)
[ -z "$others" ] || fail "the free heap after an area was not its first value $first: $others"
echo "free heap after the deep area $(echo "$heaps" | head -n 1), after each of the others $first"
echo "deepest stack: $(grep -a '^heap ' "$harness/NIGHT1.OUT" | tr -d '\r' | cut -d' ' -f4 | sort -n | tail -n 1) bytes"
# Every list is the Linux build's.
manifest "$work/linux" "$work/linux.manifest"
manifest "$work/dos" "$work/dos.manifest"
compare_trees "the board after both nights" "$work/linux.manifest" "$work/dos.manifest" || true
leftovers=$(cd "$work" && find linux dos -iname '*.tmp' -o -iname '*.$*' -o -iname '*.bb~' | head -n 5)
[ -z "$leftovers" ] || fail "temporary files were left: $leftovers"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "SFAPPLY.COM: $areas areas two nights running and /V on 20,000 files, heap $first after every area"
