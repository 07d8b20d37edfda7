#!/usr/bin/env bash
# Builds and runs every test: the Linux build, then the Windows build (cross-built with
# mingw-w64) under wine. Where mingw-w64 or wine is missing the Windows part says so and is
# left out, except under CI, where that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build && cmake --build build -j && ctest --test-dir build --output-on-failure

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  export WINEDEBUG=-all
  prefix=${WINEPREFIX:-$HOME/.wine}
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Creating the wine prefix $prefix (once; about half a minute)"
    WINEPREFIX=$prefix wineboot --init
    WINEPREFIX=$prefix wineserver -w  # the new prefix's own server ends in a few seconds
  fi
  export WINEPREFIX=$prefix
  # One wine server for all the tests, instead of one started (about 2.5 s) for each; where a
  # server of this prefix already runs, the tests use that one.
  wineserver -p30 2>/dev/null || true
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DSFFILES_LINUX_PROGRAMS="$PWD/build/bin"
  cmake --build build-windows -j && ctest --test-dir build-windows --output-on-failure -j4
elif [ -n "${CI:-}" ]; then
  echo "The Windows tests must run here: mingw-w64 or wine is missing" >&2
  exit 1
else
  echo "Windows build and its tests left out: apt-get install g++-mingw-w64-x86-64 wine wine64"
fi
