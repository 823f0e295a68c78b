#!/usr/bin/env bash
# The storage service ("nodetool serve") against storescu, dcmsend, echoscu,
# Orthanc and raw peers: layout, records, syntaxes, faults and shutdown.
set -uo pipefail
NODETOOL="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
# More source addresses: connections to each come from it (the service
# limits the associations of one address).
ip addr add 127.0.0.2/32 dev lo
ip addr add 127.0.0.3/32 dev lo
unset TCP_NODELAY
export ORVEXA_DICOM_TIMEOUT=3
PEER_WORK="$(mktemp -d /tmp/medlink-store-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
peer_make_ct500 "$PEER_WORK"
P=11112
STUDY=CompressedSamples^CT1_1CT1/323311630/1701863391

# Starts the service on $1 (root) with output in $2; commands go to fd 3.
serve() {
  rm -f ctl; mkfifo ctl
  "$NODETOOL" serve --root "$1" --port "${3:-$P}" < ctl > "$2" 2>&1 &
  SERVE_PID=$!
  PEER_PIDS+=($SERVE_PID)
  exec 3>ctl
  peer_wait_line "$2" "begin " 10
}
serve_quit() {
  echo quit >&3; exec 3>&-
  local i
  for i in $(seq 1 100); do kill -0 "$SERVE_PID" 2>/dev/null || break; sleep 0.1; done
  wait "$SERVE_PID"; local rc=$?
  peer_check "service exits cleanly ($1)" test "$rc" -eq 0
  peer_check "no sanitizer report ($1)" no_line "$1" "Sanitizer"
}

# --- 1: layout, records, data sets ---
serve R a.log || exit 1
peer_check "begin" has_line a.log "begin 1"
echoscu -aec ANYTHING 127.0.0.1 $P > echo.out 2>&1
peer_check "echo with any called AE title" test $? -eq 0
env TCP_NODELAY=1 storescu -aec ZANTIVEX +sd 127.0.0.1 $P ct500 > store.out 2>&1
peer_check "storescu of 500 files succeeds" test $? -eq 0
peer_check "500 files in the series folder" test "$(ls "R/$STUDY" | wc -l)" -eq 500
peer_check "500 records" test "$(count_lines a.log 'record modality=CT|')" -eq 500
ok=1
for f in ct500/ct0[0-9]1.dcm ct500/ct4[0-9]9.dcm; do
  uid=$(dcmdump +P 0008,0018 "$f" | sed 's/.*\[\(.*\)\].*/\1/')
  name=$(hash_key "$uid")
  [ "$(dataset "$f")" == "$(dataset "R/$STUDY/$name")" ] || { echo "differs: $f"; ok=0; }
  grep -qF "sopInstanceUID=$uid|patientName=CompressedSamples^CT1|patientID=1CT1|patientBirthDate=|patientSex=U|instanceNumber=1|fileName=$name|seriesFolder=$STUDY/" a.log || { echo "record: $f"; ok=0; }
done
peer_check "stored data sets equal the sent ones, records name them" test $ok -eq 1
peer_check "record fields by the import's rules" has_line a.log \
  "record modality=CT|studyInstanceUID=1.3.6.1.4.1.5962.1.2.1.20040119072730.12322|studyID=1CT1|studyDate=20040119|studyTime=072730|seriesInstanceUID=1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322|seriesDate=19970430|seriesTime=112749|studyDescription=e+1|seriesDescription=|"
peer_check "no temporary file left" test "$(find R -name '*.part' | wc -l)" -eq 0

# Syntaxes kept as they arrive (dcmsend keeps each file's syntax).
mkdir syn
for s in MR_small_RLE MR_small_jpeg_ls_lossless JPEG-lossy MR_small_bigendian MR_small_implicit; do
  cp "$PEER_SAMPLES/$s.dcm" syn/
