#!/usr/bin/env bash
# The night as examples/ gives it.
#   nightly_test.sh night PROGRAM_DIR: examples/nightly.sh, which the README prints, run as
#     printed with nothing in its environment but PATH (as cron runs it), on the sample board
#     laid out where the script looks for it (its two paths moved below a temporary
#     directory): night 1 replaces every list with its pruned list, night 2 finds them all
#     unchanged, and on night 3, with an area gone, the script ends with corvane's status and
#     no list is touched.
#   nightly_test.sh units: the systemd service and timer pass systemd-analyze verify (exit 77,
#     skipped, where it is not installed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
work=$(mktemp -d /tmp/sffiles-nightly-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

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
    mkdir -p "$root/srv/bbs" "$work/bin"
    cp -R "$examples/board" "$root/srv/bbs/c"
    mkdir "$root/srv/bbs/c/BBS"
    mv "$root/srv/bbs/c/Corvane.Dat" "$root/srv/bbs/c/BBS/"
    for program in corvane dremis sfapply; do ln -s "$bin/$program" "$work/bin/$program"; done
    # The README prints this very script, the first sh block under "### On Linux".
    awk '/^### On Linux$/ { linux = 1 } linux && /^```sh$/ { block = 1; next }
         block && /^```$/ { exit } block { print }' "$here/../../README.md" >"$work/readme.sh"
    cmp -s "$work/readme.sh" "$examples/nightly.sh" ||
      fail "the README's night is not examples/nightly.sh: $(diff "$work/readme.sh" "$examples/nightly.sh")"
    sed "s|/srv/bbs/c|$root/srv/bbs/c|g" "$examples/nightly.sh" >"$work/nightly.sh"
    moved=$(diff "$examples/nightly.sh" "$work/nightly.sh" | grep -c '^>') || true
    [ "$moved" -eq 2 ] || fail "the script has not its two paths to move: $moved lines moved"
    chmod +x "$work/nightly.sh"
    night() {  # night N: runs the script; its status in $status, its output in $work/nightN
      status=0
      env -i PATH="$work/bin:/usr/bin:/bin" "$work/nightly.sh" >"$work/night$1" 2>&1 || status=$?
    }
    areas=(FILES/UTIL FILES/GAMES FILES/TEXT)
    for area in "${areas[@]}"; do cp "$root/srv/bbs/c/$area/SFFILES.BBS" "$work/${area//\//_}.old"; done
    night 1
    [ "$status" -eq 0 ] || fail "night 1 ended with $status: $(cat "$work/night1")"
    for area in "${areas[@]}"; do
      d=$root/srv/bbs/c/$area
      cmp -s "$d/SFFILES.BBS" "$d/Sffiles.bb2" || fail "night 1: $area's list is not its pruned list"
      cmp -s "$d/SFFILES.BBS" "$work/${area//\//_}.old" && fail "night 1: $area's list is as it was"
    done
    [ "$(grep -c 'lines kept, .* entries left out' "$work/night1")" -eq 3 ] ||
      fail "night 1 did not say what it kept: $(cat "$work/night1")"
    night 2
    [ "$status" -eq 0 ] || fail "night 2 ended with $status: $(cat "$work/night2")"
    [ "$(grep -c ': unchanged: already its pruned list' "$work/night2")" -eq 3 ] ||
      fail "night 2 found something to do: $(cat "$work/night2")"
    mv "$root/srv/bbs/c/FILES/TEXT" "$work/TEXT"
    for area in FILES/UTIL FILES/GAMES; do cp "$root/srv/bbs/c/$area/SFFILES.BBS" "$work/${area//\//_}.2"; done
    night 3
    [ "$status" -eq 3 ] || fail "night 3 (an area gone) ended with $status, not 3: $(cat "$work/night3")"
    grep -q 'sfapply' "$work/night3" && fail "night 3 went on after corvane failed"
    for area in FILES/UTIL FILES/GAMES; do
      cmp -s "$root/srv/bbs/c/$area/SFFILES.BBS" "$work/${area//\//_}.2" ||
        fail "night 3: $area's list changed"
    done
    ;;
  *)
    echo "usage: $0 night PROGRAM_DIR | units" >&2
    exit 2
    ;;
esac
if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the night as examples/ gives it: ${1}"
