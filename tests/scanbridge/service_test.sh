#!/usr/bin/env bash
# BeginSVRSCP/TermSVRSCP through "sbhost serve", driven by DCMTK's echoscu,
# storescu, findscu and movescu on port 104 (root inside a private network
# namespace).
set -uo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
export TCP_NODELAY=1
PEER_WORK="$(mktemp -d /tmp/sb-service-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
bash "$here/fixtures/make-fixtures.sh" "$PEER_WORK" || exit 1
CFG="$here/fixtures/explicit-only.cfg"

# Starts "sbhost serve ..." with its output in $1 and waits for its first line.
# With SERVE_FILE_LIMIT set (KiB), no file of the service grows past it (as
# on a full disk): a write beyond fails with EFBIG instead of a signal.
serve() {
  local log="$1"; shift
  local limit=()
  [ -n "${SERVE_FILE_LIMIT:-}" ] &&
    limit=(bash -c 'trap "" XFSZ; ulimit -f "$0" && exec "$@"' "$SERVE_FILE_LIMIT")
  peer_start "${limit[@]}" "$SBHOST" serve "$@" > "$log" 2>&1
  SERVE_PID=$!
  local i
  for i in $(seq 1 100); do
    grep -q "started\|begin=null" "$log" && return 0
    sleep 0.1
  done
  echo "service did not start" >&2
  return 1
}
# Ends the service (one started with --until its stop file) and waits for
# it; it must end cleanly. Services run until their checks are done, however
# slowly a loaded machine runs them.
serve_done() {
  touch "$PEER_WORK/stop-$1"
  wait "$SERVE_PID"
  local rc=$?
  peer_check "sbhost serve exit status 0 ($1)" test "$rc" -eq 0
  peer_check "no sanitizer report ($1)" no_line "$1" "Sanitizer"
}
dataset() { dcmdump "$1" | sed -n '/# Dicom-Data-Set/,$p' | grep -v "Used TransferSyntax"; }

# --- A: the service with its answers, a second service on the busy port ---
mkdir -p RECV
serve a.log 120 RECV --second --until "$PEER_WORK/stop-a.log" || exit 1
peer_check "A: bound at once" has_line a.log "started stopflag=0"
peer_check "A: second service on the busy port stops at once" has_line a.log "second started stopflag=1"

echoscu -v -aec myaet 127.0.0.1 104 > echo.out 2>&1
peer_check "echo: success" has_line echo.out "Received Echo Response (Success)"

storescu -v -xi -aet SCANNER2 -aec myaet 127.0.0.1 104 mr.dcm mr2.dcm > store.out 2>&1
peer_check "store: two successes" test "$(grep -c 'Received Store Response (Success)' store.out)" -eq 2
peer_check "store: two callbacks of the first service" test "$(grep -c '^received RECV/recv-' a.log)" -eq 2
peer_check "store: the second service's callback is not called" no_line a.log "received-by-second"
peer_check "store: peer address in the block" has_line a.log "from 127.0.0.1"
for k in 1 2; do
  f="RECV/recv-$k.dcm"
  peer_check "store: $f written" test -f "$f"
  dcmdump "$f" > "dump-$k.txt" 2>&1
  for line in "(0002,0010) UI =LittleEndianImplicit" "(0002,0012) UI [2.25.208154020]" \
              "(0002,0013) SH [QRVLINK_V0100]" "(0002,0016) AE [SCANNER2]" \
              "(0002,0000) UL"; do
    peer_check "store: $f has $line" has_line "dump-$k.txt" "$line"
  done
done
# One association, in order: recv-1 is mr.dcm, recv-2 is mr2.dcm.
peer_check "store: data sets arrive unchanged" \
  test "$(dataset mr.dcm)" == "$(dataset RECV/recv-1.dcm)" -a \
       "$(dataset mr2.dcm)" == "$(dataset RECV/recv-2.dcm)"

storescu -xf "$CFG" MRX -aec myaet 127.0.0.1 104 mr.dcm > explicit.out 2>&1
rc=$?
peer_check "store: explicit-only proposal refused" has_line explicit.out "No Acceptable Presentation Contexts"
peer_check "store: storescu exit 1" test "$rc" -eq 1
storescu -v -xi -aec myaet 127.0.0.1 104 ct.dcm > ct.out 2>&1
peer_check "store: CT has no presentation context" has_line ct.out "No presentation context for"
peer_check "store: nothing more written" test "$(ls RECV | wc -l)" -eq 2

