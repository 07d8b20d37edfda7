#!/bin/sh
# A clean install into a temporary prefix holds exactly the four programs and their manual
# pages (sfapply's where it is written), and each page renders with man -l without a warning.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
found=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
pages="corvane dremis tolbek"
[ ! -f "$(dirname "$0")/sfapply.1.in" ] || pages="$pages sfapply"
expected="./bin/corvane ./bin/dremis ./bin/sfapply ./bin/tolbek"
for page in $pages; do expected="$expected ./share/man/man1/$page.1"; done
expected=$(printf '%s\n' $expected | sort | tr '\n' ' ')
if [ "$found" != "$expected" ]; then
  echo "installed: $found"
  echo "expected:  $expected"
  exit 1
fi
if ! command -v man >/dev/null; then
  echo "installed: $found; man is not installed (apt-get install man-db): pages not rendered"
  exit 77
fi
for page in $pages; do
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page.1: $warnings"
    exit 1
  fi
  text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" "ERROR NUMBERS" ENVIRONMENT EXAMPLES; do
    if ! printf '%s\n' "$text" | grep -q "^$section"; then
      echo "$page.1 has no $section section"
      exit 1
    fi
  done
done
echo "installed and rendered: $found"
