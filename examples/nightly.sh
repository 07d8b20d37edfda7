#!/bin/sh
# The board's nightly clean-up. Copy it (to /srv/bbs/nightly.sh, say), set the variables below
# and run it from cron or a systemd timer; it needs nothing but the programs on the PATH.
# Each area of Corvane.Dat is pruned on its own, so one bad area costs only itself; then the
# copy batch is written and carried out. The same for the areas of Pimola.Dat, when it is
# there. The last line counts the areas; the status is the first failure's error number.

# What the sysop sets:
# BBS: the directory holding Corvane.Dat (and Pimola.Dat); the batches are written there.
BBS=/srv/bbs/c/BBS
# DRIVE_C: the host directory that is the board's drive C (add DOSDRIVE_D and so on below).
DRIVE_C=/srv/bbs/c
# HEADER: the number of header lines of every list of Corvane.Dat's areas.
HEADER=9
# PIMOLA_HEADERS: for each area of Pimola.Dat, a line with its header count and the area as
# Pimola.Dat writes it (case aside). An area left out of it is not pruned, and counts as failed.
PIMOLA_HEADERS='
0 C:\FILES\CDROM
5 C:\FILES\ARCHIVE
'

export DOSDRIVE_C="$DRIVE_C"
export LC_ALL=C
cd "$BBS" || exit 3
work=$(mktemp -d "${TMPDIR:-/tmp}/sffiles-night.XXXXXX") || exit 5
trap 'rm -rf "$work"' EXIT
trap 'exit 255' INT TERM HUP

status=0 replaced=0 unchanged=0 areas=0
Failed() {  # Failed STATUS: the night ends with the first failure's status
  [ "$1" -ne 255 ] || exit 255
  [ "$status" -ne 0 ] || status=$1
}

# Found NAME: the file of the working directory that the programs take for NAME: that
# spelling, or else the first of its case variants in byte order. Nothing when there is none.
Found() {
  if [ -f "$1" ]; then printf '%s\n' "$1"; return; fi
  want=$(printf '%s' "$1" | tr '[:lower:]' '[:upper:]')
  for name in *; do
    if [ -f "$name" ] && [ "$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')" = "$want" ]; then
      printf '%s\n' "$name"
      return
    fi
  done
}

# Lines FILE: its lines as the programs read them, each after its number and a blank: CR LF
# or LF ends, a Ctrl-Z ends the file. An empty line is the root's area.
Lines() {
  awk '{ sub(/\r$/, ""); z = index($0, "\032")
         if (z) { if (z > 1) print NR " " substr($0, 1, z - 1); exit }
         print NR " " $0 }' "$1"
}

# Said FILE LINE AREA: how the night names an area of a directory list.
Said() {
  if [ -n "$3" ]; then echo "$1 line $2 ($3)"; else echo "$1 line $2 (the root's list)"; fi
}

# Prune FILE COUNT LINE AREA: prunes one area of a directory list, with standard input kept
# off the list of areas being read; a failure is said and counted, and the night goes on.
Prune() {
  areas=$((areas + 1))
  result=0
  case $4 in
    # A directory named CONFIG, which corvane would take for a run of Corvane.Dat.
    [Cc][Oo][Nn][Ff][Ii][Gg]) corvane ".\\$4" "$2" </dev/null || result=$? ;;
    *) corvane "$4" "$2" </dev/null || result=$? ;;
  esac
  if [ "$result" -ne 0 ]; then
    echo "night: $(Said "$1" "$3" "$4"): not pruned (error $result)" >&2
    Failed "$result"
  fi
}

# Apply BATCH: carries out the batch with sfapply, its two streams kept in their order, and
# counts the areas it replaced and found unchanged.
Apply() {
  { result=0; sfapply "$1" 2>&1 || result=$?; echo "$result" >"$work/status"; } |
    awk -v counts="$work/counts" '
      / lines kept, [0-9]+ entr(y|ies) left out\r?$/ { replaced++ }
      /: unchanged: already its pruned list\r?$/ { unchanged++ }
      /^sfapply: / { print > "/dev/stderr"; fflush("/dev/stderr"); next }
      { print; fflush() }
      END { print replaced + 0, unchanged + 0 > counts }'
  read -r result <"$work/status"
  [ "$result" -eq 0 ] || Failed "$result"
  read -r more_replaced more_unchanged <"$work/counts"
  replaced=$((replaced + more_replaced)) unchanged=$((unchanged + more_unchanged))
}

list=$(Found Corvane.Dat)
if [ -z "$list" ]; then
  echo "night: Corvane.Dat: file not found in $BBS (error 2)" >&2
  Failed 2
else
  Lines "$list" >"$work/areas"
  while IFS= read -r line; do
    Prune Corvane.Dat "$HEADER" "${line%% *}" "${line#* }"
  done <"$work/areas"
  result=0
  dremis || result=$?
  if [ "$result" -eq 0 ]; then Apply Dremis.Bat; else Failed "$result"; fi
fi

list=$(Found Pimola.Dat)
if [ -n "$list" ]; then
  # Each line of Pimola.Dat after its header count from the table, or ? when it has none.
  Lines "$list" | PIMOLA_HEADERS=$PIMOLA_HEADERS awk '
    BEGIN { n = split(ENVIRON["PIMOLA_HEADERS"], rows, "\n")
            for (i = 1; i <= n; i++) if (match(rows[i], /^ *[^ ]+ /)) {
              count = substr(rows[i], 1, RLENGTH - 1); sub(/^ */, "", count)
              key = toupper(substr(rows[i], RLENGTH + 1)); sub(/ +$/, "", key)
              header[key] = count } }
    { key = toupper(substr($0, index($0, " ") + 1)); sub(/ +$/, "", key); count = "?"
      if (key in header) count = header[key]
      print count " " $0 }' >"$work/areas"
  while IFS= read -r line; do
    count=${line%% *}
    line=${line#* }
    number=${line%% *} area=${line#* }
    if [ "$count" = "?" ]; then
      areas=$((areas + 1))
      echo "night: $(Said Pimola.Dat "$number" "$area"): no header count in PIMOLA_HEADERS (error 87)" >&2
      Failed 87
    else
      Prune Pimola.Dat "$count" "$number" "$area"
    fi
  done <"$work/areas"
  result=0
  tolbek || result=$?
  if [ "$result" -eq 0 ]; then Apply Tolbek.Bat; else Failed "$result"; fi
fi

echo "night: $areas areas: $replaced replaced, $unchanged unchanged, $((areas - replaced - unchanged)) failed; status $status"
exit "$status"
