#!/usr/bin/env bash
# The DOS host's replacement of a list in DOSBox (hosts/dos/tests/dos_replace_test.cpp):
#   - REPLTEST CHECK: the replacement, what it refuses, a step failing with a device error, and
#     RecoverBackup on every state a cut-off replacement leaves;
#   - a power cut before each DOS call of the replacement (REPLTEST CUT n in an area of its
#     own, n = 1, 2, ...): afterwards each area's list is under its own name or its backup's,
#     its old bytes or its new ones; then a second start runs REPLTEST RECOVER in every area,
#     after which each list is its old or its new bytes under its own name and no backup is
#     left.
# Drive C: is a host folder, or with SFFILES_DOS_DRIVE=image a FAT16 image made from it.
#   dos_replace_test.sh DOS_BUILD_DIR
# Exit 77 (skipped) without dosbox; under CI that is a failure.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=dosbox_harness.sh
source "$here/dosbox_harness.sh"
dos_require_dosbox
dos_use_drive "$dos_drive"
[ -f "$build/tests/REPLTEST.COM" ] || { echo "no $build/tests/REPLTEST.COM: build the DOS build" >&2; exit 1; }

work=$(mktemp -d /tmp/sffiles-dos-replace-XXXXXX)
dos_pid=
trap 'dos_clean_up' EXIT
harness=$work/harness
board=$work/board
runner=()
mkdir -p "$harness" "$work/home" "$board/R"
cp "$build/tests/REPLTEST.COM" "$harness/"

old=$(lines "old line 1" "old line 2")
new=$(lines "new line 1" "new line 2")
cuts=${SFFILES_REPLACE_CUTS:-14}
# What a batch line records: the status of the program run last, 0 to 3, appended to FILE.
status_lines() {
  local s
  for s in 0 1 2 3; do lines "IF ERRORLEVEL $s IF NOT ERRORLEVEL $((s + 1)) ECHO $s>>$1"; done
}
status_of() { tr -d '\r\n ' <"$1" 2>/dev/null || echo none; }
# The state of an area: its list's and its backup's bytes, "-" for none, and whether a
# temporary file is there.
state_of() {
  local dir=$1 name
  for name in SFFILES.BBS SFFILES.BB~; do
    if [ -f "$dir/$name" ]; then
      case "$(cat "$dir/$name")" in
        "$old") printf 'old ' ;;
        "$new") printf 'new ' ;;
        *) printf 'other ' ;;
      esac
    else
      printf -- '- '
    fi
  done
  if compgen -G "$dir/*.\$??" >/dev/null; then echo temp; else echo clean; fi
}

# The first start: the checks, then every cut.
{
  lines "CD \\R" "D:\\REPLTEST CHECK >D:\\CHECK.OUT"
  status_lines "D:\\CHECK.RC"
  for n in $(seq 1 "$cuts"); do
    mkdir -p "$board/K$n"
    lines "old line 1" "old line 2" >"$board/K$n/SFFILES.BBS"
    lines "CD \\K$n" "D:\\REPLTEST CUT $n >D:\\K$n.OUT"
    status_lines "D:\\K$n.RC"
  done
} >"$harness/CUTS.BAT"
dos_start "$board" CUTS.BAT

if [ "$(status_of "$harness/CHECK.RC")" != 0 ]; then
  fail "REPLTEST CHECK (status $(status_of "$harness/CHECK.RC")):"
  tr -d '\r' <"$harness/CHECK.OUT" 2>/dev/null | grep -v '^ok' || true
fi
echo "REPLTEST CHECK ($dos_drive): $(grep -c '^ok' "$harness/CHECK.OUT" 2>/dev/null || echo 0) checks passed"

declare -A cut_state
seen_cut=0 seen_end=0
for n in $(seq 1 "$cuts"); do
  status=$(status_of "$harness/K$n.RC") state=$(state_of "$board/K$n")
  cut_state[$n]=$state
  case $status in
    3) seen_cut=$((seen_cut + 1))
       [ "$seen_end" -eq 0 ] || fail "cut $n: cut after a run that ended" ;;
    0) seen_end=$((seen_end + 1))
       [ "$state" = "new - clean" ] || fail "cut $n: ended, but the area is: $state" ;;
    *) fail "cut $n: status $status: $(tr -d '\r' <"$harness/K$n.OUT" 2>/dev/null)" ;;
  esac
  # At any moment the list is under its own name or its backup's, whole.
  case $state in
    "old - "* | "new - "* | "- old "* | "new old "*) ;;
    *) fail "cut $n: the area is: $state" ;;
  esac
done
[ "$seen_cut" -gt 0 ] && [ "$seen_end" -gt 0 ] ||
  fail "cuts: $seen_cut cut, $seen_end ended: every step must be cut and the replacement end"
echo "cuts ($dos_drive): $seen_cut cut, $seen_end ended; states:" \
  "$(for n in $(seq 1 "$cuts"); do printf '%s; ' "${cut_state[$n]}"; done)"
for state in "old - temp" "- old temp" "new old clean" "new - clean"; do
  printf '%s\n' "${cut_state[@]}" | grep -qxF -- "$state" || fail "no cut left the area as: $state"
done

# The second start: the next run's recovery in every area.
{
  for n in $(seq 1 "$cuts"); do
    lines "CD \\K$n" "D:\\REPLTEST RECOVER >D:\\R$n.OUT"
    status_lines "D:\\R$n.RC"
  done
} >"$harness/RECOVER.BAT"
dos_start "$board" RECOVER.BAT
for n in $(seq 1 "$cuts"); do
  before=${cut_state[$n]} after=$(state_of "$board/K$n")
  said=$(tr -d '\r\n' <"$harness/R$n.OUT" 2>/dev/null || echo nothing)
  case $before in
    "- old "*) want="restored" list="old" ;;
    "new old "*) want="removed" list="new" ;;
    *) want="none" list=${before%% *} ;;
  esac
  [ "$(status_of "$harness/R$n.RC")" = 0 ] && [ "$said" = "$want" ] ||
    fail "recovery $n from '$before': status $(status_of "$harness/R$n.RC"), said '$said', not $want"
  [[ "$after" == "$list - "* ]] || fail "recovery $n from '$before': the area is: $after"
done
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all passed"
