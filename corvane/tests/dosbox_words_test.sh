#!/usr/bin/env bash
# The failures in words, help and the long lines (CORVANE's of 16,384 bytes, DREMIS's of 4,003)
# of the DOS build in DOSBox, against the Linux build. DOS's command interpreter cannot redirect standard error, so each case runs under
# ERRTO (hosts/dos/tests/err_to.cpp), which sends the program's handle 2 to a file. For each
# case:
#   - standard output and the status are the Linux build's for the same board (stdout, byte
#     for byte, the failure line included);
#   - standard error is the Linux build's line with the program's name in upper case and a
#     CR LF at its end, or, where DOS answers in its own words, the case's own line.
#   dosbox_words_test.sh DOS_BIN_DIR LINUX_BIN_DIR
# Exit 77 (skipped) without dosbox or the DOS programs; under CI a missing dosbox fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
. "$here/../../hosts/dos/tests/dosbox_harness.sh"
dos_init "${1:-}" "${2:-}"
dos_prepare_harness
dos_sfapply=$(dos_copy_program sfapply)
errto=$dos_bin_dir/../tests/ERRTO.COM
[ -f "$errto" ] || { echo "no $errto: build the DOS build" >&2; exit 1; }
cp "$errto" "$harness/ERRTO.COM"

board=$work/board
mkdir -p "$board"
long() { printf 'x%.0s' $(seq "$1"); }

# An area whose lines are kilobytes long: CORVANE takes lines of 16,384 bytes (an entry's 32
# columns and 16,352 more), in a single-area run and in a directory-list run alike; one of
# 16,385 is too long for its memory (its text would have to grow to 32 KB).
mkdir -p "$board/LONG/A" "$board/LONG/B"
lines "Head" "$(entry KEPT.ZIP "$(long 16352)")" "$(entry GONE.ZIP "$(long 3000)")" \
  "$(entry ALSO.ZIP)" >"$board/LONG/A/SFFILES.BBS"
