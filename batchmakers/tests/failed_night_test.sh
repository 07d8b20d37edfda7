#!/usr/bin/env bash
# A failed night never costs a list. The nightly event runs corvane CONFIG, dremis and the copy
# batch one after the other without looking at the errorlevel. Night 1 cleans three areas A, B
# and C; on day 2 a file is uploaded to C and its entry added to C's list, and a file of A is
# deleted; on night 2 B's directory is missing (a CD-ROM not mounted), so corvane stops with 3
# after A. The batch must then leave C's list as it is, with the new entry, and still put A's
# new pruned list in place. Then a run stopped by Ctrl-C while it reads the second area's list
# leaves no pruned list in the third area, which had one from an earlier run.
#   failed_night_test.sh PROGRAM_DIR
# The batch runs in DOSBox where it is installed, otherwise each of its Copy lines is done here.
set -euo pipefail
bin=$1

work=$(mktemp -d /tmp/sffiles-night-XXXXXX)
started=()  # background processes of this test
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
lines() { printf '%s\r\n' "$@"; }
entry() { printf '%-12s   8,000 11-30-92   %s' "$1" "${2:-A file}"; }
expect_file() {  # expect_file WHAT FILE EXPECTED
  if [ ! -e "$2" ]; then
    fail "$1: $2 is missing"
  elif ! cmp -s "$3" "$2"; then
    fail "$1: $2 differs from what was expected (<) by these lines (>):"
    diff <(cat -A "$3") <(cat -A "$2") || true
  fi
}
run() {  # run DIR PROGRAM ARGS...: status in $status, standard output in $work/out
  local dir=$1
  shift
  status=0
  (cd "$dir" && DOSDRIVE_C=$board exec "$@") >"$work/out" || status=$?
}
expect_output() {  # expect_output WHAT PATTERN...: the output's lines, in order, match these
  local what=$1 i=0 line
  shift
  local patterns=("$@")
  while IFS= read -r line; do
    line=${line%$'\r'}
    if [ $i -ge ${#patterns[@]} ] || ! [[ $line =~ ${patterns[i]} ]]; then
      fail "$what: line $((i + 1)) of the output is unexpected: $line"
      return
    fi
    i=$((i + 1))
  done <"$work/out"
  [ $i -eq ${#patterns[@]} ] || fail "$what: $((${#patterns[@]} - i)) lines of output are missing"
}

if command -v dosbox >/dev/null; then
  echo "the batch runs in DOSBox"
  batch() {  # batch: runs Dremis.Bat in the board's directory, drive C
    mkdir -p "$work/home"
    HOME=$work/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
      dosbox -c "mount c \"$board\"" -c "c:" -c "call DREMIS.BAT" -c exit \
      >"$work/dosbox.out" 2>&1 || fail "DOSBox ended with $?"
  }
else
  echo "dosbox is not installed: each Copy line of the batch is done by the shell"
  # A DOS path on drive C as a host path, each name found regardless of case; the last one
  # is kept as it is when no file holds it.
  host_path() {
    local path=${1#[Cc]:} host=$board name found names
    path=${path//\\//}
    IFS=/ read -ra names <<<"${path#/}"
    for name in "${names[@]}"; do
      found=$(find "$host" -mindepth 1 -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
      host=${found:-$host/$name}
    done
    echo "$host"
  }
  batch() {
    local command from to
    while read -r command from to; do
      [ "${command,,}" = copy ] || { fail "a batch line that is not a Copy: $command"; continue; }
      from=$(host_path "$from") to=$(host_path "${to%$'\r'}")
      # COPY of a missing file says "File not found" and changes nothing.
      if [ -f "$from" ]; then cp "$from" "$to"; fi
    done <"$board/Dremis.Bat"
  }
fi

# The board: drive C holds the three areas and Corvane.Dat. Each list has 2 header lines, a
# file that is gone (with a continuation line) and files that are present.
board=$work/board
header=("Files of the area" "=================")
for area in A B C; do
  mkdir -p "$board/$area"
  lines "${header[@]}" "$(entry "$area-ONE.ZIP")" "$(entry "$area-GONE.ZIP")" \
    "                                   | gone as well" "$(entry "$area-TWO.ZIP")" \
    >"$board/$area/SFFILES.BBS"
  lines "${header[@]}" "$(entry "$area-ONE.ZIP")" "$(entry "$area-TWO.ZIP")" >"$work/$area.night1"
  touch "$board/$area/$area-ONE.ZIP" "$board/$area/$area-TWO.ZIP"
done
lines 'C:\A' 'C:\B' 'C:\C' >"$board/Corvane.Dat"

# Night 1: every area pruned, and the batch puts the pruned lists in place.
run "$board" "$bin/corvane" CONFIG 2
[ "$status" -eq 0 ] || fail "night 1: corvane CONFIG 2 ended with $status"
expect_output "night 1: corvane" '^Fixing C:\\A\\SFFiles\.BBS$' '^Fixing C:\\B\\SFFiles\.BBS$' \
  '^Fixing C:\\C\\SFFiles\.BBS$'
for area in A B C; do expect_file "night 1" "$board/$area/Sffiles.bb2" "$work/$area.night1"; done
run "$board" "$bin/dremis"
[ "$status" -eq 0 ] || fail "night 1: dremis ended with $status"
batch
for area in A B C; do expect_file "night 1, batch" "$board/$area/SFFILES.BBS" "$work/$area.night1"; done

# Day 2: an upload to C, entered in its list; a file of A deleted.
touch "$board/C/NEWUP.ZIP"
lines "$(entry NEWUP.ZIP "Uploaded on day 2")" >>"$board/C/SFFILES.BBS"
cp "$board/C/SFFILES.BBS" "$work/C.day2"
rm "$board/A/A-TWO.ZIP"
lines "${header[@]}" "$(entry A-ONE.ZIP)" >"$work/A.night2"

# Night 2: B's directory is missing. corvane prunes A and stops with 3 on B; the batch still
# runs. A's new pruned list is put in place, C's list keeps its new entry, and C holds no
# pruned list that a later batch could copy.
rm -r "$board/B"
run "$board" "$bin/corvane" CONFIG 2
[ "$status" -eq 3 ] || fail "night 2: corvane CONFIG 2 ended with $status, not 3"
expect_output "night 2: corvane" '^Fixing C:\\A\\SFFiles\.BBS$' '^Fixing C:\\B\\SFFiles\.BBS$' \
  '^Runtime error 003 at [0-9A-F]{4}:[0-9A-F]{4}\.$'
run "$board" "$bin/dremis"
[ "$status" -eq 0 ] || fail "night 2: dremis ended with $status"
batch
expect_file "night 2, batch: A's list is its new pruned list" "$board/A/SFFILES.BBS" "$work/A.night2"
expect_file "night 2, batch: C's list keeps the day-2 entry" "$board/C/SFFILES.BBS" "$work/C.day2"
left=$(find "$board/C" -iname 'sffiles.bb2' -o -name '*.tmp')
[ -z "$left" ] || fail "night 2: C still holds $left"

# Ctrl-C in the second area. Its list is long, and corvane is stopped (SIGSTOP) as soon as its
# progress line for B comes through the pipe: the signal lands while it is stopped in B. (A
# named pipe as the list would be refused: only a regular file is read.)
board=$work/stopped
for area in A B C; do
  mkdir -p "$board/$area"
  lines "${header[@]}" "$(entry "$area-ONE.ZIP")" "$(entry "$area-GONE.ZIP")" \
    >"$board/$area/SFFILES.BBS"
  touch "$board/$area/$area-ONE.ZIP"
done
lines 'C:\A' 'C:\B' 'C:\C' >"$board/Corvane.Dat"
run "$board" "$bin/corvane" CONFIG 2
[ "$status" -eq 0 ] || fail "Ctrl-C: the earlier run ended with $status"
[ -e "$board/C/Sffiles.bb2" ] || fail "Ctrl-C: the earlier run left C no pruned list"
# A's file is deleted since, so that this run's pruned list of A differs from the earlier one.
rm "$board/A/A-ONE.ZIP"
lines "${header[@]}" >"$work/A.pruned"
{
  lines "${header[@]}"
  for _ in $(seq 2000); do lines "$(entry B-GONE.ZIP)"; done
} >"$work/B.part"
for _ in $(seq 100); do cat "$work/B.part"; done >"$board/B/SFFILES.BBS"
mkfifo "$work/progress"
: >"$work/out"
(cd "$board" && DOSDRIVE_C=$board exec "$bin/corvane" CONFIG 2 >"$work/progress") &
corvane=$!
started+=("$corvane")
in_b=
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$work/out"
  case $line in
    *'C:\B\'*)
      kill -STOP "$corvane" 2>/dev/null && kill -INT "$corvane" && in_b=yes
      kill -CONT "$corvane" 2>/dev/null || true
      ;;
  esac
done <"$work/progress"
[ -n "$in_b" ] || fail "Ctrl-C: corvane had already ended"
status=0
wait "$corvane" || status=$?
[ "$status" -eq 255 ] || fail "Ctrl-C: corvane ended with $status, not 255"
expect_output "Ctrl-C: corvane" '^Fixing C:\\A\\SFFiles\.BBS$' '^Fixing C:\\B\\SFFiles\.BBS$'
expect_file "Ctrl-C: A, done before the stop" "$board/A/Sffiles.bb2" "$work/A.pruned"
rm "$board/B/SFFILES.BBS"
for area in B C; do
  left=$(find "$board/$area" -iname 'sffiles.bb2' -o -name '*.tmp')
  [ -z "$left" ] || fail "Ctrl-C in B: $area still holds $left"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "a failed night and a stopped run leave every list whole"
