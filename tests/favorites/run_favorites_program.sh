#!/usr/bin/env bash
# Runs the real program on a fresh store in its own X server and network
# namespace: the patient list's favourites button opens the favourites
# scene (favorites-empty.png: one placeholder row), a note typed with quotes
# is stored and listed (favorites-notes.png), and "goBack" returns to the
# patient list. The screenshots are saved in the shots folder.
# Usage: run_favorites_program.sh <orvexa> <shots folder>
set -euo pipefail
PROG=$1
SHOTS=$2

if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

mkdir -p "$SHOTS"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export ORVEXA_WRITABLE_PATH=$TMP/w/ XDG_CONFIG_HOME=$TMP/c
export ORVEXA_SERVER_URL=http://127.0.0.1:9
export LANG=C
unset LC_ALL LC_MESSAGES

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
spread() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:standard_deviation]" info:; }

. "$(dirname "$0")/../support/private_x.sh"
SETTINGS="/usr/bin/python3 $(cd "$(dirname "$0")/../shell" && pwd)/settings.py"
mkdir -p "$ORVEXA_WRITABLE_PATH"
$SETTINGS set "$ORVEXA_WRITABLE_PATH/UserDefault.dat" app_current_version 0
DB=$ORVEXA_WRITABLE_PATH/vo/dicom/dicomDB
NOTE="say \"hi\", it's done"

PROG=$PROG TMP=$TMP SHOTS=$SHOTS DB=$DB NOTE=$NOTE with_x_server 1280x840 96 bash -c '
  sql() { sqlite3 -cmd ".timeout 5000" "$DB" "$1" 2>/dev/null; }
  "$PROG" > "$TMP/out.log" 2>&1 & P=$!
  t0=$SECONDS
  until grep -q "splash replaced" "$TMP/out.log"; do
    kill -0 $P 2>/dev/null || { echo "the program ended before its first scene"; exit 1; }
    [ $((SECONDS - t0)) -lt 60 ] || { kill $P; echo "no first scene"; exit 1; }
    sleep 0.1
  done
  sleep 1
  xdotool mousemove 40 130 click 1; sleep 2
  import -window root "$SHOTS/favorites-empty.png"
  xdotool mousemove 150 750 click 1; sleep 0.5
  xdotool type --delay 20 "$NOTE"; xdotool key Return; sleep 1.5
  import -window root "$SHOTS/favorites-notes.png"
  sql "select type, message from favorite order by ID" > "$TMP/rows.txt"
  xdotool mousemove 45 760 click 1; sleep 0.5
  xdotool mousemove 45 40 click 1; sleep 1.5
  import -window root "$SHOTS/favorites-back.png"
  kill -TERM $P; wait $P' || fail "run"
! grep -q "LeakSanitizer\|ERROR: AddressSanitizer\|runtime error" "$TMP/out.log" || fail "sanitizer report"
E=$SHOTS/favorites-empty.png
# The placeholder picture (its grey) in the middle of the one 250-high row,
# the list background below it.
[ "$(pixel "$E" 165 170)" = "srgb(236,240,244)" ] || fail "no placeholder $(pixel "$E" 165 170)"
[ "$(pixel "$E" 200 400)" = "srgb(235,235,235)" ] || fail "list background $(pixel "$E" 200 400)"
# A time row and the note, stored as Base64 of the text as typed.
expected=$(printf '3|\n5|%s' "$(printf '%s' "$NOTE" | base64 -w0)")
[ "$(cat "$TMP/rows.txt")" = "$expected" ] || fail "rows: $(cat "$TMP/rows.txt")"
N=$SHOTS/favorites-notes.png
awk "BEGIN{exit !($(spread "$N" "360x60+20+80") > 0.02)}" || fail "no rows drawn"
# Back on the patient list (its left bar).
[ "$(pixel "$SHOTS/favorites-back.png" 40 600)" = "srgb(236,242,248)" ] || fail "not back on the patient list"
echo "ok"
