# shellcheck shell=bash disable=SC2034  # its variables are for the tests that source it
# Sourced by the script tests that run the DOS build in DOSBox and the Linux build on a copy of
# the same board, then compare what both printed, ended with and wrote.
#
# DOSBox sees two drives: C: is the board under test, D: the harness (the DOS programs, the
# generated batch files, and what each case printed and ended with). The board's own files are
# 8.3 names so that both builds see the same names; DOSBox shows every host name in upper case,
# so files are compared by their upper-case paths.
#
# Needs: set -euo pipefail in the caller. Provides the functions below and these variables:
#   work           the temporary directory (removed at exit)
#   harness        drive D:'s host directory
#   linux_bin_dir  the directory of the Linux build's programs
#   dos_corvane, dos_dremis, dos_tolbek   the DOS programs' paths on drive D:
#   failures       the number of failures so far (fail adds one)
#   dos_drive      what drive C: is: "folder" (DOSBox's view of the host directory, `mount`)
#                  or "image" (a FAT16 hard-disk image made from it, `imgmount`, which DOSBox
#                  serves with its own FAT code); the one switch is SFFILES_DOS_DRIVE=image in
#                  the environment, or dos_use_drive image before the first start

export LC_ALL=C  # upper-case spellings are ASCII ones, as DOSBox makes them
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Lines of a DOS text file: each ends with CR LF.
lines() { printf '%s\r\n' "$@"; }
# An entry line: the name in columns 1 to 12, then size, date and description.
entry() { printf '%-12s   8,000 11-30-92   %s' "$1" "${2:-A file}"; }

dos_drive=${SFFILES_DOS_DRIVE:-folder}

# dos_use_drive folder|image: what drive C: is from the next start on; an image needs mtools,
# dosfstools and sfdisk (fdisk), and exits 77 (skipped) without them, under CI a failure.
dos_use_drive() {
  dos_drive=$1
  case $dos_drive in
    folder) ;;
    image)
      local tool
      for tool in mcopy mkfs.fat sfdisk; do
        command -v "$tool" >/dev/null || PATH=$PATH:/sbin:/usr/sbin command -v "$tool" >/dev/null ||
          {
            echo "$tool is missing (apt-get install mtools dosfstools fdisk)" >&2
            [ -z "${CI:-}" ] || exit 1
            echo "skipped"
            exit 77
          }
      done
      ;;
    *)
      echo "no such DOS drive: $dos_drive (folder or image)" >&2
      exit 2
      ;;
  esac
}

