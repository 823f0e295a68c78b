#!/usr/bin/env bash
# AddToDCMDir through sbhost: DCMTK (dcmdump, dcmmkdir), dicom3tools
# (dcdirdmp, dciodvfy) and pydicom read the DICOMDIRs it writes and
# updates; it updates DICOMDIRs that dcmmkdir wrote.
set -uo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
PEER_WORK="$(mktemp -d /tmp/sb-dicomdir-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
PY=/usr/bin/python3

# MR images from the library's own encoder: IM2 shares IM1's series, IM3
# belongs to another patient, IM4 to another study of IM1's patient, IM5 to
# a third patient. BARE lacks every patient, study and
# series key; BARE2 is a second such image.
cat > rec.txt <<'REC'
columns=4
rows=4
bitsPerPixel=16
patientName=John A. Smith
patientIdNumber=42
patientAge=45
patientSex=M
stationName=MR 1000
scanDateTime=18/06/25 14:30:07
seriesNumber=7
studyNumber=123
imageNumber=5
seriesDescription=T1 AX
REC
mkdir -p FS/IMG
"$SBHOST" encode rec.txt FS/IMG/IM1 > enc.out 2>&1
sed 's/imageNumber=5/imageNumber=6/' rec.txt > rec2.txt
"$SBHOST" encode rec2.txt FS/IMG/IM2 >> enc.out 2>&1
sed 's/patientIdNumber=42/patientIdNumber=43/; s/studyNumber=123/studyNumber=124/' rec.txt > rec3.txt
"$SBHOST" encode rec3.txt FS/IMG/IM3 >> enc.out 2>&1
sed 's/studyNumber=123/studyNumber=126/; s/imageNumber=5/imageNumber=8/' rec.txt > rec4.txt
"$SBHOST" encode rec4.txt FS/IMG/IM4 >> enc.out 2>&1
sed 's/patientIdNumber=42/patientIdNumber=44/; s/studyNumber=123/studyNumber=125/' rec.txt > rec5.txt
"$SBHOST" encode rec5.txt FS/IMG/IM5 >> enc.out 2>&1
dump2dcm -q +te "$here/bare.dump" FS/IMG/BARE
sed 's/9999\.7\.1\]/9999.7.2]/' "$here/bare.dump" > bare2.dump
dump2dcm -q +te bare2.dump FS/IMG/BARE2
grep -v '^(0008,0018)' "$here/bare.dump" > noinst.dump
dump2dcm -q +te noinst.dump FS/IMG/NOINST
for f in IM1 IM2 IM3 IM4 IM5 BARE BARE2 NOINST; do
  [ -f "FS/IMG/$f" ] || { echo "fixture $f missing"; cat enc.out; exit 1; }
done

adddir() {  # dicomdir file output; a non-zero exit (sanitizer report) fails
  local rc=0
  "$SBHOST" adddir "$1" "$2" > "$3" 2>&1 || rc=$?
  [ "$rc" = 0 ] || { echo "sbhost exited $rc:"; tail -20 "$3"; PEER_FAILS=$((PEER_FAILS + 1)); }
}
offsets_ok() { $PY "$here/check_offsets.py" "$1" > offsets.out 2>&1 && grep -q "^offsets ok $2 $3$" offsets.out; }
value_of() {  # dcmdump line of the first (gggg,eeee) in a DICOMDIR
  dcmdump "$1" | grep -m1 "($2)"
}
up_value() { value_of "$1" "$2" | awk '{print $3}'; }
# The file offset of the n-th record (1-based) as dcmdump reports it.
record_offset() { dcmdump "$1" | grep -o 'offset=\$[0-9]*' | sed -n "${2}p" | tr -dc 0-9; }

# --- a new DICOMDIR --------------------------------------------------------
adddir "$PWD/FS/DICOMDIR" "$PWD/FS/IMG/IM1" a1.out
peer_check "new: result=1" has_line a1.out "result=1"
dcdirdmp FS/DICOMDIR > tree1.txt 2>&1
peer_check "new: dcdirdmp nests patient, study, series, image" \
  test "$(grep -oE '^\s*(PATIENT|STUDY|SERIES|IMAGE)' tree1.txt | tr -d '\t ' | tr '\n' ' ')" = "PATIENT STUDY SERIES IMAGE "
peer_check "new: the image names IMG\\IM1" has_line tree1.txt '-> IMG\IM1'
dcmdump FS/DICOMDIR > dump1.txt
peer_check "new: root offsets name the patient record" \
  test "$(up_value FS/DICOMDIR 0004,1200)" = "$(record_offset FS/DICOMDIR 1)" -a \
       "$(up_value FS/DICOMDIR 0004,1202)" = "$(record_offset FS/DICOMDIR 1)"
