#!/usr/bin/env bash
# The usage screen on a UTF-8 terminal: run corvane in a tmux pane and compare the screen with
# what an independent converter (iconv) makes of the bytes corvane writes to a pipe. Under the
# same locale, the pipe must still get the code page 437 bytes. Exit 77 (skipped) without tmux.
set -euo pipefail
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
LC_ALL=C.UTF-8 "$corvane" >piped.bin || status=$?
[ "$status" -eq 1 ] || { echo "usage screen ended with $status, not 1"; exit 1; }
grep -q $'\xC4\xC4\xC4' piped.bin || { echo "a pipe did not get code page 437 bytes"; exit 1; }
iconv -f CP437 -t UTF-8 piped.bin | normalize >expected.txt

tmux -u -L "$socket" -f /dev/null new-session -d -x 132 -y 60 \
  "env LC_ALL=C.UTF-8 '$corvane'; echo status=\$?; sleep 60"
for _ in $(seq 100); do
  tmux -L "$socket" capture-pane -p >screen.raw
  grep -q '^status=' screen.raw && break
  sleep 0.1
done
grep -v '^status=' screen.raw | normalize >screen.txt
grep -q '^status=1$' screen.raw || { echo "no status 1 on the screen:"; cat screen.raw; exit 1; }
if ! diff -u expected.txt screen.txt; then
  echo "the screen differs from the code page 437 text shown in UTF-8"
  exit 1
fi
grep -q '┌───' screen.txt || { echo "no box drawing on the screen"; exit 1; }
echo "usage screen shown in UTF-8, $(wc -l <screen.txt) lines"
