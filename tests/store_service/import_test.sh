#!/usr/bin/env bash
# The import through storedriver: pydicom's sample folder with a hidden
# folder and a link to a folder outside, skipped files, re-import, name
# collisions, the delete-source flag, result texts and a full file system.
set -uo pipefail
DRIVER="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
source "$here/driver.sh"
# A mount namespace of its own too, for the small file system.
if [ -z "${PEER_IN_NETNS:-}" ]; then exec env PEER_IN_NETNS=1 unshare -n -m bash "$0" "$@"; fi
ip link set lo up
mount --make-rprivate / 2>/dev/null
PEER_WORK="$(mktemp -d /tmp/store-import-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
A="$PEER_WORK/a"
uid_of() { dcmdump +P 0008,0018 "$1" 2>/dev/null | sed 's/.*\[\(.*\)\].*/\1/' | head -1; }
wait_done() {  # name, expected handled files
  local i line
  for i in $(seq 1 600); do
    sd_cmd "$1" counts; sleep 0.1
    line=$(grep '^COUNTS ' "$PEER_WORK/$1.out" | tail -1)
    local n=$(echo "$line" | sed 's/.*imported=\([0-9]*\) skipped=\([0-9]*\) failed=\([0-9]*\).*/\1+\2+\3/' | bc)
    [ "${n:-0}" -ge "$2" ] && return 0
  done
  return 1
}

SRC="$PEER_WORK/src"
cp -r "$PEER_SAMPLES" "$SRC"
mkdir -p "$SRC/.hidden" "$PEER_WORK/outside"
cp "$PEER_SAMPLES/CT_small.dcm" "$SRC/.hidden/h.dcm"; dcmodify -nb -gin "$SRC/.hidden/h.dcm" >/dev/null 2>&1
cp "$PEER_SAMPLES/CT_small.dcm" "$PEER_WORK/outside/o.dcm"; dcmodify -nb -gin "$PEER_WORK/outside/o.dcm" >/dev/null 2>&1
ln -s "$PEER_WORK/outside" "$SRC/linked"
# A named pipe among the files: opening it would wait for a writer for ever.
mkfifo "$SRC/a_pipe"
TOTAL=$(( $(find "$SRC" -type f ! -path '*/.hidden/*' | wc -l) + 1 ))

sd_start a "$A"
sd_cmd a start 11115
sd_wait a "STARTED ready=1" 20
sd_cmd a import "$SRC" 0
peer_check "import: every listed file handled ($TOTAL)" wait_done a "$TOTAL"
sleep 1
read -r IMPORTED SKIPPED <<< "$(grep '^COUNTS ' a.out | tail -1 | sed 's/.*imported=\([0-9]*\) skipped=\([0-9]*\).*/\1 \2/')"
ROOT="$A/vo/dicom"
CT_FOLDER="CompressedSamples^CT1_1CT1/$(hash_key 1.3.6.1.4.1.5962.1.2.1.20040119072730.12322)/$(hash_key 1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322)"
peer_check "import: CT_small under patient/study/series/hash(SOP UID)" test -f "$ROOT/$CT_FOLDER/$(hash_key "$(uid_of "$PEER_SAMPLES/CT_small.dcm")")"
for f in README.txt test1.json zipMR.gz DICOMDIR; do
  peer_check "import: $f skipped and logged" grep -q "import fail:.*/$f " a.err
done
peer_check "import: the named pipe skipped as no regular file" grep -q "import fail:.*/a_pipe (not a regular file)" a.err
peer_check "import: dicomdirtests' DICOMDIR skipped" grep -q "import fail:.*dicomdirtests/DICOMDIR (a directory" a.err
peer_check "import: skipped files counted ($SKIPPED)" test "$SKIPPED" -ge 5
peer_check "import: .hidden not entered" test -z "$(find "$ROOT" -name "$(hash_key "$(uid_of "$SRC/.hidden/h.dcm")")")"
peer_check "import: the link to a folder outside not entered" test -z "$(find "$ROOT" -name "$(hash_key "$(uid_of "$PEER_WORK/outside/o.dcm")")")"
peer_check "import: every imported file has a row" sd_wait_sql "$A" "select count(*) from image" "$(sd_store_files "$A")" 120
peer_check "import: sex O recorded as U" test "$(sd_sql "$A" "select sex from patient where patientIDHospital='1CT1'")" = U
peer_check "import: no temporary file left" test -z "$(find "$ROOT" -name '.*.part')"

# Re-import: same files, same names, no new file or row.
files_before=$(sd_store_files "$A")
cp -r "$SRC" "$PEER_WORK/copy2"
sd_cmd a import "$PEER_WORK/copy2/CT_small.dcm" 1
sd_cmd a import "$PEER_SAMPLES/CT_small.dcm" 0
peer_check "re-import: handled" wait_done a $(( TOTAL + 2 ))
sleep 1
peer_check "re-import: two copies of one image end as one file" test "$(sd_store_files "$A")" -eq "$files_before"
peer_check "re-import: the delete flag removed the copied source" test ! -e "$PEER_WORK/copy2/CT_small.dcm"
peer_check "re-import: a source without the flag stays" test -e "$PEER_SAMPLES/CT_small.dcm"
peer_check "re-import: the store's copy is the file" cmp -s "$ROOT/$CT_FOLDER/$(hash_key "$(uid_of "$PEER_SAMPLES/CT_small.dcm")")" "$PEER_SAMPLES/CT_small.dcm"
sd_cmd a import "$PEER_WORK/copy2/README.txt" 1
sleep 1
peer_check "re-import: a refused source is not deleted" test -e "$PEER_WORK/copy2/README.txt"

