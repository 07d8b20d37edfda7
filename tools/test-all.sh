#!/usr/bin/env bash
# Builds and runs every test: the DOS build (clang -m16) with its tests in DOSBox, the Linux
# build, whose tests also compare the DOS programs with its own in DOSBox, then the Windows
# build (cross-built with mingw-w64) under wine. Where the DOS toolchain, DOSBox, mingw-w64 or
# wine is missing, that part says so and is left out, except under CI, where that is a failure.
# The Linux and Windows builds need GoogleTest (configuring stops without it); every build
# treats compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
checks=(-DSFFILES_TESTS=ON -DSFFILES_WERROR=ON)
# As many compilers at once as there are cores (a plain -j would start one per source file).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# One command a line: set -e does not stop at a failure inside an && list.
dos_programs=""
if command -v clang++ >/dev/null && command -v ld.lld >/dev/null && command -v objcopy >/dev/null &&
  [ -f /usr/include/x86_64-linux-gnu/c++/12/32/bits/c++config.h ] &&
  [ -f /usr/include/x86_64-linux-gnu/gnu/stubs-32.h ]; then
  cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake -DSFFILES_WERROR=ON
  cmake --build build-dos
  # The DOS package (SFTLS100.ZIP), which the Linux build's tests check and run in DOSBox.
  cmake --build build-dos --target package
  ctest --test-dir build-dos --output-on-failure --no-tests=error
  dos_programs=$PWD/build-dos/bin
elif [ -n "${CI:-}" ]; then
  echo "The DOS build must be made here: clang, lld, lib32stdc++-12-dev or libc6-dev-i386 is missing" >&2
  exit 1
else
  echo "DOS build and its tests left out: apt-get install clang lld lib32stdc++-12-dev libc6-dev-i386"
fi

cmake -S . -B build "${checks[@]}" -DSFFILES_DOS_PROGRAMS="$dos_programs"
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error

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
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake "${checks[@]}" \
    -DSFFILES_LINUX_PROGRAMS="$PWD/build/bin"
  cmake --build build-windows
  ctest --test-dir build-windows --output-on-failure --no-tests=error -j4
elif [ -n "${CI:-}" ]; then
  echo "The Windows tests must run here: mingw-w64 or wine is missing" >&2
  exit 1
else
  echo "Windows build and its tests left out: apt-get install g++-mingw-w64-x86-64 wine wine64"
fi
