#!/usr/bin/env bash
# Runs the pages' test program (its arguments) in a private network namespace
# with loopback only, under an X server of its own, beside the peers the
# pages talk to:
#   Orthanc   DICOM 4242, HTTP 8042, AE "ORTHANC", holding a 40-slice CT and
#             knowing this program as "zantivex" at 127.0.0.1:4587;
#   storescp  port 11120, files into recv/;
#   dcmqrscp  port 11130, AE "QR" over pydicom's CT_small and the same CT;
#             AE "QRSCP" with an empty storage area of its own (qr/qrscp),
#             which, like every AE of dcmqrscp, answers only when called by
#             its own title;
#             for the case named FiveHundred... (or a run of several cases)
#             also AE "QR500" over 500 studies of their own.
# A second 40-slice CT with UIDs of its own (for the program's store) lies in
# ct_store/, a 64-slice one in ct64/. The program reads the folders from PAGES_WORK and the peers'
# process ids from $PAGES_WORK/pids.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

# Listing the cases needs no peers.
for a in "$@"; do
  case "$a" in --gtest_list_tests*) exec "$@" ;; esac
done

if [ -z "${PEER_IN_NETNS:-}" ]; then
  exec env PEER_IN_NETNS=1 unshare -n bash "$0" "$@"
fi
ip link set lo up
. "$ROOT/tests/support/peers.sh"
. "$ROOT/tests/support/private_x.sh"
peer_work pages-net
export PAGES_WORK=$PEER_WORK
export ORVEXA_WRITABLE_PATH=$PEER_WORK/home/
export LANG=C
unset LC_ALL LC_MESSAGES
: > pids

MAKE_CT=$ROOT/bench/imaging_series/make_ct.py
# The data scripts run in pyjob (beside the test program's folder: a python3
# with pydicom and numpy already loaded, reached through a socket file, so
# from this namespace too), or in python3 itself when it is not built.
DATA_PYTHON=$(dirname "$1")/../support/pyjob
[ -x "$DATA_PYTHON" ] || DATA_PYTHON=/usr/bin/python3
mkdir -p ct_orthanc ct_store ct64 recv home
"$DATA_PYTHON" "$MAKE_CT" ct_orthanc 40 64 > /dev/null || { echo "no CT"; exit 1; }
"$DATA_PYTHON" "$MAKE_CT" ct_store 40 64 > /dev/null || { echo "no CT"; exit 1; }
"$DATA_PYTHON" "$MAKE_CT" ct64 64 64 > /dev/null || { echo "no CT"; exit 1; }

peer_start storescp -od recv +uf 11120 > storescp.log 2>&1
echo "storescp $!" >> pids

# dcmqrscp: "QR" (and "QR500") answer anyone.
mkdir -p qr/db qr/db500 qr/qrscp
QR500_LINE=""
# Only the case that asks for them (by name, or a run of several cases).
case " $* " in
  *FiveHundred*|*--gtest_filter=*\**|*--gtest_filter=*\?*) QR500=1 ;;
  *--gtest_filter=*) QR500=0 ;;
  *) QR500=1 ;;
esac
if [ "$QR500" = 1 ]; then
  "$DATA_PYTHON" "$HERE/many_studies.py" "$PEER_SAMPLES/CT_small.dcm" qr/db500 500 || { echo "no studies"; exit 1; }
  dcmqridx qr/db500 qr/db500/*.dcm
  QR500_LINE="QR500   $PEER_WORK/qr/db500 RW (1000, 1024mb) ANY"
fi
cat > qr/qr.cfg <<CFG
NetworkTCPPort = 11130
MaxPDUSize = 16384
MaxAssociations = 16
HostTable BEGIN
HostTable END
VendorTable BEGIN
VendorTable END
AETable BEGIN
QR      $PEER_WORK/qr/db   RW (200, 1024mb) ANY
QRSCP   $PEER_WORK/qr/qrscp RW (200, 1024mb) ANY
$QR500_LINE
AETable END
CFG
cp "$PEER_SAMPLES/CT_small.dcm" qr/db/ && cp ct_orthanc/*.dcm qr/db/ && dcmqridx qr/db qr/db/*.dcm
peer_start dcmqrscp -d -c qr/qr.cfg > qr.log 2>&1
echo "dcmqrscp $!" >> pids

peer_start_orthanc "$PEER_WORK/orthanc" 4242 8042 4587 || exit 1
echo "orthanc $ORTHANC_PID" >> pids
peer_wait_port 11120 || exit 1
peer_wait_port 11130 || exit 1
env TCP_NODELAY=1 storescu -aec ORTHANC +sd 127.0.0.1 4242 ct_orthanc > orthanc-load.log 2>&1 || { echo "upload failed"; exit 1; }

with_x_server 1280x800 96 "$@"