peer_check "new: four records of undefined length" \
  test "$(grep -c 'Directory Record.*# u/l, 1 Item' dump1.txt)" -eq 4
peer_check "new: records in use" test "$(grep -c '(0004,1410) US 65535' dump1.txt)" -eq 4
peer_check "new: file reference on the image record only" test "$(grep -c '(0004,1500)' dump1.txt)" -eq 1
peer_check "new: instance UID is a 2.25 UUID" grep -qE '^\(0002,0003\) UI \[2\.25\.[1-9][0-9]*\]' dump1.txt
peer_check "new: source AE" has_line dump1.txt "(0002,0016) AE [QRVLINK_V0100]"
peer_check "new: file-set ID" has_line dump1.txt "(0004,1130) CS [QRVLINK_V0100]"
peer_check "new: identity" has_line dump1.txt "(0002,0013) SH [QRVLINK_V0100]"
peer_check "new: explicit VR little endian" has_line dump1.txt "(0002,0010) UI =LittleEndianExplicit"
peer_check "new: patient keys from the file" has_line dump1.txt "(0010,0020) LO [42]"
peer_check "new: offsets name items" offsets_ok FS/DICOMDIR 4 1
dciodvfy FS/DICOMDIR > vfy1.txt 2>&1
peer_check "new: dciodvfy reports no error" no_line vfy1.txt "Error"

# --- a write that fails: 0, the DICOMDIR as it was, no temporary file --------
# A file size limit of 1 KiB stands for a full disk. These DICOMDIRs are
# larger than that but small enough that the toolkit's own file stream
# would hand every byte over only when it is closed, where a failure is
# not reported.
cp FS/DICOMDIR keep-new.dcm
peer_check "write fails: the DICOMDIR is over the limit" test "$(stat -c %s keep-new.dcm)" -gt 1024
mkdir -p FS6/IMG && cp FS/IMG/IM1 FS6/IMG/
# dicomdir | file | what is at the dicomdir afterwards
LIMITED_CASES=(
  "FS/DICOMDIR|FS/IMG/IM2|keep-new.dcm"
  "FS6/DICOMDIR|FS6/IMG/IM1|nothing"
)
for row in "${LIMITED_CASES[@]}"; do
  IFS='|' read -r dir file after <<< "$row"
  rc=0
  (trap '' XFSZ; ulimit -f 1; "$SBHOST" adddir "$PWD/$dir" "$PWD/$file") > lim.out 2>&1 || rc=$?
  peer_check "write fails ($dir): result=0, exit 0" test "$(grep -c '^result=0$' lim.out)$rc" = 10
  if [ "$after" = nothing ]; then
    peer_check "write fails ($dir): no DICOMDIR" test ! -e "$dir"
  else
    peer_check "write fails ($dir): DICOMDIR unchanged" cmp -s "$after" "$dir"
  fi
done
peer_check "write fails: no temporary file" test -z "$(find FS FS6 -name '*.sbtmp-*')"

# --- success only once the DICOMDIR and its name are on stable storage -------
# Under strace (LeakSanitizer cannot run under ptrace): the temporary file's
# data is synced before its rename, the folder after it, and both before
# sbhost prints the result. A new DICOMDIR, then an update.
mkdir -p FS7/IMG && cp FS/IMG/IM1 FS/IMG/IM2 FS7/IMG/
for f in IM1 IM2; do
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -yy -qq -s 200 -o "sync-$f.trace" \
    -e trace=fdatasync,fsync,sync_file_range,rename,renameat,renameat2,write,writev \
    "$SBHOST" adddir "$PWD/FS7/DICOMDIR" "$PWD/FS7/IMG/$f" > "sync-$f.out" 2>&1
  peer_check "durable ($f): result=1" has_line "sync-$f.out" "result=1"
  peer_check "durable ($f): data synced, renamed, folder synced, then the result" \
    $PY "$here/../store_service/sync_order.py" "sync-$f.trace" "result=" ".sbtmp-"
done

# --- updates -----------------------------------------------------------------
before="$(record_offset FS/DICOMDIR 4)"
adddir "$PWD/FS/DICOMDIR" "$PWD/FS/IMG/IM2" a2.out
peer_check "same series: result=1" has_line a2.out "result=1"
dcdirdmp FS/DICOMDIR > tree2.txt 2>&1
peer_check "same series: two images under one series" \
  test "$(grep -oE '^\s*(PATIENT|STUDY|SERIES|IMAGE)' tree2.txt | tr -d '\t ' | tr '\n' ' ')" = "PATIENT STUDY SERIES IMAGE IMAGE "