# The FAT16 image: CYLINDERS x 16 heads x 63 sectors of 512 bytes, one primary FAT16 partition
# from sector 63, as a DOS FDISK and FORMAT leave a hard disk. mtools writes 8.3 names as DOS
# writes them (a name that is not 8.3 gets a short alias and a long name that DOS ignores);
# names are code page 437 on the disk and UTF-8 for mtools, so the harness turns the host names
# of bytes above 7Fh from the one into the other on the way in and back on the way out.
dos_image_cylinders=${dos_image_cylinders:-130}
dos_image_offset=$((63 * 512))
dos_mtools() {
  PATH=$PATH:/sbin:/usr/sbin MTOOLSRC=$work/mtoolsrc LC_ALL=C.UTF-8 "$@"
}
# dos_rename_tree DIR FROM TO: renames everything below DIR from encoding FROM to TO.
dos_rename_tree() {
  python3 - "$@" <<'PY'
import os, sys
root, source, target = sys.argv[1], sys.argv[2], sys.argv[3]
for parent, dirs, files in os.walk(os.fsencode(root), topdown=False):
    for name in dirs + files:
        new = name.decode(source, "surrogateescape").encode(target, "surrogateescape")
        if new != name:
            os.rename(os.path.join(parent, name), os.path.join(parent, new))
PY
}
# dos_image_make DIR IMAGE: a FAT16 image holding everything below DIR.
dos_image_make() {
  local dir=$1 image=$2 sectors=$((dos_image_cylinders * 16 * 63)) stage=$work/image-stage
  printf 'mtools_skip_check=1\nmtools_no_vfat=1\ndefault_codepage=437\n' >"$work/mtoolsrc"
  rm -f "$image"
  truncate -s $((sectors * 512)) "$image"
  echo 'start=63, type=6' | dos_mtools sfdisk -q "$image"
  dos_mtools mkfs.fat -F 16 -h 63 -S 512 --offset 63 "$image" $(((sectors - 63) / 2)) >/dev/null
  rm -rf "$stage"
  cp -a "$dir" "$stage"
  dos_rename_tree "$stage" cp437 utf-8
  if [ -n "$(ls -A "$stage")" ]; then
    (cd "$stage" && dos_mtools mcopy -s -D A -i "$image@@$dos_image_offset" ./* ::/)
  fi
  rm -rf "$stage"
}
# dos_image_extract IMAGE DIR: DIR holds what the image holds, and nothing else.
dos_image_extract() {
  local image=$1 dir=$2 out=$work/image-out
  rm -rf "$out"
  mkdir "$out"
  if [ -n "$(dos_mtools mdir -b -i "$image@@$dos_image_offset" ::/ 2>/dev/null)" ]; then
    dos_mtools mcopy -s -n -i "$image@@$dos_image_offset" '::/*' "$out"
  fi
  dos_rename_tree "$out" utf-8 cp437
  chmod -R u+w "$dir"
  find "$dir" -mindepth 1 -delete
  cp -a "$out/." "$dir/"
  rm -rf "$out"
}

# dos_require_dosbox: exits 77 (skipped) without dosbox; under CI that is a failure.
dos_require_dosbox() {
  if ! command -v dosbox >/dev/null; then
    if [ -n "${CI:-}" ]; then
      echo "dosbox is not installed, and under CI this test must run" >&2
      exit 1
    fi
    echo "dosbox is not installed (apt-get install dosbox): skipped"
    exit 77
  fi
}

# dos_init DOS_BIN_DIR LINUX_BIN_DIR: finds dosbox and the programs of both builds, or exits
# 77 (skipped) saying what is missing; under CI a missing dosbox is a failure. Makes $work.
dos_init() {
  local dos_bin=$1 linux_bin=$2 name
  if [ -z "$linux_bin" ]; then
    echo "usage: $0 DOS_BIN_DIR LINUX_BIN_DIR" >&2
    exit 2
  fi
  dos_require_dosbox
  dos_use_drive "$dos_drive"
  for name in corvane dremis tolbek; do
    if [ ! -x "$linux_bin/$name" ]; then
      echo "no Linux program $linux_bin/$name" >&2
      exit 1
    fi
    if [ -z "$(dos_program_in "$dos_bin" "$name")" ]; then
      echo "no DOS program ${name^^}.COM or ${name^^}.EXE in ${dos_bin:-(no directory given)}" \
        "(build the DOS build): skipped"
      exit 77
    fi
  done
  dos_bin_dir=$(cd "$dos_bin" && pwd)
  linux_bin_dir=$(cd "$linux_bin" && pwd)
  work=$(mktemp -d /tmp/sffiles-dosbox-XXXXXX)
  dos_pid=
  trap 'dos_clean_up' EXIT
  chmod 755 "$work"
  harness=$work/harness
  mkdir -p "$harness" "$work/home"
  # As root DOSBox ignores host permissions, so both builds run as nobody there.
  runner=()
  if [ "$(id -u)" -eq 0 ]; then
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
}

# At exit: a DOSBox still running is stopped, and the temporary directory removed.
dos_clean_up() {
  [ -z "$dos_pid" ] || kill "$dos_pid" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}

# The host file of a DOS program (NAME.COM or NAME.EXE, in any case), or nothing.
dos_program_in() {
  find "$1" -maxdepth 1 -type f \( -iname "$2.com" -o -iname "$2.exe" \) 2>/dev/null |
    sort | head -n 1
}

# dos_copy_program NAME: copies the DOS program onto drive D: and prints its DOS path.
dos_copy_program() {
  local file
  file=$(dos_program_in "$dos_bin_dir" "$1")
  cp "$file" "$harness/$(basename "${file^^}")"
  printf 'D:\\%s' "$(basename "${file^^}")"
}

# Copies the DOS programs onto drive D: (their paths there in dos_corvane, dos_dremis and
# dos_tolbek) and writes D:\STATUS.BAT, which appends the exit status of the program run last
# to the file named by its argument and leaves the errorlevel as it was. The command
# interpreter creates a redirection's file even when the IF in front is false, so every status
# appends (>>) to the one file; IF NOT ERRORLEVEL 256 is never true, so 255 has an IF of its own.
dos_prepare_harness() {
  local n
  dos_corvane=$(dos_copy_program corvane)
  dos_dremis=$(dos_copy_program dremis)
  dos_tolbek=$(dos_copy_program tolbek)
  {
    printf '@ECHO OFF\r\n'
    for n in $(seq 0 254); do
      printf 'IF ERRORLEVEL %d IF NOT ERRORLEVEL %d ECHO %d>>%%1\r\n' "$n" $((n + 1)) "$n"
    done
    printf 'IF ERRORLEVEL 255 ECHO 255>>%%1\r\n'
  } >"$harness/STATUS.BAT"
}

# Makes what the runner needs writable to it: as nobody, it must own the boards and the harness.
dos_hand_over() {
  if [ ${#runner[@]} -gt 0 ]; then
    chown -R 65534:65534 "$@"
  fi
}

# as_runner COMMAND...: runs the command as the user the programs run as.
as_runner() { "${runner[@]}" "$@"; }

# dos_start BOARD BATCH: one DOSBox start with BOARD as drive C: and the harness as drive D:,
# running D:\BATCH with C:\ as the current directory. Fails the test when DOSBox does not end.
# dos_launch starts it in the background and dos_wait waits for it; dos_seconds is its time.
# DOSBox is stopped after dos_timeout seconds (120 unless set).
dos_start() {
  dos_launch "$@"
  dos_wait
}
dos_launch() {
  local board=$1
  dos_batch=$2
  cat >"$work/dosbox.conf" <<EOF
[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[autoexec]
mount c "$board"
mount d "$harness"
c:
cd \\
call d:\\$dos_batch
exit
EOF
  chmod 644 "$work/dosbox.conf"
  dos_board=$board
  if [ "$dos_drive" = image ]; then
    dos_image_make "$board" "$work/disk.img"
    sed -i "s|^mount c .*|imgmount c \"$work/disk.img\" -size 512,63,16,$dos_image_cylinders -t hdd -fs fat|" \
      "$work/dosbox.conf"
    dos_hand_over "$work/disk.img"
  fi
  dos_hand_over "$work/home" "$harness"
  dos_started=$(date +%s.%N)
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=$work/home \
    timeout "${dos_timeout:-120}" "${runner[@]}" dosbox -conf "$work/dosbox.conf" >"$work/dosbox.log" 2>&1 &
  dos_pid=$!
}
dos_wait() {
  local status=0
  wait "$dos_pid" || status=$?
  dos_pid=
  dos_seconds=$(elapsed "$dos_started")
  if [ "$dos_drive" = image ]; then
    dos_image_extract "$work/disk.img" "$dos_board"
    rm -f "$work/disk.img"
    dos_hand_over "$dos_board"
  fi
  if [ "$status" -ne 0 ]; then
    fail "DOSBox running $dos_batch ended with status $status"
    tail -n 20 "$work/dosbox.log"
  fi
}

# dos_status FILE: the status that STATUS.BAT recorded in FILE, or "none".
dos_status() {
  if [ -f "$1" ]; then
    tr -d '\r' <"$1" | paste -sd' '
  else
    echo none
  fi
}

# manifest DIR FILE [PREFIX]: writes to FILE one line for everything below DIR, sorted: its
# upper-case path (as DOS names it) behind PREFIX, a checksum of its bytes ("dir" for a
# directory) and its host path, separated by US (1Fh) bytes. Two host names of one upper-case
# spelling are a failure: DOS could reach only one of them.
manifest() {
  local dir=$1 file=$2 prefix=${3:-} twins
  {
    (cd "$dir" && find . -type f -print0 | xargs -0 -r md5sum -z | tr '\0' '\n')
    (cd "$dir" && find . -mindepth 1 -type d -printf 'dir  %p\n')
  } | awk -v dir="$dir" -v prefix="$prefix" '{
      sum = substr($0, 1, index($0, "  ") - 1)
      path = substr($0, index($0, "  ") + 4)
      key = prefix toupper(path) (sum == "dir" ? "/" : "")
      printf "%s\037%s\037%s/%s\n", key, sum, dir, path
    }' | sort -t $'\037' -k1,1 >"$file"
  twins=$(awk -F'\037' '$1 == last { print $3 } { last = $1 }' "$file")
  [ -z "$twins" ] || fail "$dir holds names that DOS cannot tell apart: $twins"
}

# compare_trees WHAT EXPECTED GOT [PREFIX]: the manifests EXPECTED and GOT hold the same paths
# beginning with PREFIX, with the same bytes. Answers false after any difference.
compare_trees() {
  local what=$1 expected=$2 got=$3 prefix=${4:-} kind key want have same=1
  while IFS=$'\037' read -r kind key want have; do
    same=0
    case $kind in
      missing) fail "$what: $key is missing" ;;
      extra) fail "$what: $key should not be there" ;;
      differs)
        fail "$what: $key differs (- expected, + got):"
        show_diff "$want" "$have"
        ;;
    esac
  done < <(awk -F'\037' -v p="$prefix" '
      FNR == NR { if (index($1, p) == 1) { sum[$1] = $2; host[$1] = $3 } next }
      index($1, p) == 1 {
        if (!($1 in sum)) print "extra\037" $1
        else if (sum[$1] != $2) print "differs\037" $1 "\037" host[$1] "\037" $3
        seen[$1] = 1
      }
      END { for (k in sum) if (!(k in seen)) print "missing\037" k }' "$expected" "$got" | sort)
  [ "$same" -eq 1 ]
}

# only_outputs WHAT BEFORE AFTER [PREFIX]: between the manifests BEFORE and AFTER nothing below
# PREFIX changed but the programs' outputs (pruned lists and batch files): no temporary file
# is left, no list is written.
only_outputs() {
  local what=$1 before=$2 after=$3 prefix=${4:-} kind key
  while IFS=$'\037' read -r kind key; do
    fail "$what: $kind $key"
  done < <(awk -F'\037' -v p="$prefix" '
      function output(k) { return k ~ /(^|\/)(SFFILES\.BB2|DREMIS\.BAT|TOLBEK\.BAT)$/ }
      FNR == NR { if (index($1, p) == 1) sum[$1] = $2; next }
      index($1, p) == 1 && !output($1) {
        if (!($1 in sum)) print "left\037" $1
        else if (sum[$1] != $2) print "changed\037" $1
        seen[$1] = 1
      }
      END { for (k in sum) if (!(k in seen) && !output(k)) print "removed\037" k }' \
      "$before" "$after" | sort)
}

# elapsed START: seconds since START (a `date +%s.%N`).
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", b - a }'; }

# show_diff EXPECTED GOT: the first lines of their difference, line ends and control bytes
# visible (- expected, + got).
show_diff() {
  diff <(cat -A "$1") <(cat -A "$2") | head -n 20 | sed 's/^/    /' || true
}
