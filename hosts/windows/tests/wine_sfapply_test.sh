#!/usr/bin/env bash
# The Windows programs under wine where a board holds what an uploader can make there: a list
# that is a link to a file outside its area, a pruned list planted as such a link, a FIFO as a
# list; then sfapply.exe ended before each of its host calls in turn (every list must be its
# old bytes or its new ones, none missing, and a rerun must finish the work); the error
# numbers of a closed standard output and of a \\server\share that nobody answers; and "/?".
# The links and the FIFO are made on the POSIX side, in wine's drive Z:.
#   wine_sfapply_test.sh WINDOWS_BIN_DIR
# Exit 77 (skipped) without wine.
set -euo pipefail
bin=$(cd "$1" && pwd)
command -v wine >/dev/null || { echo "wine is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
export WINEDEBUG=-all

work=$(mktemp -d /tmp/sffiles-wine-sfapply-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
zpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
# make_area DIR ENTRIES: a list of ENTRIES entries naming fifty files over and over, of which
# those of even number are there, so that the pruning keeps half of them.
make_area() {
  mkdir -p "$1"
  awk -v n="$2" 'BEGIN {
    printf "Header of the area\r\n======\r\n"
    for (i = 0; i < n; i++) printf "%-12s   8,000 11-30-92   A description for entry %d\r\n", "F" (i % 50) ".ZIP", i
  }' >"$1/SFFILES.BBS"
  local i
  for ((i = 0; i < 50 && i < $2; i += 2)); do : >"$1/F$i.ZIP"; done
}
# prune BOARD AREA...: the areas listed in BOARD/BBS/Corvane.Dat, pruned and batched.
prune() {
  local board=$1 area
  shift
  mkdir -p "$board/BBS"
  for area in "$@"; do printf '%s\r\n' "$(zpath "$board/$area")"; done >"$board/BBS/Corvane.Dat"
  (cd "$board/BBS" && wine "$bin/corvane.exe" CONFIG 2 >"$work/corvane.out") ||
    fail "corvane.exe CONFIG 2 on $board ended with $? ($(cat "$work/corvane.out"))"
  (cd "$board/BBS" && wine "$bin/dremis.exe" >/dev/null) || fail "dremis.exe on $board failed"
}

# Links and a FIFO. A pruned list planted beforehand as a link to a file outside is replaced
# by corvane's, the file left; a list made such a link after the pruning is not replaced (5)
# and stays that link, the file it leads to keeping its bytes; a FIFO as a list never hangs;
# an area reached through the sysop's link to its directory is done there.
b=$work/links
make_area "$b/LINKED" 10
make_area "$b/PLANTED" 10
make_area "$b/FIFO" 10
make_area "$b/PLAIN" 10
make_area "$work/other-disk/FAR" 10 # an area on another disk, linked to by the sysop
ln -s "$work/other-disk/FAR" "$b/FAR"
printf 'root:x:0:0\r\n' >"$work/victim"
ln -s "$work/victim" "$b/PLANTED/Sffiles.bb2"
prune "$b" LINKED PLANTED FIFO PLAIN FAR
[ -f "$b/PLANTED/Sffiles.bb2" ] && [ ! -L "$b/PLANTED/Sffiles.bb2" ] ||
  fail "the planted Sffiles.bb2 is not corvane's own file"
[ "$(cat "$work/victim")" = $'root:x:0:0\r' ] || fail "the file the planted link led to changed"
mv "$b/LINKED/SFFILES.BBS" "$work/outside"
cp "$work/outside" "$work/outside.before"
ln -s "$work/outside" "$b/LINKED/SFFILES.BBS"
rm "$b/FIFO/SFFILES.BBS"
mkfifo "$b/FIFO/SFFILES.BBS"
status=0
(cd "$b/BBS" && timeout 120 wine "$bin/sfapply.exe" Dremis.Bat) >"$work/links.out" || status=$?
[ "$status" -eq 5 ] || fail "the linked list: status $status, not 5: $(cat "$work/links.out")"
grep -q 'LINKED\\SFFILES.BBS: .*(error 5)' "$work/links.out" ||
  fail "the linked list was not reported: $(cat "$work/links.out")"
[ "$(readlink "$b/LINKED/SFFILES.BBS")" = "$work/outside" ] || fail "the linked list is no longer the link"
cmp -s "$work/outside" "$work/outside.before" || fail "the file the list led to changed"
[ -p "$b/FIFO/SFFILES.BBS" ] || fail "the FIFO is no longer a FIFO"
grep -q 'FIFO\\SFFILES.BBS: ' "$work/links.out" || fail "the FIFO was not reported: $(cat "$work/links.out")"
for area in PLANTED PLAIN FAR; do
  cmp -s "$b/$area/SFFILES.BBS" "$b/$area/Sffiles.bb2" || fail "$area was not replaced"
done
[ -L "$b/FAR" ] && [ -f "$work/other-disk/FAR/SFFILES.BBS" ] || fail "the linked area is not where it was"
[ -z "$(find "$b" -name '*.tmp')" ] || fail "temporary files were left: $(find "$b" -name '*.tmp')"

# Killed before each host call in turn: every list old or new, and a rerun finishes the work.
b=$work/kill
areas=(A B C)
make_area "$b/A" 3000 # more than one transfer buffer
make_area "$b/B" 10
make_area "$b/C" 1 # its one entry is kept: already its pruned list
prune "$b" "${areas[@]}"
for area in "${areas[@]}"; do cp "$b/$area/SFFILES.BBS" "$work/$area.old"; done
killed=0
for ((nth = 1; nth < 1000; nth++)); do
  for area in "${areas[@]}"; do cp "$work/$area.old" "$b/$area/SFFILES.BBS"; done
  status=0
  (cd "$b/BBS" && SFAPPLY_KILL_AT=$nth wine "$bin/killed_sfapply.exe" Dremis.Bat) \
    >"$work/kill.out" 2>&1 || status=$?
  for area in "${areas[@]}"; do
    list=$b/$area/SFFILES.BBS
    if [ ! -f "$list" ]; then
      fail "killed before call $nth: $area has no list: $(ls "$b/$area" | grep -iv '^f[0-9]*\.zip$' | tr '\n' ' ')"
    elif ! cmp -s "$list" "$work/$area.old" && ! cmp -s "$list" "$b/$area/Sffiles.bb2"; then
      fail "killed before call $nth: $area is neither its old list nor its pruned list"
    fi
  done
  # Status 1 with not a byte written is no run of the program (it would have said its usage or
  # an area's line): wine, loaded by the other tests, did not start it. That call is tried once
  # more; every list was checked above all the same.
  if [ "$status" -eq 1 ] && [ ! -s "$work/kill.out" ] && [ -z "${retried:-}" ]; then
    retried=$nth
    nth=$((nth - 1))
    continue
  fi
  retried=
  if [ "$status" -ne 137 ]; then
    [ "$status" -eq 0 ] || fail "not killed at call $nth, and the run ended with $status: $(cat "$work/kill.out")"
    break
  fi
  killed=$((killed + 1))
  status=0
  (cd "$b/BBS" && wine "$bin/sfapply.exe" Dremis.Bat) >"$work/again.out" || status=$?
  [ "$status" -eq 0 ] || fail "killed before call $nth, the rerun ended with $status: $(cat "$work/again.out")"
  for area in "${areas[@]}"; do
    cmp -s "$b/$area/SFFILES.BBS" "$b/$area/Sffiles.bb2" ||
      fail "killed before call $nth, the rerun did not replace $area"
  done
  find "$b" -name '*.tmp' -delete
done
[ "$killed" -gt 10 ] || fail "killed at only $killed calls"
echo "killed at $killed calls"
# And at moments spread over a whole run (inside the system's calls too), as a sysop's kill or
# a shutdown ends it.
start=$(date +%s%N)
(cd "$b/BBS" && wine "$bin/sfapply.exe" Dremis.Bat) >/dev/null || true
span=$((($(date +%s%N) - start) / 1000000)) # ms
lost=0
for ((k = 0; k < 25; k++)); do
  for area in "${areas[@]}"; do cp "$work/$area.old" "$b/$area/SFFILES.BBS"; done
  (cd "$b/BBS" && exec wine "$bin/sfapply.exe" Dremis.Bat) >/dev/null 2>&1 &
  run=$!
  sleep "$(awk -v ms=$((span * k / 25)) 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -KILL "$run" 2>/dev/null || true
  wait "$run" 2>/dev/null || true
  for area in "${areas[@]}"; do
    list=$b/$area/SFFILES.BBS
    if [ ! -f "$list" ]; then
      lost=$((lost + 1))
    elif ! cmp -s "$list" "$work/$area.old" && ! cmp -s "$list" "$b/$area/Sffiles.bb2"; then
      fail "killed after $((span * k / 25)) ms: $area is neither its old list nor its pruned list"
    fi
  done
  status=0
  (cd "$b/BBS" && wine "$bin/sfapply.exe" Dremis.Bat) >"$work/again.out" || status=$?
  [ "$status" -eq 0 ] || fail "killed after $((span * k / 25)) ms, the rerun ended with $status"
  find "$b" -name '*.tmp' -delete
done
[ "$lost" -eq 0 ] || fail "$lost lists missing after 25 kills at moments over a run of $span ms"

# The error numbers wine's own codes become: a closed standard output is 109, as a broken pipe
# is, and a \\server\share that nobody answers is 3, as any path not found.
python3 - "$bin/sfapply.exe" >"$work/pipe.out" <<'EOF' || fail "a closed standard output: $(cat "$work/pipe.out")"
import os, subprocess, sys
read, write = os.pipe()
os.close(read)
run = subprocess.run(["wine", sys.argv[1], "--help"], stdout=write, stderr=subprocess.PIPE)
error = run.stderr.decode(errors="replace")
print(run.returncode, error)
sys.exit(0 if run.returncode == 109 and "(error 109)" in error else 1)
EOF
b=$work/unc
mkdir -p "$b"
printf '\\\\NOSERVER\\SHARE\\FILES\r\n' >"$b/Corvane.Dat"
(cd "$b" && wine "$bin/dremis.exe" >/dev/null) || fail "dremis.exe on a \\\\server\\share failed"
status=0
(cd "$b" && wine "$bin/sfapply.exe" Dremis.Bat) >"$work/unc.out" 2>&1 || status=$?
[ "$status" -eq 3 ] && grep -q 'path not found (error 3)' "$work/unc.out" ||
  fail "a \\\\server\\share that nobody answers: status $status: $(cat "$work/unc.out")"

# -n says what the real run does: a read-only list (the read-only attribute, as wine shows a
# file without write permission) and a list made a link after the pruning are refused by both,
# with the same status and the same line.
b=$work/dry
make_area "$b/LOCKED" 10
make_area "$b/LINKED" 10
prune "$b" LOCKED LINKED
chmod a-w "$b/LOCKED/SFFILES.BBS"
mv "$b/LINKED/SFFILES.BBS" "$work/dry-outside"
ln -s "$work/dry-outside" "$b/LINKED/SFFILES.BBS"
cp "$b/LOCKED/SFFILES.BBS" "$work/locked.before"
for run in dry real; do
  status=0
  if [ $run = dry ]; then args=(-n Dremis.Bat); else args=(Dremis.Bat); fi
  (cd "$b/BBS" && wine "$bin/sfapply.exe" "${args[@]}") >"$work/$run.out" 2>/dev/null || status=$?
  echo "$status" >"$work/$run.status"
done
[ "$(cat "$work/dry.status")" = 5 ] && [ "$(cat "$work/real.status")" = 5 ] ||
  fail "a read-only list and a link: -n ended with $(cat "$work/dry.status"), the real run with $(cat "$work/real.status"), not 5"
grep -q 'LOCKED\\SFFILES.BBS: not replaced: access denied (error 5)' "$work/dry.out" ||
  fail "-n does not say the read-only list as the real run: $(cat "$work/dry.out")"
cmp -s "$work/dry.out" "$work/real.out" ||
  fail "-n and the real run say otherwise: $(diff "$work/dry.out" "$work/real.out")"
cmp -s "$work/locked.before" "$b/LOCKED/SFFILES.BBS" || fail "the read-only list changed"
[ -L "$b/LINKED/SFFILES.BBS" ] || fail "the link made a list is no longer a link"

# "/?" asks for the help, as "--help" does.
status=0
wine "$bin/sfapply.exe" --help >"$work/help.out" || status=$?
[ "$status" -eq 0 ] || fail "sfapply.exe --help ended with $status"
status=0
wine "$bin/sfapply.exe" '/?' >"$work/question.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "sfapply.exe /? ended with $status: $(cat "$work/question.out")"
cmp -s "$work/help.out" "$work/question.out" || fail "sfapply.exe /? does not show the help"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "wine: links kept, every list old or new after $killed kills, error numbers, /?"
