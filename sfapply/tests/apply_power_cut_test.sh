#!/usr/bin/env bash
# A power cut while sfapply replaces lists never leaves a list cut short. A board lives on ext4
# (journal committed every second, data=ordered) on a loop device; its areas are pruned and
# batched, all of it synced, and then sfapply carries out the batch while the disk is copied,
# as a power cut would leave it, at moments during the run, right after it ends and 3 s later.
# Each copy is mounted with its journal replayed and must hold, in every area, the list as it
# was or the whole pruned list, and the pruned list untouched; once sfapply has ended with
# status 0, every list must be its pruned list. Temporary files may be left by a cut, under
# names no program reads.
#   apply_power_cut_test.sh PROGRAM_DIR
# Exit 77 (skipped) where it cannot run: not root, no loop devices, no ext4 or XFS tools.
#
# How a copy is taken (as corvane/tests/power_cut_test.sh does): the ext4 image is a file on an
# XFS file system, and each copy a reflink clone of it, a point-in-time copy of what reached
# the disk.
set -euo pipefail
bin=$(cd "$1" && pwd)
# The loop devices, the disk and the failures counted, as the pruning's test has them.
source "$(dirname "$0")/../../testing/loop_disk.sh"

# 100 areas of 4,000 entries, 2 header lines; the entries name 100 files over and over, of which
# the 50 even ones are present, so the pruning keeps half of each list.
areas=100
entries=4000
awk -v areas=$areas -v entries=$entries -v board="$board" '
  BEGIN {
    for (a = 1; a <= areas; a++) {
      area = sprintf("A%03d", a)
      system("mkdir " board "/" area)
      list = board "/" area "/SFFILES.BBS"
      print "Files of area " area "\r" >list
      print "====================\r" >list
      for (i = 0; i < entries; i++) {
        printf "F%03d.ZIP   %7d 11-30-92  Entry %d of area %s, a description\r\n",
               i % 100, 1000 + i, i, area >list
      }
      close(list)
    }
  }'
for area in $(seq -f 'A%03g' 1 $areas); do
  printf 'C:\\%s\r\n' "$area" >>"$board/Corvane.Dat"
  (cd "$board/$area" && touch $(seq -f 'F%03g.ZIP' 0 2 98))
done
(cd "$board" && DOSDRIVE_C=$board "$bin/corvane" CONFIG 2 >/dev/null) || skip "corvane failed"
(cd "$board" && "$bin/dremis" >/dev/null) || skip "dremis failed"
sums() {  # sums DIR NAME: a checksum line for each area's file of that name in DIR
  (cd "$1" && md5sum A*/"$2")
}
sums "$board" SFFILES.BBS >"$work/old.sums"
sums "$board" Sffiles.bb2 | sed 's/Sffiles.bb2$/SFFILES.BBS/' >"$work/new.sums"
sums "$board" Sffiles.bb2 >"$work/pruned.sums"
sync -f "$board"  # the board is on disk before the run begins

# During the run: a copy every 50 ms until the run ends (at most 60).
snap_during 0.05 60
status=0
(cd "$board" && DOSDRIVE_C=$board exec "$bin/sfapply" Dremis.Bat >"$work/sfapply.out") || status=$?
snapshot after-sfapply
touch "$work/run.ended"
[ "$status" -eq 0 ] || fail "sfapply ended with $status: $(tail -1 "$work/sfapply.out")"
echo "the run took $((($(date +%s%N) - start) / 1000000)) ms"
wait "$snapper"
snapper=
sleep 3
snapshot later
sums "$board" SFFILES.BBS | cmp -s - "$work/new.sums" || fail "sfapply did not replace every list"

check_copy() {  # check_copy NAME [all]: every list old or new; with all, every list new
  local name=$1 must=${2:-}
  mount_copy "$name" || return
  local verdict old new wrong example temporary
  verdict=$(sums "$work/copy" SFFILES.BBS | awk '
    FILENAME == ARGV[1] { old[$2] = $1; next }
    FILENAME == ARGV[2] { new[$2] = $1; next }
    $1 == old[$2] { o++; next }
    $1 == new[$2] { n++; next }
    { wrong++; if (!example) example = $2 }
    END { print o + 0, n + 0, wrong + 0, example }' "$work/old.sums" "$work/new.sums" -)
  read -r old new wrong example <<<"$verdict"
  temporary=$(find "$work/copy" -name '*.tmp' | wc -l)
  echo "$name ($(awk -v n="$name" '$1 == n { print $2 }' "$work/moments") ms):" \
    "lists old $old, new $new, neither $wrong; temporary files $temporary"
  [ "$wrong" -eq 0 ] || fail "$name: $wrong lists are neither old nor new, such as $example"
  [ $((old + new + wrong)) -eq $areas ] || fail "$name: $((areas - old - new - wrong)) lists are missing"
  [ -z "$must" ] || [ "$new" -eq $areas ] ||
    fail "$name: $old lists are old, though sfapply had ended with status 0"
  sums "$work/copy" Sffiles.bb2 | cmp -s - "$work/pruned.sums" ||
    fail "$name: a pruned list changed or went"
  put_copy_away "$name"
}
during=0
for copy in "$work"/xfs/during-*.img; do
  [ -e "$copy" ] || continue
  copy=${copy##*/}
  check_copy "${copy%.img}"
  during=$((during + 1))
done
[ "$during" -ge 3 ] || fail "only $during copies were taken while the run was under way"
check_copy after-sfapply all
check_copy later all

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "every copy of the disk holds each list old or new, whole"
