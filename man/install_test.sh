#!/bin/sh
# A clean install into a temporary prefix holds exactly the programs and their manual pages, and
# each page the build makes (sfapply's too, which is installed only with its program) renders
# with man -l without a warning, holds every section a sysop looks for, every row of the
# README's table of error numbers, and no markup of the README.
#   install_test.sh BUILD SOURCE PROGRAM...
set -eu
build=$1 source=$2
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
found=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected=$( (for program in "$@"; do
  echo "./bin/$program"
  echo "./share/man/man1/$program.1"
done) | sort | tr '\n' ' ')
if [ "$found" != "$expected" ]; then
  echo "installed: $found"
  echo "expected:  $expected"
  exit 1
fi
if ! command -v man >/dev/null; then
  echo "installed: $found; man is not installed (apt-get install man-db): pages not rendered"
  exit 77
fi
# The numbers of the README's table (the rows under "### Error numbers").
numbers=$(sed -n '/^### Error numbers$/,/^#/p' "$source/README.md" |
  sed -n 's/^| \([0-9][0-9 to]*[0-9]\) |.*/\1/p')
[ -n "$numbers" ] || { echo "README.md: no table of error numbers"; exit 1; }
for page in corvane dremis tolbek sfapply; do
  file=$build/man/$page.1
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page.1: $warnings"
    exit 1
  fi
  text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" "ERROR NUMBERS" ENVIRONMENT EXAMPLES; do
    if ! printf '%s\n' "$text" | grep -q "^$section"; then
      echo "$page.1 has no $section section"
      exit 1
    fi
  done
  table=$(printf '%s\n' "$text" | sed -n '/^ERROR NUMBERS/,/^ENVIRONMENT/p')
  missing=$(printf '%s\n' "$numbers" | while IFS= read -r number; do
    printf '%s\n' "$table" | grep -q "^ *$number\( \|\$\)" || echo "$number"
  done)
  if [ -n "$missing" ]; then
    echo "$page.1's ERROR NUMBERS lacks the README's rows:" "$missing"
    exit 1
  fi
  # A code span left over, emphasis, a link, a configure variable.
  # shellcheck disable=SC2016  # the backquotes are the README's, not the shell's
  leftover=$(printf '%s\n' "$text" | grep -n -e '`[^` ][^`]*`' -e '\*\*' -e '](' -e '@[A-Z_]*@' || true)
  if [ -n "$leftover" ]; then
    echo "$page.1 shows markup: $leftover"
    exit 1
  fi
done
echo "installed and rendered: $found"
