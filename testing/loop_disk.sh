# The disk of a power-cut test, sourced by the tests that cut the power under a program: a
# board on ext4 (journal committed every second, data=ordered as a board would have it) whose
# image is a file on XFS, each on a loop device, so that a reflink clone of the image is a
# point-in-time copy of what reached the disk, neither torn nor synced first. Sets $work (a
# temporary directory with xfs/, board/, copy/ and expected/ in it), $image and $board; exits
# 77 (skipped) where that cannot be made: not root, no loop devices, no ext4 or XFS tools.
# A test may set $snapper to a background process to stop and define cleanup_more.
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices, mount)"
for tool in losetup mkfs.ext4 mkfs.xfs; do
  command -v "$tool" >/dev/null || skip "$tool is missing (apt-get install e2fsprogs xfsprogs)"
done
for fs in ext4 xfs; do
  grep -qw "$fs" /proc/filesystems || skip "the kernel has no $fs"
done

work=$(mktemp -d /tmp/sffiles-power-XXXXXX)
undo=()  # what puts each loop device and mount away, the last made first
snapper=
cleanup() {
  set +e
  declare -F cleanup_more >/dev/null && cleanup_more
  [ -n "$snapper" ] && kill "$snapper" 2>/dev/null && wait "$snapper" 2>/dev/null
  local i
  for ((i = ${#undo[@]} - 1; i >= 0; i--)); do ${undo[i]}; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
attach() {  # attach FILE: the loop device now backed by FILE, in $loop
  loop=$(losetup -f --show "$1" 2>/dev/null) || return 1
  undo+=("losetup -d $loop")
}
mountdev() {  # mountdev DEVICE DIR OPTIONS
  mount -o "$3" "$1" "$2" || return 1
  undo+=("unmount $2")
}
unmount() {  # unmount DIR; a loop device just put away may hold its file a moment longer
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    umount "$1" 2>/dev/null && return
    sleep 0.2
  done
  umount "$1"
}
undo_last() {  # undo_last: puts away the last loop device or mount made
  ${undo[${#undo[@]} - 1]}
  unset 'undo[${#undo[@]}-1]'
}

# The XFS that holds the image, and the board's ext4 in it.
mkdir "$work/xfs" "$work/board" "$work/copy" "$work/expected"
truncate -s 512M "$work/xfs.img"
attach "$work/xfs.img" || skip "no free loop device"
mkfs.xfs -q -m reflink=1 "$loop" || skip "mkfs.xfs failed"
mountdev "$loop" "$work/xfs" defaults || skip "cannot mount XFS here"
image=$work/xfs/disk.img
truncate -s 128M "$image"
attach "$image" || skip "no second free loop device"
mkfs.ext4 -q -N 16384 "$loop"
board=$work/board
mountdev "$loop" "$board" commit=1 || skip "cannot mount ext4 here"

# snapshot NAME: a copy of the board's disk as it is now (a clone of its image,
# $work/xfs/NAME.img), with its moment in milliseconds since snap_during began in $work/moments.
snapshot() {
  cp --reflink=always "$image" "$work/xfs/$1.img" || fail "$1: the image cannot be cloned"
  echo "$1 $((($(date +%s%N) - start) / 1000000))" >>"$work/moments"
}
# snap_during SECONDS MOST: in the background ($snapper), a copy every SECONDS (during-00 and
# on, at most MOST of them) until $work/run.ended is made.
snap_during() {
  start=$(date +%s%N)
  ( i=0
    while [ ! -e "$work/run.ended" ] && [ $i -lt "$2" ]; do
      snapshot "$(printf 'during-%02d' $i)"
      i=$((i + 1))
      sleep "$1"
    done ) &
  snapper=$!
}
# mount_copy NAME: the copy NAME mounted read-only on $work/copy, its journal replayed on a loop
# device of its own; 1 (and the failure counted) when it cannot be.
mount_copy() {
  local copy=$work/xfs/$1.img
  [ -e "$copy" ] || { fail "$1: no copy was taken"; return 1; }
  attach "$copy" || { fail "$1: no free loop device"; return 1; }
  if ! mountdev "$loop" "$work/copy" ro; then
    fail "$1: the copy cannot be mounted"
    undo_last
    return 1
  fi
}
# put_copy_away NAME: unmounts the copy NAME, puts its loop device away and removes it.
put_copy_away() {
  undo_last
  undo_last
  rm "$work/xfs/$1.img"
}