done
# The MR samples are one image in several syntaxes: give each its own UID.
dcmodify -nb -gin syn/*.dcm > /dev/null 2>&1
env TCP_NODELAY=1 dcmsend -aec ZANTIVEX --decompress-never 127.0.0.1 $P syn/* > send.out 2>&1
peer_check "dcmsend of five syntax samples" test $? -eq 0
# dcmsend reads no file without a meta header; storescu sends it as it is.
dcmconv -F ct500/ct499.dcm syn/nometa.dcm && dcmodify -nb -gin syn/nometa.dcm > /dev/null 2>&1
env TCP_NODELAY=1 storescu -aec ZANTIVEX 127.0.0.1 $P syn/nometa.dcm > send2.out 2>&1
peer_check "storescu of a header-less data set" test $? -eq 0
ok=1
for f in syn/*.dcm; do
  uid=$(dcmdump +P 0008,0018 "$f" | sed 's/.*\[\(.*\)\].*/\1/')
  stored=$(find R -type f -name "$(hash_key "$uid")" | head -1)
  if [ -z "$stored" ]; then echo "missing $f"; ok=0; continue; fi
  # Compressed files keep their syntax; uncompressed ones are sent in the
  # syntax the sender prefers among those it proposes, with the same data.
  want=$(xfer_of "$f")
  case "$want" in
    RLELossless|JPEGLSLossless|JPEGBaseline|JPEGExtended*) [ "$(xfer_of "$stored")" == "$want" ] || { echo "syntax of $f: $(xfer_of "$stored") not $want"; ok=0; } ;;
    *) [ "$(dataset "$f")" == "$(dataset "$stored")" ] || { echo "data of $f differs"; ok=0; } ;;
  esac
  dcmdump "$stored" > /dev/null 2>&1 || { echo "dcmdump $stored"; ok=0; }
done
peer_check "stored in the syntax they arrived in, readable" test $ok -eq 1
# The file meta information the service writes before each data set: the
# image's SOP class and instance, the sender's AE title, and a group length
# that spans the group exactly (its syntax is checked above).
/usr/bin/python3 - R syn > meta.out 2>&1 <<'PY'
import glob, os, struct, sys
import pydicom
stored = {}
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        path = os.path.join(folder, name)
        try:
            ds = pydicom.dcmread(path, stop_before_pixels=True)
        except Exception:
            continue
        stored[str(ds.SOPInstanceUID)] = (path, ds)
bad = 0
for f in sorted(glob.glob(os.path.join(sys.argv[2], "*.dcm"))):
    sent = pydicom.dcmread(f, stop_before_pixels=True, force=True)
    path, ds = stored.get(str(sent.SOPInstanceUID), (None, None))
    if path is None:
        print("missing", f); bad += 1; continue
    meta = ds.file_meta
    raw = open(path, "rb").read()
    # Walk the group's elements (explicit VR little endian) to its end.
    pos, end = 132, None
    while struct.unpack_from("<H", raw, pos)[0] == 2:
        element = struct.unpack_from("<H", raw, pos + 2)[0]
        vr = raw[pos + 4:pos + 6]
        if vr in (b"OB", b"OW", b"UN", b"SQ", b"UT", b"UC", b"UR"):
            length, head = struct.unpack_from("<I", raw, pos + 8)[0], 12
        else:
            length, head = struct.unpack_from("<H", raw, pos + 6)[0], 8
        if element == 0:
            end = pos + head + length + struct.unpack_from("<I", raw, pos + 8)[0]
        pos += head + length
    want = "DCMSEND" if "nometa" not in f else "STORESCU"
    checks = {
        "preamble": raw[128:132] == b"DICM",
        "group length": end == pos,
        "version": meta.FileMetaInformationVersion == b"\x00\x01",
        "SOP class": meta.MediaStorageSOPClassUID == sent.SOPClassUID,
        "SOP instance": meta.MediaStorageSOPInstanceUID == sent.SOPInstanceUID,
        "implementation": bool(str(meta.get("ImplementationClassUID", ""))),
        "sender": str(meta.get("SourceApplicationEntityTitle", "")).strip() == want,
    }
    for what, good in checks.items():
        if not good:
            print(f, what, "wrong"); bad += 1
print("bad", bad)
PY
peer_check "stored files carry the file meta information of their image and sender" has_line meta.out "bad 0"

# --- 7: faults ---
/usr/bin/python3 "$here/holder.py" noise $P 100
echoscu 127.0.0.1 $P > echo2.out 2>&1
peer_check "service answers after 100 connections of random bytes" test $? -eq 0

echo "accept 0" >&3; peer_wait_line a.log "accept 0" 5
env TCP_NODELAY=1 storescu -v -aec ZANTIVEX 127.0.0.1 $P syn/MR_small_implicit.dcm ct500/ct001.dcm > refused.out 2>&1
peer_check "store not ready: a700" has_line refused.out 'Refused: OutOfResources'
peer_check "store not ready: nothing written" test -z "$(find R -newer refused.out -type f)"
echoscu 127.0.0.1 $P > /dev/null 2>&1
peer_check "store not ready: echo still works" test $? -eq 0
echo "accept 1" >&3; peer_wait_line a.log "accept 1" 5