# An image without an instance UID, imported twice: the second import meets
# the first copy by its bytes and writes the same name, so the store holds
# it once, with its row.
mkdir -p "$PEER_WORK/nouid"
cp "$PEER_SAMPLES/MR_small.dcm" "$PEER_WORK/nouid/n.dcm"
dcmodify -nb -ea "(0008,0018)" "$PEER_WORK/nouid/n.dcm" >/dev/null 2>&1
files_before=$(sd_store_files "$A")
sd_cmd a import "$PEER_WORK/nouid/n.dcm" 0
peer_check "no instance UID: handled" wait_done a $(( TOTAL + 4 ))
sd_cmd a import "$PEER_WORK/nouid/n.dcm" 0
peer_check "no instance UID, again: handled" wait_done a $(( TOTAL + 5 ))
sleep 1
peer_check "no instance UID, imported twice: one file" test "$(sd_store_files "$A")" -eq $(( files_before + 1 ))
peer_check "no instance UID: every stored file has a row" \
  sd_wait_sql "$A" "select count(*) from image" "$(sd_store_files "$A")" 60

sd_cmd a importfile "$PEER_SAMPLES/CT_small.dcm"
peer_check "importFile: result text" sd_wait a "RESULT $CT_FOLDER,1CT1,CompressedSamples^CT1,U," 10
sd_cmd a importfile "$PEER_SAMPLES/README.txt"
peer_check "importFile: empty result for a refused file" sd_wait a "RESULT " 10
sd_quit a

# Forced collision: two images, one name; both are kept.
B="$PEER_WORK/b"
mkdir -p col
cp "$PEER_SAMPLES/CT_small.dcm" col/1.dcm; cp "$PEER_SAMPLES/CT_small.dcm" col/2.dcm
dcmodify -nb -gin col/1.dcm col/2.dcm > /dev/null 2>&1
sd_start b "$B"
sd_cmd b start 11116
sd_cmd b collide
sd_cmd b import "$PEER_WORK/col" 0
wait_done b 2
F="$B/vo/dicom/$CT_FOLDER"
peer_check "collision: both files kept" test -f "$F/collision" -a -f "$F/collision_1"
peer_check "collision: both recorded" sd_wait_sql "$B" "select count(*) from image" 2 20
sd_quit b

# Hostile files (10,000-deep nesting, a record that makes DCMTK throw, odd
# 4:2:2 sizes) are refused with their reason; the good series beside them
# is imported and the driver lives on.
H="$PEER_WORK/hostile"
/usr/bin/python3 "$here/../medlink_net/hostile.py" make "$H"
rm -f "$H/deep_un.dcm" "$H/throws_un.dcm" "$H/frames_in_seq.dcm"
D="$PEER_WORK/d"
sd_start d "$D"
sd_cmd d start 11118
sd_wait d "STARTED ready=1" 20
sd_cmd d import "$H" 0
peer_check "hostile import: every file handled" wait_done d 7
for c in "deep_undefined.dcm (sequences nested deeper than 64 levels" "deep_defined.dcm (sequences nested deeper than 64 levels" \
         "throws.dcm (directory record type of 33 characters" "odd422.dcm (4:2:2 pixel data with an odd number of columns"; do
  peer_check "hostile import: ${c%% *} refused with its reason" grep -qF "$c" d.err
done
peer_check "hostile import: the good series is stored" test "$(sd_sql "$D" "select count(*) from image")" -eq 3
peer_check "hostile import: nothing hostile stored" test -z "$(find "$D/vo/dicom" -path '*Hostile*' -type f)"
peer_check "hostile import: no sanitizer report" bash -c "! grep -q Sanitizer d.err"
sd_quit d

# A store on a 2 MB file system: what is stored stays whole.
mkdir -p small big
mount -t tmpfs -o size=2m tmpfs small || { echo "FAIL cannot mount tmpfs"; exit 1; }
for i in $(seq 1 12); do cp "$PEER_SAMPLES/waveform_ecg.dcm" big/m$i.dcm; done
dcmodify -nb -gin big/*.dcm > /dev/null 2>&1
dd if=/dev/urandom of=big/pad bs=1k count=1 2>/dev/null
C="$PEER_WORK/c"
sd_start c "$C"
sd_cmd c store-path "$PEER_WORK/small/"
sd_cmd c start 11117
sd_wait c "STARTED" 20
sd_cmd c import "$PEER_WORK/big" 0
wait_done c "$(ls big | wc -l)"
sleep 1
grep '^COUNTS ' c.out | tail -1 > c.counts
peer_check "full disk: failures counted" grep -qv "failed=0 " c.counts
ok=1
for f in big/*.dcm; do
  u=$(uid_of "$f"); stored=$(find small -name "$(hash_key "$u")" -type f)
  [ -z "$stored" ] && continue
  cmp -s "$f" "$stored" || { echo "differs: $f $stored"; ok=0; }
done
peer_check "full disk: stored files are byte-identical" test $ok -eq 1
peer_check "full disk: no truncated or temporary file" test -z "$(find small -name '.*.part')"
sd_quit c
umount small
echo "$PEER_FAILS failures"
[ "$PEER_FAILS" -eq 0 ]
