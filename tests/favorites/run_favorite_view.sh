#!/usr/bin/env bash
# Runs the favourite viewer's test program (its arguments) in a private
# network namespace with loopback only, under an X server of its own, beside
# a DCMTK storescp on port 11140 that writes into recv/. The scratch folder
# (FAV_WORK) holds the program's writable folder home/ and pt_source.dcm,
# pydicom's CT_small marked as a PT image (no PT sample ships with pydicom).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

# Listing the cases needs no peers.
for a in "$@"; do
  case "$a" in --gtest_list_tests*) exec "$@" ;; esac
done

. "$ROOT/tests/support/peers.sh"
peer_enter_namespace "$@"
. "$ROOT/tests/support/private_x.sh"
# Named screen checks go beside the test's build folder unless told otherwise.
export ORVEXA_SCREENSHOT_DIR=${ORVEXA_SCREENSHOT_DIR:-$PWD/shots}
mkdir -p "$ORVEXA_SCREENSHOT_DIR"
peer_work favorite-view
export FAV_WORK=$PEER_WORK
export ORVEXA_WRITABLE_PATH=$PEER_WORK/home/
mkdir -p recv home/vo

SAMPLES=/usr/lib/python3/dist-packages/pydicom/data/test_files
cp "$SAMPLES/CT_small.dcm" pt_source.dcm
dcmodify -nb -m "(0008,0060)=PT" pt_source.dcm > /dev/null || { echo "no PT source"; exit 1; }

peer_start storescp -od recv +uf 11140 > storescp.log 2>&1
peer_wait_port 11140 || exit 1

with_x_server 1280x800 96 "$@"