# 8 concurrent senders of 500 files each (one distinct study each), four
# from each of two addresses.
for k in 1 2 3 4 5 6 7 8; do
  mkdir -p par$k
  cp ct500/ct0[0-5]*.dcm par$k/
  dcmodify -nb -m "PatientID=PAR$k" par$k/*.dcm >/dev/null 2>&1
done
pids=()
for k in 1 2 3 4 5 6 7 8; do
  env TCP_NODELAY=1 storescu -aec ZANTIVEX +sd 127.0.0.$(( (k - 1) / 4 + 1 )) $P par$k > par$k.out 2>&1 & pids+=($!)
done
rc=0; for p in "${pids[@]}"; do wait "$p" || rc=1; done
n=$(ls par1 | wc -l)
ok=1; for k in 1 2 3 4 5 6 7 8; do
  [ "$(ls "R/CompressedSamples^CT1_PAR$k/323311630/1701863391" 2>/dev/null | wc -l)" -eq "$n" ] || ok=0
done
peer_check "8 concurrent storescu store every file" test $rc -eq 0 -a $ok -eq 1

# Eight held associations (four from each of two addresses, a fifth from
# either rejected), a ninth from a third address is rejected, the eight
# complete.
mkfifo hold.in; HOLD_PIDS=()
for a in 1 2; do
  /usr/bin/python3 "$here/holder.py" hold $P 5 127.0.0.$a < hold.in > hold$a.out 2>&1 4>&- &
  HOLD_PID=$!; PEER_PIDS+=($HOLD_PID); HOLD_PIDS+=($HOLD_PID)
  [ $a = 1 ] && exec 4>hold.in
  peer_wait_line hold$a.out "rj" 10
done
peer_check "eight associations accepted" test "$(cat hold1.out hold2.out | grep -cx ac)" -eq 8
peer_check "a fifth from one address rejected" test "$(cat hold1.out hold2.out | grep -cx rj)" -eq 2
/usr/bin/python3 "$here/holder.py" hold $P 1 127.0.0.3 < /dev/null > hold3.out 2>&1
peer_check "the ninth rejected" test "$(count_lines hold3.out rj)" -eq 1
exec 4>&-; for p in "${HOLD_PIDS[@]}"; do wait "$p"; done

# storescu killed during a large transfer: no final and no temporary file.
/usr/bin/python3 - <<'PY'
import pydicom, numpy as np
ds = pydicom.dcmread("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm")
ds.SOPInstanceUID = "1.2.826.0.1.3680043.2.1125.99.1"
ds.PatientID = "BIG"
ds.Rows = ds.Columns = 4096
ds.NumberOfFrames = 12
ds.PixelData = np.zeros((12, 4096, 4096), np.int16).tobytes()
ds.save_as("big.dcm")
PY
env TCP_NODELAY=1 storescu -aec ZANTIVEX --max-send-pdu 4096 127.0.0.1 $P big.dcm > big.out 2>&1 &
BIG=$!; PEER_PIDS+=($BIG)
for i in $(seq 1 50); do [ -n "$(find R/.incoming -name '*.part' 2>/dev/null)" ] && break; sleep 0.05; done
peer_check "a temporary file while receiving" test -n "$(find R/.incoming -name '*.part')"
kill -9 $BIG; wait $BIG 2>/dev/null
for i in $(seq 1 50); do [ -z "$(find R -name '*.part')" ] && break; sleep 0.1; done
peer_check "killed sender: no temporary file" test -z "$(find R -name '*.part')"
peer_check "killed sender: no final file" test -z "$(find R -path '*BIG*' -type f)"

# --- 8: shutdown ---
env TCP_NODELAY=1 storescu -aec ZANTIVEX --max-send-pdu 4096 127.0.0.1 $P big.dcm > big2.out 2>&1 &
BIG=$!; PEER_PIDS+=($BIG)
for i in $(seq 1 50); do [ -n "$(find R/.incoming -name '*.part' 2>/dev/null)" ] && break; sleep 0.05; done
kill -STOP $BIG
echo stop >&3
peer_wait_line a.log "stopped " 10
ms=$(grep "^stopped " a.log | head -1 | cut -d' ' -f2)
peer_check "StopDicomServer returns within 2 s with a stalled peer ($ms ms)" test "${ms:-9999}" -lt 2000
echoscu 127.0.0.1 $P > refused2.out 2>&1
peer_check "after stop: connection refused" has_line refused2.out "Connection refused"
peer_check "after stop: temporary file removed" test -z "$(find R -name '*.part')"
kill -9 $BIG; wait $BIG 2>/dev/null
echo begin >&3
peer_wait_line a.log "begin 1" 10
echoscu 127.0.0.1 $P > echo3.out 2>&1
peer_check "listens again after BeginDicomServer" test $? -eq 0
serve_quit a.log

# A peer from 127.0.0.2 that sends 70 KB of a 200 KB association request
# (with "other" as $2: the first byte of another kind of PDU) and then stays
# silent until fd 5 closes; its output goes to $1.
start_partial() {
  rm -f partial.in; mkfifo partial.in
  /usr/bin/python3 "$here/holder.py" partial $P 127.0.0.2 ${2:-} < partial.in > "$1" 2>&1 &
  PARTIAL=$!; PEER_PIDS+=($PARTIAL)
  exec 5>partial.in
  peer_wait_line "$1" "sent" 10
  sleep 0.5
}

# A stop while one peer's request is half read and another's association is
# on its way: no session uses the service's network after it went.
serve RS s.log || exit 1
start_partial partial.out
/usr/bin/python3 "$here/holder.py" hold $P 1 127.0.0.3 < /dev/null > waiting.out 2>&1 &
WAITING=$!; PEER_PIDS+=($WAITING)
sleep 0.5
echo stop >&3
peer_check "stop with a request half read: stopped" peer_wait_line s.log "stopped " 10
exec 5>&-
wait $PARTIAL $WAITING 2>/dev/null
serve_quit s.log

# A peer that stops within a long association request holds up no other
# peer: requests are read whole before the hand-over to DCMTK, so another
# peer's association is answered at once (time-out 10 s here, the echo
# waits 3). Requests over 100 KB still reach DCMTK whole; one announcing
# 2 MB is closed without waiting for it.
ORVEXA_DICOM_TIMEOUT=10 serve RL l.log || exit 1
start_partial partial2.out
echoscu -ta 3 -td 3 127.0.0.1 $P > echo-beside.out 2>&1
peer_check "a stalled association request delays no other peer" test $? -eq 0
/usr/bin/python3 "$here/holder.py" large $P > large.out 2>&1
peer_check "an association request of over 100 KB is accepted" test "$(cat large.out)" = ac
/usr/bin/python3 "$here/holder.py" huge $P > huge.out 2>&1
peer_check "a request announcing 2 MB is closed at once" test "$(cat huge.out)" = closed
exec 5>&-
wait $PARTIAL 2>/dev/null
# A peer whose first byte begins another kind of PDU is closed before the
# hand-over: it holds up no other peer either.
start_partial partial3.out other
echoscu -ta 3 -td 3 127.0.0.1 $P > echo-beside2.out 2>&1
peer_check "a stalled PDU of another kind delays no other peer" test $? -eq 0
peer_check "log: a connection without an association request closed" has_line l.log \
  "sent no association request; the connection is closed"
exec 5>&-
wait $PARTIAL 2>/dev/null
serve_quit l.log

# A file the service cannot store (its patient folder is blocked by a file)
# is refused, and the descriptor the store step closed is not closed again
# (by then it may be another association's).
mkdir -p RB && : > "RB/CompressedSamples^CT1_1CT1"
rm -f ctl; mkfifo ctl
"$NODETOOL" serve --root RB --port $P --keep-freed-fd < ctl > b.log 2>&1 &
SERVE_PID=$!; PEER_PIDS+=($SERVE_PID)
exec 3>ctl
peer_wait_line b.log "begin " 10
storescu -aec ZANTIVEX 127.0.0.1 $P "$PEER_SAMPLES/CT_small.dcm" > blocked.out 2>&1
peer_check "blocked folder: the store is refused" has_line b.log "cannot store"
echo kept-fd >&3
peer_wait_line b.log "kept-fd " 10
peer_check "blocked folder: the freed descriptor is not closed again" has_line b.log "kept-fd open"
serve_quit b.log

# --- 1 (continued): Orthanc pushes the same study to a second service ---
# Orthanc holds the 500 files (loaded by storescu) and knows the service as
# the node "zantivex"; its REST store gives the same files and records as
# storescu's push above.
OP=11116
peer_start_orthanc "$PEER_WORK/orthanc" 4242 8042 $OP || exit 1
env TCP_NODELAY=1 storescu -aec ORTHANC +sd 127.0.0.1 4242 ct500 > o-load.out 2>&1
peer_check "Orthanc loaded with the 500 files" test $? -eq 0
serve RO o.log $OP || exit 1
study=$(curl -sf http://127.0.0.1:8042/studies | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[0])')
curl -sf --max-time 60 -X POST "http://127.0.0.1:8042/modalities/zantivex/store" \
  -d "{\"Resources\":[\"$study\"],\"Synchronous\":true}" > o-push.json 2> o-push.err
peer_check "Orthanc's push succeeds" /usr/bin/python3 -c 'import json,sys
r=json.load(open("o-push.json")); sys.exit(0 if r.get("InstancesCount")==500 and r.get("FailedInstancesCount")==0 else 1)'
peer_check "Orthanc's push: 500 files in the series folder" test "$(ls "RO/$STUDY" | wc -l)" -eq 500
peer_check "Orthanc's push: the names of storescu's push" test -z "$(comm -13 <(ls "R/$STUDY") <(ls "RO/$STUDY"))"
ok=1
for f in ct500/ct0[0-9]1.dcm ct500/ct4[0-9]9.dcm; do
  name=$(hash_key "$(dcmdump +P 0008,0018 "$f" | sed 's/.*\[\(.*\)\].*/\1/')")
  [ "$(dataset "R/$STUDY/$name")" == "$(dataset "RO/$STUDY/$name")" ] || { echo "differs: $name"; ok=0; }
