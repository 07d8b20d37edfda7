#!/usr/bin/env bash
# What a run flushes, as strace sees it: every output is flushed (its file, or its file system
# as a whole) before its rename, and every directory renamed into or removed from is flushed
# after its last change, before the program ends; a run of few outputs flushes only what it
# wrote (no syncfs, no sync), which on a busy server would wait for every other program's data.
# The runs: corvane CONFIG over areas with an old pruned list, a stale temporary file and an
# area whose list is gone (its old pruned list is removed and nothing replaces it), corvane on
# one area, dremis, and corvane CONFIG over 300 areas (whose rounds may flush file systems).
#   flush_calls_test.sh PROGRAM_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
command -v strace >/dev/null || {
  echo "skipped: strace is missing"
  exit 77
}
strace -f -o /dev/null true 2>/dev/null || {
  echo "skipped: strace cannot trace here"
  exit 77
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

area() {  # area DIR: a list of four entries, two of whose files are there
  mkdir -p "$1"
  printf 'Files\r\nF1.ZIP  1 11-30-92 one\r\nF2.ZIP  2 11-30-92 two\r\n' >"$1/SFFILES.BBS"
  printf 'F3.ZIP  3 11-30-92 three\r\nF4.ZIP  4 11-30-92 four\r\n' >>"$1/SFFILES.BBS"
  touch "$1/F1.ZIP" "$1/F3.ZIP"
}

# check NAME MIN_RENAMES SYNCFS_ALLOWED COMMAND...: runs it under strace (any status) and
# checks the order of its flushes, renames and removals.
check() {
  local name=$1 min_renames=$2 whole=$3
  shift 3
  strace -f -y -qq -o "$work/trace" \
    -e trace=sync,syncfs,fsync,fdatasync,rename,renameat,renameat2,unlinkat "$@" \
    >"$work/out" 2>&1 || true
  local verdict
  verdict=$(awk -v whole="$whole" -v min_renames="$min_renames" '
    function arg_path(text,   at) {  # the path strace -y shows for the first descriptor
      at = index(text, "<")
      text = substr(text, at + 1)
      return substr(text, 1, index(text, ">") - 1)
    }
    function quoted(text, nth,   i) {  # the nth quoted string
      for (i = 1; i <= nth; i++) {
        text = substr(text, index(text, "\"") + 1)
        if (i < nth) text = substr(text, index(text, "\"") + 1)
      }
      return substr(text, 1, index(text, "\"") - 1)
    }
    function dirname(path) { sub(/\/[^\/]*$/, "", path); return path }
    {
      n++
      line = $0
      pid = $1
      sub(/^[0-9]+ +/, "", line)
      if (line ~ /<unfinished \.\.\.>$/) {
        sub(/ <unfinished \.\.\.>$/, "", line)
        started[pid] = line
        start_at[pid] = n
        next
      }
      s = n
      if (line ~ /^<\.\.\. [a-z0-9]+ resumed>/) {
        sub(/^<\.\.\. [a-z0-9]+ resumed>/, "", line)
        line = started[pid] line
        s = start_at[pid]
      }
      if (line !~ / = 0$/) next  # failed calls change nothing
      call = substr(line, 1, index(line, "(") - 1)
      if (call == "syncfs" || call == "sync") {
        wholes++
        if (!first_whole_done) first_whole_done = n
        last_whole_start = s
      } else if (call == "fsync" || call == "fdatasync") {
        path = arg_path(line)
        if (!(path in flushed)) flushed[path] = n
        flush_start[path] = s
      } else if (call == "renameat" || call == "renameat2" || call == "rename") {
        if (call == "rename") {
          temp = quoted(line, 1)
          dir = dirname(quoted(line, 2))
        } else {
          dir = arg_path(line)
          temp = dir "/" quoted(line, 1)
        }
        renames++
        if (!((temp in flushed) && flushed[temp] < s) && !(first_whole_done && first_whole_done < s))
          if (!unflushed++) bad = bad " renamed-unflushed:" temp
        changed[dir] = n
      } else if (call == "unlinkat") {
        changed[arg_path(line)] = n
      }
    }
    END {
      for (dir in changed) {
        if (!(flush_start[dir] > changed[dir]) && !(last_whole_start > changed[dir]))
          if (!dirs_unflushed++) example = dir
      }
      if (unflushed > 1) bad = bad "(and " unflushed - 1 " more)"
      if (dirs_unflushed) bad = bad " " dirs_unflushed "-directories-unflushed:" example
      if (wholes && !whole) bad = bad " " wholes "-whole-file-system-flushes"
      if (renames < min_renames) bad = bad " only-" renames + 0 "-renames"
      print (bad == "" ? "ok" : bad), renames + 0, wholes + 0
    }' "$work/trace")
  echo "$name: $verdict (renames, whole flushes)"
  case $verdict in
    ok*) ;;
    *) fail "$name:${verdict% * *}; the run said: $(tail -2 "$work/out")" ;;
  esac
}

board=$work/board
area "$board/A"
echo old >"$board/A/Sffiles.bb2"
area "$board/C"
echo left >"$board/C/Sffiles.bb2.zzzzzz.tmp"
mkdir "$board/B"
echo old >"$board/B/Sffiles.bb2"
printf 'C:\\A\r\nC:\\C\r\nC:\\B\r\n' >"$board/Corvane.Dat"
cd "$board"
export DOSDRIVE_C=$board
check "corvane CONFIG, three areas" 2 0 "$bin/corvane" CONFIG 2
[ ! -e B/Sffiles.bb2 ] || fail "the old pruned list of the area without a list is still there"
[ ! -e C/Sffiles.bb2.zzzzzz.tmp ] || fail "the stale temporary file is still there"
check "corvane on one area" 1 0 "$bin/corvane" "$board/A" 2
check "dremis" 1 0 "$bin/dremis"

many=$work/many
mkdir "$many"
for i in $(seq -w 1 300); do
  area "$many/M$i"
  printf 'C:\\M%s\r\n' "$i" >>"$many/Corvane.Dat"
done
cd "$many"
export DOSDRIVE_C=$many
check "corvane CONFIG, 300 areas" 300 1 "$bin/corvane" CONFIG 2

[ "$failures" -eq 0 ] || exit 1
echo "all passed"
