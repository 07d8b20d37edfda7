#!/usr/bin/env bash
# The Windows sfapply under wine against wine's own cmd.exe running the batch. The same random
# boards (with blanks and long names in directories, which Windows reaches) are made twice,
# pruned by corvane.exe and batched by dremis.exe; on one cmd.exe runs Dremis.Bat, on the other
# sfapply.exe carries it out. Every list must then hold the same bytes on both, a second run
# must find every list already equal to its pruned list, and no temporary file may be left.
# Where the programs built for Linux are given too, a third copy is cleaned up by them (drive
# Z: mapped to the root, as under wine) and must end the same. Then the failures: an area
# changed since it was pruned and a read-only list are left as they are, with their status.
#   wine_apply_test.sh WINDOWS_BIN_DIR [LINUX_BIN_DIR] [SEED]
# Exit 77 (skipped) without wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
native=${2:+$(cd "$2" && pwd)}
seed=${3:-$(date +%s)}
command -v wine >/dev/null || { echo "wine is not installed"; exit 77; }
export WINEDEBUG=-all
echo "seed $seed"

work=$(mktemp -d /tmp/sffiles-wine-apply-XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
zpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
lines() { printf '%s\r\n' "$@"; }
entry() { printf '%-12s   8,000 11-30-92   %s' "$1" "${2:-A file}"; }
# strip_root ROOT FILE: the lines of FILE, less ROOT (in any case) where they begin with it.
strip_root() {
  ROOT=$1 awk '{ r = ENVIRON["ROOT"]
    if (index(tolower($0), tolower(r)) == 1) $0 = substr($0, length(r) + 1)
    print }' "$2"
}
list_of() { find "$1" -maxdepth 1 -iname sffiles.bbs | head -n 1; }

boards=3
# make_boards ROOT: the boards below ROOT, pruned and batched by the programs of this build
# (wine) or, with "native", of the Linux build.
make_boards() {
  local root=$1 how=${2:-wine} b header
  python3 "$here/random_board.py" "$root" "$seed" $boards --wide --prefix "$(zpath "$root")" \
    >"$work/areas"
  for b in $(seq 1 $boards); do
    header=$(awk -F'\t' -v b="B$b" '$1 == b { print $4; exit }' "$work/areas")
    if [ "$how" = native ]; then
      (cd "$root/B$b/BBS" && DOSDRIVE_Z=/ "$native/corvane" CONFIG "$header" >/dev/null) ||
        fail "B$b: the Linux corvane ended with $?"
      (cd "$root/B$b/BBS" && "$native/dremis" >/dev/null) || fail "B$b: the Linux dremis failed"
    else
      (cd "$root/B$b/BBS" && wine "$bin/corvane.exe" CONFIG "$header" >/dev/null) ||
        fail "B$b: corvane.exe ended with $?"
      (cd "$root/B$b/BBS" && wine "$bin/dremis.exe" >/dev/null) || fail "B$b: dremis.exe failed"
    fi
  done
}
make_boards "$work/cmd"
make_boards "$work/apply"
for b in $(seq 1 $boards); do
  (cd "$work/cmd/B$b/BBS" && wine cmd /c Dremis.Bat >"$work/cmd.log" 2>&1) ||
    fail "B$b: cmd /c Dremis.Bat failed"
  for run in 1 2; do
    status=0
    (cd "$work/apply/B$b/BBS" && wine "$bin/sfapply.exe" Dremis.Bat) >"$work/B$b-$run.out" ||
      status=$?
    [ "$status" -eq 0 ] || fail "B$b run $run: sfapply.exe ended with $status"
  done
  if grep -qv ': unchanged: already its pruned list' "$work/B$b-2.out"; then
    fail "B$b: the second run found something to do: $(cat "$work/B$b-2.out")"
  fi
done
if [ -n "$native" ]; then
  make_boards "$work/native" native
  for b in $(seq 1 $boards); do
    status=0
    (cd "$work/native/B$b/BBS" && DOSDRIVE_Z=/ "$native/sfapply" Dremis.Bat) \
      >"$work/B$b-native.out" || status=$?
    [ "$status" -eq 0 ] || fail "B$b: the Linux sfapply ended with $status"
    # The same lines but for the board's own directory.
    cmp -s <(strip_root "$(zpath "$work/apply")" "$work/B$b-1.out") \
      <(strip_root "$(zpath "$work/native")" "$work/B$b-native.out") ||
      fail "B$b: sfapply.exe printed other lines than the Linux build's"
  done
fi
areas=0
while IFS=$'\t' read -r board dir _ _; do
  areas=$((areas + 1))
  got=$(list_of "$work/apply/$board/$dir")
  cmp -s "$got" "$(list_of "$work/cmd/$board/$dir")" ||
    fail "$board/$dir: the list differs from the one cmd.exe's copy gives"
  cmp -s "$got" "$(find "$work/apply/$board/$dir" -maxdepth 1 -iname sffiles.bb2)" ||
    fail "$board/$dir: the list is not its pruned list"
  if [ -n "$native" ]; then
    cmp -s "$got" "$(list_of "$work/native/$board/$dir")" ||
      fail "$board/$dir: the list differs from the Linux build's"
  fi
done <"$work/areas"
leftovers=$(find "$work/apply" -name '*.tmp' | head -n 5)
[ -z "$leftovers" ] || fail "temporary files were left: $leftovers"

# An upload since the pruning, and a read-only list: both left as they are.
f=$work/fail
mkdir -p "$f/UP" "$f/LOCKED" "$f/BBS"
lines "Header" "$(entry KEEP.ZIP)" "$(entry GONE.ZIP)" >"$f/UP/SFFILES.BBS"
cp "$f/UP/SFFILES.BBS" "$f/LOCKED/SFFILES.BBS"
touch "$f/UP/KEEP.ZIP" "$f/LOCKED/KEEP.ZIP"
lines "$(zpath "$f/UP")" "$(zpath "$f/LOCKED")" >"$f/BBS/Corvane.Dat"
(cd "$f/BBS" && wine "$bin/corvane.exe" CONFIG 1 >/dev/null && wine "$bin/dremis.exe" >/dev/null) ||
  fail "the failing board could not be pruned"
touch "$f/UP/NEW.ZIP"
entry NEW.ZIP "uploaded since" >>"$f/UP/SFFILES.BBS"
printf '\r\n' >>"$f/UP/SFFILES.BBS"
chmod a-w "$f/LOCKED/SFFILES.BBS"
cp "$f/UP/SFFILES.BBS" "$work/up.before"
cp "$f/LOCKED/SFFILES.BBS" "$work/locked.before"
status=0
(cd "$f/BBS" && wine "$bin/sfapply.exe" Dremis.Bat) >"$work/fail.out" || status=$?
[ "$status" -eq 100 ] || fail "the failing board: status $status, not 100"
grep -q 'UP\\SFFILES.BBS: changed since it was pruned: prune it again' "$work/fail.out" ||
  fail "the upload was not reported: $(cat "$work/fail.out")"
grep -q 'LOCKED\\SFFILES.BBS: not replaced: access denied (error 5)' "$work/fail.out" ||
  fail "the read-only list was not reported: $(cat "$work/fail.out")"
cmp -s "$work/up.before" "$f/UP/SFFILES.BBS" || fail "the list with the upload changed"
cmp -s "$work/locked.before" "$f/LOCKED/SFFILES.BBS" || fail "the read-only list changed"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures (seed $seed)"
  exit 1
fi
echo "wine: $areas areas, sfapply.exe gives every list the bytes cmd.exe's copy gives"