touch "$board/LONG/A/KEPT.ZIP" "$board/LONG/A/ALSO.ZIP"
lines "Head" "$(entry KEPT.ZIP "$(long 16353)")" >"$board/LONG/B/SFFILES.BBS"
touch "$board/LONG/B/KEPT.ZIP"
lines 'C:\LONG\A' >"$board/LONG/Corvane.Dat"
# DREMIS takes directory lines of 4,003 bytes.
mkdir -p "$board/LONGD"
lines "C:\\$(long 4000)" >"$board/LONGD/Corvane.Dat"
# SFAPPLY over an area whose list and pruned list hold lines of 16,384 bytes, and one of lines of
# 16,385 (too long: error 8, nothing replaced); the batch is the Linux build's.
for id in LONGP:16352 LONGQ:16353; do
  n=${id#*:} id=${id%:*}
  mkdir -p "$board/$id/A"
  lines "Head" "$(entry KEPT.ZIP "$(long "$n")")" "$(entry GONE.ZIP "$(long "$n")")" \
    "$(entry ALSO.ZIP "$(long "$n")")" >"$board/$id/A/SFFILES.BBS"
  touch "$board/$id/A/KEPT.ZIP" "$board/$id/A/ALSO.ZIP"
  lines "C:\\$id\\A" >"$board/$id/Corvane.Dat"
  (cd "$board/$id" && DOSDRIVE_C=$board "$linux_bin_dir/corvane" CONFIG 1 >/dev/null &&
    "$linux_bin_dir/dremis" >/dev/null) || fail "$id: the Linux build did not make the batch"
  mv "$board/$id/A/Sffiles.bb2" "$board/$id/A/SFFILES.BB2"
done
# A Corvane.Dat whose second line no batch line can carry.
mkdir -p "$board/QUOTE"
lines 'C:\FILES' 'C:\A"B' >"$board/QUOTE/Corvane.Dat"
mkdir -p "$board/EMPTY" "$board/HELP"
lines 'C:\FILES' >"$board/HELP/Corvane.Dat"
cp "$board/HELP/Corvane.Dat" "$board/HELP/Pimola.Dat"

# id  directory  the Linux build's program and arguments | the DOS build's (when they differ)
cases=(
  "GONE     EMPTY  corvane C:\\NOWHERE\\GONE 9"
  "NODAT    EMPTY  corvane CONFIG 9"
  "QUOTE    QUOTE  dremis"
  "LONG1    EMPTY  corvane C:\\LONG\\A 1"
  "LONGC    LONG   corvane CONFIG 1"
  "LONGD    LONGD  dremis"
  "LONGP    LONGP  sfapply Dremis.Bat"
  "HELPC    HELP   corvane --help|corvane /?"
  "HELPD    HELP   dremis --help|dremis /?"
  "HELPT    HELP   tolbek --help|tolbek /?"
  "DASHES   EMPTY  corvane --help 9x"
  "VERSION  HELP   tolbek|tolbek --version"
)
# The 16,385-byte line: the Linux build takes it; DOS stops with error 8.
own_cases=(
  "LONG9    EMPTY  corvane C:\\LONG\\B 1"
  "LONGQ    LONGQ  sfapply Dremis.Bat"
)

dos_board=$work/dos
linux_board=$work/linux
cp -a "$board" "$dos_board"
cp -a "$board" "$linux_board"
dos_hand_over "$dos_board" "$linux_board"

{
  printf '@ECHO OFF\r\n'
  for row in "${cases[@]}" "${own_cases[@]}"; do
    read -r id dir rest <<<"$row"
    words=${rest#*|}
    read -r program args <<<"$words"
    exe=dos_$program
    lines "CD \\$dir" "D:\\ERRTO.COM D:\\$id.ERR ${!exe} $args >D:\\$id.OUT" \
      "CALL D:\\STATUS.BAT D:\\$id.RC"
  done
} >"$harness/RUN.BAT"
dos_launch "$dos_board" RUN.BAT
results=$work/results
mkdir -p "$results"
for row in "${cases[@]}" "${own_cases[@]}"; do
  read -r id dir rest <<<"$row"
  words=${rest%%|*}
  read -r program args <<<"$words"
  read -r -a arguments <<<"$args"
  status=0
  (cd "$linux_board/$dir" &&
    as_runner env DOSDRIVE_C="$linux_board" "$linux_bin_dir/$program" "${arguments[@]}") \
    >"$results/$id.out" 2>"$results/$id.err" || status=$?
  echo "$status" >"$results/$id.rc"
done
dos_wait

# The Linux build's words as DOS says them: the program's name in upper case, a CR LF at the end.
dos_words() { sed -E 's/^(corvane|dremis|tolbek|sfapply):/\U\1:/; s/$/\r/' "$1"; }
# On DOS the help begins with the version line, there being no other way to ask for it.
version_line() { "$linux_bin_dir/$1" --version | sed "s/^$1 /${1^^} /"; }

for row in "${cases[@]}"; do
  read -r id _ rest <<<"$row"
  program=${rest%% *}
  got=$(dos_status "$harness/$id.RC")
  want=$(cat "$results/$id.rc")
  expected_out=$results/$id.out
  case $id in
    HELP?)
      # The Linux build's --help, behind the version line.
      { version_line "$program"; sed "s/^usage: $program /usage: ${program^^} /; s/\[--help | --version\]/[\/?]/" "$results/$id.out"; } \
        >"$work/$id.expected"
      expected_out=$work/$id.expected
      ;;
    VERSION)
      # DOS reads --version as any other word: TOLBEK writes its batch, as Linux does with none.
      ;;
  esac
  [ "$got" = "$want" ] || fail "$id: status $got, the Linux build's $want"
  cmp -s "$expected_out" "$harness/$id.OUT" || {
    fail "$id: standard output differs (- expected, + got):"
    show_diff "$expected_out" "$harness/$id.OUT"
  }
  dos_words "$results/$id.err" >"$work/$id.err"
  [ -s "$results/$id.err" ] || : >"$work/$id.err"
  cmp -s "$work/$id.err" "$harness/$id.ERR" || {
    fail "$id: standard error differs (- expected, + got):"
    show_diff "$work/$id.err" "$harness/$id.ERR"
  }
