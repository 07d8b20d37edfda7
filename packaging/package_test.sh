#!/usr/bin/env bash
# The packages as a packager makes them and a user installs them:
#   package_test.sh deb-package BUILD SOURCE CPACK   make the .deb, check what it holds
#   package_test.sh deb-lintian BUILD SOURCE CPACK   lintian finds no error in it
#   package_test.sh deb-install BUILD SOURCE CPACK   install it into this system with dpkg, use
#                                                    the programs, remove it, nothing is left
#   package_test.sh zip BUILD SOURCE CPACK           the Windows zip holds the programs, README
#                                                    and the licence
# The deb steps after the first use the package it made (BUILD/packaging-test). Exit 77
# (skipped) where a tool is missing, and for deb-install without root or where the package, or
# a file of it, is on the system already: the test never touches what it did not install.
set -euo pipefail
step=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
cpack=$4
out=$build/packaging-test
package=sffiles-tools
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Sfapply's manual page is in the package where it is written.
extra_pages=()
if [ -f "$source/man/sfapply.1.in" ]; then extra_pages+=(sfapply); fi
need() {  # need PROGRAM PACKAGE
  command -v "$1" >/dev/null || { echo "$1 is not installed (apt-get install $2)"; exit 77; }
}
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
}

MakePackage() {  # MakePackage GENERATOR: the package in $out, its file in $made
  local log=$build/packaging-test.log
  rm -rf "$out"
  if ! "$cpack" -G "$1" --config "$build/CPackConfig.cmake" -B "$out" >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: cpack -G $1"
    exit 1
  fi
  mv "$log" "$out/cpack.log"
  made=$(find "$out" -maxdepth 1 -type f -name "$2")
  if [ "$(printf '%s\n' "$made" | grep -c .)" -ne 1 ]; then
    echo "FAIL: not one $2 in $out: $made"
    exit 1
  fi
}

TheDeb() {  # the package made by deb-package
  deb=$(find "$out" -maxdepth 1 -type f -name '*.deb' 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "FAIL: no package in $out: run the deb_package test first"; exit 1; }
}

# The files of the package (not its directories), as paths on the system.
PackageFiles() {
  dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||' | sort
}
# Every path of the package, directories included (the root aside).
PackagePaths() { dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||; s|/$||' | grep . | sort; }

case $step in
deb-package)
  need dpkg-deb dpkg
  need dpkg-shlibdeps dpkg-dev
  need file file
  MakePackage DEB '*.deb'
  deb=$made
  echo "made $deb"
  dpkg-deb --field "$deb"

  expected="/usr/bin/corvane /usr/bin/dremis /usr/bin/tolbek /usr/bin/sfapply
/usr/share/doc/$package/README.md /usr/share/doc/$package/changelog.Debian.gz
/usr/share/doc/$package/copyright /usr/share/man/man1/corvane.1.gz
/usr/share/lintian/overrides/$package /usr/share/man/man1/dremis.1.gz
/usr/share/man/man1/tolbek.1.gz /usr/share/doc/$package/examples/nightly.sh
/usr/share/doc/$package/examples/crontab /usr/share/doc/$package/examples/sffiles-nightly.service
/usr/share/doc/$package/examples/sffiles-nightly.timer"
  for page in "${extra_pages[@]}"; do expected+=" /usr/share/man/man1/$page.1.gz"; done
  found=$(PackageFiles)
  [ "$found" = "$(tr ' ' '\n' <<<"$expected" | sort)" ] ||
    fail "the package holds"$'\n'"$found"$'\n'"instead of"$'\n'"$expected"
  # The night's examples are the sources', the script ready to run once copied.
  for example in nightly.sh crontab sffiles-nightly.service sffiles-nightly.timer; do
    cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/examples/$example") \
      "$source/examples/$example" || fail "the packaged $example is not examples/$example"
  done
  mode=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$6 ~ /examples\/nightly\.sh$/ {print $1}')
  [ "$mode" = -rwxr-xr-x ] || fail "the packaged nightly.sh is $mode, not executable"
  owners=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '{print $2}' | sort -u)
  [ "$owners" = root/root ] || fail "owners in the package: $owners"

  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture: $(field Architecture)"
  # Depends comes from dpkg-shlibdeps: the C and C++ libraries the programs link, with versions.
  depends=$(field Depends)
  for library in 'libc6' 'libstdc\+\+6'; do
    grep -Eq "(^|, )$library \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks $library: $depends"
  done
  # The copyright file grants the licence of LICENSE: the same holder, the same text.
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright")
  holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  grep -qx "Copyright: $holder" <<<"$copyright" || fail "the copyright file names no $holder"
  grep -qx "License: Expat" <<<"$copyright" || fail "the copyright file's files are not Expat"
  # The stand-alone License paragraph: its text lines begin with a blank, " ." is an empty line.
  granted=$(awk -v RS= '/^License: Expat\n/' <<<"$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
  [ "$granted" = "$(sed -n '/^Permission/,$p' "$source/LICENSE")" ] ||
    fail "the copyright file's Expat text is not the text of LICENSE"
  # The packaged pages are the built ones.
  for page in corvane dremis tolbek "${extra_pages[@]}"; do
    packaged=./usr/share/man/man1/$page.1.gz
    if ! cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xO "$packaged" | gzip -d) \
      "$build/man/$page.1"; then
      fail "the packaged $page.1.gz is not build/man/$page.1"
    fi
  done
  finish
  ;;

