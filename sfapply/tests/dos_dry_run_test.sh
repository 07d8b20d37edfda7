#!/usr/bin/env bash
# SFAPPLY /N says what the real run does on DOS: over a FAT16 image (DOSBox's own FAT code,
# where a file's read-only attribute is DOS's), a list made read-only after its pruning is said
# as "not replaced: access denied (error 5)" by /N and by the real run alike, and stays as it
# was; the area beside it is said as would keep, then replaced.
#   dos_dry_run_test.sh DOS_BIN_DIR LINUX_BIN_DIR
# Exit 77 (skipped) without dosbox, mtools or the DOS programs; under CI a missing tool fails.
set -euo pipefail
dos_bin=$(cd "${1:-.}" && pwd)
linux_bin=$(cd "${2:-.}" && pwd)
skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: $* (CI must run this test)"
    exit 1
  fi
  echo "$*: skipped"
  exit 77
}
if [ ! -f "$dos_bin/SFAPPLY.COM" ]; then
  echo "no DOS program SFAPPLY.COM in $dos_bin: skipped"
  exit 77
fi
command -v dosbox >/dev/null || skip "no dosbox"
command -v mcopy >/dev/null && command -v mattrib >/dev/null || skip "no mtools"
PATH=$PATH:/sbin:/usr/sbin
command -v sfdisk >/dev/null && command -v mkfs.fat >/dev/null || skip "no sfdisk or mkfs.fat"
work=$(mktemp -d /tmp/sffiles-dos-dry-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

board=$work/board
mkdir -p "$board/BBS" "$board/FILES/LOCKED" "$board/FILES/FREE"
for area in LOCKED FREE; do
  : >"$board/FILES/$area/KEEP.ZIP"
  printf 'KEEP.ZIP     kept\r\nGONE.ZIP     gone\r\n' >"$board/FILES/$area/SFFILES.BBS"
done
printf 'C:\\FILES\\LOCKED\r\nC:\\FILES\\FREE\r\n' >"$board/BBS/CORVANE.DAT"
(cd "$board/BBS" && DOSDRIVE_C=$board "$linux_bin/corvane" CONFIG 0 >/dev/null &&
  "$linux_bin/dremis" >/dev/null)
cp "$dos_bin/SFAPPLY.COM" "$board/BBS/"
printf '@ECHO OFF\r\nC:\r\nCD \\BBS\r\nSFAPPLY /N DREMIS.BAT > DRY.TXT\r\nSFAPPLY DREMIS.BAT > REAL.TXT\r\n' \
  >"$board/BBS/RUN.BAT"

image=$work/disk.img
truncate -s $((130 * 16 * 63 * 512)) "$image"
echo 'start=63, type=6' | sfdisk -q "$image"
mkfs.fat -F 16 -h 63 -S 512 --offset 63 "$image" $(((130 * 16 * 63 - 63) / 2)) >/dev/null
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
mcopy -s -i "$image@@32256" "$board/BBS" "$board/FILES" ::/
mattrib -i "$image@@32256" +r ::/FILES/LOCKED/SFFILES.BBS
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox \
  -c "imgmount c $image -size 512,63,16,130 -t hdd -fs fat" -c "c:" -c "call \\BBS\\RUN.BAT" \
  -c exit >"$work/dosbox.log" 2>&1 || fail "DOSBox ended with $?: $(cat "$work/dosbox.log")"
mkdir "$work/out"
mcopy -n -i "$image@@32256" ::/BBS/DRY.TXT ::/BBS/REAL.TXT ::/FILES/LOCKED/SFFILES.BBS "$work/out/"

refused=$'C:\\FILES\\LOCKED\\SFFILES.BBS: not replaced: access denied (error 5)\r'
dry=$(cat "$work/out/DRY.TXT")
real=$(cat "$work/out/REAL.TXT")
[ "$(head -n 1 <<<"$dry")" = "$refused" ] || fail "/N said of the read-only list: $dry"
[ "$(head -n 1 <<<"$real")" = "$refused" ] || fail "the real run said of the read-only list: $real"
grep -q '^C:\\FILES\\FREE\\SFFILES.BBS: would keep 1 of 2 lines, 1 entry left out' <<<"$dry" ||
  fail "/N did not say what it would keep of FREE: $dry"
grep -q '^C:\\FILES\\FREE\\SFFILES.BBS: 1 of 2 lines kept, 1 entry left out' <<<"$real" ||
  fail "the real run did not replace FREE: $real"
cmp -s "$work/out/SFFILES.BBS" "$board/FILES/LOCKED/SFFILES.BBS" ||
  fail "the read-only list was changed"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "SFAPPLY /N and the real run say the same of a read-only list on a FAT16 image"