peer_check "same series: the first image stays where it was" test "$(record_offset FS/DICOMDIR 4)" = "$before"
peer_check "same series: offsets name items" offsets_ok FS/DICOMDIR 5 2
cp FS/DICOMDIR once.dcm
adddir "$PWD/FS/DICOMDIR" "$PWD/FS/IMG/IM1" a3.out
peer_check "same file again: result=1" has_line a3.out "result=1"
peer_check "same file again: same records" \
  cmp -s <(dcmdump once.dcm | grep -v '(0002,0003)') <(dcmdump FS/DICOMDIR | grep -v '(0002,0003)')
adddir "$PWD/FS/DICOMDIR" "$PWD/FS/IMG/IM3" a4.out
peer_check "new patient: result=1" has_line a4.out "result=1"
peer_check "new patient: last root offset names it" \
  test "$(up_value FS/DICOMDIR 0004,1202)" = "$(record_offset FS/DICOMDIR 6)"
peer_check "new patient: offsets name items" offsets_ok FS/DICOMDIR 9 3
dcdirdmp FS/DICOMDIR > tree4.txt 2>&1
peer_check "new patient: two patients" test "$(grep -c '^PATIENT' tree4.txt)" -eq 2

# Another process's turn: while a lock on the DICOMDIR's folder is held (as
# flock(1) or another sbhost holds it), an addition waits in its own flock
# (a waiter in /proc/locks) and leaves the DICOMDIR alone; it goes on once
# the lock is released.
mkdir -p FS8/IMG && cp FS/IMG/IM1 FS/IMG/IM2 FS8/IMG/
adddir "$PWD/FS8/DICOMDIR" "$PWD/FS8/IMG/IM1" t1.out
cp FS8/DICOMDIR turn-before.dcm
exec 9< FS8
flock -x 9
"$SBHOST" adddir "$PWD/FS8/DICOMDIR" "$PWD/FS8/IMG/IM2" > t2.out 2>&1 9<&- &
turn_pid=$!
folder_inode="$(stat -c %i FS8)"
waiting=no
for _ in $(seq 1 300); do
  grep -q -- "-> FLOCK .*:$folder_inode " /proc/locks && { waiting=yes; break; }
  sleep 0.1
done
peer_check "another process's turn: the addition waits for the folder lock" test "$waiting" = yes
peer_check "another process's turn: the DICOMDIR is left alone meanwhile" cmp -s turn-before.dcm FS8/DICOMDIR
exec 9<&-
wait "$turn_pid"
peer_check "another process's turn: then result=1" has_line t2.out "result=1"
peer_check "another process's turn: both images listed" offsets_ok FS8/DICOMDIR 5 2

# Files without keys share the "NOPATIENTID" patient; each gets its own study.
adddir "$PWD/FS/DICOMDIR" "$PWD/FS/IMG/BARE" a5.out
adddir "$PWD/FS/DICOMDIR" "$PWD/FS/IMG/BARE2" a6.out
peer_check "no keys: result=1 twice" test "$(cat a5.out a6.out | grep -c 'result=1')" -eq 2
dcmdump FS/DICOMDIR > dump5.txt
peer_check "no keys: one NOPATIENTID patient" test "$(grep -c '(0010,0020) LO \[NOPATIENTID' dump5.txt)" -eq 1
peer_check "no keys: named NONAME" has_line dump5.txt "(0010,0010) PN [NONAME]"
peer_check "no keys: modality SC" has_line dump5.txt "(0008,0060) CS [SC]"
peer_check "no keys: manufacturer" has_line dump5.txt "(0008,0070) LO [VELQUARD Encode]"
peer_check "no keys: study and series numbers" has_line dump5.txt "(0020,0010) SH [9999]"
peer_check "no keys: instance number" has_line dump5.txt "(0020,0013) IS [999]"
peer_check "no keys: generated study UIDs are 2.25 UUIDs" \
  test "$(grep -cE '\(0020,000d\) UI \[2\.25\.[1-9][0-9]*\]' dump5.txt)" -eq 2
peer_check "no keys: no NUL bytes in the values" test "$(grep -c '\\\\000' dump5.txt)" -eq 0
peer_check "no keys: offsets name items" offsets_ok FS/DICOMDIR 16 5
dciodvfy FS/DICOMDIR > vfy5.txt 2>&1
peer_check "no keys: dciodvfy reports no error" no_line vfy5.txt "Error"

