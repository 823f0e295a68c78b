#!/usr/bin/env bash
# A new user's first session with the real program, driven with xdotool in
# an X server and a network namespace (loopback only) of its own, on a fresh
# home and store: the first start; "Import" opens the file chooser centred
# over the window, and the folder chosen in it (pydicom's sample files and a
# CT and a PET series of 40 slices each with exact geometry) is imported; a
# restart shows the same patient row (dates, birth date, ID); a DICOM node
# typed on the send page with its AE title (dcmqrscp, which answers only to
# "QRSCP") is added and receives the whole CT series; every button of the
# top bar and the left bar answers with a screen of its own; the window made
# 1000 x 700 keeps every button inside and the chooser centred over it; the
# CT series opens in the viewer, in the oblique view and in the PET-CT fusion
# grid, each 2-D view with its four orientation letters; after another
# restart the node is still listed.
# Each step's screenshot is kept in the shots folder (walk-NN-*.png).
# Usage: run_new_user_walkthrough.sh <orvexa> <shots folder> <xsettle>
# ORVEXA_DATA_PYTHON names the python3 that runs the data script (pyjob;
# /usr/bin/python3 when unset).
set -euo pipefail
PROG=$(readlink -f "$1")
SHOTS=$(mkdir -p "$2" && cd "$2" && pwd)
XSETTLE=$(readlink -f "$3")
[ -x "$XSETTLE" ] || { echo "FAIL: no xsettle: $3"; exit 1; }
DATA_PYTHON=${ORVEXA_DATA_PYTHON:-/usr/bin/python3}
[ -x "$DATA_PYTHON" ] || DATA_PYTHON=/usr/bin/python3
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

TMP=$(mktemp -d)
QR_PID=""
cleanup() {
  if [ -n "$QR_PID" ]; then
    kill "$QR_PID" 2>/dev/null || true
    wait "$QR_PID" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap cleanup EXIT
rm -f "$SHOTS"/walk-*.png
export HOME=$TMP/home XDG_CONFIG_HOME=$TMP/home/.config XDG_DATA_HOME=$TMP/home/.local/share
export XDG_CACHE_HOME=$TMP/home/.cache ORVEXA_WRITABLE_PATH=$TMP/w/
export ORVEXA_SERVER_URL=http://127.0.0.1:9
export LANG=C
unset LC_ALL LC_MESSAGES
mkdir -p "$HOME"
DB=$ORVEXA_WRITABLE_PATH/vo/dicom/dicomDB

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log" | tail -40; exit 1; }

# The folder the user imports: the chooser opens in the program's working
# folder ($TMP/desk), where it is the only entry.
mkdir -p "$TMP/desk/studies"
cp /usr/lib/python3/dist-packages/pydicom/data/test_files/*.dcm "$TMP/desk/studies/"
"$DATA_PYTHON" "$HERE/walk_study.py" "$TMP/desk/studies/walk" 40 || fail "no generated study"

# The PACS: dcmqrscp, whose one AE title "QRSCP" is the only title it
# answers to, storing into qr/store.
mkdir -p "$TMP/qr/store"
cat > "$TMP/qr/qr.cfg" <<CFG
NetworkTCPPort = 11130
MaxPDUSize = 16384
MaxAssociations = 16
HostTable BEGIN
HostTable END
VendorTable BEGIN
VendorTable END
AETable BEGIN
QRSCP   $TMP/qr/store RW (200, 1024mb) ANY
AETable END
CFG
dcmqrscp -c "$TMP/qr/qr.cfg" > "$TMP/qr.log" 2>&1 &
QR_PID=$!
for _ in $(seq 150); do ss -ltn | grep -q ":11130 " && break; sleep 0.1; done
ss -ltn | grep -q ":11130 " || fail "dcmqrscp does not listen"

. "$HERE/../support/private_x.sh"
export PROG SHOTS TMP DB HERE XSETTLE
# Everything the user does, in one X server of 1280 x 840 (the program's
# window is 1280 x 800 at the top left); the checks after it read what the
# steps wrote into $TMP.
with_x_server 1280x840 96 bash "$HERE/new_user_steps.sh" > "$TMP/steps.log" 2>&1 || {
  sed 's/^/  step: /' "$TMP/steps.log"
  fail "the walkthrough stopped"
}
cat "$TMP/steps.log"
echo "ok"
