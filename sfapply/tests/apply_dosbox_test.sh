#!/usr/bin/env bash
# Sfapply against the batch itself. Random boards are pruned by the Linux build's corvane and
# batched by its dremis; then three copies of each board are cleaned up:
#   - DOSBox's command interpreter runs the batch (CALL DREMIS.BAT),
#   - the DOS build's SFAPPLY.COM carries it out in DOSBox,
#   - the Linux build's sfapply carries it out.
# Every list must then hold the same bytes in all three, the two sfapply runs must print and
# end with the same, no temporary file may be left, and a second run of either must find every
# list already equal to its pruned list. One more board has directories with blanks and long
# names, which DOSBox cannot reach: there the Linux build's sfapply must give every list its
# pruned list's bytes. With SFFILES_DOS_DRIVE=image drive C: is a FAT16 image.
#   apply_dosbox_test.sh DOS_BIN_DIR LINUX_BIN_DIR [SEED]
# Exit 77 (skipped) without dosbox or the DOS programs; under CI a missing dosbox fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
. "$here/../../hosts/dos/tests/dosbox_harness.sh"
dos_init "${1:-}" "${2:-}"
seed=${3:-$(date +%s)}
[ -x "$linux_bin_dir/sfapply" ] || { echo "no Linux program $linux_bin_dir/sfapply" >&2; exit 1; }
if [ -z "$(dos_program_in "$dos_bin_dir" sfapply)" ]; then
  echo "no DOS program SFAPPLY.COM in $dos_bin_dir: skipped"
  exit 77
fi
dos_prepare_harness
dos_sfapply=$(dos_copy_program sfapply)
echo "seed $seed (apply_dosbox_test.sh DOS_BIN LINUX_BIN $seed repeats this run)"

boards=5
pruned=$work/pruned
mkdir -p "$pruned"
python3 "$here/random_board.py" "$pruned" "$seed" "$boards" >"$work/areas"
mkdir -p "$work/wide"
python3 "$here/random_board.py" "$work/wide" "$seed" 1 --wide >"$work/wide.areas"

# The Linux build prunes and batches every board.
prune_and_batch() {  # prune_and_batch ROOT BOARD AREAS
  local header
  header=$(awk -F'\t' -v b="$2" '$1 == b { print $4; exit }' "$3")
  (cd "$1/$2/BBS" && DOSDRIVE_C=$1 "$linux_bin_dir/corvane" CONFIG "$header" >/dev/null) ||
    fail "$2: corvane ended with $?"
  (cd "$1/$2/BBS" && "$linux_bin_dir/dremis" >/dev/null) || fail "$2: dremis ended with $?"
}
for b in $(seq 1 $boards); do prune_and_batch "$pruned" "B$b" "$work/areas"; done
cp -a "$pruned" "$work/cmd"
cp -a "$pruned" "$work/dos"
cp -a "$pruned" "$work/linux"
dos_hand_over "$work/cmd" "$work/dos" "$work/linux"

# The first board with -n (/N on DOS) before anything is done.
(cd "$work/linux/B1/BBS" && as_runner env DOSDRIVE_C="$work/linux" \
  "$linux_bin_dir/sfapply" -n Dremis.Bat) >"$work/dry.out" || true
# The Linux build's sfapply, twice.
for b in $(seq 1 $boards); do
  for run in 1 2; do
    status=0
    (cd "$work/linux/B$b/BBS" && as_runner env DOSDRIVE_C="$work/linux" \
      "$linux_bin_dir/sfapply" Dremis.Bat) >"$work/B$b-$run.out" || status=$?
    echo "$status" >"$work/B$b-$run.rc"
  done
done

# The batch under DOSBox's command interpreter, and SFAPPLY.COM, twice.
{
  printf '@ECHO OFF\r\n'
  for b in $(seq 1 $boards); do printf 'CD \\B%d\\BBS\r\nCALL DREMIS.BAT\r\n' "$b"; done
} >"$harness/BATCH.BAT"
{
  printf '@ECHO OFF\r\nCD \\B1\\BBS\r\n'
  printf '%s /N DREMIS.BAT >D:\\DRY.OUT\r\nCALL D:\\STATUS.BAT D:\\DRY.RC\r\n' "$dos_sfapply"
  printf '%s /? >D:\\HELP.OUT\r\nCALL D:\\STATUS.BAT D:\\HELP.RC\r\n' "$dos_sfapply"
  printf '%s >D:\\USAGE.OUT\r\nCALL D:\\STATUS.BAT D:\\USAGE.RC\r\n' "$dos_sfapply"
  for b in $(seq 1 $boards); do
    printf 'CD \\B%d\\BBS\r\n' "$b"
    for run in 1 2; do
      printf '%s DREMIS.BAT >D:\\B%d-%d.OUT\r\nCALL D:\\STATUS.BAT D:\\B%d-%d.RC\r\n' \
        "$dos_sfapply" "$b" "$run" "$b" "$run"
    done
  done
} >"$harness/APPLY.BAT"
dos_start "$work/cmd" BATCH.BAT
dos_start "$work/dos" APPLY.BAT

