#!/usr/bin/env bash
# The night as examples/ gives it.
#   nightly_test.sh night PROGRAM_DIR: examples/nightly.sh, its variables set as the README
#     says, run with nothing in its environment but PATH (as cron runs it) and both streams on
#     one log, on the sample board: night 1 replaces every list with its pruned list, night 2
#     finds them all unchanged; night 3, on a board with a missing area, a list saved as
#     UTF-16, the root's list and three areas of Pimola.Dat, replaces every other list, counts
#     the areas right and ends with the first failure's status; night 4 names a Pimola area
#     that has no header count.
#   nightly_test.sh wine WINDOWS_PROGRAM_DIR: examples/nightly.cmd, its variables set, under
#     wine's cmd.exe on the board of night 3 (exit 77, skipped, without wine).
#   nightly_test.sh demo PROGRAM_DIR: examples/demo.sh runs the night on a copy of the sample
#     board and shows each step and the lines each list loses, no path of its copy; the
#     README, within 250 lines, opens with the command that runs it.
#   nightly_test.sh units: the systemd service and timer pass systemd-analyze verify (exit 77,
#     skipped, where it is not installed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
work=$(mktemp -d /tmp/sffiles-nightly-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

entry() { printf '%-12s  %s\r\n' "$1" "${2:-A file}"; }
keep() { for area in "$@"; do cp "$c/$area/SFFILES.BBS" "$work/${area//\//_}.kept"; done; }
unchanged() {  # unchanged WHAT AREA...: the lists are as keep left them
  local what=$1 area
  shift
  for area in "$@"; do
    cmp -s "$c/$area/SFFILES.BBS" "$work/${area//\//_}.kept" || fail "$what: $area's list changed"
  done
}
replaced() {  # replaced WHAT AREA...: each list is its new pruned list, shorter than before
  local what=$1 area
  shift
  for area in "$@"; do
    cmp -s "$c/$area/SFFILES.BBS" "$c/$area/Sffiles.bb2" ||
      fail "$what: $area's list is not its pruned list"
    if cmp -s "$c/$area/SFFILES.BBS" "$work/${area//\//_}.kept"; then
      fail "$what: $area's list is as it was"
    fi
  done
}

# BadBoard LETTER: on the board in $c (the sample board), areas that fail: one missing
# (second), one list saved as UTF-16, the root's list named by a trailing empty line, and
# Pimola.Dat's three areas with their own header counts; the lists are kept to compare.
BadBoard() {
  local d=$1
  for area in UTIL GAMES TEXT; do
    entry "STALE$area.ZIP" >>"$c/FILES/$area/SFFILES.BBS"
  done
  { printf 'Root files\r\n'; entry ROOT.ZIP; entry ROOTGONE.ZIP; } >"$c/SFFILES.BBS"
  touch "$c/ROOT.ZIP"
  mkdir -p "$c/FILES/UNICODE" "$c/PIMOLA/DISK1" "$c/PIMOLA/DISK2" "$c/PIMOLA/ARCHIVE"
  printf '\xff\xfeA\x00\r\x00\n\x00' >"$c/FILES/UNICODE/SFFILES.BBS"
  # Each Pimola list's header lines name no file: pruned with another count, it loses them.
  { printf 'CD-ROM disk 1\r\n=====\r\n'; entry ONE.ZIP; entry GONE1.ZIP; } >"$c/PIMOLA/DISK1/SFFILES.BBS"
  { entry TWO.ZIP; entry GONE2.ZIP; } >"$c/PIMOLA/DISK2/SFFILES.BBS"
  { printf 'Archive\r\n%.0s' 1 2 3 4 5; entry OLD.ZIP; entry GONE3.ZIP; } >"$c/PIMOLA/ARCHIVE/SFFILES.BBS"
  touch "$c/PIMOLA/DISK1/ONE.ZIP" "$c/PIMOLA/DISK2/two.zip" "$c/PIMOLA/ARCHIVE/OLD.ZIP"
  printf '%s\r\n' "$d:\\FILES\\UTIL" "$d:\\FILES\\GONE" "$d:\\FILES\\GAMES\\" "$d:\\FILES\\UNICODE" \
    "$d:\\FILES\\TEXT" "" >"$c/BBS/Corvane.Dat"
  # LF line ends, a case of its own and trailing blanks, as sysops' editors save them.
  printf '%s\n' "$d:\\PIMOLA\\DISK1" "$d:\\PIMOLA\\DISK2" "$d:\\PIMOLA\\ARCHIVE  " >"$c/BBS/PIMOLA.DAT"
  areas=(FILES/UTIL FILES/GAMES FILES/TEXT)
  pimola=(PIMOLA/DISK1 PIMOLA/DISK2 PIMOLA/ARCHIVE)
  keep "${areas[@]}" "${pimola[@]}" FILES/UNICODE
  cp "$c/SFFILES.BBS" "$work/root.kept"
}

# BadNight WHAT: after a night of BadBoard, every other area was pruned and replaced, each
# Pimola area with its own count, and the summary counts them.
BadNight() {
  local what=$1 area
  replaced "$what" "${areas[@]}" "${pimola[@]}"
  unchanged "$what" FILES/UNICODE
  if ! cmp -s "$c/SFFILES.BBS" "$c/Sffiles.bb2" || cmp -s "$c/SFFILES.BBS" "$work/root.kept"; then
    fail "$what: the root's list (Corvane.Dat's empty line) was not replaced"
  fi
  for area in "${pimola[@]}"; do
    if grep -q 'GONE' "$c/$area/SFFILES.BBS"; then fail "$what: $area kept an entry whose file is gone"; fi
    [ "$(grep -c . "$c/$area/SFFILES.BBS")" -eq "$(($(grep -c . "$work/${area//\//_}.kept") - 1))" ] ||
      fail "$what: $area was not pruned with its own header count"
  done
  [ "$summary" = "night: 9 areas: 7 replaced, 0 unchanged, 2 failed; status 3" ] ||
    fail "$what's last line: $summary"
}

case ${1:-} in
  units)
    command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
    mkdir "$work/units"
    printf '#!/bin/sh\n' >"$work/nightly.sh"
    chmod +x "$work/nightly.sh"
    sed "s|^ExecStart=/srv/bbs/nightly.sh$|ExecStart=$work/nightly.sh|" \
      "$examples/sffiles-nightly.service" >"$work/units/sffiles-nightly.service"
    cmp -s "$examples/sffiles-nightly.service" "$work/units/sffiles-nightly.service" &&
      fail "the service does not start /srv/bbs/nightly.sh"
    cp "$examples/sffiles-nightly.timer" "$work/units/"
    if ! systemd-analyze verify --man=no "$work/units/sffiles-nightly.service" \
      "$work/units/sffiles-nightly.timer" >"$work/verify.log" 2>&1; then
      fail "systemd-analyze verify: $(cat "$work/verify.log")"
    fi
    # What systemd-analyze only warns of is a fault of the units too.
    if grep -v '^$' "$work/verify.log" | grep -q .; then fail "systemd-analyze: $(cat "$work/verify.log")"; fi
    grep -Eq '^[0-9]+ [0-9]+ \* \* \* /srv/bbs/nightly\.sh$' "$examples/crontab" ||
      fail "the crontab has no line that starts /srv/bbs/nightly.sh"
    ;;
  night)
    bin=$(cd "$2" && pwd)
    root=$work/root
    c=$root/srv/bbs/c
    mkdir -p "$root/srv/bbs" "$work/bin"
    cp -R "$examples/board" "$c"
    mkdir "$c/BBS"
    mv "$c/Corvane.Dat" "$c/BBS/"
    for program in corvane dremis tolbek sfapply; do ln -s "$bin/$program" "$work/bin/$program"; done
    # What the sysop sets are the variables at the top, each assigned once before any command;
    # the README names each of them, and where to copy the script from.
    variables=$(awk '/^[A-Z_]+=/ { sub(/=.*/, ""); print } /^(export|cd) / { exit }' \
      "$examples/nightly.sh")
    [ "$(tr '\n' ' ' <<<"$variables")" = "BBS DRIVE_C HEADER PIMOLA_HEADERS " ] ||
      fail "the script's variables are $variables"
    linux=$(sed -n '/^### On Linux$/,/^### On DOS$/p' "$here/../../README.md")
    for variable in $variables; do
      grep -q "\`$variable\`" <<<"$linux" || fail "the README's night does not name $variable"
    done
    grep -q '/usr/share/doc/sffiles-tools/examples/nightly.sh' <<<"$linux" ||
      fail "the README does not say where to copy the script from"
    # The sysop's copy: the variables set for this board, nothing else changed.
    table=$'\n2 C:\\PIMOLA\\DISK1\n0 c:\\pimola\\disk2\n5 C:\\PIMOLA\\ARCHIVE\n'
    PIMOLA=$table awk -v bbs="$c/BBS" -v drive="$c" '
      /^BBS=/ { print "BBS=" bbs; next } /^DRIVE_C=/ { print "DRIVE_C=" drive; next }
      /^PIMOLA_HEADERS=/ { print "PIMOLA_HEADERS='\''" ENVIRON["PIMOLA"] "'\''"; skip = 1; next }
      skip && /^'\''$/ { skip = 0; next } !skip' "$examples/nightly.sh" >"$work/nightly.sh"
    settings() { awk '/^PIMOLA_HEADERS=/ { skip = 1 } !skip && !/^(BBS|DRIVE_C)=/
                        skip && /^'\''$/ { skip = 0 }' "$1"; }
    cmp -s <(settings "$examples/nightly.sh") <(settings "$work/nightly.sh") ||
      fail "the sysop's copy changes more than the variables"
    cmp -s "$examples/nightly.sh" "$work/nightly.sh" && fail "the sysop's copy changes nothing"
    chmod +x "$work/nightly.sh"
    # night N: the script as cron runs it, both streams on one log; status in $status, the
    # log in $work/nightN, its last line in $summary.
    night() {
      status=0
      env -i PATH="$work/bin:/usr/bin:/bin" "$work/nightly.sh" >"$work/night$1" 2>&1 || status=$?
      summary=$(tail -n 1 "$work/night$1")
    }
    areas=(FILES/UTIL FILES/GAMES FILES/TEXT)
    keep "${areas[@]}"
    night 1
    [ "$status" -eq 0 ] || fail "night 1 ended with $status: $(cat "$work/night1")"
    replaced "night 1" "${areas[@]}"
    [ "$(grep -c 'lines kept, .* left out' "$work/night1")" -eq 3 ] ||
      fail "night 1 did not say what it kept: $(cat "$work/night1")"
    [ "$summary" = "night: 3 areas: 3 replaced, 0 unchanged, 0 failed; status 0" ] ||
      fail "night 1's last line: $summary"
    night 2
    [ "$status" -eq 0 ] || fail "night 2 ended with $status: $(cat "$work/night2")"
    [ "$(grep -c ': unchanged: already its pruned list' "$work/night2")" -eq 3 ] ||
      fail "night 2 found something to do: $(cat "$work/night2")"
    [ "$summary" = "night: 3 areas: 0 replaced, 3 unchanged, 0 failed; status 0" ] ||
      fail "night 2's last line: $summary"

    BadBoard C
    keep "${areas[@]}" "${pimola[@]}" FILES/UNICODE
    cp "$c/SFFILES.BBS" "$work/root.kept"
    night 3
    [ "$status" -eq 3 ] || fail "night 3 ended with $status, not 3 (the missing area's)"
    BadNight "night 3"
    # The log is whole lines of the programs and the night, in the order they were written:
    # each failed area's progress line, its failure line, its words and the night's line.
    torn=$(tr -d '\r' <"$work/night3" | grep -Ev '^(Fixing .*\\SFFiles\.BBS|Creating (Dremis|Tolbek)\.Bat|Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\.|(corvane|sfapply): .* \(error [0-9]+\)|night: .*|.*\\SFFILES\.BBS: .*)$') || true
    [ -z "$torn" ] || fail "night 3's log holds lines of no program: $torn"
    for failed in 'GONE 2 003 3' 'UNICODE 4 013 13'; do
      read -r area line runtime number <<<"$failed"
      block=$(tr -d '\r' <"$work/night3" |
        sed -n "/^Fixing C:\\\\FILES\\\\$area\\\\SFFiles\.BBS$/,/^night: .*\\\\$area): not pruned/p")
      pattern="^Fixing C:\\\\FILES\\\\$area\\\\SFFiles\.BBS
Runtime error $runtime at [0-9A-F]{4}:[0-9A-F]{4}\.
corvane: .* \(error $number\)
night: Corvane\.Dat line $line \(C:\\\\FILES\\\\$area\): not pruned \(error $number\)$"
      [ "$(wc -l <<<"$block")" -eq 4 ] || fail "night 3's lines of $area are not four: $block"
      i=0
      while IFS= read -r expected; do
        i=$((i + 1))
        got=$(sed -n "${i}p" <<<"$block")
        grep -qE "^${expected#^}" <<<"$got" ||
          fail "night 3's lines of $area are not in order (line $i: $got): $block"
      done <<<"$pattern"
    done
    [ "$(grep -n 'GONE): not pruned' "$work/night3" | cut -d: -f1)" -lt \
      "$(grep -n 'UNICODE): not pruned' "$work/night3" | cut -d: -f1)" ] ||
      fail "night 3's own lines are out of order: $(cat "$work/night3")"

    # Night 4: an area of Pimola.Dat without a header count in the table is not pruned, and
    # the night says so; it ends with 87 when that is the first failure.
    printf 'C:\\FILES\\UTIL\r\n' >"$c/BBS/Corvane.Dat"
    printf 'C:\\PIMOLA\\DISK1\nC:\\PIMOLA\\NEW\n' >"$c/BBS/PIMOLA.DAT"
    mkdir "$c/PIMOLA/NEW"
    entry NEW.ZIP >"$c/PIMOLA/NEW/SFFILES.BBS"
    keep PIMOLA/NEW
    night 4
    [ "$status" -eq 87 ] || fail "night 4 ended with $status, not 87: $(cat "$work/night4")"
    grep -qxF 'night: Pimola.Dat line 2 (C:\PIMOLA\NEW): no header count in PIMOLA_HEADERS (error 87)' \
      "$work/night4" || fail "night 4 does not name the area without a header count: $(cat "$work/night4")"
    unchanged "night 4" PIMOLA/NEW
    [ "$summary" = "night: 3 areas: 0 replaced, 2 unchanged, 1 failed; status 87" ] ||
      fail "night 4's last line: $summary"
    ;;
  wine)
    # examples/nightly.cmd, its variables set, under wine's cmd.exe on the board of night 3,
    # mounted as a drive of its own so that Corvane.Dat's empty line names its root.
    bin=$(cd "$2" && pwd)
    command -v wine >/dev/null || { echo "wine is not installed: skipped"; exit 77; }
    export WINEDEBUG=-all
    prefix=${WINEPREFIX:-$HOME/.wine}
    [ -d "$prefix/dosdevices" ] || { echo "no wine prefix in $prefix: skipped"; exit 77; }
    c=$work/c
    cp -R "$examples/board" "$c"
    mkdir "$c/BBS"
    mv "$c/Corvane.Dat" "$c/BBS/"
    letter=""
    for l in s t u v w x y; do
      if ln -s "$c" "$prefix/dosdevices/$l:" 2>/dev/null; then letter=$l; break; fi
    done
    [ -n "$letter" ] || { echo "no free drive letter in $prefix/dosdevices: skipped"; exit 77; }
    trap 'rm -f "$prefix/dosdevices/$letter:"; rm -rf "$work"' EXIT
    d=${letter^^}
    BadBoard "$d"
    sed -e "s|^set \"BBS=.*|set \"BBS=$d:\\\\BBS\"|" \
      -e "s|^set PIMOLA_HEADERS=.*|set PIMOLA_HEADERS=\"2 $d:\\\\PIMOLA\\\\DISK1\" \"0 ${letter}:\\\\pimola\\\\disk2\" \"5 $d:\\\\PIMOLA\\\\ARCHIVE\"|" \
      "$examples/nightly.cmd" | sed 's/$/\r/' >"$work/nightly.cmd"
    [ "$(diff <(sed 's/$/\r/' "$examples/nightly.cmd") "$work/nightly.cmd" | grep -c '^>')" -eq 2 ] ||
      fail "the sysop's copy of nightly.cmd does not change its two variables"
    status=0
    (cd "$work" && WINEPATH="Z:${bin//\//\\}" wine cmd /c "Z:${work//\//\\}\\nightly.cmd") \
      >"$work/night" 2>&1 || status=$?
    summary=$(tail -n 1 "$work/night" | tr -d '\r')
    [ "$status" -eq 3 ] || fail "the wine night ended with $status, not 3: $(cat "$work/night")"
    BadNight "the wine night"
    for said in "Corvane.Dat area \"$d:\\FILES\\GONE\\\": not pruned (error 3)" \
      "Corvane.Dat area \"$d:\\FILES\\UNICODE\\\": not pruned (error 13)"; do
      tr -d '\r' <"$work/night" | grep -qF "night: $said" || fail "the wine night does not say: $said"
    done
    ;;
  demo)
    # examples/demo.sh, which the README's first command runs: the whole night on a copy of the
    # sample board, each step shown, the lines each list loses, no path of its own copy, and
    # the sample board itself left as it is.
    bin=$(cd "$2" && pwd)
    before=$(cd "$examples/board" && find . -type f -exec md5sum {} + | sort)
    status=0
    sh "$examples/demo.sh" "$bin" >"$work/demo" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "demo.sh ended with $status: $(cat "$work/demo")"
    for said in '$ corvane CONFIG 9' '$ dremis' '$ sfapply -n -v Dremis.Bat' '$ sfapply Dremis.Bat' \
      'C:\FILES\UTIL\SFFILES.BBS: would keep 13 of 15 lines, 1 entry left out' \
      '  QEDIT3.ZIP    140,002 06-15-91   A small fast editor' \
      'C:\FILES\TEXT\SFFILES.BBS: 10 of 11 lines kept, 1 entry left out'; do
      grep -qxF -- "$said" "$work/demo" || fail "demo.sh does not show: $said"
    done
    if grep -q -e "${TMPDIR:-/tmp}/" -e "DOSDRIVE_C=" "$work/demo"; then
      fail "demo.sh shows a path of its copy: $(cat "$work/demo")"
    fi
    if grep -q $'\r' "$work/demo"; then fail "demo.sh shows CR bytes"; fi
    [ "$(cd "$examples/board" && find . -type f -exec md5sum {} + | sort)" = "$before" ] ||
      fail "demo.sh changed examples/board"
    # The README opens with the two commands, the first of them running the demo, and stays
    # within 250 lines.
    readme=$here/../../README.md
    [ "$(sed -n '3,6p' "$readme")" = '```sh
cmake -S . -B build && cmake --build build -j && examples/demo.sh
tools/test-all.sh
```' ] || fail "the README does not open with its two commands"
    [ "$(wc -l <"$readme")" -le 250 ] || fail "the README has $(wc -l <"$readme") lines, more than 250"
    ;;
  *)
    echo "usage: $0 night PROGRAM_DIR | wine WINDOWS_PROGRAM_DIR | demo PROGRAM_DIR | units" >&2
    exit 2
    ;;
esac
if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the night as examples/ gives it: ${1}"
