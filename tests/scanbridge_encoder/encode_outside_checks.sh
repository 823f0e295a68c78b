#!/usr/bin/env bash
# Outside checks of the MR image encoder through the host program:
# dcmdump, dciodvfy, pydicom and dcm2pnm read what EncBWMRToDcm writes, and
# storescp receives it from storescu and from the library's own client.
# Usage: encode_outside_checks.sh SBHOST
# The whole script runs in a private network namespace (root), the network
# part on 127.0.0.1; where none can be made the script fails, as the other
# network tests do, rather than pass without the storage node checks.
set -u
SBHOST=${1:?usage: $0 SBHOST}
SBHOST=$(readlink -f "$SBHOST")
PY=/usr/bin/python3

if [ -z "${SBENC_IN_NETNS:-}" ]; then
  unshare -n true 2>/dev/null || { echo "FAIL: no private network namespace (unshare -n needs root)"; exit 1; }
  exec env SBENC_IN_NETNS=1 unshare -n bash "$0" "$@"
fi

WORK=$(mktemp -d /tmp/sbenc-outside-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK" || exit 1

FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
expect_line() {  # file, fixed text expected in one of its lines
  grep -qF -- "$2" "$1" || fail "$1 lacks: $2"
}
absent_line() {
  ! grep -qF -- "$2" "$1" || fail "$1 has: $2"
}

cat > rec.txt <<'REC'
softwareVersion=V1.0
columns=256
rows=256
bitsPerPixel=16
patientName=John A. Smith
patientIdNumber=42
patientAge=45
patientSex=M
stationName=MR 1000
institutionName=Some Hospital
scanDateTime=18/06/25 14:30:07
seriesNumber=7
repetitionTime=500
echoTime=15
studyNumber=123
imageNumber=5
imagesInAcquisition=20
acquisitionNumber=1
privateValueA=3
privateValueB=4
sliceThickness=5
sliceSpacing=6
windowWidth=400
windowCenter=200
pixelSpacing=0.78125
bodyPartCode=4
orientationCode=1
seriesDescription=T1 AX
privateText=PRIVTXT
imagePosition=-100.0\-100.0\20.5
REC

# Runs sbhost encode; a non-zero exit (a leak report of the sanitizers
# included) fails the check. What sbhost printed is left in encode.out.
encode() {  # record output
  local rc=0
  "$SBHOST" encode "$1" "$2" > encode.out 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "sbhost encode $1 $2 exited $rc: $(tail -5 encode.out)"
}

# A copy of the record with one field changed.
variant() {  # key value output
  grep -v "^$1=" rec.txt > "$3"
  echo "$1=$2" >> "$3"
}

# --- The fixture record -----------------------------------------------------
encode rec.txt out.dcm; cp encode.out host.out
expect_line host.out "result=1"
expect_line host.out "age=45Y"
expect_line host.out "station=MR1000"

dcmdump out.dcm > dump.txt 2>&1 || fail "dcmdump out.dcm"
while IFS= read -r want; do
  [ -n "$want" ] && expect_line dump.txt "$want"
done <<'WANT'
(0002,0010) UI =LittleEndianImplicit
(0002,0012) UI [2.25.208154020]
(0002,0013) SH [QRVLINK_V0100]
(0002,0016) AE [ZANTIVEX]
(0008,0008) CS [ORIGINAL\SECONDARY\OTHER]
(0008,0016) UI =MRImageStorage
(0008,0018) UI [1.2.840.1113.123.7.5]
(0008,0020) DA [20180625]
(0008,0021) DA [20180625]
(0008,0031) TM [143000]
(0008,0060) CS [MR]
(0008,0070) LO [Corvanex Scientific Inc.]
(0008,0080) LO [Some Hospital]
(0008,1010) SH [MR1000]
(0008,1090) LO [MR1000]
(0008,1030) LO [ABDOMEN]
(0018,0015) CS [ABDOMEN]
(0008,103e) LO [T1 AX]
(0010,0010) PN [Smith^John^A.]
(0010,0020) LO [42]
(0010,0040) CS [M]
(0010,1010) AS [045Y]
(0018,0020) CS [RM]
(0018,0021) CS [NONE]
(0018,0050) DS [5.000000]
(0018,0080) DS [500]
(0018,0081) DS [15]
(0018,0088) DS [6.0]
(0018,1020) LO [V1.0]
(0020,000d) UI [1.2.840.1111.123.180625]
(0020,000e) UI [1.2.840.1112.7.180625143007]
(0020,0010) SH [123]
(0020,0011) IS [7]
(0020,0012) IS [1]
(0020,0013) IS [5]
(0020,0032) DS [-100.0\-100.0\20.5]
(0020,0037) DS [1\0\0\0\-1\0]
(0020,0052) UI [1.2.840.1113.123.7]
(0020,1002) IS [20]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 256
(0028,0011) US 256
(0028,0030) DS [0.781250\0.781250]
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(0028,1050) DS [200]
(0028,1051) DS [400]
(eee1,00ee) LO [ZANTIVEX]
(eee1,eee1) ?? 33\2f\34\20
(eee1,eee2) ?? 50\52\49\56\54\58\54\20
(eee1,eee3) ?? 31\38\2f\30\36\2f\32\35\20\31\34\3a\33\30\3a\30\37\20
# 131072, 1 PixelData
(0010,0030) DA (no value available)
(0008,0030) TM (no value available)
(0008,0050) SH (no value available)
(0008,0090) PN (no value available)
(0020,1040) LO (no value available)
(0018,0022) CS (no value available)
(0018,0023) CS (no value available)
(0018,0091) IS (no value available)
(0018,5100) CS (no value available)
WANT
absent_line dump.txt "(0008,0005)"
[ "$(grep -c '(0008,0008)' dump.txt)" = 1 ] || fail "Image Type not written once"

# dciodvfy: what is left is the DICOMDIR note on the empty Study Time.
dciodvfy out.dcm > iod.txt 2>&1
grep -E '^(Error|Warning)' iod.txt | sort -u > iod.msgs
echo "Warning - Missing attribute or value that would be needed to build DICOMDIR - Study Time" > iod.want
diff -u iod.want iod.msgs > iod.diff || { fail "dciodvfy messages differ"; cat iod.diff; }

# pydicom reads the values, the pixels and the private block.
"$PY" - out.dcm > py.txt 2>&1 <<'PY' || { fail "pydicom"; cat py.txt; }
import sys
import pydicom
ds = pydicom.dcmread(sys.argv[1])
assert str(ds.PatientName) == "Smith^John^A.", ds.PatientName
assert ds.PatientAge == "045Y", ds.PatientAge
assert ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2"
assert ds.SOPInstanceUID == "1.2.840.1113.123.7.5"
assert ds.FrameOfReferenceUID == "1.2.840.1113.123.7"
px = ds.pixel_array
assert px.shape == (256, 256), px.shape
assert int(px[0, 0]) == 0 and int(px[0, 255]) == 65535 and int(px[200, 1]) == 257
block = ds.private_block(0xEEE1, "ZANTIVEX")
assert bytes(block[0xE1].value).rstrip(b" ") == b"3/4", block[0xE1].value
assert bytes(block[0xE2].value).rstrip(b" ") == b"PRIVTXT"
print("ok")
PY

dcm2pnm out.dcm out.pgm > pnm.log 2>&1 || fail "dcm2pnm: $(cat pnm.log)"
[ "$(head -c 2 out.pgm 2>/dev/null)" = "P5" ] || fail "dcm2pnm wrote no PGM"

# --- Variants ---------------------------------------------------------------
variant bitsPerPixel 12 v12.txt
encode v12.txt v12.dcm; grep -qx "result=1" encode.out || fail "12-bit result"
dcmdump v12.dcm > v12.dump
expect_line v12.dump "(0028,0100) US 16"
expect_line v12.dump "(0028,0101) US 12"
expect_line v12.dump "(0028,0102) US 11"
expect_line v12.dump "# 131072, 1 PixelData"
dciodvfy v12.dcm 2>&1 | grep -q '^Error' && fail "dciodvfy errors on the 12-bit file"
dcm2pnm v12.dcm v12.pgm > /dev/null 2>&1 || fail "dcm2pnm 12-bit"

variant bitsPerPixel 8 v8.txt
encode v8.txt v8.dcm; grep -qx "result=1" encode.out || fail "8-bit result"
dcmdump v8.dcm > v8.dump
expect_line v8.dump "(0028,0100) US 8"
expect_line v8.dump "# 65536, 1 PixelData"

variant bodyPartCode 9 vb.txt
encode vb.txt vb.dcm; grep -qx "result=1" encode.out || fail "body part 9 result"
[ "$(dcmdump vb.dcm | grep -c '\[UNKNOW\]')" = 2 ] || fail "UNKNOW not written twice"

variant orientationCode 0 vo.txt
encode vo.txt vo.dcm; grep -qx "result=1" encode.out || fail "orientation 0 result"
dcmdump vo.dcm | grep -q '(0020,0037)' && fail "Image Orientation written for code 0"
dciodvfy vo.dcm 2>&1 | grep -q 'ImageOrientationPatient' || fail "dciodvfy missed the orientation"

encode rec.txt "$WORK/missing/out.dcm"; cp encode.out miss.out
expect_line miss.out "result=0"
[ -e "$WORK/missing" ] && fail "a folder or file appeared for the missing folder"

# A write that fails at the end of the file (a full disk; here a file size
# limit that cuts the last KiB, which the toolkit's own file stream would
# write only when closed): 0, and neither the cut file nor a temporary one.
size=$(stat -c %s out.dcm)
rc=0
(trap '' XFSZ; ulimit -f $(( (size - 1) / 1024 )); "$SBHOST" encode rec.txt cut.dcm) \
  > cut.out 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "sbhost encode under a file size limit exited $rc: $(tail -5 cut.out)"
expect_line cut.out "result=0"
[ -e cut.dcm ] && fail "a write cut by the file size limit left cut.dcm ($(stat -c %s cut.dcm) of $size bytes)"
[ -n "$(find . -name '*.sbtmp-*')" ] && fail "a temporary file was left"

variant bitsPerPixel 17 v17.txt
encode v17.txt v17.dcm; grep -qx "result=0" encode.out || fail "17 bits accepted"
[ -e v17.dcm ] && fail "17 bits wrote a file"

# --- Storage node -----------------------------------------------------------
ip link set lo up || fail "loopback not brought up"
mkdir -p OUT
TCP_NODELAY=1 storescp +xi -od OUT 11112 > storescp.log 2>&1 &
PIDS+=($!)
for _ in $(seq 1 50); do
  ss -ltn 2>/dev/null | grep -q ':11112 ' && break
  sleep 0.1
done
TCP_NODELAY=1 timeout 30 storescu -xi -aec STORESCP 127.0.0.1 11112 out.dcm > storescu.log 2>&1 \
  || fail "storescu: $(cat storescu.log)"
[ -f OUT/MR.1.2.840.1113.123.7.5 ] || fail "storescp did not store the file from storescu"
rm -f OUT/MR.*
timeout 60 "$SBHOST" store STORESCP 127.0.0.1 11112 out.dcm > store.out 2>&1
expect_line store.out "result=1"
[ -f OUT/MR.1.2.840.1113.123.7.5 ] || fail "storescp did not store the file from the library"

[ "$FAILED" = 0 ] && echo "encode outside checks passed"
exit "$FAILED"