list_of() { find "$1" -maxdepth 1 -iname sffiles.bbs | head -n 1; }
areas=0
while IFS=$'\t' read -r board dir _ _; do
  areas=$((areas + 1))
  linux_list=$(list_of "$work/linux/$board/$dir")
  pruned_list=$(find "$pruned/$board/$dir" -maxdepth 1 -iname sffiles.bb2)
  [ -n "$pruned_list" ] || fail "$board/$dir: corvane made no pruned list"
  cmp -s "$linux_list" "$pruned_list" || fail "$board/$dir: sfapply's list is not its pruned list"
  for other in cmd dos; do
    dos_dir=$(cd "$work/$other" && find . -ipath "./$board/$dir" -type d | head -n 1)
    if ! cmp -s "$linux_list" "$(list_of "$work/$other/$dos_dir")"; then
      fail "$board/$dir: the list differs from the one in $other (- Linux, + $other):"
      show_diff "$linux_list" "$(list_of "$work/$other/$dos_dir")"
    fi
  done
done <"$work/areas"
for b in $(seq 1 $boards); do
  for run in 1 2; do
    got=$(dos_status "$harness/B$b-$run.RC")
    [ "$got" = "$(cat "$work/B$b-$run.rc")" ] ||
      fail "B$b run $run: SFAPPLY.COM ended with $got, sfapply with $(cat "$work/B$b-$run.rc")"
    if ! cmp -s "$work/B$b-$run.out" "$harness/B$b-$run.OUT"; then
      fail "B$b run $run: SFAPPLY.COM printed other lines than sfapply (- Linux, + DOS):"
      show_diff "$work/B$b-$run.out" "$harness/B$b-$run.OUT"
    fi
  done
  [ "$(cat "$work/B$b-1.rc")" = 0 ] || fail "B$b: sfapply ended with $(cat "$work/B$b-1.rc")"
  if grep -qv ': unchanged: already its pruned list' "$work/B$b-2.out"; then
    fail "B$b: the second run found something to do: $(cat "$work/B$b-2.out")"
  fi
done
# The DOS switches: /N reports as -n does, /? shows the usage and ends with 0, no batch with 1.
cmp -s "$work/dry.out" "$harness/DRY.OUT" || fail "SFAPPLY /N printed other lines than sfapply -n"
[ "$(dos_status "$harness/DRY.RC")" = 0 ] || fail "SFAPPLY /N ended with $(dos_status "$harness/DRY.RC")"
grep -q '^usage: SFAPPLY \[/N\] \[/V\] BATCH' "$harness/HELP.OUT" || fail "SFAPPLY /? shows no usage"
[ "$(dos_status "$harness/HELP.RC")" = 0 ] || fail "SFAPPLY /? ended with $(dos_status "$harness/HELP.RC")"
[ "$(dos_status "$harness/USAGE.RC")" = 1 ] || fail "SFAPPLY without a batch ended with $(dos_status "$harness/USAGE.RC")"
leftovers=$(cd "$work" && find linux dos -iname '*.tmp' -o -iname '*.$*' -o -iname '*.bb~' | head -n 5)
[ -z "$leftovers" ] || fail "temporary files were left: $leftovers"

# The board DOS cannot reach all of: the Linux build alone.
prune_and_batch "$work/wide" B1 "$work/wide.areas"
status=0
(cd "$work/wide/B1/BBS" && DOSDRIVE_C="$work/wide" "$linux_bin_dir/sfapply" Dremis.Bat) \
  >"$work/wide.out" || status=$?
[ "$status" -eq 0 ] || fail "the board with long names: sfapply ended with $status"
while IFS=$'\t' read -r board dir _ _; do
  areas=$((areas + 1))
  cmp -s "$(list_of "$work/wide/$board/$dir")" \
    "$(find "$work/wide/$board/$dir" -maxdepth 1 -iname sffiles.bb2)" ||
    fail "$board/$dir: sfapply's list is not its pruned list"
done <"$work/wide.areas"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures (seed $seed)"
  exit 1
fi
echo "$areas areas: sfapply, SFAPPLY.COM and the batch give every list the same bytes"
