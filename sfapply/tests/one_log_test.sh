#!/usr/bin/env bash
# Each program with both of its streams on one file, as cron's `>log 2>&1` has them: every line
# whole and in the order it happened (an area's failure in words right behind its own line, and
# before the next area's), and the help asked for as the host asks writes nothing.
#   one_log_test.sh linux BIN_DIR
#   one_log_test.sh wine WINDOWS_BIN_DIR
#   one_log_test.sh dosbox DOS_BIN_DIR LINUX_BIN_DIR   (standard error through ERRTO -)
# Exit 77 (skipped) without wine, dosbox or the DOS programs.
set -euo pipefail
export LC_ALL=C  # the usage screen is code page 437, which a regular expression takes as bytes
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
case $mode in
  linux | wine)
    bin=$(cd "$2" && pwd)
    work=$(mktemp -d /tmp/sffiles-one-log-XXXXXX)
    trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
    failures=0
    fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
    lines() { printf '%s\r\n' "$@"; }
    entry() { printf '%-12s   8,000 11-30-92   %s' "$1" "${2:-A file}"; }
    if [ "$mode" = wine ]; then
      command -v wine >/dev/null || { echo "wine is not installed"; exit 77; }
      export WINEDEBUG=-all
    fi
    board=$work/board
    ;;
  dosbox)
    # shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
    . "$here/../../hosts/dos/tests/dosbox_harness.sh"
    dos_init "${2:-}" "${3:-}"
    dos_prepare_harness
    errto=$dos_bin_dir/../tests/ERRTO.COM
    [ -f "$errto" ] || { echo "no $errto: build the DOS build" >&2; exit 1; }
    cp "$errto" "$harness/ERRTO.COM"
    dos_sfapply=$(dos_copy_program sfapply)
    board=$work/board
    ;;
  *)
    echo "usage: $0 linux|wine|dosbox BIN_DIR [LINUX_BIN_DIR]" >&2
    exit 2
    ;;
esac

# One directory a case, the areas below it named relative to it, so that every host reads the
# same lines. C1: an area, then one that is not there. C2: a header count that is not a
# number. C3 and C4: a directory line that no batch line can carry. C5: the batch carried out,
# the area in the middle without its pruned list.
mkdir -p "$board/C1/A" "$board/C2" "$board/C3" "$board/C4" "$board/C5/A" "$board/C5/B" \
  "$board/C5/C" "$board/HELP"
lines Head "$(entry KEPT.ZIP)" "$(entry GONE.ZIP)" >"$board/C1/A/SFFILES.BBS"
touch "$board/C1/A/KEPT.ZIP"
lines A NONE >"$board/C1/Corvane.Dat"
lines 'B"X' >"$board/C3/Corvane.Dat"
lines A 'B"X' >"$board/C4/Pimola.Dat"
for area in A B C; do
  lines Head "$(entry KEPT.ZIP)" "$(entry GONE1.ZIP)" "$(entry GONE2.ZIP)" \
    >"$board/C5/$area/SFFILES.BBS"
  touch "$board/C5/$area/KEPT.ZIP"
  [ $area = B ] || lines Head "$(entry KEPT.ZIP)" >"$board/C5/$area/SFFILES.BB2"
  printf 'Copy %s\\Sffiles.bb2 %s\\Sffiles.bbs\r\n' $area $area >>"$board/C5/DREMIS.BAT"
done
lines A >"$board/HELP/Corvane.Dat"
cp "$board/HELP/Corvane.Dat" "$board/HELP/Pimola.Dat"
# C6: what a killed run (on DOS a power cut) left beside the list goes, said with -v, and a
# name of another form stays.
if [ "$mode" = dosbox ]; then
  stale=SFFILES.\$3A near_miss=SFFILES.\$3G stale_pattern='SFFILES\.\$3A'
else
  stale=SFFILES.BBS.k1ll3d.tmp near_miss=SFFILES.BBS.k1ll3d.tmp.keep
  stale_pattern='SFFILES\.BBS\.k1ll3d\.tmp'
fi
mkdir -p "$board/C6/A"
cp "$board/C5/A/SFFILES.BBS" "$board/C5/A/SFFILES.BB2" "$board/C5/A/KEPT.ZIP" "$board/C6/A/"
printf 'Copy A\\Sffiles.bb2 A\\Sffiles.bbs\r\n' >"$board/C6/DREMIS.BAT"
echo "cut short" >"$board/C6/A/$stale"
echo "someone's" >"$board/C6/A/$near_miss"

# id  directory  program and arguments
cases=(
  "C1 C1 corvane CONFIG 1"
  "C2 C2 corvane A nine"
  "C3 C3 dremis"
  "C4 C4 tolbek"
  "C5 C5 sfapply DREMIS.BAT"
)
if [ "$mode" = dosbox ]; then verbose=/V; else verbose=-v; fi
cases+=("C6 C6 sfapply $verbose DREMIS.BAT")
# The help as each host asks for it, and what must not be read as help there.
case $mode in
  linux) help_words=("-h" "--help") ;;
  wine) help_words=("-h" "--help" "/?") ;;
  dosbox) help_words=("-h" "--help" "/?") ;;
esac
n=0
for program in corvane dremis tolbek sfapply; do
  for word in "${help_words[@]}"; do
    n=$((n + 1))
    cases+=("H$n HELP $program $word")
  done
done