deb-lintian)
  need lintian lintian
  TheDeb
  # Errors fail; warnings and notes are shown.
  status=0
  lintian --fail-on error --display-info "$deb" >"$out/lintian.txt" 2>&1 || status=$?
  echo "lintian --fail-on error --display-info $(basename "$deb"):"
  if [ -s "$out/lintian.txt" ]; then cat "$out/lintian.txt"; else echo "(no output)"; fi
  exit $status
  ;;

deb-install)
  [ "$(id -u)" -eq 0 ] || { echo "installing a package into the system needs root"; exit 77; }
  need dpkg dpkg
  TheDeb
  # One install at a time on this system, whichever build directory's tests run it.
  mkdir -p /run/lock
  exec 9>/run/lock/$package-package-test.lock
  flock -w 900 9 || { echo "FAIL: another package test holds the lock"; exit 1; }

  state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "$package is on this system already ($state): left as it is, not tested"
    exit 77
  fi
  mapfile -t files < <(PackageFiles)
  for path in "${files[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      echo "$path is on this system already (not from the package): left as it is, not tested"
      exit 77
    fi
  done
  # What is there before the install (shared directories such as /usr/bin) may stay after the
  # removal; nothing else may.
  mapfile -t paths < <(PackagePaths)
  before=()
  for path in "${paths[@]}"; do [ -e "$path" ] && before+=("$path"); done

  work=$(mktemp -d)
  installed=0
  CleanUp() {
    if [ "$installed" -eq 1 ]; then
      echo "removing $package: the test stopped before its removal"
      dpkg --purge "$package" >/dev/null || echo "FAIL: dpkg --purge $package"
    fi
    rm -rf "$work"
  }
  trap CleanUp EXIT
  trap 'exit 1' INT TERM HUP

  # A system whose dpkg leaves out manual pages (as slim container images do) still installs
  # these, so that man finds them.
  installed=1
  if ! dpkg -i --path-include="/usr/share/man/man1/*" "$deb" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"
    fail "dpkg -i $(basename "$deb")"
    finish
  fi
  echo "installed $(basename "$deb")"
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$package")" = installed ] ||
    fail "dpkg does not show $package installed"
  registered=$(dpkg -L "$package" | grep -v '^/\.$' | sort)
  [ "$registered" = "$(printf '%s\n' "${paths[@]}")" ] ||
    fail "dpkg -L lists"$'\n'"$registered"$'\n'"and the package holds"$'\n'"${paths[*]}"

  # The installed programs, found as a user finds them, against the build's own.
  installed_path=/usr/bin:/bin
  status=0
  env PATH=$installed_path corvane >"$work/usage" || status=$?
  [ "$status" -eq 1 ] || fail "corvane without arguments: status $status, not 1"
  "$build/bin/corvane" >"$work/usage.built" || true
  if [ ! -s "$work/usage" ] || ! cmp -s "$work/usage" "$work/usage.built"; then
    fail "the installed corvane's usage screen is not the built one's"
  fi
  if command -v man >/dev/null; then
    for page in corvane dremis tolbek "${extra_pages[@]}"; do
      where=$(env -u MANPATH man -w "$page" 2>&1) || true
      [ "$where" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $where"
    done
  else
    echo "man is not installed (apt-get install man-db): the pages are not looked up"
    no_man=1
  fi

  # The sample board pruned, and its batches written, by the installed programs and by the
  # built ones: the same output, status and files.
  Run() {  # Run installed|built PROGRAM ARGS...: on that copy of the board, output in WHO.out
    local who=$1 program=$2 status=0
    shift 2
    local run=(env "PATH=$installed_path" "$program")
    [ "$who" = installed ] || run=("$build/bin/$program")
    (cd "$work/$who" && DOSDRIVE_C="$work/$who" "${run[@]}" "$@") >>"$work/$who.out" || status=$?
    echo "$program status $status" >>"$work/$who.out"
  }
  failures_before=$failures
  for who in installed built; do
    cp -R "$source/examples/board" "$work/$who"
    cp "$work/$who/Corvane.Dat" "$work/$who/Pimola.Dat"
    Run $who corvane CONFIG 9
    Run $who dremis
    Run $who tolbek
    Run $who sfapply Dremis.Bat
  done
  if ! diff "$work/installed.out" "$work/built.out" ||
    ! diff -r "$work/installed" "$work/built"; then
    fail "the installed programs pruned the sample board unlike the built ones"
  fi
  [ "$(grep -c ' status 0$' "$work/installed.out")" -eq 4 ] ||
    fail "a program failed: $(cat "$work/installed.out")"
  for area in UTIL GAMES TEXT; do
    list=$work/installed/FILES/$area
    [ -f "$list/Sffiles.bb2" ] || fail "no pruned list in FILES/$area"
    cmp -s "$list/SFFILES.BBS" "$list/Sffiles.bb2" || fail "sfapply did not replace FILES/$area's list"
  done
  cmp -s "$source/examples/board/FILES/UTIL/SFFILES.BBS" "$work/installed/FILES/UTIL/Sffiles.bb2" &&
    fail "nothing was pruned in FILES/UTIL"
  for batch in Dremis.Bat Tolbek.Bat; do
    [ -f "$work/installed/$batch" ] || fail "no $batch written"
  done
  [ "$failures" -ne "$failures_before" ] ||
    echo "the installed programs pruned the sample board as the built ones do"

  # Removed, the package leaves nothing behind.
  if ! dpkg --purge "$package" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"
    fail "dpkg --purge $package"
    finish
  fi
  installed=0
  state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = not-installed ] ||
    fail "after the removal dpkg shows $package $state"
  for path in "${paths[@]}" $registered; do
    case " ${before[*]} " in *" $path "*) continue ;; esac
    if [ -e "$path" ] || [ -L "$path" ]; then fail "left behind: $path"; fi
  done
  if [ -z "${no_man:-}" ] && env -u MANPATH man -w corvane >/dev/null 2>&1; then
    fail "man still finds corvane"
  fi
  echo "removed: of its ${#paths[@]} paths only the ${#before[@]} directories there before are left"
  finish
  [ -z "${no_man:-}" ] || exit 77
  ;;

