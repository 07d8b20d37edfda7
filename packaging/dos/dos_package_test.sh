#!/usr/bin/env bash
# The DOS package as a sysop takes it: check_dos_package.py checks its names, FILE_ID.DIZ, its
# text files (SFTOOLS.DOC without markup of its sources, and with the programs' sizes as the ZIP
# holds them; its checks are first tried on small DOCs that show each fault) and that its
# programs are the DOS build's, and lays its files out (DOSBox has no unzip). Then, in DOSBox, the packaged NIGHTLY.BAT runs the packaged programs from the
# board's BBS directory, as a board's event runs it, on two copies of the sample board:
#   - the sample board as it is: every list ends as the Linux build's clean-up of the same
#     board leaves it (corvane CONFIG 9, dremis, then sfapply, or each pruned list copied over
#     its list where the event runs the batch itself);
#   - a board with bad areas (a listed area gone, a list saved as UTF-16) and a Pimola.Dat of
#     three areas, NIGHTLY.BAT's Pimola lines set for them as a sysop sets them: CORVANE
#     CONFIG stops at the missing area, and SFAPPLY still replaces the lists of the areas
#     before it and of Pimola.Dat's, says the others and ends with errorlevel 3, as the Linux
#     build does the same steps.
#   dos_package_test.sh ZIP DOS_BIN_DIR LINUX_BIN_DIR SOURCE_DIR VERSION
# Exit 77 (skipped) without the DOS programs, the ZIP (build-dos's package target) or dosbox;
# under CI a missing ZIP or dosbox fails.
set -euo pipefail
# The DOSBox harness, which the script tests of the DOS programs share.
dosbox_harness=hosts/dos/tests/dosbox_harness.sh

zip=$1 dos_bin=$2 linux_bin=$3 source=$(cd "$4" && pwd) version=$5
if ! python3 "$source/packaging/dos/check_dos_package.py" --self-test; then
  echo "check_dos_package.py misses a fault of SFTOOLS.DOC"
  exit 1
fi
if [ -z "$dos_bin" ]; then
  echo "no DOS build's programs given (SFFILES_DOS_PROGRAMS): skipped"
  exit 77
fi
if [ ! -f "$zip" ]; then
  echo "no $zip: make it with cmake --build $(dirname "$zip") --target package"
  [ -z "${CI:-}" ] || exit 1
  echo "skipped"
  exit 77
fi
# shellcheck source=SCRIPTDIR/../../hosts/dos/tests/dosbox_harness.sh
. "$source/$dosbox_harness"
dos_require_dosbox