logs=$work/logs
mkdir -p "$logs"
if [ "$mode" = dosbox ]; then
  dos_hand_over "$board"
  {
    printf '@ECHO OFF\r\n'
    for row in "${cases[@]}"; do
      read -r id dir program args <<<"$row"
      exe=dos_$program
      lines "CD \\$dir" "D:\\ERRTO.COM - ${!exe} $args >D:\\$id.LOG" "CALL D:\\STATUS.BAT D:\\$id.RC"
    done
  } >"$harness/RUN.BAT"
  dos_start "$board" RUN.BAT
  for row in "${cases[@]}"; do
    read -r id _ <<<"$row"
    cp "$harness/$id.LOG" "$logs/$id.log" 2>/dev/null || : >"$logs/$id.log"
    dos_status "$harness/$id.RC" >"$logs/$id.rc"
  done
else
  for row in "${cases[@]}"; do
    read -r id dir program args <<<"$row"
    read -r -a arguments <<<"$args"
    status=0
    if [ "$mode" = wine ]; then
      (cd "$board/$dir" && wine "$bin/$program.exe" "${arguments[@]}") >"$logs/$id.log" 2>&1 ||
        status=$?
    else
      (cd "$board/$dir" && "$bin/$program" "${arguments[@]}") >"$logs/$id.log" 2>&1 || status=$?
    fi
    echo "$status" >"$logs/$id.rc"
  done
fi

# The program's name as the host shows it, and the line end of its words on standard error.
name() { if [ "$mode" = dosbox ]; then echo "${1^^}"; else echo "$1"; fi; }
if [ "$mode" = linux ]; then error_end=''; else error_end=$'\r'; fi
# check_log ID STATUS PATTERN...: the log is one line for each pattern (an extended regular
# expression for the whole line, its line end included), in this order.
check_log() {
  local id=$1 status=$2 got i=0 line
  shift 2
  got=$(cat "$logs/$id.rc")
  [ "$got" = "$status" ] || fail "$id: status $got, not $status"
  local -a log
  mapfile -t log <"$logs/$id.log"
  [ "${#log[@]}" -eq $# ] || fail "$id: ${#log[@]} lines, not $#: $(cat -A "$logs/$id.log")"
  for pattern in "$@"; do
    line=${log[$i]-}
    [[ $line =~ ^$pattern$ ]] || fail "$id: line $((i + 1)) is '$(printf '%s' "$line" | cat -A)'"
    i=$((i + 1))
  done
}
failure_line=$'Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\r'
check_log C1 3 $'Fixing A\\\\SFFiles\\.BBS\r' $'Fixing NONE\\\\SFFiles\\.BBS\r' "$failure_line" \
  "$(name corvane): Corvane\\.Dat line 2 \\(NONE\\): .*path not found \\(error 3\\)$error_end"
check_log C2 1 "$(name corvane): HEADER \"nine\" is not a number$error_end" $'\r' \
  $'usage: Corvane PATH \\(or CONFIG\\) HEADER\r' $'.*\r' $'.*\r' $'.*\r' $'\r' $'.*\r' \
  $'.*\r' $'.*\r' $'.*\r' $'5:\r' $'.*\r' $'.*\r' $'.*\r' $'.*\r' $'.*\r' $'\r' \
  $'Would have 9 lines\r'
check_log C3 87 $'Creating Dremis\\.Bat\r' "$failure_line" \
  "$(name dremis): Corvane\\.Dat line 1 \\(B\"X\\): a directory that no batch line can carry.*\\(error 87\\)$error_end"
check_log C4 87 $'Creating Tolbek\\.Bat\r' "$failure_line" \
  "$(name tolbek): Pimola\\.Dat line 2 \\(B\"X\\): a directory that no batch line can carry.*\\(error 87\\)$error_end"
# The area without its pruned list says so on both streams before the next area's line.
check_log C5 2 $'A\\\\SFFILES\\.BBS: .*kept.*\r' $'B\\\\SFFILES\\.BBS: no pruned list: prune it first\r' \
  "$(name sfapply): .*B\\\\SFFILES\\.BBS: no pruned list: prune it first \\(error 2\\)$error_end" \
  $'C\\\\SFFILES\\.BBS: .*kept.*\r'

check_log C6 0 $'A\\\\SFFILES\\.BBS: removed '"$stale_pattern"$', which a run cut short had left\r' \
  $'A\\\\SFFILES\\.BBS: .*kept.*\r' $'  GONE1\\.ZIP .*\r' $'  GONE2\\.ZIP .*\r'
[ ! -e "$board/C6/A/$stale" ] || fail "C6: the temporary file is still there"
[ -e "$board/C6/A/$near_miss" ] || fail "C6: a name of another form was removed"

# The help: status 0, its lines on standard output only, and no batch written.
for row in "${cases[@]}"; do
  read -r id dir program args <<<"$row"
  [ "$dir" = HELP ] || continue
  [ "$(cat "$logs/$id.rc")" = 0 ] || fail "$id: $program $args ended with $(cat "$logs/$id.rc")"
  grep -q -i "^usage: $program" "$logs/$id.log" ||
    fail "$id: $program $args shows no usage: $(head -c 300 "$logs/$id.log" | cat -A)"
  # A line on standard error begins with the program's name and a colon.
  if grep -q -i "^$program:" "$logs/$id.log"; then
    fail "$id: $program $args wrote on standard error: $(cat -A "$logs/$id.log")"
  fi
done
[ -z "$(find "$board/HELP" -iname '*.bat' -o -iname '*.bb2' -o -iname '*.tmp')" ] ||
  fail "the help wrote $(ls "$board/HELP")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "$mode: every log whole and in order, the help as the host asks for it (${#cases[@]} runs)"
