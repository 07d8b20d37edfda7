#!/usr/bin/env bash
# Uploads while sfapply runs, none lost: the built sfapply replaces a pruned area's list (2,000
# entries, half of them gone) while an uploader puts a file in the area and then appends its
# entry to the list, as an upload processor does. A flush to the disk is held half a second
# (strace delays it, as a busy disk does): the new list's bytes (the first fsync or fdatasync,
# before the guard's last look at the list), or the replacement's own (the first fsync, after
# that look and just before the rename); the upload lands at moments from before sfapply reads
# the list to the middle of that flush. After every run the list holds the uploaded entry, and
# sfapply ended with 0 (the upload came after the rename, into the new list) or 100 (the list
# left as it is, said as changed).
#   apply_upload_test.sh LINUX_BIN_DIR
# Exit 77 (skipped) without strace.
set -euo pipefail
bin=$(cd "$1" && pwd)
command -v strace >/dev/null || { echo "strace is not installed: skipped"; exit 77; }
strace -f -o /dev/null -e trace=none true 2>/dev/null ||
  { echo "strace cannot trace here: skipped"; exit 77; }
work=$(mktemp -d /tmp/sffiles-upload-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

board=$work/board
mkdir -p "$board/BBS" "$board/A"
(
  cd "$board/A"
  seq 1 2 2000 | sed 's/^/F/; s/$/.ZIP/' | xargs touch
  { printf 'Files of the board\r\n'
    seq 1 2000 | awk '{ printf "%-12s   8,000 11-30-92   File %d\r\n", "F" $1 ".ZIP", $1 }'
  } >SFFILES.BBS
)
printf 'C:\\A\r\n' >"$board/BBS/Corvane.Dat"
(cd "$board/BBS" && DOSDRIVE_C=$board "$bin/corvane" CONFIG 1 >/dev/null && "$bin/dremis" >/dev/null)

runs=0
lost=0
declare -A statuses=()
for held in fsync,fdatasync fsync; do
  for delay in 0 0.05 0.1 0.15 0.2 0.25 0.3 0.35; do
    for round in 1 2; do
      runs=$((runs + 1))
      rm -rf "$work/run"
      cp -a "$board" "$work/run"
      name=NEW$runs.ZIP
      (cd "$work/run/BBS" && DOSDRIVE_C=$work/run exec strace -f -o /dev/null \
        -e trace=fsync,fdatasync -e inject=$held:delay_enter=500000:when=1 \
        "$bin/sfapply" Dremis.Bat) >"$work/out" 2>&1 &
      pid=$!
      sleep "$delay"
      : >"$work/run/A/$name"
      printf '%-12s   8,000 01-02-27   Uploaded in run %d\r\n' "$name" "$runs" >>"$work/run/A/SFFILES.BBS"
      status=0
      wait "$pid" || status=$?
      statuses[$status]=$((${statuses[$status]:-0} + 1))
      if ! grep -q "^$name " "$work/run/A/SFFILES.BBS"; then
        lost=$((lost + 1))
        fail "run $runs ($held held, upload after ${delay} s): the entry of $name was lost; sfapply ended" \
          "with $status: $(cat "$work/out")"
      fi
      case $status in
        0 | 100) ;;
        *) fail "run $runs: sfapply ended with $status: $(cat "$work/out")" ;;
      esac
      leftovers=$(find "$work/run" -name '*.tmp' | head -n 3)
      [ -z "$leftovers" ] || fail "run $runs: temporary files were left: $leftovers"
    done
  done
done
# A rerun after a new pruning takes the upload in.
(cd "$work/run/BBS" && DOSDRIVE_C=$work/run "$bin/corvane" CONFIG 1 >/dev/null)
status=0
(cd "$work/run/BBS" && DOSDRIVE_C=$work/run "$bin/sfapply" Dremis.Bat) >"$work/out" || status=$?
[ "$status" -eq 0 ] || fail "the rerun after a new pruning ended with $status: $(cat "$work/out")"
grep -q "^NEW$runs.ZIP " "$work/run/A/SFFILES.BBS" || fail "the rerun lost the upload"

summary=""
for s in "${!statuses[@]}"; do summary+=" status $s: ${statuses[$s]} runs;"; done
echo "$runs uploads during sfapply, $lost lost;$summary"
if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