unpacked=$(mktemp -d /tmp/sffiles-dos-package-XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
if ! python3 "$source/packaging/dos/check_dos_package.py" "$zip" "$dos_bin" "$source" \
  "$version" "$unpacked"; then
  echo "the package's files are not as a board and DOS take them"
  exit 1
fi
echo "$(basename "$zip"): names, FILE_ID.DIZ, text files, programs and batch as they must be"

dos_init "$unpacked" "$linux_bin"
cp -R "$unpacked" "$work/package"
rm -rf "$unpacked"
trap 'dos_clean_up' EXIT

# board NAME: the sample board, its Corvane.Dat and the package's files in C:\BBS, as the
# sysop lays them out.
board() {
  local dir=$work/$1
  cp -R "$source/examples/board" "$dir"
  mkdir "$dir/BBS"
  mv "$dir/Corvane.Dat" "$dir/BBS/"
  cp "$work/package/"* "$dir/BBS/"
  # NIGHTLY.BAT applies the batch with SFAPPLY. Until the ZIP holds SFAPPLY.COM, a stand-in
  # runs the batch as CALL does, so that the rest of the night is still tried; a .COM is found
  # before a .BAT of the same name, so the stand-in is never used once the program ships.
  if [ ! -f "$work/package/SFAPPLY.COM" ]; then
    lines '@CALL %1' >"$dir/BBS/SFAPPLY.BAT"
  fi
}
board good
board failing
areas=(FILES/UTIL FILES/GAMES FILES/TEXT)
# The failing board: after GAMES a missing area, then a list saved as UTF-16, then TEXT; and
# three areas of Pimola.Dat, each with a header count of its own.
f=$work/failing
mkdir -p "$f/FILES/UNICODE" "$f/PIMOLA/DISK1" "$f/PIMOLA/DISK2" "$f/PIMOLA/ARCHIVE"
printf '\xff\xfeA\x00\r\x00\n\x00' >"$f/FILES/UNICODE/SFFILES.BBS"
lines 'CD-ROM disk 1' '=====' "$(entry ONE.ZIP)" "$(entry GONE1.ZIP)" >"$f/PIMOLA/DISK1/SFFILES.BBS"
lines "$(entry TWO.ZIP)" "$(entry GONE2.ZIP)" >"$f/PIMOLA/DISK2/SFFILES.BBS"
lines Archive Archive Archive Archive Archive "$(entry OLD.ZIP)" "$(entry GONE3.ZIP)" \
  >"$f/PIMOLA/ARCHIVE/SFFILES.BBS"
touch "$f/PIMOLA/DISK1/ONE.ZIP" "$f/PIMOLA/DISK2/TWO.ZIP" "$f/PIMOLA/ARCHIVE/OLD.ZIP"
lines 'C:\FILES\UTIL' 'C:\FILES\GAMES\' 'C:\FILES\GONE' 'C:\FILES\UNICODE' 'C:\FILES\TEXT' \
  >"$f/BBS/Corvane.Dat"
lines 'C:\PIMOLA\DISK1' 'C:\PIMOLA\DISK2' 'C:\PIMOLA\ARCHIVE' >"$f/BBS/PIMOLA.DAT"
pimola=("2 C:\PIMOLA\DISK1" "0 C:\PIMOLA\DISK2" "5 C:\PIMOLA\ARCHIVE")
# The sysop's NIGHTLY.BAT: its CORVANE lines under :PIMOLA name these areas.
awk -v rows="$(printf '%s\n' "${pimola[@]}")" '
  /^:PIMOLA/ { print; n = split(rows, r, "\n")
               for (i = 1; i <= n; i++) { split(r[i], w, " "); printf "CORVANE.COM %s %s\r\n", w[2], w[1] }
               skip = 1; next }
  skip && /^CORVANE/ { next } { skip = 0; print }' "$work/package/NIGHTLY.BAT" >"$f/BBS/NIGHTLY.BAT"
[ "$(diff "$work/package/NIGHTLY.BAT" "$f/BBS/NIGHTLY.BAT" | grep -c '^[<>]')" -eq 5 ] ||
  fail "the sysop's NIGHTLY.BAT does not change only its Pimola lines"

# The Linux build's clean-up of a copy: the steps of NIGHTLY.BAT. Its SFAPPLY's output is
# in BOARD.out and its status in BOARD.status.
linux_night() {
  local board=$1 status=0 row
  linux() {
    local program=$1
    shift
    (cd "$board/BBS" && as_runner env DOSDRIVE_C="$board" "$linux_bin_dir/$program" "$@")
  }
  linux corvane CONFIG 9 >/dev/null 2>&1 || true
  linux dremis >/dev/null || return 0
  if [ ! -f "$board/BBS/PIMOLA.DAT" ]; then
    linux sfapply Dremis.Bat >"$board.out" 2>/dev/null || status=$?
  else
    for row in "${pimola[@]}"; do linux corvane "${row#* }" "${row%% *}" >/dev/null 2>&1 || true; done
    linux tolbek >/dev/null || return 0
    cat "$board/BBS/Dremis.Bat" "$board/BBS/Tolbek.Bat" >"$board/BBS/ALLAREAS.BAT"
    linux sfapply ALLAREAS.BAT >"$board.out" 2>/dev/null || status=$?
  fi
  echo "$status" >"$board.status"
}

dos_bin_dir=$work/package
dos_prepare_harness
lines '@ECHO OFF' 'CALL C:\BBS\NIGHTLY.BAT' 'CALL D:\STATUS.BAT D:\NIGHT.RC' >"$harness/RUN.BAT"
for name in good failing; do
  dos_hand_over "$work/$name"
  manifest "$work/$name" "$work/$name.before"
  cp -a "$work/$name" "$work/$name.linux"
  cp -a "$work/$name" "$work/$name.linux.before"
  rm -f "$harness/NIGHT.RC"
  dos_start "$work/$name" RUN.BAT
  dos_status "$harness/NIGHT.RC" >"$work/$name.dos.status"
  linux_night "$work/$name.linux"
  manifest "$work/$name" "$work/$name.dos"
  manifest "$work/$name.linux" "$work/$name.expected"
  compare_trees "the $name board" "$work/$name.expected" "$work/$name.dos" || true
done

# The good night replaced every list by its pruned list, and the sample board has stale
# entries in every area.
for area in "${areas[@]}"; do
  cmp -s "$source/examples/board/$area/SFFILES.BBS" "$work/good/$area/SFFILES.BBS" &&
    fail "the good board: $area's list was not replaced"
  cmp -s "$work/good/$area/SFFILES.BBS" "$(find "$work/good/$area" -maxdepth 1 -iname sffiles.bb2)" ||
    fail "the good board: $area's list is not its pruned list"
done
[ -n "$(find "$work/good/BBS" -maxdepth 1 -iname dremis.bat)" ] ||
  fail "the good board: no DREMIS.BAT"
# The failing night: the areas before CORVANE's stop and Pimola.Dat's are replaced, the rest
# are left as they were and said, and the errorlevel is the missing area's 3. SFAPPLY said
# what the Linux sfapply says.
for area in FILES/UTIL FILES/GAMES PIMOLA/DISK1 PIMOLA/DISK2 PIMOLA/ARCHIVE; do
  cmp -s "$work/failing/$area/SFFILES.BBS" "$(find "$work/failing/$area" -maxdepth 1 -iname sffiles.bb2)" ||
    fail "the failing board: $area's list is not its pruned list"
done
grep -q GONE "$work/failing/PIMOLA/"*/SFFILES.BBS && fail "the failing board: a Pimola area kept a gone file"
for area in FILES/UNICODE FILES/TEXT; do
  cmp -s "$work/failing.linux.before/$area/SFFILES.BBS" "$work/failing/$area/SFFILES.BBS" ||
    fail "the failing board: $area's list changed"
done
[ "$(cat "$work/failing.dos.status")" = 3 ] ||
  fail "the failing board: NIGHTLY.BAT ended with errorlevel $(cat "$work/failing.dos.status"), not 3"
[ "$(cat "$work/failing.linux.status")" = 3 ] ||
  fail "the failing board: the Linux sfapply ended with $(cat "$work/failing.linux.status"), not 3"
# What SFAPPLY says of the areas left: DOSBox shows a called batch's output only on its screen,
# so Corvane.Dat's batch is applied once more, its output kept; the areas replaced are
# unchanged now, the others are said as the night said them, as the Linux sfapply says them.
# (Not ALLAREAS.BAT: with its 8 lines SFAPPLY.COM runs out of memory, error 8, in an area
# found unchanged.)
lines '@ECHO OFF' 'CD \BBS' 'SFAPPLY.COM DREMIS.BAT >D:\AGAIN.OUT' 'CALL D:\STATUS.BAT D:\AGAIN.RC' \
  >"$harness/AGAIN.BAT"
dos_start "$work/failing" AGAIN.BAT
status=0
(cd "$work/failing.linux/BBS" && as_runner env DOSDRIVE_C="$work/failing.linux" \
  "$linux_bin_dir/sfapply" Dremis.Bat) >"$work/again.linux" 2>/dev/null || status=$?
for said in 'C:\FILES\GONE\SFFILES.BBS: not replaced: path not found (error 3)' \
  'C:\FILES\UNICODE\SFFILES.BBS: not replaced: saved as UTF-16, not as lines of text (error 13)' \
  'C:\FILES\TEXT\SFFILES.BBS: no pruned list: prune it first'; do
  tr -d '\r' <"$harness/AGAIN.OUT" | grep -qxF "$said" ||
    fail "the failing board: SFAPPLY does not say $said: $(cat "$harness/AGAIN.OUT")"
done
if ! cmp -s "$harness/AGAIN.OUT" "$work/again.linux"; then
  fail "the failing board: SFAPPLY said (+) unlike the Linux sfapply (-):"
  diff "$work/again.linux" "$harness/AGAIN.OUT" || true
fi
[ "$(dos_status "$harness/AGAIN.RC")" = 3 ] && [ "$status" -eq 3 ] ||
  fail "the failing board's second apply: errorlevel $(dos_status "$harness/AGAIN.RC"), Linux $status"
[ "$(cat "$work/good.dos.status")" = 0 ] || fail "the good board: errorlevel $(cat "$work/good.dos.status")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the packaged NIGHTLY.BAT and programs in DOSBox: the sample board cleaned as the Linux" \
  "build cleans it; past bad areas, the others replaced, the rest said, errorlevel 3"
