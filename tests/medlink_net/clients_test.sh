#!/usr/bin/env bash
# The client classes through nodetool against storescp, dcmqrscp and
# Orthanc: echo, find, C-GET retrieve with its task lists, and send.
set -uo pipefail
NODETOOL="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
unset TCP_NODELAY
export ORVEXA_DICOM_TIMEOUT=3
PEER_WORK="$(mktemp -d /tmp/medlink-clients-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
peer_make_ct500 "$PEER_WORK"
NT="$NODETOOL"
SERIES=1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322
STUDYUID=1.3.6.1.4.1.5962.1.2.1.20040119072730.12322

mkdir recv
peer_start storescp -aet STORESCP +xa -od recv +uf 11120 > storescp.log 2>&1
SCP_PID=$!
peer_start_orthanc "$PEER_WORK/orthanc" 4242 8042 11112 || exit 1
peer_wait_port 11120 || exit 1
env TCP_NODELAY=1 storescu -aec ORTHANC +sd 127.0.0.1 4242 ct500 > o-load.out 2>&1
cp "$PEER_SAMPLES/MR_small.dcm" odd.dcm
dcmodify -nb -gst -gse -gin -m "PatientName=Odd]Name|X" odd.dcm > /dev/null 2>&1
env TCP_NODELAY=1 storescu -aec ORTHANC 127.0.0.1 4242 odd.dcm > o-load2.out 2>&1

