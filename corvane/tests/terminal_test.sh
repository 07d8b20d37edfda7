#!/usr/bin/env bash
# The usage screen on a terminal: run corvane in a tmux pane and compare the screen with what
# an independent converter (iconv) makes of the code page 437 bytes corvane writes to a pipe.
#   terminal_test.sh CORVANE          a UTF-8 terminal; a pipe must still get the bytes
#   terminal_test.sh --wine CORVANE   the Windows build in wine's console, set to another code
#                                     page (1252) so that only characters written as such show
# Exit 77 (skipped) without tmux or wine.
set -euo pipefail
wine=()
if [ "$1" = "--wine" ]; then
  command -v wine >/dev/null || { echo "wine is not installed"; exit 77; }
  export WINEDEBUG=-all
  wine=(wine)
  shift
fi
corvane=$1
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
command -v iconv >/dev/null || { echo "iconv is not installed"; exit 77; }

work=$(mktemp -d)
socket="sffiles-terminal-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

# Trailing blanks and line ends differ between a screen and a file; the characters may not.
normalize() { sed -e 's/\r$//' -e 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

status=0
LC_ALL=C.UTF-8 "${wine[@]}" "$corvane" >piped.bin || status=$?
[ "$status" -eq 1 ] || { echo "usage screen ended with $status, not 1"; exit 1; }
grep -q $'\xC4\xC4\xC4' piped.bin || { echo "a pipe did not get code page 437 bytes"; exit 1; }
iconv -f CP437 -t UTF-8 piped.bin | normalize >expected.txt

# Each way of running it: the environment, then the command.
if [ ${#wine[@]} -gt 0 ]; then
  windows_path="Z:${corvane//\//\\}"
  runs=("LC_ALL=C.UTF-8 wine cmd /c 'chcp 1252 >nul & $windows_path'")
else
  # A UTF-8 locale, and one that is named but not installed: the terminal speaks UTF-8 all
  # the same.
  runs=("LC_ALL=C.UTF-8 '$corvane'" "-u LC_ALL -u LC_CTYPE LANG=xx_XX.UTF-8 '$corvane'")
fi
for run in "${runs[@]}"; do
  tmux -u -L "$socket" -f /dev/null new-session -d -x 132 -y 60 \
    "env $run; echo status=\$?; sleep 60"
  for _ in $(seq 150); do
    tmux -L "$socket" capture-pane -p >screen.raw
    grep -q '^status=' screen.raw && break
    sleep 0.1
  done
  tmux -L "$socket" kill-server
  grep -v '^status=' screen.raw | normalize >screen.txt
  grep -q '^status=1$' screen.raw || { echo "$run: no status 1 on the screen:"; cat screen.raw; exit 1; }
  if ! diff -u expected.txt screen.txt; then
    echo "$run: the screen differs from the code page 437 text shown as its characters"
    exit 1
  fi
  grep -q '┌───' screen.txt || { echo "$run: no box drawing on the screen"; exit 1; }
done
# The failure in words on standard error, a terminal too, shows a name's code page 437 bytes as
# their characters: the missing directory CAFÉ is spelled 43 41 46 90.
if [ ${#wine[@]} -eq 0 ]; then
  tmux -u -L "$socket" -f /dev/null new-session -d -x 132 -y 60 \
    "env LC_ALL=C.UTF-8 '$corvane' \$'CAF\\x90\\\\GONE' 9 >/dev/null; echo status=\$?; sleep 60"
  for _ in $(seq 150); do
    tmux -L "$socket" capture-pane -p >screen.raw
    grep -q '^status=' screen.raw && break
    sleep 0.1
  done
  tmux -L "$socket" kill-server
  grep -qx 'corvane: CAFÉ\\GONE: path not found (error 3)' screen.raw ||
    { echo "the failure in words is not shown as its characters:"; cat screen.raw; exit 1; }
fi
echo "usage screen shown as its characters, $(wc -l <screen.txt) lines, ${#runs[@]} ways"