findscu -d -S -aec myaet -k QueryRetrieveLevel=STUDY -k StudyInstanceUID= 127.0.0.1 104 > find.out 2>&1
peer_check "find (study): one final failure C001" has_line find.out "DIMSE Status                  : 0xc001"
peer_check "find (study): no matches" no_line find.out "Received Find Response"
findscu -d -P -aec myaet -k QueryRetrieveLevel=PATIENT 127.0.0.1 104 > findp.out 2>&1
peer_check "find (patient): C001" has_line findp.out "DIMSE Status                  : 0xc001"
movescu -d -S -aec myaet -aem "" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.3 \
  127.0.0.1 104 > move1.out 2>&1
peer_check "move: empty destination C002" has_line move1.out "DIMSE Status                  : 0xc002"
movescu -d -S -aec myaet -aem DEST -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.3 \
  127.0.0.1 104 > move2.out 2>&1
peer_check "move: destination given C004" has_line move2.out "DIMSE Status                  : 0xc004"

# Two senders at once.
storescu -xi -aec myaet 127.0.0.1 104 mr.dcm > c1.out 2>&1 &
c1=$!
storescu -xi -aec myaet 127.0.0.1 104 mr2.dcm > c2.out 2>&1 &
c2=$!
wait $c1; r1=$?; wait $c2; r2=$?
peer_check "concurrent senders both stored" test "$r1$r2" == "00" -a "$(ls RECV | wc -l)" -eq 4

serve_done a.log
peer_check "A: stopped" has_line a.log "stopflag=0 term=1"
peer_check "A: the second block stopped too" has_line a.log "second stopflag=1 term=1"
peer_check "A: TermSVRSCP(NULL) is 0" has_line a.log "termnull=0"
peer_check "A: port closed after the stop" bash -c "! ss -ltn | grep -q ':104 '"
echoscu -aec myaet 127.0.0.1 104 > refused.out 2>&1
peer_check "A: echo refused after the stop" has_line refused.out "Connection refused"

# --- B: images that cannot be written are refused -------------------------
serve b.log 120 "$PEER_WORK/missing/dir" --until "$PEER_WORK/stop-b.log" || exit 1
storescu -v -xi -aec myaet 127.0.0.1 104 mr.dcm > b.out 2>&1
peer_check "B: unwritable image refused" has_line b.out "Received Store Response (Refused: OutOfResources)"
serve_done b.log

# --- C: path left untouched, allow-list -----------------------------------
mkdir -p C
SCANBRIDGE_IMAGE_DIR="$PEER_WORK/kept" SCANBRIDGE_ALLOWED_PEERS="SCANNER2" \
  serve c.log 120 C --keep-path --until "$PEER_WORK/stop-c.log" || exit 1
storescu -xi -aet SCANNER2 -aec myaet 127.0.0.1 104 mr.dcm mr2.dcm > c.out 2>&1
peer_check "C: callback saw the initial path" has_line c.log 'received c:\1.dcm from 127.0.0.1'
peer_check "C: the last image kept in the image folder" \
  has_line <(dcmdump kept/1.dcm 2>&1) "(0008,0018) UI [1.2.826.0.1.3680043.2.9999.1.3]"
peer_check "C: nothing else written" test "$(ls kept | wc -l)" -eq 1 -a "$(ls C | wc -l)" -eq 0
echoscu -aet OTHER -aec myaet 127.0.0.1 104 > c2.out 2>&1
peer_check "C: calling AE outside the allow-list refused" has_line c2.out "Calling AE Title Not Recognized"
serve_done c.log

# --- D: stop while an association runs -----------------------------------
# The stop is asked once the first echo is answered (not after a fixed
# time, which a loaded machine can spend starting echoscu); the host process
# stays until echoscu is done, as a console would.
serve d.log 120 D --until "$PEER_WORK/stop-d.log" --linger "$PEER_WORK/linger-d" || exit 1
echoscu -v --repeat 1000 -aec myaet 127.0.0.1 104 > d.out 2>&1 &
ECHO_PID=$!
peer_wait_line d.out "Received Echo Response" 60
touch "$PEER_WORK/stop-d.log"
peer_wait_line d.log "term=" 60
at_stop=$(grep -c 'Received Echo Response (Success)' d.out)
wait "$ECHO_PID"
rc=$?
touch "$PEER_WORK/linger-d"
serve_done d.log
peer_check "D: all 1000 echoes answered across the stop (${at_stop} before it returned)" \
  test "$(grep -c 'Received Echo Response (Success)' d.out)" -eq 1000 -a "$rc" -eq 0
