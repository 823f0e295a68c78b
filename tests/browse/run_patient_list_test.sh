#!/usr/bin/env bash
# Runs the real program on a fresh store in its own X server and network
# namespace, sends it a few pydicom sample files with storescu, and checks
# the patient list on screen in a desktop, a wide and a portrait window.
# Each check saves its screenshot (patients-<kind>.png) in the shots folder.
# Usage: run_patient_list_test.sh <orvexa> <shots folder> <phase>
set -euo pipefail
PROG=$1
SHOTS=$2
PHASE=$3

# Re-enter inside a private network namespace (loopback only).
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
SAMPLES=/usr/lib/python3/dist-packages/pydicom/data/test_files

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# The standard deviation of a region (0 for a plain one).
spread() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:standard_deviation]" info:; }
# 50 when the grey no-network bar (which the data service may show on a
# machine without network) stands at x, y and has pushed the table down.
offset() { [ "$(pixel "$1" "$2" "$3")" = "srgb(111,111,111)" ] && echo 50 || echo 0; }

. "$(dirname "$0")/../support/private_x.sh"

# Starts the program under an X server of the screen size (the window is
# 40 points lower), optionally sends the samples, and saves a screenshot.
shoot() { # screen files shot
  SCREEN=$1 FILES=$2 SHOT=$3 TMP=$TMP PROG=$PROG SAMPLES=$SAMPLES \
  with_x_server "$1" 96 bash -c '
    "$PROG" > "$TMP/out.log" 2>&1 & P=$!
    for i in $(seq 300); do grep -q "splash replaced" "$TMP/out.log" && break; sleep 0.1; done
    grep -q "splash replaced" "$TMP/out.log" || { kill $P; echo "no first scene"; exit 1; }
    if [ "$FILES" = yes ]; then
      storescu -aec zantivex 127.0.0.1 4587 "$SAMPLES/CT_small.dcm" "$SAMPLES/MR_small.dcm" "$SAMPLES/rtdose.dcm" \
        > "$TMP/scu.log" 2>&1 || { kill $P; echo "storescu failed"; exit 1; }
    fi
    sleep 2
    import -window root "$SHOT"
    kill -TERM $P; wait $P' || fail "run"
  ! grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" || fail "sanitizer report"
}

case "$PHASE" in
desktop)
  shoot 1280x840 no "$SHOTS/patients-empty.png"
  # An empty store: the no-data picture in the middle (its grey), no rows.
  [ "$(pixel "$SHOTS/patients-empty.png" 670 400)" = "srgb(236,240,244)" ] || fail "no nodata picture"
  rm -rf "$TMP/w" "$TMP/c"
  shoot 1280x840 yes "$SHOTS/patients-desktop.png"
  P="$SHOTS/patients-desktop.png"
  # The left bar, the white table from x 80 to 679, the page beyond.
  [ "$(pixel "$P" 40 500)" = "srgb(236,242,248)" ] || fail "left bar $(pixel "$P" 40 500)"
  [ "$(pixel "$P" 85 700)" = "srgb(255,255,255)" ] || fail "table start $(pixel "$P" 85 700)"
  [ "$(pixel "$P" 679 700)" = "srgb(255,255,255)" ] || fail "table end $(pixel "$P" 679 700)"
  [ "$(pixel "$P" 681 700)" = "srgb(246,248,251)" ] || fail "page $(pixel "$P" 681 700)"
  # The nodata picture is hidden; three rows of 105 hold text, the fourth is blank.
  [ "$(pixel "$P" 670 500)" = "srgb(255,255,255)" ] || fail "nodata shown with rows"
  off=$(offset "$P" 640 90)
  for top in $((80 + off)) $((185 + off)) $((290 + off)); do
    awk "BEGIN{exit !($(spread "$P" "580x100+90+$((top + 2))") > 0.02)}" || fail "row at $top is blank"
  done
  awk "BEGIN{exit !($(spread "$P" "580x100+90+$((397 + off))") == 0)}" || fail "a fourth row"
  ;;
wide)
  shoot 1900x1040 yes "$SHOTS/patients-wide.png"
  P="$SHOTS/patients-wide.png"
  # The table is 1220 wide (x 80 to 1299) under the 30-point title row;
  # rows are 35 high.
  [ "$(pixel "$P" 1298 700)" = "srgb(255,255,255)" ] || fail "table end $(pixel "$P" 1298 700)"
  [ "$(pixel "$P" 1301 700)" = "srgb(246,248,251)" ] || fail "page $(pixel "$P" 1301 700)"
  [ "$(pixel "$P" 1000 95)" = "srgb(236,242,248)" ] || fail "title row $(pixel "$P" 1000 95)"
  off=$(offset "$P" 1000 130)
  for top in $((110 + off)) $((145 + off)) $((180 + off)); do
    awk "BEGIN{exit !($(spread "$P" "1100x30+90+$((top + 2))") > 0.02)}" || fail "row at $top is blank"
  done
  awk "BEGIN{exit !($(spread "$P" "1100x30+90+$((217 + off))") == 0)}" || fail "a fourth row"
  ;;
portrait)
  shoot 800x1320 yes "$SHOTS/patients-portrait.png"
  P="$SHOTS/patients-portrait.png"
  # The table over the whole width down to y 600, the bar of buttons,
  # the study list's place (600 high) below it.
  [ "$(pixel "$P" 5 590)" = "srgb(255,255,255)" ] || fail "table $(pixel "$P" 5 590)"
  [ "$(pixel "$P" 795 640)" = "srgb(236,242,248)" ] || fail "bottom bar $(pixel "$P" 795 640)"
  [ "$(pixel "$P" 400 1000)" = "srgb(246,248,251)" ] || fail "study list place $(pixel "$P" 400 1000)"
  awk "BEGIN{exit !($(spread "$P" "700x30+10+112") > 0.02)}" || fail "first row is blank"
  ;;
*) fail "unknown phase $PHASE" ;;
esac
echo "ok: $PHASE"