# dcmqrscp with the 500 files: QR answers anyone, STRICT only "OTHER"; JP
# holds two Japanese names in ISO 2022 code extensions.
mkdir -p qr/db qr/db2 qr/db3
cat > qr/qr.cfg <<CFG
NetworkTCPPort = 11130
MaxPDUSize = 16384
MaxAssociations = 16
HostTable BEGIN
other = (OTHER, localhost, 9999)
HostTable END
VendorTable BEGIN
VendorTable END
AETable BEGIN
QR      $PEER_WORK/qr/db   RW (200, 1024mb) ANY
STRICT  $PEER_WORK/qr/db2  RW (200, 1024mb) other
JP      $PEER_WORK/qr/db3  RW (200, 1024mb) ANY
AETable END
CFG
cp ct500/*.dcm qr/db/ && dcmqridx qr/db qr/db/*.dcm
cp "$PEER_CHARSETS/chrH31.dcm" "$PEER_CHARSETS/chrH32.dcm" qr/db3/ && dcmqridx qr/db3 qr/db3/*.dcm
peer_start dcmqrscp -c qr/qr.cfg > qr.log 2>&1
peer_wait_port 11130 || exit 1

# --- echo ---
"$NT" echo 127.0.0.1 11120 > e1.out 2>&1
# The name is the responding AE title of the association (peers answer
# with the called title, here the default "ANY-SCP").
peer_check "echo storescp: ok 1 with the responding AE title" has_line e1.out '"ok":"1","ip":"127.0.0.1","port":"11120","name":"ANY-SCP","appid":"127.0.0.1-11120"'
"$NT" echo 127.0.0.1 4242 > e2.out 2>&1
peer_check "echo Orthanc: ok 1" has_line e2.out '"ok":"1","ip":"127.0.0.1","port":"4242","name":"ANY-SCP"'
"$NT" echo 127.0.0.1 11199 > e3.out 2>&1
peer_check "echo closed port: ok 0" has_line e3.out '{"ok":"0","ip":"127.0.0.1","port":"11199","name":"","appid":"127.0.0.1-11199"}'
/usr/bin/python3 "$here/holder.py" silent 11121 & PEER_PIDS+=($!)
peer_wait_port 11121
start=$(date +%s)
"$NT" echo 127.0.0.1 11121 > e4.out 2>&1
took=$(( $(date +%s) - start ))
peer_check "echo silent peer: ok 0 after the timeout (${took}s)" test "$(count_lines e4.out '"ok":"0"')" -eq 1 -a $took -ge 2 -a $took -le 12
"$NT" echolist "127.0.0.1,11120" "127.0.0.1,4242" "not a node" > e5.out 2>&1
peer_check "echo list: three answers" test "$(count_lines e5.out 'msg 4 ')" -eq 3
peer_check "echo list: the bad text answered ok 0" has_line e5.out '"ok":"0","ip":"not a node"'

# --- find ---
"$NT" find-name 127.0.0.1 4242 ORTHANC '*ompressed*' > f1.out 2>&1
peer_check "find Orthanc: one study answer" test "$(count_lines f1.out 'msg 5 ')" -eq 1
peer_check "find Orthanc: the CT_small text" has_line f1.out \
  'msg 5 0008,0020[20040119]0008,0030[072730]0008,0080[JFK IMAGING CENTER]0008,1030[e+1]0010,0010[CompressedSamples^CT1]0010,0020[1CT1]0010,0030[]0010,0040[O]0020,000d[1.3.6.1.4.1.5962.1.2.1.20040119072730.12322]0020,0010[1CT1]'
"$NT" find-study 127.0.0.1 4242 ORTHANC "$STUDYUID" > f2.out 2>&1
peer_check "find study: one series with its instance count" has_line f2.out "0020,000e[$SERIES]0020,0011[1]0020,1209[500]"
peer_check "find study: series keys in tag order" has_line f2.out 'msg 5 0008,0021[19970430]0008,0031[112749]0008,0060[CT]0008,103e[]0020,000d['
"$NT" find-name 127.0.0.1 4242 "" '*Odd*' > f3.out 2>&1
peer_check "find: ] and | in values come back as _" has_line f3.out '0010,0010[Odd_Name_X]'
"$NT" find-name 127.0.0.1 11130 QR '*ompressed*' > f4.out 2>&1
peer_check "find dcmqrscp: one study answer" test "$(count_lines f4.out 'msg 5 0008,0020[20040119]')" -eq 1
"$NT" find-name 127.0.0.1 11130 STRICT '*' > f5.out 2>&1
peer_check "find refused by dcmqrscp: no answer" no_line f5.out 'msg 5'
peer_check "find refused by dcmqrscp: logged" has_line f5.out 'log dcmFind: association with 127.0.0.1:11130 failed'
# Answers in the Japanese ISO 2022 sets (as the files hold them) come as
# UTF-8, as pydicom reads them.
"$NT" find-name 127.0.0.1 11130 JP '*' > f6.out 2>&1
peer_check "find: JIS X 0208 names as UTF-8" has_line f6.out '0010,0010[Yamada^Tarou=山田^太郎=やまだ^たろう]0010,0020[H31EXAMPLE]'
peer_check "find: JIS X 0201 katakana as UTF-8" has_line f6.out '0010,0010[ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう]0010,0020[H32EXAMPLE]'

# --- called AE title: dcmqrscp answers only the titles of its AETable ---
# title | ok | name in the answer
while IFS='|' read -r title ok name; do
  "$NT" echo 127.0.0.1 11130 "$title" > et.out 2>&1
  peer_check "echo dcmqrscp called \"$title\": ok $ok" has_line et.out "{\"ok\":\"$ok\",\"ip\":\"127.0.0.1\",\"port\":\"11130\",\"name\":\"$name\""
done <<'CASES'
QR|1|QR
  QR  |1|QR
NOPE|0|
|0|
Q\R|0|
QRQRQRQRQRQRQRQRQ|0|
CASES
"$NT" echo 127.0.0.1 11130 'Q\R' > et.out 2>&1
peer_check "echo with a backslash in the title: refused before connecting" has_line et.out 'log dcmEcho: 127.0.0.1:11130: not an AE title'
"$NT" echolist "127.0.0.1,11130,QR" "127.0.0.1,11130" "127.0.0.1,11130,NOPE" > et.out 2>&1
peer_check "echo list with titles: QR answers" test "$(count_lines et.out '"ok":"1","ip":"127.0.0.1","port":"11130","name":"QR"')" -eq 1
peer_check "echo list with titles: the default and a wrong title are refused" test "$(count_lines et.out '"ok":"0","ip":"127.0.0.1","port":"11130"')" -eq 2
mkdir -p qrsend
for i in 001 002 003 004; do cp ct500/ct$i.dcm qrsend/; done
dcmodify -nb -gst -gse -gin qrsend/*.dcm > /dev/null 2>&1
# title | message type | new files dcmqrscp holds afterwards
while IFS='|' read -r title type stored; do
  held=$(find qr/db -type f ! -name 'ct[0-9]*.dcm' ! -name 'index.dat' | wc -l)
  "$NT" send 127.0.0.1 11130 qrsend --aec "$title" > st.out 2>&1
  now=$(find qr/db -type f ! -name 'ct[0-9]*.dcm' ! -name 'index.dat' | wc -l)
  peer_check "send to dcmqrscp called \"$title\": type $type" has_line st.out "msg $type {\"taskID\":\"7\"}"
  peer_check "send to dcmqrscp called \"$title\": $stored new files ($held -> $now)" test "$((now - held))" -eq "$stored"
done <<'CASES'
NOPE|2|0
|2|0
QR|1|4
CASES

# --- retrieve ---
H=$(hash_key "$SERIES")
"$NT" get 127.0.0.1 4242 ORTHANC "$STUDYUID" "$SERIES" down1 --twice --remove > g1.out 2>&1
peer_check "get Orthanc: progress texts" has_line g1.out "msg 7 $SERIES|"
peer_check "get Orthanc: last progress remaining 0" test "$(grep '^msg 7' g1.out | tail -1 | cut -d'|' -f2)" == "0"
# Each retrieve lands in a folder of its own, named after its series.
peer_check "get Orthanc: type 8 names the task folder" grep -qE "^msg 8 down1/$H\.[A-Za-z0-9]{6}/\$" g1.out
peer_check "get Orthanc: 500 files under hashed names" test "$(ls down1/$H.*/ | wc -l)" -eq 500 -a -f "$(echo down1/$H.*)/$(hash_key "$(dcmdump +P 0008,0018 ct500/ct001.dcm | sed 's/.*\[\(.*\)\].*/\1/')")"
peer_check "get Orthanc: type 9 with the ten texts" has_line g1.out "msg 9 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES,down1,PATIENT,1,CT"
peer_check "get: a second request for a running series changes nothing" test "$(grep -m1 '^list ' g1.out)" == "list 1 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES,down1,PATIENT,1,CT"
# The task is still listed after the removal, unless it had already finished
# (then it stands in the finished list instead): a fast peer can end the
# 500-file task between the request and the removal.
after_remove=$(grep '^list ' g1.out | sed -n 2p | cut -d' ' -f2)
finished_by_then=$(grep '^oklist ' g1.out | sed -n 2p | cut -d' ' -f2)
# The move from the running list to the finished one is not atomic for a
# reader, so a sample taken in between sees the task in neither: the task
# ending in the finished list also shows that the removal left it running.
finished_at_end=$(grep -c "^oklist 1 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES,down1," g1.out)
peer_check "get: removeTask leaves the running task" test "$after_remove" == "1" -o "$finished_by_then" == "1" -o "$finished_at_end" -ge 1
peer_check "get: finished list after the retrieve" has_line g1.out "oklist 1 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES,down1,PATIENT,1,CT"
peer_check "get: removeTask drops the finished record" test "$(grep '^oklist ' g1.out | tail -1)" == "oklist 0 "
"$NT" get 127.0.0.1 4242 ORTHANC "$STUDYUID" 1.2.3.999 down2 > g2.out 2>&1
peer_check "get unknown series: type 10" has_line g2.out "msg 10 127.0.0.1,4242,ORTHANC,,$STUDYUID,1.2.3.999,down2,"
peer_check "get unknown series: no folder left" test -z "$(ls -d "down2/$(hash_key 1.2.3.999)".* 2>/dev/null)"
"$NT" get 127.0.0.1 11130 QR "$STUDYUID" "$SERIES" down3 > g3.out 2>&1
peer_check "get dcmqrscp: type 9 and 500 files" test "$(count_lines g3.out 'msg 9 ')" -eq 1 -a "$(ls down3/$H.*/ | wc -l)" -eq 500
# Two images of one series whose UIDs hash to the same file name: both kept.
mkdir -p alike
/usr/bin/python3 - "$PEER_SAMPLES/CT_small.dcm" alike <<'PYA'
import sys, pydicom
for n, uid in enumerate(["1.2.826.0.1.3680043.9.7.30917", "1.2.826.0.1.3680043.9.7.80515"]):
    ds = pydicom.dcmread(sys.argv[1])
    ds.StudyInstanceUID, ds.SeriesInstanceUID = "1.2.826.0.1.3680043.9.7.1", "1.2.826.0.1.3680043.9.7.1.1"
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = uid
    ds.InstanceNumber = n + 1
    ds.save_as("%s/%d.dcm" % (sys.argv[2], n))