peer_check "D: service stopped cleanly" has_line d.log "stopflag=0 term=1"

# --- E: the called AE title, checked only when the setting asks ------------
# check setting | peer tool | called AE | expected line in the peer's output
CALLED_AE_CASES=(
  "0|echoscu|ANYTHING|Received Echo Response (Success)"
  "0|storescu|ANYTHING|Received Store Response (Success)"
  "0|echoscu|myaet|Received Echo Response (Success)"
  "1|echoscu|ANYTHING|Called AE Title Not Recognized"
  "1|storescu|ANYTHING|Called AE Title Not Recognized"
  "1|echoscu|myaet|Received Echo Response (Success)"
  "1|storescu|myaet|Received Store Response (Success)"
)
for setting in 0 1; do
  mkdir -p "E$setting"
  SCANBRIDGE_CHECK_CALLED_AE=$setting serve "e$setting.log" 120 "E$setting" --until "$PEER_WORK/stop-e$setting.log" || exit 1
  n=0
  for row in "${CALLED_AE_CASES[@]}"; do
    IFS='|' read -r check tool called want <<< "$row"
    [ "$check" == "$setting" ] || continue
    n=$((n + 1))
    out="e$setting-$n.out"
    if [ "$tool" == storescu ]; then
      storescu -v -xi -aec "$called" 127.0.0.1 104 mr.dcm > "$out" 2>&1
    else
      echoscu -v -aec "$called" 127.0.0.1 104 > "$out" 2>&1
    fi
    rc=$?
    peer_check "E: check=$check $tool -aec $called: $want" has_line "$out" "$want"
    case "$want" in
      *Success*) peer_check "E: check=$check $tool -aec $called exits 0" test "$rc" -eq 0 ;;
      *) peer_check "E: check=$check $tool -aec $called refused permanently" \
           has_line "$out" "Result: Rejected Permanent" ;;
    esac
  done
  serve_done "e$setting.log"
done
peer_check "E: each accepted store was kept" test "$(ls E0 | wc -l)$(ls E1 | wc -l)" == "11"

# --- F: an image whose write fails at the end is refused, not kept ---------
# A 256 x 256 image, stored once to learn the size of the file written, then
# under a file size limit that cuts its last KiB: the toolkit's own file
# stream would write those bytes only when closed, where a failure is lost.
/usr/bin/python3 -W ignore - <<'PY'
import pydicom
ds = pydicom.dcmread("mr.dcm")
ds.Rows = ds.Columns = 256
ds.PixelData = bytes(range(256)) * 512
ds.SOPInstanceUID = "1.2.826.0.1.3680043.2.9999.1.9"
ds.save_as("mr-big.dcm")
PY
mkdir -p F0 F1
serve f0.log 120 F0 --until "$PEER_WORK/stop-f0.log" || exit 1
storescu -v -xi -aec myaet 127.0.0.1 104 mr-big.dcm > f0.out 2>&1
serve_done f0.log
peer_check "F: unlimited: stored" has_line f0.out "Received Store Response (Success)"
size=$(stat -c %s F0/recv-1.dcm 2>/dev/null || echo 0)
SERVE_FILE_LIMIT=$(( (size - 1) / 1024 )) \
  serve f1.log 120 F1 --until "$PEER_WORK/stop-f1.log" || exit 1
storescu -v -xi -aec myaet 127.0.0.1 104 mr-big.dcm > f1.out 2>&1
serve_done f1.log
peer_check "F: write cut short: refused" \
  has_line f1.out "Received Store Response (Refused: OutOfResources)"
peer_check "F: write cut short: no file, no temporary file" test -z "$(ls F1)"

if [ "$PEER_FAILS" -ne 0 ]; then
  echo "$PEER_FAILS check(s) failed"
  for f in a.log b.log c.log d.log e0.log e1.log f0.log f1.log; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "all service checks passed"