zip)
  MakePackage ZIP '*.zip'
  echo "made $made"
  name=$(basename "$made" .zip)
  cmake=$(dirname "$cpack")/cmake
  found=$("$cmake" -E tar tf "$made" | grep -v '/$' | sort)
  expected=$(printf "$name/%s\n" LICENSE.txt README.md corvane.exe dremis.exe nightly.cmd sfapply.exe \
    tolbek.exe)
  [ "$found" = "$expected" ] || fail "the zip holds"$'\n'"$found"$'\n'"instead of"$'\n'"$expected"
  mkdir "$out/unpacked"
  (cd "$out/unpacked" && "$cmake" -E tar xf "$made")
  for program in corvane dremis tolbek sfapply; do
    [ "$(head -c2 "$out/unpacked/$name/$program.exe")" = MZ ] ||
      fail "$program.exe is no Windows program"
  done
  cmp -s "$out/unpacked/$name/README.md" "$source/README.md" ||
    fail "the zip's README.md is not README.md"
  # The night is the sources', with CR LF line ends.
  cmp -s "$out/unpacked/$name/nightly.cmd" <(sed 's/$/\r/' "$source/examples/nightly.cmd") ||
    fail "the zip's nightly.cmd is not examples/nightly.cmd with CR LF line ends"
  cmp -s "$out/unpacked/$name/LICENSE.txt" "$source/LICENSE" ||
    fail "the zip's LICENSE.txt is not LICENSE"
  finish
  ;;

*)
  echo "unknown step $step" >&2
  exit 2
  ;;
esac
