#!/bin/sh
# Every shell example of the manual pages does what it shows: each command line of an
# EXAMPLES block is read by sh (sh -n first), with the programs replaced by a stand-in that
# records the arguments it is given, and every backslash the reader sees must reach the
# program, so that a DOS path left unquoted (C:\FILES\UTIL, which the shell makes
# C:FILESUTIL) fails. The DOS batches among the examples (upper-case commands) are left out.
#   examples_test.sh MAN_DIR PAGE...
set -eu
man_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for program in corvane dremis tolbek sfapply diff dosbox sync; do
  printf '#!/bin/sh\nfor a; do printf "%%s\\n" "$a"; done >>"%s/args"\n' "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
failures=0 lines=0
for page in "$@"; do
  # The .nf blocks of EXAMPLES as the reader sees them: roff's escapes made characters, a
  # block after each empty line.
  awk '/^\.SH / { examples = ($2 == "EXAMPLES") } examples && /^\.nf/ { block = 1; next }
       examples && /^\.fi/ { block = 0; print ""; next }
       block { gsub(/\\e/, "\\"); gsub(/\\-/, "-"); gsub(/\\\(aq/, "'\''"); gsub(/\\&/, ""); print }' \
    "$man_dir/$page.1" >"$work/blocks"
  [ -s "$work/blocks" ] || { echo "FAIL: $page.1 has no EXAMPLES block"; failures=$((failures + 1)); }
  # One command a line (a line ending in a backslash goes on), empty lines between blocks.
  awk '/\\$/ { sub(/\\$/, ""); held = held $0; next } { print held $0; held = "" }' \
    "$work/blocks" >"$work/commands"
  while IFS= read -r command; do
    [ -n "$command" ] || continue
    # A DOS batch line: its first word upper case, no assignment.
    if printf '%s\n' "${command%% *}" | grep -Eq '^[A-Z@:][A-Z0-9.:]*$'; then continue; fi
    lines=$((lines + 1))
    if ! sh -n -c "$command" 2>"$work/error"; then
      echo "FAIL: $page.1: sh cannot read: $command: $(cat "$work/error")"
      failures=$((failures + 1))
      continue
    fi
    case $command in cd\ * | export\ *) continue ;; esac
    : >"$work/args"
    (cd "$work" && PATH="$work/bin:$PATH" sh -c "$command") >/dev/null 2>&1 || true
    shown=$(printf '%s' "$command" | tr -cd '\\' | wc -c)
    given=$(tr -cd '\\' <"$work/args" | wc -c)
    if [ "$shown" -ne "$given" ]; then
      echo "FAIL: $page.1: $command: the shell passes $given of its $shown backslashes:"
      sed 's/^/  /' "$work/args"
      failures=$((failures + 1))
    fi
  done <"$work/commands"
done
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "$lines command lines of the EXAMPLES of $*: read by sh, every backslash passed"
