#!/usr/bin/env bash
# A power cut during or after a clean-up never costs a list. A board lives on ext4 (journal
# committed every second, data=ordered as a board would have it) on a loop device; corvane
# CONFIG prunes its areas and dremis writes the batch while the disk is copied, as a power cut
# would leave it, at moments during the run, right after each program ends and 3 s later. Each
# copy is mounted with its journal replayed and must hold, in every area, the untouched list
# and either no pruned list or the complete one the run wrote, and no batch or the complete one;
# once a program has ended with status 0, all it wrote must be there.
#   power_cut_test.sh PROGRAM_DIR
# Exit 77 (skipped) where it cannot run: not root, no loop devices, no ext4 or XFS tools.
#
# How a copy is taken: the ext4 image is a file on an XFS file system (itself on a loop device),
# and each copy is a reflink clone of it (cp --reflink=always). The clone holds the image's
# locks while it shares the extents, so every write the loop device made to the image is either
# wholly in the copy or not at all: a point-in-time copy of what reached the disk, neither torn
# nor synced first. What ext4 still holds in memory is not in it, as after a power cut.
set -euo pipefail
bin=$1
corvane_pid=
cleanup_more() { [ -z "$corvane_pid" ] || kill "$corvane_pid" 2>/dev/null; }
# The loop devices, the disk and the failures counted.
source "$(dirname "$0")/../../testing/loop_disk.sh"

# 100 areas of 4,000 entries, 2 header lines; the entries name 100 files over and over, of which
# the 50 even ones are present. The pruned lists are written beside, outside the image. One more
# area, HELD, listed after the first half, has corvane stopped (SIGSTOP) for 2.5 s once its
# progress line comes, as a slow drive would stall it: the journal commits at least twice while
# the run is under way, with half of the areas done.
areas=100
entries=4000
mkdir "$board/HELD" "$work/expected/HELD"
awk -v areas=$areas -v entries=$entries -v board="$board" -v work="$work" '
  BEGIN {
    for (a = 0; a <= areas; a++) {
      area = a ? sprintf("A%03d", a) : "HELD"
      if (a) system("mkdir " board "/" area " " work "/expected/" area)
      list = a ? board "/" area "/SFFILES.BBS" : work "/held.list"
      pruned = work "/expected/" area "/Sffiles.bb2"
      header[1] = "Files of area " area "\r"
      header[2] = "====================\r"
      for (h = 1; h <= 2; h++) {
        print header[h] >list
        print header[h] >pruned
      }
      for (i = 0; i < entries; i++) {
        n = i % 100
        line = sprintf("F%03d.ZIP   %7d 11-30-92  Entry %d of area %s, a description\r",
                       n, 1000 + i, i, area)
        print line >list
        if (n % 2 == 0) print line >pruned
      }
      close(list)
      close(pruned)
    }
  }'
mv "$work/held.list" "$board/HELD/SFFILES.BBS"
for area in $(seq -f 'A%03g' 1 $((areas / 2))) HELD $(seq -f 'A%03g' $((areas / 2 + 1)) $areas); do
  printf 'C:\\%s\r\n' "$area" >>"$board/Corvane.Dat"
  (cd "$board/$area" && touch $(seq -f 'F%03g.ZIP' 0 2 98))
