#!/usr/bin/env bash
# The storage service ("nodetool serve") against hostile data sets and
# peers: nesting and length limits, a data set that makes DCMTK throw, odd
# 4:2:2 sizes, silent connections. Each refused file gets a failure status,
# is not kept, and the service goes on.
set -uo pipefail
NODETOOL="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
export ORVEXA_DICOM_TIMEOUT=4
PEER_WORK="$(mktemp -d /tmp/medlink-hostile-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
P=11140
RAW="/usr/bin/python3 $here/hostile.py"
$RAW make h || exit 1

rm -f ctl; mkfifo ctl
"$NODETOOL" serve --root R --port $P < ctl > a.log 2>&1 &
SERVE_PID=$!; PEER_PIDS+=($SERVE_PID)
exec 3>ctl
peer_wait_line a.log "begin " 10 || exit 1

# Raw socket client: the data set goes over the wire as it is in the file.
for f in deep_undefined deep_defined throws odd422; do
  $RAW store $P "h/$f.dcm" > "raw_$f.out" 2>&1
  peer_check "raw C-STORE of $f: failure status C000" grep -qx "status C000" "raw_$f.out"
done
for f in deep_un throws_un; do
  $RAW store $P "h/$f.dcm" implicit > "raw_$f.out" 2>&1
  peer_check "raw C-STORE of $f as implicit VR: failure status C000" grep -qx "status C000" "raw_$f.out"
done
# A store that refuses files (its database did not open, or the disk is
# nearly full) reads a refused data set off the association unparsed:
# nesting that would overflow DCMTK's parser is answered like any refusal.
echo "accept 0" >&3; peer_wait_line a.log "accept 0" 5
$RAW store $P h/deep_undefined.dcm > refused_deep.out 2>&1
peer_check "refusing store, nested data set: status A700" grep -qx "status A700" refused_deep.out
$RAW store $P h/deep_un.dcm implicit > refused_deep_un.out 2>&1
peer_check "refusing store, nested UN as implicit VR: status A700" grep -qx "status A700" refused_deep_un.out
echo "accept 1" >&3; peer_wait_line a.log "accept 1" 5
peer_check "log: nesting named" has_line a.log "sequences nested deeper than 64 levels"
peer_check "log: the record DCMTK throws on named" has_line a.log "directory record type of 33 characters"
peer_check "log: 4:2:2 size named" has_line a.log "4:2:2 pixel data with an odd number of columns"

# storescu: the UN forms reach the service as sequences when only implicit
# VR is proposed (storescu's own DCMTK cannot read the plainly nested files);
# the 4:2:2 image goes as it is.
for f in deep_un throws_un; do
  storescu -v -xi -aec ZANTIVEX 127.0.0.1 $P "h/$f.dcm" > "scu_$f.out" 2>&1
  peer_check "storescu of $f: failure status" grep -q "Received Store Response (Error" "scu_$f.out"
done
storescu -v -aec ZANTIVEX 127.0.0.1 $P h/odd422.dcm > scu_odd422.out 2>&1
peer_check "storescu of odd422: failure status" grep -q "Received Store Response (Error" scu_odd422.out

# A multi-frame image claiming 1,000 frames with pixel data for 2: refused
# from its header's pixel length, the lengths named in the log.
/usr/bin/python3 - <<'PY'
import pydicom
ds = pydicom.dcmread("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm")
ds.PatientName = "Hostile^Short"
ds.SOPInstanceUID = "1.2.826.0.1.3680043.2.1125.62.6"
ds.NumberOfFrames = 1000
ds.PixelData = ds.PixelData * 2
ds.save_as("short_frames.dcm")
PY
storescu -v -aec ZANTIVEX 127.0.0.1 $P short_frames.dcm > scu_short.out 2>&1
peer_check "storescu of 1,000 frames with data for 2: failure status" grep -q "Received Store Response (Error" scu_short.out
peer_check "log: the pixel lengths named" has_line a.log \
  "refused 1.2.826.0.1.3680043.2.1125.62.6: pixel data holds 65536 bytes, the image needs 32768000"

# A C-ECHO request whose command set holds a sequence nested 10,000 levels
# deep: refused before DCMTK parses it, the connection closed, the service
# goes on.
for f in deep_undefined deep_defined; do
  $RAW echo $P $f > "echo_$f.out" 2>&1
  peer_check "command of $f: association aborted" grep -qx "abort" "echo_$f.out"
  peer_check "command of $f: the service lives" kill -0 $SERVE_PID
done
peer_check "log: undefined length in a command named" grep -q \
  "refused a command from 127\.0\.0\.1:[0-9]*: a command set holding an element of undefined length" a.log
peer_check "log: the long command named" grep -q \
  "refused a command from 127\.0\.0\.1:[0-9]*: a command set longer than 16384 bytes" a.log
echoscu 127.0.0.1 $P > echo_after_command.out 2>&1
peer_check "echo after the nested commands" test $? -eq 0

peer_check "the service lives" kill -0 $SERVE_PID
peer_check "no hostile file kept" test -z "$(find R -type f -path '*Hostile*')"
peer_check "no temporary file left" test "$(find R -name '*.part' | wc -l)" -eq 0
storescu -aec ZANTIVEX +sd 127.0.0.1 $P h/good > good.out 2>&1
peer_check "a good series is stored after" test $? -eq 0 -a "$(find R -type f -path '*Good*' | wc -l)" -eq 3

# 50 silent connections: an echo is answered within its 2-second limits,
# and every silent connection is closed, the oldest to make room, the
# newest by the time limit.
mkfifo silent.in
/usr/bin/python3 - $P 50 > silent.out 2>&1 <<'PY' &
import socket, sys, time, select
port, count = int(sys.argv[1]), int(sys.argv[2])
conns = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(count)]
print("open", flush=True)
sys.stdin = open("silent.in")
sys.stdin.read()
deadline = time.time() + 20
closed = set()
while time.time() < deadline and len(closed) < count:
    for i, s in enumerate(conns):
        if i in closed:
            continue
        r, _, _ = select.select([s], [], [], 0)
        if r:
            try:
                data = s.recv(64)
            except OSError:
                data = b""
            if not data:
                closed.add(i)
    time.sleep(0.05)
print("closed", len(closed), flush=True)
PY
SILENT_PID=$!; PEER_PIDS+=($SILENT_PID)
exec 4>silent.in
peer_wait_line silent.out open 10
echoscu -to 2 -ta 2 -td 2 127.0.0.1 $P > echo.out 2>&1
peer_check "echo within 2 s with 50 silent connections open" test $? -eq 0
exec 4>&-
wait $SILENT_PID
peer_check "all 50 silent connections closed" has_line silent.out "closed 50"
peer_check "log: oldest closed to make room" has_line a.log "to make room"
peer_check "log: the rest by the time limit" has_line a.log "no association request from 127.0.0.1 within 4 s"
echoscu 127.0.0.1 $P > echo2.out 2>&1
peer_check "echo after" test $? -eq 0

echo quit >&3; exec 3>&-
for i in $(seq 1 100); do kill -0 "$SERVE_PID" 2>/dev/null || break; sleep 0.1; done
wait "$SERVE_PID"; rc=$?
peer_check "service exits cleanly" test "$rc" -eq 0
peer_check "no sanitizer report" no_line a.log "Sanitizer"
[ "$PEER_FAILS" -eq 0 ] || { echo "$PEER_FAILS checks failed"; exit 1; }
echo "all checks passed"