done

# Help writes no batch (TOLBEK --version, read as any other word, wrote Tolbek.Bat).
[ -z "$(find "$dos_board/HELP" -iname dremis.bat)" ] || fail "DREMIS /? wrote a batch"
cmp -s "$(find "$linux_board/LONGD" -iname dremis.bat)" "$(find "$dos_board/LONGD" -iname dremis.bat)" ||
  fail "LONGD: the batch of the 4,003-byte directory line differs from the Linux build's"
# The long lines' pruned list, from both runs, is the Linux build's.
cmp -s "$(find "$linux_board/LONG/A" -iname sffiles.bb2)" "$(find "$dos_board/LONG/A" -iname sffiles.bb2)" ||
  fail "LONG: the pruned list of the 16,384-byte line differs from the Linux build's"

# SFAPPLY's lines of 16,384 bytes: the lists replaced as the Linux build replaced them.
cmp -s "$linux_board/LONGP/A/SFFILES.BBS" "$dos_board/LONGP/A/SFFILES.BBS" ||
  fail "LONGP: the list of 16,384-byte lines differs from the Linux build's"
cmp -s "$board/LONGP/A/SFFILES.BBS" "$dos_board/LONGP/A/SFFILES.BBS" &&
  fail "LONGP: the list of 16,384-byte lines was not replaced"
# Its lines of 16,385 bytes: error 8, the list as it was, nothing left beside it.
[ "$(cat "$results/LONGQ.rc")" = 0 ] || fail "LONGQ: the Linux build ended with $(cat "$results/LONGQ.rc")"
[ "$(dos_status "$harness/LONGQ.RC")" = 8 ] || fail "LONGQ: status $(dos_status "$harness/LONGQ.RC"), not 8"
cmp -s "$board/LONGQ/A/SFFILES.BBS" "$dos_board/LONGQ/A/SFFILES.BBS" ||
  fail "LONGQ: the list of 16,385-byte lines changed"
ls "$dos_board/LONGQ/A" | grep -qi '\.\$\|bb~' && fail "LONGQ: left $(ls "$dos_board/LONGQ/A")"
grep -q 'SFAPPLY: .*error 8' "$harness/LONGQ.ERR" ||
  fail "LONGQ: standard error is $(cat -A "$harness/LONGQ.ERR")"

# The 16,385-byte line.
[ "$(cat "$results/LONG9.rc")" = 0 ] || fail "LONG9: the Linux build ended with $(cat "$results/LONG9.rc")"
[ "$(dos_status "$harness/LONG9.RC")" = 8 ] || fail "LONG9: status $(dos_status "$harness/LONG9.RC"), not 8"
grep -q $'^Runtime error 008 at [0-9A-F]\{4\}:[0-9A-F]\{4\}\\.\r$' "$harness/LONG9.OUT" ||
  fail "LONG9: no failure line 008: $(cat -A "$harness/LONG9.OUT")"
cmp -s <(printf 'CORVANE: C:\\LONG\\B\\Sffiles.bbs: not enough memory for a line this long (error 8)\r\n') \
  "$harness/LONG9.ERR" || fail "LONG9: standard error is $(cat -A "$harness/LONG9.ERR")"
ls "$dos_board/LONG/B" | grep -qi 'bb2\|\.\$' && fail "LONG9: left $(ls "$dos_board/LONG/B")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "DOS build in DOSBox: the failures in words, help and the long lines as expected in $((${#cases[@]} + ${#own_cases[@]})) cases"
