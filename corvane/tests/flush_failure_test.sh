#!/usr/bin/env bash
# A flush that fails is a failure stop, never a silent success. The board is an ext4 file
# system on a loop device whose image lies on a tmpfs with almost no room left: the programs'
# writes land in the page cache and succeed, but the disk cannot take the data, so it is the
# flush before the rename that fails (EIO). A program that does not flush ends with status 0
# and an output under its name that the disk does not hold.
# Usage: flush_failure_test.sh PROGRAM_DIR. Needs root and loop devices (skipped, 77, otherwise).
set -euo pipefail
bin=$(cd "$1" && pwd)

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root (a loop device and a tmpfs)"
command -v mkfs.ext4 >/dev/null || skip "mkfs.ext4 is missing"
command -v losetup >/dev/null || skip "losetup is missing"
[ -e /dev/loop-control ] || skip "no loop devices"

work=$(mktemp -d)
loop=""
cleanup() {
  cd /
  mountpoint -q "$work/mnt" && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  mountpoint -q "$work/host" && umount "$work/host"
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A board on a disk that is full underneath: area A with a 4 MB list whose pruned list (a
# header of 30,000 lines) is 2 MB, and 1 MB left for the disk to write.
make_board() {
  mkdir -p "$work/host" "$work/mnt"
  mount -t tmpfs -o size=32m tmpfs "$work/host"
  truncate -s 64M "$work/host/disk.img"
  mkfs.ext4 -q -F -N 256 -E lazy_itable_init=0,lazy_journal_init=0 "$work/host/disk.img"
  loop=$(losetup -f --show "$work/host/disk.img")
  mount -o commit=1 "$loop" "$work/mnt"
  mkdir "$work/mnt/A"
  for i in $(seq 0 59999); do
    printf 'F%07d.ZIP    8,000 11-30-92   A description of file number %d\r\n' "$i" "$i"
  done >"$work/mnt/A/SFFILES.BBS"
  printf 'A\r\n' >"$work/mnt/Corvane.Dat"
  sync
  cp "$work/mnt/A/SFFILES.BBS" "$work/list"
  local room
  room=$(df -k --output=avail "$work/host" | tail -1)
  dd if=/dev/zero of="$work/host/filler" bs=1k count=$((room - 1024)) status=none
}

drop_board() {
  cd /
  umount "$work/mnt"
  losetup -d "$loop"
  loop=""
  umount "$work/host"
}

# Runs one program on a fresh board and checks that the failed flush is its stop: an error
# status and failure line, and no output under its final name.
check() {
  local what=$1 output=$2
  shift 2
  make_board
  cd "$work/mnt"
  local status=0
  "$@" >"$work/out" 2>&1 || status=$?
  case $status in
    162 | 150 | 101) ;;
    *) fail "$what: status $status, expected a failure stop (162, 150 or 101)" ;;
  esac
  grep -q "^Runtime error $(printf %03d "$status") at " "$work/out" ||
    fail "$what: no failure line: $(cat "$work/out")"
  [ -e "$output" ] && fail "$what: $output was left under its name"
  cmp -s A/SFFILES.BBS "$work/list" || fail "$what: SFFILES.BBS changed"
  echo "$what: status $status"
  drop_board
}

check "corvane A 30000" A/Sffiles.bb2 "$bin/corvane" A 30000
check "corvane CONFIG 30000" A/Sffiles.bb2 "$bin/corvane" CONFIG 30000

[ $failures = 0 ] || exit 1
echo "every failed flush stopped its program"