# DCMTK can append to what we wrote.
cp -r FS FSA
(cd FSA && dcmmkdir -q -Nxc +I +A IMG/IM3 > ../mk.out 2>&1)
rm -f FSA/DICOMDIR && adddir "$PWD/FSA/DICOMDIR" "$PWD/FSA/IMG/IM1" a7.out
(cd FSA && dcmmkdir -q -Nxc +I +A IMG/IM3 >> ../mk.out 2>&1)
peer_check "dcmmkdir +A appends to our DICOMDIR" has_line <(dcdirdmp FSA/DICOMDIR 2>&1) '-> IMG\IM3'

# We update what dcmmkdir wrote (items of explicit length).
mkdir -p FS2/IMG && cp FS/IMG/IM1 FS/IMG/IM2 FS2/IMG/
(cd FS2 && dcmmkdir -q -Nxc +I IMG/IM1 > ../mk2.out 2>&1)
adddir "$PWD/FS2/DICOMDIR" "$PWD/FS2/IMG/IM2" a8.out
peer_check "dcmmkdir's DICOMDIR: result=1" has_line a8.out "result=1"
dcdirdmp FS2/DICOMDIR > tree8.txt 2>&1
peer_check "dcmmkdir's DICOMDIR: both images under one series" \
  test "$(grep -oE '^\s*(PATIENT|STUDY|SERIES|IMAGE)' tree8.txt | tr -d '\t ' | tr '\n' ' ')" = "PATIENT STUDY SERIES IMAGE IMAGE "
peer_check "dcmmkdir's DICOMDIR: offsets name items" offsets_ok FS2/DICOMDIR 5 2

# An implicit VR DICOMDIR is updated in its own transfer syntax.
mkdir -p FS3/IMG && cp FS/IMG/IM1 FS/IMG/IM2 FS3/IMG/
adddir "$PWD/FS3/DICOMDIR" "$PWD/FS3/IMG/IM1" a9.out
$PY "$here/reorder.py" FS3/DICOMDIR same implicit > reorder.out 2>&1
peer_check "implicit VR: the fixture's offsets name items" offsets_ok FS3/DICOMDIR 4 1
adddir "$PWD/FS3/DICOMDIR" "$PWD/FS3/IMG/IM2" a10.out
peer_check "implicit VR: result=1" has_line a10.out "result=1"
peer_check "implicit VR: kept" has_line <(dcmdump FS3/DICOMDIR) "(0002,0010) UI =LittleEndianImplicit"
peer_check "implicit VR: offsets name items" offsets_ok FS3/DICOMDIR 5 2

# A DICOMDIR whose meta group has no group length (0002,0000): the update
# writes one, and the offsets count it.
mkdir -p FS4/IMG && cp FS/IMG/IM1 FS/IMG/IM2 FS4/IMG/
adddir "$PWD/FS4/DICOMDIR" "$PWD/FS4/IMG/IM1" a11.out
$PY "$here/reorder.py" FS4/DICOMDIR same no-group-length > reorder.out 2>&1
peer_check "no group length: the fixture's offsets name items" offsets_ok FS4/DICOMDIR 4 1
peer_check "no group length: fixture lacks (0002,0000)" sh -c "! dcmdump FS4/DICOMDIR | grep -q '(0002,0000)'"
adddir "$PWD/FS4/DICOMDIR" "$PWD/FS4/IMG/IM2" a12.out
peer_check "no group length: result=1" has_line a12.out "result=1"
peer_check "no group length: written" has_line <(dcmdump FS4/DICOMDIR) "(0002,0000) UL"
peer_check "no group length: offsets name items" offsets_ok FS4/DICOMDIR 5 2

