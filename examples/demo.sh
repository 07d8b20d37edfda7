#!/bin/sh
# Prunes a copy of the sample board in examples/board (the clone stays as it is) and shows
# which lines each area's pruned list leaves out.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
corvane=${CORVANE:-$here/../build/bin/corvane}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$here/board" "$work/c"
cd "$work/c"

echo "Drive C is a copy of examples/board: DOSDRIVE_C=$work/c"
echo "\$ corvane CONFIG 9"
status=0
DOSDRIVE_C="$work/c" "$corvane" CONFIG 9 >"$work/output" || status=$?
tr -d '\r' <"$work/output"
echo "exit status $status"
[ "$status" -eq 0 ] || exit "$status"
for area in FILES/UTIL FILES/GAMES FILES/TEXT; do
  kept=$(wc -l < "$area/Sffiles.bb2")
  total=$(wc -l < "$area/SFFILES.BBS")
  echo
  echo "== $area: $kept of $total lines kept in Sffiles.bb2; left out:"
  # Box-drawing bytes are code page 437; show only the lines that differ.
  diff --strip-trailing-cr "$area/SFFILES.BBS" "$area/Sffiles.bb2" | sed -n 's/^< /   /p' || true
done
