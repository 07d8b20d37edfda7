#!/usr/bin/env bash
# The DOS host's hooks in DOSBox, whose own DOS raises neither Ctrl-Break nor critical errors:
# HOOKTEST (hosts/dos/tests/dos_hooks_test.cpp) calls the hooks as DOS calls them, and FAULTCV
# (corvane/tests/dos_faults_corvane.cpp) is Corvane on a DOS that raises INT 23h in the middle
# of its nth call, or has the nth call of one function meet a device error (find first and
# find next included, which read an area's directory into its table), or has only one
# paragraph of memory to give (so no area's table fits). Every FAULTCV case
# prunes its own copy of a three-area board whose areas hold a stale Sffiles.bb2; after each:
#   - the status is 0 (the fault came after the run's last call), 255 after the break, 152
#     after the device error (254 would say the hooks were not put back at the end);
#   - what it printed is the fault-free run's progress lines up to some area, then nothing
#     (255) or the failure line (152);
#   - each area's Sffiles.bb2 is the fault-free run's, or absent for the area the stop came in
#     and every later one, never an unfinished one; the stale one only when the stop came
#     before the first progress line, while the earlier pruned lists were being removed; the
#     lists and Corvane.Dat are as they were and no temporary file (NAME.$xx) is left;
#   - DOS can give as much memory after it as before it (HOOKTEST MEM): the table's block went
#     back and the memory chain is whole.
#   dos_hooks_test.sh DOS_BUILD_DIR
# Exit 77 (skipped) without dosbox; under CI that is a failure.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=dosbox_harness.sh
source "$here/dosbox_harness.sh"  # fail, lines, and the test for dosbox
dos_require_dosbox
for program in tests/HOOKTEST.COM tests/FAULTCV.COM tests/ERRTO.COM; do
  [ -f "$build/$program" ] || { echo "no $build/$program: build the DOS build" >&2; exit 1; }
done