PYA
storescu -aec QR 127.0.0.1 11130 alike/0.dcm alike/1.dcm > alike.out 2>&1
"$NT" get 127.0.0.1 11130 QR 1.2.826.0.1.3680043.9.7.1 1.2.826.0.1.3680043.9.7.1.1 down4 > g4.out 2>&1
AH=$(hash_key 1.2.826.0.1.3680043.9.7.1.1)
alike_uids=$(for f in down4/$AH.*/*; do dcmdump +P 0008,0018 "$f" | sed 's/.*\[\(.*\)\].*/\1/'; done | sort | tr '\n' ' ')
peer_check "get dcmqrscp: two images whose names hash alike are both kept ($alike_uids)" \
  test "$alike_uids" == "1.2.826.0.1.3680043.9.7.30917 1.2.826.0.1.3680043.9.7.80515 "
# Image classes less common than CT (breast projections for presentation
# and for processing, a parametric map, an old ultrasound class) in one
# series: every image arrives, none refused for want of a context.
mkdir -p rare
/usr/bin/python3 - "$PEER_SAMPLES/CT_small.dcm" rare <<'PYR'
import sys, pydicom
classes = ["1.2.840.10008.5.1.4.1.1.13.1.4", "1.2.840.10008.5.1.4.1.1.13.1.5",
           "1.2.840.10008.5.1.4.1.1.30", "1.2.840.10008.5.1.4.1.1.6"]
for n, cls in enumerate(classes):
    ds = pydicom.dcmread(sys.argv[1])
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = cls
    ds.StudyInstanceUID, ds.SeriesInstanceUID = "1.2.826.0.1.3680043.9.7.2", "1.2.826.0.1.3680043.9.7.2.1"
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.9.7.2.1.%d" % (n + 1)
    ds.InstanceNumber = n + 1
    ds.save_as("%s/%d.dcm" % (sys.argv[2], n))
PYR
storescu -R -aec QR 127.0.0.1 11130 rare/*.dcm > rare.out 2>&1
"$NT" get 127.0.0.1 11130 QR 1.2.826.0.1.3680043.9.7.2 1.2.826.0.1.3680043.9.7.2.1 down5 > g7.out 2>&1
RH=$(hash_key 1.2.826.0.1.3680043.9.7.2.1)
peer_check "get dcmqrscp: four images of rarer classes, type 9 ($(ls down5/$RH.*/ 2>/dev/null | wc -l) files)" \
  test "$(count_lines g7.out 'msg 9 ')" -eq 1 -a "$(ls down5/$RH.*/ 2>/dev/null | wc -l)" -eq 4

