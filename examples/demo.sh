#!/bin/sh
# The night on a copy of the sample board in examples/board (the clone stays as it is):
# corvane prunes every area of its Corvane.Dat, dremis writes the copy batch, sfapply -n -v
# shows what each list would lose, and sfapply puts the pruned lists in place.
#   demo.sh [PROGRAM_DIR]   (build/bin by default)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$here/board" "$work/c"
cd "$work/c"
export DOSDRIVE_C="$work/c"

echo "Drive C is a copy of examples/board; its Corvane.Dat lists three areas."
# step COMMAND ARGS...: shown as typed, then what it prints (its CR LF ends as LF); stops the
# demo with its status when it fails.
step() {
  echo
  echo "\$ $*"
  program=$1
  shift
  status=0
  "$bin/$program" "$@" >"$work/output" 2>&1 || status=$?
  tr -d '\r' <"$work/output"
  if [ "$status" -ne 0 ]; then
    echo "($program ended with $status)"
    exit "$status"
  fi
}
step corvane CONFIG 9
step dremis
echo
echo "What each list would lose: the lines sfapply would leave out, indented by two blanks."
step sfapply -n -v Dremis.Bat
step sfapply Dremis.Bat
echo
echo "Each SFFILES.BBS is now its pruned list; run sfapply again and it finds them unchanged."