# --- records stored in another order than their links: kept -----------------
# The order of the items is free and readers follow the links, but the
# update takes the tree from the order: a DICOMDIR whose links describe
# another tree is kept (result 0, unchanged) rather than re-linked into the
# wrong one (a patient would get another patient's image). From dcmmkdir's
# depth-first DICOMDIRs, which are updated:
#   FSR1 (IM1 of patient 42, IM3 of patient 43): the patients' subtrees
#     crosswise, P42 S43 Se I(IM3) P43 S42 Se I(IM1);
#   FSR2 (IM1 and IM4, two studies of patient 42, and IM3): the second
#     study's subtree before the first.
# dir | files | order of the records | records and files before | after
REORDER_CASES=(
  "FSR1|IM1 IM3|0,5,6,7,4,1,2,3|8 2|12 3"
  "FSR2|IM1 IM4 IM3|0,4,5,6,1,2,3,7,8,9,10|11 3|15 4"
)
for row in "${REORDER_CASES[@]}"; do
  IFS='|' read -r dir files order before after <<< "$row"
  mkdir -p "$dir/IMG"
  for f in $files IM5; do cp "FS/IMG/$f" "$dir/IMG/"; done
  # shellcheck disable=SC2086
  (cd "$dir" && dcmmkdir -q -Nxc +I ${files//IM/IMG/IM} > ../mkr.out 2>&1)
  cp -r "$dir" "$dir-df"
  $PY "$here/reorder.py" "$dir/DICOMDIR" "$order" > reorder.out 2>&1
  # shellcheck disable=SC2086
  peer_check "reordered ($dir): links intact" offsets_ok "$dir/DICOMDIR" $before
  peer_check "reordered ($dir): the same tree for readers" \
    cmp -s <(dcdirdmp "$dir/DICOMDIR" 2>&1) <(dcdirdmp "$dir-df/DICOMDIR" 2>&1)
  cp "$dir/DICOMDIR" reordered.dcm
  adddir "$PWD/$dir/DICOMDIR" "$PWD/$dir/IMG/IM5" ro.out
  peer_check "reordered ($dir): result=0" has_line ro.out "result=0"
  peer_check "reordered ($dir): DICOMDIR unchanged" cmp -s reordered.dcm "$dir/DICOMDIR"
  adddir "$PWD/$dir-df/DICOMDIR" "$PWD/$dir-df/IMG/IM5" df.out
  peer_check "depth-first ($dir): result=1" has_line df.out "result=1"
  # shellcheck disable=SC2086
  peer_check "depth-first ($dir): offsets name items" offsets_ok "$dir-df/DICOMDIR" $after
done

# --- text values cut by characters of the file's character set ---------------
$PY "$here/charset_cases.py" make CS > cs.out 2>&1 || { cat cs.out; exit 1; }
for d in CS/*/; do
  adddir "$PWD/${d}DICOMDIR" "$PWD/${d}IMG/IM" cs.out
  peer_check "character sets: ${d} added" has_line cs.out "result=1"
done
$PY "$here/charset_cases.py" check CS > cs-check.out 2>&1
while IFS= read -r name; do
  peer_check "character sets: $name" has_line cs-check.out "ok $name"
done < <($PY "$here/charset_cases.py" names)

# --- refusals: 0 and nothing changed ------------------------------------------------
cp FS/DICOMDIR keep.dcm
mkdir -p OUTSIDE && cp FS/IMG/IM1 OUTSIDE/IMX
ln -s "$PWD/OUTSIDE/IMX" FS/IMG/LINK
for f in "$PWD/OUTSIDE/IMX" "$PWD/FS/../OUTSIDE/IMX" "$PWD/FS/IMG/LINK" "$PWD/FS/IMG/NOINST" \
         "$PWD/FS/IMG/MISSING" "$PWD/FS/IMG/../../rec.txt" ""; do
  adddir "$PWD/FS/DICOMDIR" "$f" r.out
  peer_check "refused '${f#$PWD/}': result=0" has_line r.out "result=0"
  peer_check "refused '${f#$PWD/}': DICOMDIR unchanged" cmp -s keep.dcm FS/DICOMDIR
done
echo "not a DICOMDIR" > FS/OTHER
adddir "$PWD/FS/OTHER" "$PWD/FS/IMG/IM1" r2.out
peer_check "a file that is not a DICOMDIR: result=0" has_line r2.out "result=0"
peer_check "a file that is not a DICOMDIR: kept" has_line FS/OTHER "not a DICOMDIR"
dcmconv -q +tb FS/DICOMDIR FS/BIGENDIAN
cp FS/BIGENDIAN big.dcm
adddir "$PWD/FS/BIGENDIAN" "$PWD/FS/IMG/IM2" r3.out
peer_check "big endian DICOMDIR: result=0" has_line r3.out "result=0"
peer_check "big endian DICOMDIR: kept" cmp -s big.dcm FS/BIGENDIAN
mkdir -p RO/IMG && cp FS/IMG/IM1 RO/IMG/ && chmod 555 RO
adddir "$PWD/RO/DICOMDIR" "$PWD/RO/IMG/IM1" r4.out
chmod 755 RO
if [ "$(id -u)" != 0 ]; then
  peer_check "folder not writable: result=0" has_line r4.out "result=0"
fi
peer_check "no temporary files left" test -z "$(find . -name '*.sbtmp-*')"

[ "$PEER_FAILS" -eq 0 ] || { echo "$PEER_FAILS check(s) failed"; exit 1; }
echo "all DICOMDIR checks passed"
