#!/usr/bin/env bash
# The DOS package as a sysop takes it: check_dos_package.py checks its names, FILE_ID.DIZ, its
# text files (SFTOOLS.DOC without markup of its sources, and with the programs' sizes as the ZIP
# holds them; its checks are first tried on small DOCs that show each fault) and that its
# programs are the DOS build's, and lays its files out (DOSBox has no unzip). Then, in DOSBox, the packaged NIGHTLY.BAT runs the packaged programs from the
# board's BBS directory, as a board's event runs it, on two copies of the sample board:
#   - the sample board as it is: every list ends as the Linux build's clean-up of the same
#     board leaves it (corvane CONFIG 9, dremis, then sfapply, or each pruned list copied over
#     its list where the event runs the batch itself);
#   - the sample board with a listed area gone: the pruning fails, the batch stops at its
#     errorlevel test, no copy batch is made and no list changes, as with the Linux build.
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
rm -r "$work/failing/FILES/GAMES"  # listed second: the first area is pruned, then the run stops
areas=(FILES/UTIL FILES/GAMES FILES/TEXT)

# The Linux build's clean-up of a copy: the same steps, stopping where the batch stops.
linux_night() {
  local board=$1 status=0 area pruned list
  (cd "$board/BBS" && as_runner env DOSDRIVE_C="$board" "$linux_bin_dir/corvane" CONFIG 9) \
    >/dev/null || status=$?
  [ "$status" -eq 0 ] || return 0
  (cd "$board/BBS" && as_runner env DOSDRIVE_C="$board" "$linux_bin_dir/dremis") >/dev/null ||
    return 0
  # The event carries out the batch with SFAPPLY, or runs it itself.
  if grep -qi '^SFAPPLY DREMIS.BAT' "$board/BBS/NIGHTLY.BAT"; then
    (cd "$board/BBS" && as_runner env DOSDRIVE_C="$board" "$linux_bin_dir/sfapply" Dremis.Bat) \
      >/dev/null || true
    return 0
  fi
  for area in "${areas[@]}"; do
    pruned=$(find "$board/$area" -maxdepth 1 -iname sffiles.bb2)
    list=$(find "$board/$area" -maxdepth 1 -iname sffiles.bbs)
    cp "$pruned" "$list"
  done
}

lines '@ECHO OFF' 'CALL C:\BBS\NIGHTLY.BAT' >"$harness/RUN.BAT"
for name in good failing; do
  dos_hand_over "$work/$name"
  manifest "$work/$name" "$work/$name.before"
  cp -a "$work/$name" "$work/$name.linux"
  dos_start "$work/$name" RUN.BAT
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
# The failing night stopped before the batch maker: only the first area's pruned list is new.
[ -z "$(find "$work/failing/BBS" -maxdepth 1 -iname dremis.bat)" ] ||
  fail "the failing board: DREMIS ran after the failed pruning"
only_outputs "the failing board" "$work/failing.before" "$work/failing.dos"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the packaged NIGHTLY.BAT and programs in DOSBox: the sample board cleaned as the Linux" \
  "build cleans it; with an area gone, the batch stops and no list changes"