# --- send ---
mkdir -p sendset/thrumb
cp ct500/*.dcm sendset/
for k in 0 1 2 3 4 5; do printf '\x89PNG\r\n\x1a\nthumb' > sendset/thrumb$k; done
printf '\x89PNG\r\n\x1a\nvr' > sendset/thrumb/0.png
"$NT" send 127.0.0.1 11120 sendset > s1.out 2>&1
peer_check "send: accepted, a second send refused while busy" has_line s1.out "accepted 1 busy 1 second 0"
peer_check "send: storescp receives exactly 500" test "$(ls recv | wc -l)" -eq 500
peer_check "send: percentages end at 100, then type 1" test "$(grep '^msg [01]' s1.out | tail -2 | tr '\n' ' ')" == 'msg 0 {"taskID":"7","value":"100"} msg 1 {"taskID":"7"} '
peer_check "send: percentages never fall" bash -c "grep '^msg 0' s1.out | sed 's/.*value\":\"\([0-9]*\).*/\1/' | sort -n -c"
mkdir mixed
for s in MR_small_RLE MR_small_jpeg_ls_lossless CT_small; do cp "$PEER_SAMPLES/$s.dcm" mixed/; done
dcmodify -nb -gst -gse -gin mixed/*.dcm > /dev/null 2>&1
rm -rf recv/*
"$NT" send 127.0.0.1 11120 mixed > s2.out 2>&1
peer_check "send mixed syntaxes: type 1" has_line s2.out 'msg 1 {"taskID":"7"}'
peer_check "send mixed syntaxes: all three received" test "$(ls recv | wc -l)" -eq 3
rm -rf recv/*
"$NT" send 127.0.0.1 11120 ct500/ct007.dcm > s3.out 2>&1
peer_check "send one file" test "$(count_lines s3.out 'msg 1 ')" -eq 1 -a "$(ls recv | wc -l)" -eq 1
"$NT" send 127.0.0.1 11199 ct500 > s4.out 2>&1
peer_check "send to a closed port: type 2" has_line s4.out 'msg 2 {"taskID":"7"}'
rm -rf recv/*
"$NT" send 127.0.0.1 11120 sendset --stop-after 10 > s5.out 2>&1
n=$(ls recv | wc -l)
peer_check "stop flag: type 2 after the current file ($n received)" test "$(count_lines s5.out 'msg 2 ')" -eq 1 -a "$n" -ge 10 -a "$n" -le 11
cat > ctonly.cfg <<'CFG'
[[TransferSyntaxes]]
[Plain]
TransferSyntax1 = LocalEndianExplicit
TransferSyntax2 = LittleEndianImplicit
[[PresentationContexts]]
[CT]
PresentationContext1 = CTImageStorage\Plain
PresentationContext2 = VerificationSOPClass\Plain
[[Profiles]]
[OnlyCT]
PresentationContexts = CT
CFG
mkdir recv2 ctmr
cp ct500/ct00[1-4].dcm ctmr/; cp "$PEER_SAMPLES/MR_small.dcm" ctmr/
peer_start storescp -xf ctonly.cfg OnlyCT -od recv2 11122 > storescp2.log 2>&1
peer_wait_port 11122
"$NT" send 127.0.0.1 11122 ctmr > s6.out 2>&1
peer_check "send with a file the peer refuses: type 2" has_line s6.out 'msg 2 {"taskID":"7"}'
peer_check "send with a file the peer refuses: the others stored" test "$(ls recv2 | wc -l)" -eq 4
# storescp killed during the send.
"$NT" send 127.0.0.1 11120 sendset > s7.out 2>&1 &
SEND=$!
peer_wait_line s7.out '"value":"5"' 20
kill -9 $SCP_PID
start=$(date +%s)
# Timed to the answer, not to the process's end (a sanitizer's exit checks
# take seconds of their own on a loaded machine).
peer_wait_line s7.out 'msg 2 ' 60
took=$(( $(date +%s) - start ))
wait $SEND
peer_check "storescp killed mid-send: type 2 within the timeout (${took}s)" test "$(count_lines s7.out 'msg 2 ')" -eq 1 -a $took -le 20

# Sending to Orthanc: 500 new instances (a study of their own) beside the
# thumbnails, then the folder of mixed syntaxes. Orthanc prefers an
# uncompressed syntax among those proposed, so the compressed files go
# decoded.
orthanc_count() {
  curl -sf http://127.0.0.1:8042/statistics | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["CountInstances"])'
}
mkdir -p osend/thrumb
cp ct500/*.dcm osend/
read -r OSTUDY OSERIES < <(/usr/bin/python3 -c 'import uuid; print("2.25.%d 2.25.%d" % (uuid.uuid4().int, uuid.uuid4().int))')
dcmodify -nb -gin -m "StudyInstanceUID=$OSTUDY" -m "SeriesInstanceUID=$OSERIES" osend/*.dcm > /dev/null 2>&1
for k in 0 1 2 3 4 5; do printf '\x89PNG\r\n\x1a\nthumb' > osend/thrumb$k; done
printf '\x89PNG\r\n\x1a\nvr' > osend/thrumb/0.png
before=$(orthanc_count)
"$NT" send 127.0.0.1 4242 osend > s8.out 2>&1
after=$(orthanc_count)
peer_check "send to Orthanc: percentages end at 100, then type 1" test "$(grep '^msg [012]' s8.out | tail -2 | tr '\n' ' ')" == 'msg 0 {"taskID":"7","value":"100"} msg 1 {"taskID":"7"} '
peer_check "send to Orthanc: CountInstances grows by 500 ($before -> $after)" test "$((after - before))" -eq 500
before=$after
"$NT" send 127.0.0.1 4242 mixed > s9.out 2>&1
after=$(orthanc_count)
peer_check "send mixed syntaxes to Orthanc: type 1" has_line s9.out 'msg 1 {"taskID":"7"}'
peer_check "send mixed syntaxes to Orthanc: no file refused" no_line s9.out 'not accepted'
peer_check "send mixed syntaxes to Orthanc: CountInstances grows by 3 ($before -> $after)" test "$((after - before))" -eq 3
# Orthanc's copy of each file holds the pixels of the original, decoded.
decoded() {
  case "$(xfer_of "$1")" in
    RLELossless) dcmdrle "$1" "$2" ;;
    JPEGLS*) dcmdjpls "$1" "$2" ;;
    *) cp "$1" "$2" ;;
  esac
}
ok=1
for f in mixed/*.dcm; do
  uid=$(dcmdump +P 0008,0018 "$f" | sed 's/.*\[\(.*\)\].*/\1/')
  id=$(curl -sf -X POST http://127.0.0.1:8042/tools/lookup -d "$uid" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["ID"])')
  curl -sf "http://127.0.0.1:8042/instances/$id/file" -o got.dcm || { echo "no copy of $f in Orthanc"; ok=0; continue; }
  decoded "$f" want.dcm && decoded got.dcm have.dcm || { echo "cannot decode $f"; ok=0; continue; }
  /usr/bin/python3 -c 'import pydicom,sys
a=pydicom.dcmread("want.dcm"); b=pydicom.dcmread("have.dcm")
sys.exit(0 if a.SOPInstanceUID==b.SOPInstanceUID and a.PixelData==b.PixelData else 1)' || { echo "pixels of $f differ"; ok=0; }
done
peer_check "send mixed syntaxes to Orthanc: stored pixels equal the originals" test $ok -eq 1

# Orthanc killed during a retrieve: type 10; the files it received go, and
# its folder with them. The folder of an earlier retrieve of the series,
# whose files the import has not taken yet, is left alone.
mkdir -p "down4/$H.earlie"
cp "$PEER_SAMPLES/CT_small.dcm" "down4/$H.earlie/earlier"
"$NT" get 127.0.0.1 4242 ORTHANC "$STUDYUID" "$SERIES" down4 > g4.out 2>&1 &
GET=$!
for i in $(seq 1 200); do [ "$(ls down4/$H.*/ 2>/dev/null | wc -l)" -ge 100 ] && break; sleep 0.02; done
kill -9 $ORTHANC_PID
wait $GET
peer_check "Orthanc killed mid-retrieve: type 10" has_line g4.out "msg 10 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES,down4,"
peer_check "Orthanc killed mid-retrieve: only the earlier retrieve's folder stays ($(ls -d down4/$H.* 2>/dev/null))" \
  test "$(ls -d down4/$H.* 2>/dev/null)" == "down4/$H.earlie" -a "$(ls -A "down4/$H.earlie" 2>/dev/null)" == "earlier"
rm -r "down4/$H.earlie"
"$NT" get 127.0.0.1 4242 ORTHANC "$STUDYUID" "$SERIES" down4 > g5.out 2>&1
peer_check "retrieve refused (peer down): type 10" has_line g5.out "msg 10 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES,down4,"
peer_check "retrieve refused (peer down): no folder left" test -z "$(ls -d down4/$H.* 2>/dev/null)"
# A retry that fails leaves the 500 files of the first retrieve (down1)
# that the import has not taken yet.
"$NT" get 127.0.0.1 4242 ORTHANC "$STUDYUID" "$SERIES" down1 > g6.out 2>&1
peer_check "retry refused: type 10" has_line g6.out "msg 10 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES,down1,"
peer_check "retry refused: the first retrieve's 500 files stay" test "$(ls down1/$H.*/ 2>/dev/null | wc -l)" -eq 500 -a "$(ls -d down1/$H.* | wc -l)" -eq 1
for f in *.out; do grep -q Sanitizer "$f" && echo "sanitizer report in $f"; done
peer_check "no sanitizer report" bash -c "! grep -l Sanitizer *.out"

echo "failures: $PEER_FAILS"
[ "$PEER_FAILS" -eq 0 ]
