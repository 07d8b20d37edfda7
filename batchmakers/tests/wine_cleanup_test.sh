#!/usr/bin/env bash
# The Windows programs under wine, end to end: corvane prunes areas reached as Z:\..., dremis
# and tolbek write the batch, and wine's own cmd.exe runs it, after which every list is its
# pruned list. Where the programs built for Linux are given as well, both builds must print
# and write the same bytes on the same board.
#   wine_cleanup_test.sh WINDOWS_BIN_DIR [LINUX_BIN_DIR]
# Exit 77 (skipped) without wine.
set -euo pipefail
bin=$1
native=${2:-}
command -v wine >/dev/null || { echo "wine is not installed"; exit 77; }
export WINEDEBUG=-all

work=$(mktemp -d /tmp/sffiles-wine-XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
board=$work/board
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The DOS spelling of a path under wine's drive Z:, which is the root of the file system.
zpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
lines() { printf '%s\r\n' "$@"; }
entry() { printf '%-12s   8,000 11-30-92   %s' "$1" "${2:-A file}"; }
header=("Area header" "===========" "")
expect_file() {  # expect_file FILE what... : the file holds exactly these lines
  local file=$1
  shift
  if ! cmp -s <(lines "$@") "$file"; then
    fail "$file differs from what was expected:"
    diff <(lines "$@" | cat -A) <(cat -A "$file") || true
  fi
}
run() {  # run DIR PROGRAM ARGS...: status in $status, standard output in $out (hex), standard error in $work/err.bin
  local dir=$1
  shift
  status=0
  (cd "$dir" && "$@") >"$work/out.bin" 2>"$work/err.bin" || status=$?
  out=$(od -An -tx1 -v "$work/out.bin")
}
expect_error() {  # expect_error WHAT LINE: standard error is that one line, ended by CR LF
  cmp -s "$work/err.bin" <(printf '%s\r\n' "$2") ||
    fail "$1: standard error is '$(cat -A "$work/err.bin")', not '$2'"
}

# Areas with stale entries, files whose names differ in case from their entries, a directory
# listed in another case, a multi-line description, a read-only file, and directory names
# that the batch must quote or escape.
mkdir -p "$board/FILES/UTIL" "$board/games" "$board/NEW FILES" "$board/100%" "$board/R&D"
lines "${header[@]}" "$(entry PKZIP.EXE)" "$(entry GONE.ZIP)" "                                   | gone as well" \
  "$(entry LIST.ZIP)" "$(entry LOCKED.ZIP "Read-only")" >"$board/FILES/UTIL/SFFILES.BBS"
touch "$board/FILES/UTIL/pkzip.exe" "$board/FILES/UTIL/List.Zip" "$board/FILES/UTIL/LOCKED.ZIP"
chmod a-w "$board/FILES/UTIL/LOCKED.ZIP"
lines "${header[@]}" "$(entry DOOM.ZIP Shareware)" "                                   | needs a 386" \
  "$(entry OLD.ZIP)" >"$board/games/sffiles.bbs"
touch "$board/games/DOOM.ZIP"
lines "${header[@]}" "$(entry FRESH.ZIP)" "$(entry STALE.ZIP)" >"$board/NEW FILES/SFFILES.BBS"
touch "$board/NEW FILES/fresh.zip"
lines "${header[@]}" "$(entry FULL.ZIP)" "$(entry EMPTY.ZIP)" >"$board/100%/SFFILES.BBS"
touch "$board/100%/FULL.ZIP"
lines "${header[@]}" "$(entry PLAN.TXT)" >"$board/R&D/SFFILES.BBS"
touch "$board/R&D/plan.txt"
Z=$(zpath "$board")
areas=("FILES/UTIL" "games" "NEW FILES" "100%" "R&D")
lines "$Z\\FILES\\UTIL" "$(echo "$Z" | tr 'A-Z' 'a-z')\\GAMES\\" "$Z\\NEW FILES" "$Z\\100%" \
  "$Z\\R&D" >"$board/Corvane.Dat"
cp "$board/Corvane.Dat" "$board/Pimola.Dat"
list_of() { ls "$board/$1" | grep -i '^sffiles\.bbs$'; }

if [ -n "$native" ]; then
  # The Linux build on the same board, drive Z: mapped to the root as under wine.
  run "$board" env DOSDRIVE_Z=/ "$native/corvane" CONFIG 3
  native_out=$out native_status=$status
  for area in "${areas[@]}"; do mv "$board/$area/Sffiles.bb2" "$board/$area/native.bb2"; done
fi

run "$board" wine "$bin/corvane.exe" CONFIG 3
[ "$status" -eq 0 ] || fail "corvane CONFIG 3 ended with $status"
expect_file "$board/FILES/UTIL/Sffiles.bb2" "${header[@]}" "$(entry PKZIP.EXE)" "$(entry LIST.ZIP)" \
  "$(entry LOCKED.ZIP "Read-only")"
expect_file "$board/games/Sffiles.bb2" "${header[@]}" "$(entry DOOM.ZIP Shareware)" \
  "                                   | needs a 386"
expect_file "$board/NEW FILES/Sffiles.bb2" "${header[@]}" "$(entry FRESH.ZIP)"
expect_file "$board/100%/Sffiles.bb2" "${header[@]}" "$(entry FULL.ZIP)"
expect_file "$board/R&D/Sffiles.bb2" "${header[@]}" "$(entry PLAN.TXT)"
if [ -n "$native" ]; then
  [ "$out" = "$native_out" ] || fail "corvane printed other bytes than the Linux build"
  [ "$status" = "$native_status" ] || fail "corvane ended with $status, the Linux build $native_status"
  for area in "${areas[@]}"; do
    cmp -s "$board/$area/native.bb2" "$board/$area/Sffiles.bb2" ||
      fail "$area: the pruned list differs from the Linux build's"
    rm "$board/$area/native.bb2"
  done
fi

# The batch makers write the same batch; the paths with a blank or "&" are quoted, "%" doubled.
run "$board" wine "$bin/tolbek.exe"
[ "$status" -eq 0 ] || fail "tolbek ended with $status"
run "$board" wine "$bin/dremis.exe"
[ "$status" -eq 0 ] || fail "dremis ended with $status"
low=$(echo "$Z" | tr 'A-Z' 'a-z')
expect_file "$board/Dremis.Bat" \
  "Copy $Z\\FILES\\UTIL\\Sffiles.bb2 $Z\\FILES\\UTIL\\Sffiles.bbs" \
  "Copy $low\\GAMES\\Sffiles.bb2 $low\\GAMES\\Sffiles.bbs" \
  "Copy \"$Z\\NEW FILES\\Sffiles.bb2\" \"$Z\\NEW FILES\\Sffiles.bbs\"" \
  "Copy $Z\\100%%\\Sffiles.bb2 $Z\\100%%\\Sffiles.bbs" \
  "Copy \"$Z\\R&D\\Sffiles.bb2\" \"$Z\\R&D\\Sffiles.bbs\""
cmp -s "$board/Dremis.Bat" "$board/Tolbek.Bat" || fail "Tolbek.Bat differs from Dremis.Bat"
if [ -n "$native" ]; then
  mv "$board/Dremis.Bat" "$work/Dremis.Bat"
  run "$board" "$native/dremis"
  cmp -s "$board/Dremis.Bat" "$work/Dremis.Bat" || fail "Dremis.Bat differs from the Linux build's"
fi

# The clean-up itself, by wine's command interpreter.
(cd "$board" && wine cmd /c Dremis.Bat >"$work/cmd.log" 2>&1) || fail "cmd /c Dremis.Bat failed"
for area in "${areas[@]}"; do
  list=$(list_of "$area")
  [ "$(echo "$list" | wc -l)" -eq 1 ] || fail "$area: more than one list: $list"
  cmp -s "$board/$area/$list" "$board/$area/Sffiles.bb2" ||
    fail "$area: the list is not its pruned list after the batch"
done

# Failures stop with the same line and status as on Linux.
chmod a-w "$board/FILES/UTIL/Sffiles.bb2"
cp "$board/FILES/UTIL/SFFILES.BBS" "$work/list.before"
run "$board" wine "$bin/corvane.exe" CONFIG 3
[ "$status" -eq 5 ] || fail "a read-only pruned list: status $status, not 5"
printf '%s' "$out" | xxd -r -p | grep -Eq $'^Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r$' ||
  fail "a read-only pruned list: no 'Runtime error 005' line"
cmp -s "$work/list.before" "$board/FILES/UTIL/SFFILES.BBS" || fail "the list changed"
expect_error "a read-only pruned list" \
  "corvane: Corvane.Dat line 1 ($Z\\FILES\\UTIL): $Z\\FILES\\UTIL\\Sffiles.bb2: access denied: the file or its directory is read-only (error 5)"
if [ -n "$native" ]; then
  wine_out=$out
  cp "$work/err.bin" "$work/wine-err.bin"
  run "$board" env DOSDRIVE_Z=/ "$native/corvane" CONFIG 3
  [ "$out" = "$wine_out" ] || fail "the failure stop differs from the Linux build's"
  # The same words, each with its system's line end.
  cmp -s <(sed 's/$/\r/' "$work/err.bin") "$work/wine-err.bin" ||
    fail "the failure in words differs from the Linux build's: $(cat -A "$work/err.bin")"
fi
chmod u+w "$board/FILES/UTIL/Sffiles.bb2"
run "$work" wine "$bin/corvane.exe" CONFIG 3
[ "$status" -eq 2 ] || fail "no Corvane.Dat: status $status, not 2"
expect_error "no Corvane.Dat" "corvane: Corvane.Dat: file not found in the current directory (error 2)"
run "$work" wine "$bin/corvane.exe" "$Z\\GONE" 9
[ "$status" -eq 3 ] || fail "a missing area: status $status, not 3"
expect_error "a missing area" "corvane: $Z\\GONE: path not found (error 3)"
run "$work" wine "$bin/corvane.exe" 'Q:\FILES' 9
[ "$status" -eq 15 ] || fail "a drive that is not there: status $status, not 15"
expect_error "a drive that is not there" "corvane: Q:: drive Q is not there (error 15)"

# --help and --version as the only argument; dremis's and tolbek's help writes no batch.
mkdir -p "$work/help"
cp "$board/Corvane.Dat" "$board/Pimola.Dat" "$work/help/"
for program in corvane dremis tolbek; do
  run "$work/help" wine "$bin/$program.exe" --version
  [ "$status" -eq 0 ] || fail "$program --version: status $status"
  printf '%s' "$out" | xxd -r -p | grep -Eq $'^'"$program"$' \\(SFFILES tools\\) [0-9]+\\.[0-9]+\\.[0-9]+\r$' ||
    fail "$program --version: $(cat -A "$work/out.bin")"
  run "$work/help" wine "$bin/$program.exe" --help
  [ "$status" -eq 0 ] || fail "$program --help: status $status"
  if [ -n "$native" ]; then
    wine_out=$out
    run "$work/help" "$native/$program" --help
    [ "$out" = "$wine_out" ] || fail "$program --help differs from the Linux build's"
  fi
done
[ "$(ls "$work/help")" = "$(printf 'Corvane.Dat\nPimola.Dat')" ] ||
  fail "--help wrote: $(ls "$work/help" | tr '\n' ' ')"

# The usage screen through a pipe: the code page 437 bytes as they are.
run "$work" wine "$bin/corvane.exe"
[ "$status" -eq 1 ] || fail "the usage screen ended with $status, not 1"
printf '%s' "$out" | grep -q "c4 c4 c4" || fail "the usage screen lost its box drawing bytes"
if [ -n "$native" ]; then
  wine_out=$out
  run "$work" "$native/corvane"
  [ "$out" = "$wine_out" ] || fail "the usage screen differs from the Linux build's"
fi

# Names with bytes above 7Fh name the system's files, in any case: the area "café" is listed as
# CAFÉ (code page 437 bytes 43 41 46 90) and holds "résumé.zip", listed as RÉSUMÉ.ZIP.
mkdir -p "$work/cp437/café"
lines "Area" $'R\x90SUM\x90.ZIP     8,000 11-30-92   kept' $'NA\x8BVE.ZIP      8,000 11-30-92   gone' \
  >"$work/cp437/café/SFFILES.BBS"
touch "$work/cp437/café/résumé.zip"
lines "$(zpath "$work/cp437")"$'\\CAF\x90' >"$work/cp437/Corvane.Dat"
run "$work/cp437" wine "$bin/corvane.exe" CONFIG 1
[ "$status" -eq 0 ] || fail "the code page 437 area: status $status"
expect_file "$work/cp437/café/Sffiles.bb2" "Area" $'R\x90SUM\x90.ZIP     8,000 11-30-92   kept'
printf '%s' "$out" | grep -q "43 41 46 90 5c 53 46 46" || fail "the progress line lost its bytes"

# Ctrl-C (wine hands SIGINT to the console control handler) while a long list is read: the
# break stop, 255, and neither a pruned list nor a temporary file is left, though the temporary
# file was still open. The signal is sent once the temporary file is there; a run that was done
# before it came is made again. (A named pipe as the list would be refused: only a regular file
# is read.)
mkdir -p "$work/break"
awk 'BEGIN { for (i = 0; i < 400000; i++) printf "%-12s   8,000 11-30-92   A file that is no longer there\r\n", "GONE.ZIP" }' \
  >"$work/break/SFFILES.BBS"
for attempt in $(seq 10); do
  echo "last run's" >"$work/break/Sffiles.bb2"
  (cd "$work" && exec wine "$bin/corvane.exe" "$(zpath "$work/break")" 0 >"$work/break.out") &
  pid=$!
  for _ in $(seq 2000); do
    compgen -G "$work/break/*.tmp" >/dev/null || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.005
  done
  pkill -INT -f "corvane.exe.*$(basename "$work")" || fail "no corvane.exe to stop"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || break
done
[ "$status" -eq 255 ] || fail "Ctrl-C: status $status, not 255"
grep -q "^Fixing" "$work/break.out" || fail "Ctrl-C: the progress line was lost"
[ "$(ls "$work/break")" = "SFFILES.BBS" ] || fail "Ctrl-C left: $(ls "$work/break" | tr '\n' ' ')"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "wine: pruning, both batch makers, cmd.exe's clean-up, the failure stops in words, help, version and Ctrl-C"
