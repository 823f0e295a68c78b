#!/usr/bin/env bash
# The real program under an X server of its own, in a network namespace with
# only loopback up: a click on the patient list's cloud button, with nobody
# logged in, opens the cloud patient page over the dimmed list (its top bar
# and its "log in" message) and the login page once; the program then stops
# on SIGTERM with status 0 and no sanitizer report. The screen after the
# click is kept in shots/ (cloud-patients-program.png) to be looked at.
# Usage: cloud_program_test.sh <orvexa> <shots folder>
set -euo pipefail
PROG=$(realpath "$1")
SHOTS=$2
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$SHOTS"
export ORVEXA_WRITABLE_PATH=$TMP/w
export ORVEXA_SERVER_URL=http://127.0.0.1:9
export LANG=C
unset LC_ALL LC_MESSAGES
export PROG TMP SHOTS

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }

. "$HERE/../support/private_x.sh"
# At 1280x1024 and 96 dpi the list's cloud button's centre is at (40, 200).
# The page (900 x 600) hangs 80 points below the top, centred: its top bar
# spans (190..1090, 80..160); (1060, 150) lies in it, right of the login page that opens over it.
# Before the click that point shows the list's empty right side and the list's
# side bar at (40, 40) is undimmed.
with_x_server 1280x1024 96 bash -c '
  pixel() { import -window root "$TMP/screen.png" && convert "$TMP/screen.png" -format "%[pixel:p{$1,$2}]" info:; }
  "$PROG" > "$TMP/out.log" 2>&1 & P=$!
  for i in $(seq 400); do W=$(xdotool search --name "^Orvexa - " 2>/dev/null | head -1) && [ -n "$W" ] && break; sleep 0.05; done
  [ -n "$W" ] || { echo "no window"; exit 1; }
  for i in $(seq 200); do grep -q "splash replaced" "$TMP/out.log" && break; sleep 0.1; done
  # The first scene on the screen (20 s at most on a slow machine).
  for i in $(seq 200); do [ "$(pixel 40 40)" = "srgb(236,242,248)" ] && break; sleep 0.1; done
  echo "before $(pixel 40 40) $(pixel 1060 150)" > "$TMP/pixels"
  xdotool mousemove --sync 40 200 click 1
  for i in $(seq 100); do P2=$(pixel 1060 150); [ "$P2" != "srgb(246,248,251)" ] && break; sleep 0.1; done
  sleep 1
  pixel 1060 150 > /dev/null
  cp "$TMP/screen.png" "$SHOTS/cloud-patients-program.png"
  echo "after $(pixel 1060 150)" >> "$TMP/pixels"
  kill -TERM $P
  for i in $(seq 400); do kill -0 $P 2>/dev/null || break; sleep 0.05; done
  kill -0 $P 2>/dev/null && { echo "still running 20 s after SIGTERM"; kill -9 $P; exit 1; }
  set +e; wait $P; echo "exit=$?" >> "$TMP/out.log"' || fail "run"
cat "$TMP/pixels"
grep -q "splash replaced" "$TMP/out.log" || fail "the first scene never showed"
grep -qx "before srgb(236,242,248) srgb(246,248,251)" "$TMP/pixels" || fail "the first scene was not as expected before the click"
grep -q "no cloud patients window yet" "$TMP/out.log" && fail "the cloud button has no page"
after=$(sed -n 's/^after srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\))$/\1 \2 \3/p' "$TMP/pixels")
read -r r g b <<< "$after"
[ -n "$r" ] && [ "$r" -lt 60 ] && [ "$g" -lt 70 ] && [ "$b" -lt 90 ] && [ "$b" -gt "$r" ] ||
  fail "no cloud page top bar at (1060, 150) after the click: $after"
grep -q '^exit=0$' "$TMP/out.log" || fail "exit status"
grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" && fail "sanitizer report"
echo "ok: the cloud button opened the cloud patient page"