done
listed=$((areas + 1))
sums() {  # sums DIR NAME [PREFIX]: a checksum line for each area's file of that name in DIR
  (
    cd "$1"
    shopt -s nullglob
    local files=("${3:-}"*/"$2")
    [ ${#files[@]} -eq 0 ] || md5sum "${files[@]}"
  )
}
sums "$board" SFFILES.BBS A >"$work/lists.sums"  # to show that no list changes
sums "$work/expected" Sffiles.bb2 >"$work/pruned.sums"
sync -f "$board"  # the board is on disk before the run begins

# Copies of the disk, each a clone of the image at one moment: during the run one every 100 ms
# until the run ends (at most 50).
snap_during 0.1 50
mkfifo "$work/progress"
(cd "$board" && DOSDRIVE_C=$board exec "$bin/corvane" CONFIG 2 >"$work/progress") &
corvane_pid=$!
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$work/corvane.out"
  case $line in
    *'\HELD\'*)
      kill -STOP "$corvane_pid" 2>/dev/null || true
      sleep 2.5
      kill -CONT "$corvane_pid" 2>/dev/null || true
      ;;
  esac
done <"$work/progress"
status=0
wait "$corvane_pid" || status=$?
snapshot after-corvane
[ "$status" -eq 0 ] || fail "corvane CONFIG 2 ended with $status: $(tail -1 "$work/corvane.out")"
kill "$corvane_pid" 2>/dev/null || true
corvane_pid=
status=0
(cd "$board" && DOSDRIVE_C=$board exec "$bin/dremis" >"$work/dremis.out") || status=$?
snapshot after-dremis
[ "$status" -eq 0 ] || fail "dremis ended with $status"
touch "$work/run.ended"
echo "the run took $((($(date +%s%N) - start) / 1000000)) ms"
wait "$snapper"
snapper=
sleep 3
snapshot later

# What the run wrote, on the live file system: the pruned lists as computed above, the batch as
# dremis wrote it.
sums "$board" Sffiles.bb2 | cmp -s - "$work/pruned.sums" ||
  fail "the run wrote other pruned lists than expected"
cp "$board/Dremis.Bat" "$work/Dremis.Bat"
[ "$(wc -l <"$work/Dremis.Bat")" -eq "$listed" ] || fail "Dremis.Bat has not one line per area"

# Each copy, mounted read-only with its journal replayed on a loop device of its own.
check_copy() {  # check_copy NAME [lists | all]: lists, or lists and batch, must be complete
  local name=$1 must=${2:-}
  mount_copy "$name" || return
  local changed
  changed=$(sums "$work/copy" SFFILES.BBS A | diff - "$work/lists.sums" | grep -c '^>') || true
  [ "$changed" -eq 0 ] || fail "$name: $changed lists changed or vanished"
  # Each pruned list present is the one the run wrote, not a shorter or empty one.
  local verdict
  verdict=$(sums "$work/copy" Sffiles.bb2 | awk -v areas=$listed '
    NR == FNR { want[$2] = $1; next }
    $2 in want && $1 == want[$2] { complete++; next }
    { wrong++; if (!example) example = $2 }
    END { print complete + 0, areas - complete - wrong, wrong + 0, example }' "$work/pruned.sums" -)
  local complete absent wrong example
  read -r complete absent wrong example <<<"$verdict"
  local temporary
  temporary=$(find "$work/copy" -name '*.tmp' | wc -l)
  local batch=absent
  if [ -e "$work/copy/Dremis.Bat" ]; then
    batch="$(stat -c %s "$work/copy/Dremis.Bat") bytes of $(stat -c %s "$work/Dremis.Bat")"
    ! cmp -s "$work/Dremis.Bat" "$work/copy/Dremis.Bat" || batch=complete
  fi
  echo "$name ($(awk -v n="$name" '$1 == n { print $2 }' "$work/moments") ms):" \
    "pruned lists complete $complete, absent $absent, wrong $wrong;" \
    "temporary files $temporary; Dremis.Bat $batch"
  [ "$wrong" -eq 0 ] || fail "$name: $wrong pruned lists are not what the run wrote, such as" \
    "$example of $(stat -c %s "$work/copy/$example") bytes (the run wrote" \
    "$(stat -c %s "$work/expected/$example"))"
  [ -z "$must" ] || [ "$absent" -eq 0 ] ||
    fail "$name: $absent pruned lists are missing, though corvane had ended with status 0"
  case $batch in
    complete) ;;
    absent) [ "$must" != all ] || fail "$name: no Dremis.Bat, though dremis had ended with status 0" ;;
    *) fail "$name: Dremis.Bat is incomplete ($batch)" ;;
  esac
  put_copy_away "$name"
}
during=0
for copy in "$work"/xfs/during-*.img; do
  copy=${copy##*/}
  check_copy "${copy%.img}"
  during=$((during + 1))
done
[ "$during" -ge 10 ] || fail "only $during copies were taken while the run was under way"
check_copy after-corvane lists
check_copy after-dremis all
check_copy later all

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "every copy of the disk holds each list untouched and each output absent or complete"