work=$(mktemp -d /tmp/sffiles-dos-hooks-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home  # DOSBox writes its configuration there
mkdir -p "$HOME" "$work/c"
c=$work/c

# HOOKTEST's directory.
mkdir -p "$c/P/SUB"
lines "a file" >"$c/P/FILE.TXT"
cp "$build/tests/HOOKTEST.COM" "$c/"

# The board, one copy per case in C:\Kn.
board=$work/board
header=("Area header" "" "File Area" "" "" "" "" "" "-----")
make_board() {
  local dir=$1 root=$2
  mkdir -p "$dir/UTIL" "$dir/GAMES" "$dir/TEXT"
  lines "${header[@]}" "PKZIP.EXE    1 01-01-93 here" "GONE.ZIP     2 01-01-93 gone" \
    "                    | gone too" "LIST.ZIP     3 01-01-93 here" >"$dir/UTIL/SFFILES.BBS"
  lines "${header[@]}" "DOOM.ZIP     1 01-01-93 here" "QUAKE.ZIP    1 01-01-93 gone" \
    >"$dir/GAMES/SFFILES.BBS"
  lines "${header[@]}" "RULES.TXT    1 01-01-93 here" >"$dir/TEXT/SFFILES.BBS"
  : >"$dir/UTIL/PKZIP.EXE"
  : >"$dir/UTIL/LIST.ZIP"
  : >"$dir/GAMES/DOOM.ZIP"
  : >"$dir/TEXT/RULES.TXT"
  for area in UTIL GAMES TEXT; do lines "stale pruned list" >"$dir/$area/SFFILES.BB2"; done
  lines "$root\\UTIL" "$root\\GAMES\\" "$root\\TEXT" >"$dir/CORVANE.DAT"
}

cases=(-)
for n in $(seq 1 ${SFFILES_BREAKS:-80}); do cases+=("B$n"); done
cases+=(M1)
for letter in O K R W C N D F X; do
  for n in $(seq 1 ${SFFILES_FAULTS:-12}); do cases+=("$letter$n"); done
done

# DOSBox slows down badly as the number of directories it has seen grows, so the cases run in
# groups of 20, each group on a fresh drive C in one DOSBox start. Each case's status goes to
# a file of its own (IF NOT ERRORLEVEL 256 is never true, and a redirection empties its file
# even when the IF before it is false, hence the appends).
dosbox_run() {
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 \
    dosbox -c "mount c $1" -c "c:" -c "call RUN.BAT" -c exit >>"$work/dosbox.log" 2>&1 || true
}
lines "HOOKTEST one	two   three > HOOKS.OUT" \
  "IF ERRORLEVEL 1 ECHO 1>>HOOKS.RC" "IF NOT ERRORLEVEL 1 ECHO 0>>HOOKS.RC" >"$c/RUN.BAT"
dosbox_run "$c"
results=$work/results
mkdir -p "$results"
for first in $(seq 0 20 $((${#cases[@]} - 1))); do
  group=$work/group$first
  mkdir -p "$group"
  cp "$build/tests/FAULTCV.COM" "$build/tests/HOOKTEST.COM" "$group/"
  lines "HOOKTEST MEM >MEM.OUT" >"$group/RUN.BAT"
  for i in $(seq "$first" $((first + 19))); do
    [ "$i" -lt "${#cases[@]}" ] || break
    make_board "$group/K$i" "C:\\K$i"
    lines "CD \\K$i" "..\\FAULTCV ${cases[$i]} CONFIG 9 > ..\\K$i.OUT" \
      "IF ERRORLEVEL 255 ECHO 255>>..\\K$i.RC" >>"$group/RUN.BAT"
    for status in 0 152 254; do
      lines "IF ERRORLEVEL $status IF NOT ERRORLEVEL $((status + 1)) ECHO $status>>..\\K$i.RC" \
        >>"$group/RUN.BAT"
    done
    lines "..\\HOOKTEST MEM >>..\\MEM.OUT" >>"$group/RUN.BAT"
  done
  dosbox_run "$group"
  memory=$(tr -d '\r' <"$group/MEM.OUT" 2>/dev/null | sort | uniq -c | sed 's/^ *//' | paste -sd,)
  [[ "$memory" =~ ^[0-9]+\ largest\ [0-9]+$ ]] ||
    fail "memory DOS can give changed in the group from case $first: $memory"
  mv "$group"/K* "$results/"
  rm -rf "$group"
done

status_of() { tr -d '\r\n ' <"$1" 2>/dev/null || true; }

# HOOKTEST
if [ "$(status_of "$c/HOOKS.RC")" != 0 ]; then
  fail "HOOKTEST (status $(status_of "$c/HOOKS.RC")):"
  tr -d '\r' <"$c/HOOKS.OUT" 2>/dev/null | grep -v '^ok' || true
fi
echo "HOOKTEST: $(grep -c '^ok' "$c/HOOKS.OUT" 2>/dev/null || echo 0) checks passed"

# The fault-free run is the reference.
r=$results
make_board "$board" "C:\\K0"
if [ "$(status_of "$r/K0.RC")" != 0 ]; then fail "fault-free run: status $(status_of "$r/K0.RC")"; fi
for area in UTIL GAMES TEXT; do
  if cmp -s "$r/K0/$area/SFFILES.BB2" "$board/$area/SFFILES.BB2"; then
    fail "fault-free run left the stale pruned list of $area"
  fi
done
mapfile -t reference < <(tr -d '\r' <"$r/K0.OUT")
[ "${#reference[@]}" -eq 3 ] || fail "fault-free run printed ${#reference[@]} lines"

seen_break=0 seen_fault=0 seen_end=0
for i in "${!cases[@]}"; do
  [ "$i" -eq 0 ] && continue
  fault=${cases[$i]} dir=$r/K$i status=$(status_of "$r/K$i.RC")
  mapfile -t printed < <(tr -d '\r' <"$r/K$i.OUT" 2>/dev/null)
  case "$fault:$status" in
    B*:255) seen_break=$((seen_break + 1)) expected_last="" ;;
    [OKRWCNDFX]*:152) seen_fault=$((seen_fault + 1)) expected_last="Runtime error 152 at " ;;
    *:0) seen_end=$((seen_end + 1)) expected_last="" ;;
    *) fail "$fault: status '$status'"; continue ;;
  esac
  # The progress lines before the stop, then the failure line when there is one.
  done_areas=${#printed[@]}
  if [ -n "$expected_last" ]; then
    done_areas=$((done_areas - 1))
    [[ "${printed[-1]:-}" == "$expected_last"????:????. ]] ||
      fail "$fault: last line '${printed[-1]:-}'"
  fi
  for j in $(seq 0 $((done_areas - 1))); do
    [ "${printed[$j]}" == "${reference[$j]/K0/K$i}" ] || fail "$fault: line $j '${printed[$j]}'"
  done
  # Areas whose progress line came before the stop's are complete, except the last one
  # printed; the rest have no pruned list at all.
  n=0
  for area in UTIL GAMES TEXT; do
    n=$((n + 1))
    bb2=$dir/$area/SFFILES.BB2
    cmp -s "$dir/$area/SFFILES.BBS" "$board/$area/SFFILES.BBS" || fail "$fault: $area list changed"
    if [ -e "$bb2" ]; then
      # A stop before the first progress line may come before the stale lists are all gone.
      cmp -s "$bb2" "$r/K0/$area/SFFILES.BB2" ||
        { [ "${#printed[@]}" -le 1 ] && [ "$status" != 0 ] && cmp -s "$bb2" "$board/$area/SFFILES.BB2"; } ||
        fail "$fault: $area has a wrong pruned list"
    elif [ "$status" = 0 ] || [ "$n" -lt "$done_areas" ]; then
      fail "$fault: $area has no pruned list"
    fi
  done
  [ "$(cat "$dir/CORVANE.DAT")" == "$(sed "s/K0/K$i/" "$board/CORVANE.DAT")" ] ||
    fail "$fault: Corvane.Dat changed"
  left=$(cd "$dir" && find . -name '*$*')
  [ -z "$left" ] || fail "$fault: temporary files left: $left"
  extra=$(cd "$dir" && find . -type f | grep -vE '/(SFFILES\.BB[S2]|CORVANE\.DAT|PKZIP\.EXE|LIST\.ZIP|DOOM\.ZIP|RULES\.TXT)$' || true)
  [ -z "$extra" ] || fail "$fault: files made: $extra"
done
echo "FAULTCV: $((${#cases[@]} - 1)) runs: $seen_break break stops, $seen_fault device-error stops, $seen_end ended before the fault"
[ "$seen_break" -gt 0 ] && [ "$seen_fault" -gt 0 ] && [ "$seen_end" -gt 0 ] ||
  fail "every kind of end must be seen"

# A DOS with less memory than the code and a 64 KB data segment: the data segment ends at the
# program's block, and the program runs while its data, stack reserve and smallest heap fit
# (FAULTCV with 4 KB of heap more than its smallest: the fault-free run's outputs), and ends
# with 8 before anything is done when they do not (16 paragraphs short). ERRTO /M leaves DOS
# only that much to give; the program's environment takes a little of it.
symbol() { echo $((16#$(readelf -sW "$build/elf/dos_faults_corvane.elf" | awk -v s="$1" '$8 == s { print $2 }'))); }
need=$(($(symbol __data_paragraphs) + ($(symbol _end) + $(symbol __stack_reserve) + $(symbol __heap_minimum) + 4 + 15) / 16))
low=$work/low
mkdir -p "$low"
cp "$build/tests/FAULTCV.COM" "$build/tests/ERRTO.COM" "$low/"
: >"$low/RUN.BAT"
for run in L1:$((need + 0x100 + 0x40)) L2:$((need - 0x10)); do
  id=${run%:*}
  make_board "$low/$id" "C:\\$id"
  lines "CD \\$id" "C:\\ERRTO.COM /M${run#*:} ..\\$id.ERR C:\\FAULTCV.COM - CONFIG 9 > ..\\$id.OUT" \
    "IF ERRORLEVEL 255 ECHO 255>>..\\$id.RC" >>"$low/RUN.BAT"
  for status in 0 1 8; do
    lines "IF ERRORLEVEL $status IF NOT ERRORLEVEL $((status + 1)) ECHO $status>>..\\$id.RC" \
      >>"$low/RUN.BAT"
  done
done
dosbox_run "$low"
[ "$(status_of "$low/L1.RC")" = 0 ] || fail "less memory, enough: status $(status_of "$low/L1.RC")"
[ "$(tr -d '\r' <"$low/L1.OUT" 2>/dev/null)" == "$(printf '%s\n' "${reference[@]}" | sed 's/K0/L1/')" ] ||
  fail "less memory, enough: printed $(cat -A "$low/L1.OUT" 2>/dev/null)"
for area in UTIL GAMES TEXT; do
  cmp -s "$low/L1/$area/SFFILES.BB2" "$r/K0/$area/SFFILES.BB2" ||
    fail "less memory, enough: $area has a wrong pruned list"
  cmp -s "$low/L2/$area/SFFILES.BB2" "$board/$area/SFFILES.BB2" ||
    fail "less memory, short: $area's stale pruned list changed"
done
[ "$(status_of "$low/L2.RC")" = 8 ] || fail "less memory, short: status $(status_of "$low/L2.RC")"
[ ! -s "$low/L2.OUT" ] || fail "less memory, short: printed $(cat -A "$low/L2.OUT")"
left=$(cd "$low" && find . -name '*$*')
[ -z "$left" ] || fail "less memory: temporary files left: $left"
echo "less memory: $((need + 0x140)) paragraphs run the program, $((need - 0x10)) end it with 8"
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all passed"
