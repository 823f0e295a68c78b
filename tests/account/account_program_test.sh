#!/usr/bin/env bash
# The real program under an X server of its own, in a network namespace with
# only loopback up: a click on the patient list's logo opens the account
# page over the dimmed list, on its login form; the program then stops on
# SIGTERM with status 0 and no sanitizer report. The screen before and after
# the click is kept in shots/ (account-program-*.png) to be looked at.
# Usage: account_program_test.sh <orvexa> <shots folder>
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
# Nothing answers there: the page needs no server to open.
export ORVEXA_SERVER_URL=http://127.0.0.1:9
export LANG=C
unset LC_ALL LC_MESSAGES
export PROG TMP SHOTS

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }

. "$HERE/../support/private_x.sh"
# At 1280x1024 and 96 dpi the first window fills the work area (1280x984):
# the logo's centre is at (116, 40); the page's "Log in" button covers
# (764, 399), a point of the list's empty right side before the click; the
# dim layer darkens the list's side bar at (40, 40).
with_x_server 1280x1024 96 bash -c '
  pixel() { import -window root "$TMP/screen.png" && convert "$TMP/screen.png" -format "%[pixel:p{$1,$2}]" info:; }
  "$PROG" > "$TMP/out.log" 2>&1 & P=$!
  for i in $(seq 400); do W=$(xdotool search --name "^Orvexa - " 2>/dev/null | head -1) && [ -n "$W" ] && break; sleep 0.05; done
  [ -n "$W" ] || { echo "no window"; exit 1; }
  for i in $(seq 200); do grep -q "splash replaced" "$TMP/out.log" && break; sleep 0.1; done
  # The first scene on the screen (20 s at most on a slow machine).
  for i in $(seq 200); do [ "$(pixel 40 40)" = "srgb(236,242,248)" ] && break; sleep 0.1; done
  cp "$TMP/screen.png" "$SHOTS/account-program-before.png"
  echo "before $(pixel 40 40) $(pixel 764 399)" > "$TMP/pixels"
  xdotool mousemove --sync 116 40 click 1
  for i in $(seq 100); do [ "$(pixel 764 399)" = "srgb(40,120,220)" ] && break; sleep 0.1; done
  cp "$TMP/screen.png" "$SHOTS/account-program-after.png"
  echo "after $(pixel 40 40) $(pixel 764 399)" >> "$TMP/pixels"
  kill -TERM $P
  for i in $(seq 400); do kill -0 $P 2>/dev/null || break; sleep 0.05; done
  kill -0 $P 2>/dev/null && { echo "still running 20 s after SIGTERM"; kill -9 $P; exit 1; }
  set +e; wait $P; echo "exit=$?" >> "$TMP/out.log"' || fail "run"
cat "$TMP/pixels"
grep -qx "before srgb(236,242,248) srgb(246,248,251)" "$TMP/pixels" || fail "the first scene was not as expected before the click"
grep -qx "after srgb(152,156,160) srgb(40,120,220)" "$TMP/pixels" || fail "no account page over the dimmed list after the click on the logo"
grep -q "no account page yet" "$TMP/out.log" && fail "the logo has no account page"
grep -q '^exit=0$' "$TMP/out.log" || fail "exit status"
grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" && fail "sanitizer report"
echo "ok: the logo opened the account page"