done
peer_check "Orthanc's push: data sets equal storescu's" test $ok -eq 1
# storescu's push was the first to reach the service: its 500 records lead a.log.
grep '^record ' a.log | head -500 | sort > records-storescu.txt
grep '^record ' o.log | sort > records-orthanc.txt
peer_check "Orthanc's push: the 500 records of storescu's push" cmp -s records-storescu.txt records-orthanc.txt
serve_quit o.log
kill -9 $ORTHANC_PID; wait $ORTHANC_PID 2>/dev/null

# A port already bound: type 6.
/usr/bin/python3 -c 'import socket,time,sys
s=socket.socket(); s.bind(("127.0.0.1",11113)); s.listen(1); time.sleep(30)' &
BUSY=$!; PEER_PIDS+=($BUSY)
peer_wait_port 11113
serve R2 b.log 11113
peer_check "busy port: begin 0" has_line b.log "begin 0"
peer_check "busy port: type 6" has_line b.log "msg 6 cannot listen on port 11113"
serve_quit b.log
kill -9 $BUSY; wait $BUSY 2>/dev/null

# A store root on a 2 MB file system: every file answered a700, nothing
# written, no zero-length file. The service quits once the files are listed,
# inside the mount namespace, before the file system goes away.
mkdir small; mkfifo small.ctl
unshare -m bash -c 'mount -t tmpfs -o size=2m tmpfs small || exit 1
  "$1" serve --root small/R --port 11114 < small.ctl > c.log 2>&1 &
  pid=$!
  exec 3>small.ctl
  for i in $(seq 1 200); do grep -q "^begin " c.log && break; sleep 0.05; done
  env TCP_NODELAY=1 storescu -v -aec ZANTIVEX 127.0.0.1 11114 ct500/ct00[1-5].dcm > small.out 2>&1
  find small/R -type f ! -path "*/.incoming*" > small.files; find small/R -type f -size 0 > small.empty
  echo quit >&3; exec 3>&-
  for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -9 $pid 2>/dev/null; wait $pid' small-store "$NODETOOL"
peer_check "2 MB store: status a700" has_line small.out 'Refused: OutOfResources'
peer_check "2 MB store: no file stored" test ! -s small.files
peer_check "2 MB store: no zero-length file" test ! -s small.empty

# --- 9: Nagle off on accepted sockets and on client associations ---
rm -f ctl; mkfifo ctl
strace -f -e trace=setsockopt -o serve.strace "$NODETOOL" serve --root R3 --port 11115 < ctl > d.log 2>&1 &
PEER_PIDS+=($!)
exec 3>ctl
peer_wait_line d.log "begin " 10
env -u TCP_NODELAY echoscu 127.0.0.1 11115 > /dev/null 2>&1
strace -f -e trace=setsockopt -o echo.strace "$NODETOOL" echo 127.0.0.1 11115 > e.log 2>&1
echo quit >&3; exec 3>&-; wait
peer_check "accepted sockets get TCP_NODELAY" test "$(grep -c TCP_NODELAY serve.strace)" -ge 2
peer_check "client association gets TCP_NODELAY" has_line echo.strace "TCP_NODELAY"
peer_check "echo through strace ok" has_line e.log '"ok":"1"'

echo "failures: $PEER_FAILS"
[ "$PEER_FAILS" -eq 0 ]
