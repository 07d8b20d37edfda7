#!/usr/bin/env bash
# The DOS build in DOSBox against the Linux build over real boards' lists: every list whose
# files all have DOS names is laid out as two areas of one board (all files there, and one name
# in five deleted), its files named as DOS names them (upper case 8.3), and both builds prune
# every area, the DOS build in one DOSBox start. For each area both must print the same bytes,
# end with the same status and write the same Sffiles.bb2.
#   real_lists_dosbox_test.sh DOS_BIN_DIR LINUX_BIN_DIR LISTS_DIR
# With SFFILES_DOS_DRIVE=image, drive C: is a FAT16 image made from the board (see
# hosts/dos/tests/dosbox_harness.sh). Exit 77 (skipped) without the lists, dosbox or the DOS
# programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=${3:-}
if [ ! -d "$lists" ]; then
  echo "no lists at ${lists:-(none given)}: skipped"
  exit 77
fi
# shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
. "$here/../../hosts/dos/tests/dosbox_harness.sh"
dos_init "${1:-}" "${2:-}"
dos_prepare_harness

board=$work/board
mkdir -p "$board"
drive_arg=()
[ "$dos_drive" = folder ] || drive_arg=(image)
python3 "$here/real_lists_test.py" dos-board "$lists" "$board" "${drive_arg[@]}" >"$work/areas"
[ -s "$work/areas" ] || { fail "no list has only DOS names"; exit 1; }

dos_board=$work/dos
linux_board=$work/linux
cp -a "$board" "$dos_board"
cp -a "$board" "$linux_board"
dos_hand_over "$dos_board" "$linux_board"

{
  printf '@ECHO OFF\r\n'
  while read -r id count _; do
    lines "CD \\$id" "$dos_corvane C:\\$id $count >D:\\$id.OUT" "CALL D:\\STATUS.BAT D:\\$id.RC"
  done <"$work/areas"
} >"$harness/RUN.BAT"

# The Linux build prunes the same areas while DOSBox runs.
dos_launch "$dos_board" RUN.BAT
results=$work/results
mkdir -p "$results"
while read -r id count _; do
  status=0
  (cd "$linux_board/$id" &&
    as_runner env DOSDRIVE_C="$linux_board" "$linux_bin_dir/corvane" "C:\\$id" "$count") \
    >"$results/$id.out" || status=$?
  echo "$status" >"$results/$id.rc"
done <"$work/areas"
dos_wait

# The pruned list of an area, under whatever case the side gave its name.
pruned() { find "$1" -maxdepth 1 -type f -iname sffiles.bb2 | head -n 1; }

printf '%-5s %-28s %-6s %6s %6s  %s\n' id list run lines kept result
while read -r id count nlines name run; do
  result=same
  got=$(dos_status "$harness/$id.RC")
  want=$(cat "$results/$id.rc")
  [ "$got" = "$want" ] || { fail "$id ($name, $run): status $got, Linux $want"; result=DIFFERS; }
  if ! cmp -s "$results/$id.out" "$harness/$id.OUT" 2>/dev/null; then
    fail "$id ($name, $run): standard output differs (- Linux, + DOS):"
    show_diff "$results/$id.out" "$harness/$id.OUT"
    result=DIFFERS
  fi
  linux_list=$(pruned "$linux_board/$id")
  dos_list=$(pruned "$dos_board/$id")
  kept=-
  if [ -z "$linux_list" ] || [ -z "$dos_list" ]; then
    fail "$id ($name, $run): no pruned list (Linux ${linux_list:-none}, DOS ${dos_list:-none})"
    result=DIFFERS
  else
    kept=$(tr -cd '\n' <"$dos_list" | wc -c)
    if ! cmp -s "$linux_list" "$dos_list"; then
      fail "$id ($name, $run): Sffiles.bb2 differs (- Linux, + DOS):"
      show_diff "$linux_list" "$dos_list"
      result=DIFFERS
    fi
  fi
  printf '%-5s %-28s %-6s %6s %6s  %s\n' "$id" "$name" "$run" \
    "$nlines" "$kept" "$result"
done <"$work/areas"

printf 'One DOSBox start for %d areas (drive C: %s): %.1f s\n' "$(wc -l <"$work/areas")" \
  "$dos_drive" "$dos_seconds"
if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "DOS build in DOSBox and Linux build alike on $(wc -l <"$work/areas") areas of real lists"
