#!/usr/bin/env bash
# PrintImageToServer and GetPrintParam through sbhost against DCMTK's
# dcmprscp print server, a storage node and a small printer-configuration
# peer, inside a private network namespace.
set -uo pipefail
SBHOST="$(realpath "$1")"
CONFIG_PEER="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
export TCP_NODELAY=1
PEER_WORK="$(mktemp -d /tmp/sb-print-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
/usr/bin/python3 "$here/make_bitmaps.py" "$PEER_WORK" || exit 1
mkdir -p PRT/database OUT

start_printer() {  # fresh database and log for each print job
  rm -rf PRT && mkdir -p PRT/database
  (cd PRT && exec dcmprscp -v +d -c /etc/dcmtk/dcmpstat.cfg -p IHEFULL > prscp.log 2>&1) &
  PRINTER=$!
  PEER_PIDS+=($PRINTER)
  peer_wait_port 10005
}
stop_printer() {
  kill "$PRINTER" 2>/dev/null; wait "$PRINTER" 2>/dev/null
  local i
  for i in $(seq 1 50); do grep -qF ":10005 " <(ss -ltn) || break; sleep 0.1; done
}
# sbhost print with the option values of the main job; the path text, the
# display format and the printer port may vary.
print_job() {  # paths format port output
  "$SBHOST" print 127.0.0.1 "$3" myaet IHEFULL "$1" 2 "$2" 1 1 1 1 3 3 1 > "$4" 2>&1
}
sp_file() { ls PRT/database/SP_*.dcm 2>/dev/null | head -1; }
hg_count() { ls PRT/database/HG_*.dcm 2>/dev/null | wc -l; }
# The Hardcopy Grayscale file with the given rows.
hg_with_rows() {
  local f
  for f in PRT/database/HG_*.dcm; do
    if grep -qF "(0028,0010) US $1 " <(dcmdump "$f"); then echo "$f"; return; fi
  done
}
no_sbhost_errors() { ! grep -qE "ERROR: (Address|Leak|Undefined)Sanitizer|runtime error" "$1"; }

peer_start storescp +xi -od OUT 11114 > storescp.log 2>&1
peer_wait_port 11114 || exit 1

# --- the main job: two bitmaps, every option -------------------------------
# dcmprscp checks the layout against its list turned by the orientation:
# in LANDSCAPE "2,1" is the two-image film it offers.
start_printer || exit 1
print_job "a.bmp,b.bmp," 'STANDARD\2,1' 10005 p1.out
peer_check "print: result=1" has_line p1.out "result=1"
peer_check "print: no notice" no_line p1.out "DICOMERROR"
peer_check "print: no sanitizer report" no_sbhost_errors p1.out
stop_printer
log=PRT/prscp.log
# The order of the exchanges as the printer logged them.
grep -oE "(N-CREATE|N-SET|N-ACTION|N-DELETE|N-GET) RQ" "$log" | tr '\n' ' ' > order.txt
peer_check "print: create, create, set, set, action, delete, delete" \
  test "$(cat order.txt)" = "N-CREATE RQ N-CREATE RQ N-SET RQ N-SET RQ N-ACTION RQ N-DELETE RQ N-DELETE RQ "
for line in "(2000,0010) IS [2]" "(2000,0020) CS [MED]" "(2000,0030) CS [CLEAR FILM]" \
            "(2000,0040) CS [PROCESSOR]" "(2000,0050) LO [ZANTIVEX System]" \
            "(2010,0010) ST [STANDARD\\2,1]" "(2010,0040) CS [LANDSCAPE]" \
            "(2010,0050) CS [11INX14IN]" "(2010,0060) CS [NONE]" "(2010,0500) SQ" \
            "(2020,0010) US 1" "(2020,0010) US 2" "(2020,0020) CS [REVERSE]"; do
  peer_check "print: printer saw $line" has_line "$log" "$line"
done
peer_check "print: film session UID is a 2.25 UUID" \
  grep -qE "Affected SOP Instance UID *: 2\.25\.[1-9][0-9]*$" "$log"
peer_check "print: one stored print" test "$(ls PRT/database/SP_*.dcm | wc -l)" -eq 1
peer_check "print: two hardcopy images" test "$(hg_count)" -eq 2
big="$(hg_with_rows 512)"
small="$(hg_with_rows 48)"
peer_check "print: 512x512 image" test -n "$big"
peer_check "print: 64x48 image" test -n "$small"
if [ -n "$big" ] && [ -n "$small" ]; then
  dcmdump +L "$big" > big.txt
  dcmdump +L "$small" > small.txt
  for line in "(0028,0011) US 512" "(0028,0100) US 8" "(0028,0101) US 8" "(0028,0102) US 7" \
              "(0028,0034) IS [1\\1]"; do
    peer_check "print: 8-bit image has $line" has_line big.txt "$line"
  done
  peer_check "print: 24-bit image has 64 columns" has_line small.txt "(0028,0011) US 64"
  # Top row first: 0,1,2,... then the second row starts with 1.
  /usr/bin/python3 - "$big" "$small" > pixels.txt <<'PY'
import sys, pydicom
a = pydicom.dcmread(sys.argv[1]).PixelData
b = pydicom.dcmread(sys.argv[2]).PixelData
print("a", list(a[:3]), a[512], a[511 * 512])
print("b", list(b[:65]))
PY
  peer_check "print: 8-bit rows top row first, values as stored" has_line pixels.txt "a [0, 1, 2] 1 255"
  peer_check "print: 24-bit gray is the blue sample" \
    has_line pixels.txt "b [$(printf '0, %.0s' $(seq 1 64))1]"
fi

# --- the path text ---------------------------------------------------------
start_printer || exit 1
print_job "a.bmp,b.bmp" 'STANDARD\1,1' 10005 p2.out
stop_printer
peer_check "paths: text after the last comma is ignored" has_line p2.out "result=1"
peer_check "paths: one image box" test "$(grep -c 'N-SET RQ' PRT/prscp.log)" -eq 1
peer_check "paths: ... at position 1" \
  test "$(grep -oE '\(2020,0010\) US [0-9]+' PRT/prscp.log | sort -u)" = "(2020,0010) US 1"

start_printer || exit 1
print_job "t.txt,b.bmp," 'STANDARD\2,1' 10005 p3.out
stop_printer
peer_check "paths: a non-bitmap is skipped" has_line p3.out "result=1"
peer_check "paths: the next bitmap keeps position 2" \
  has_line <(dcmdump "$(sp_file)") "(2020,0010) US 2"
peer_check "paths: only one image" test "$(hg_count)" -eq 1

# Malformed bitmaps and an over-long path are skipped without a crash.
long="$(printf 'x%.0s' $(seq 1 300)).bmp"
start_printer || exit 1
print_job "4bpp.bmp,rle.bmp,topdown.bmp,bighdr.bmp,short.bmp,manycolours.bmp,$long,,missing.bmp,c.bmp,odd.bmp," \
  'STANDARD\2,1' 10005 p4.out
stop_printer
peer_check "bitmaps: result=1" has_line p4.out "result=1"
peer_check "bitmaps: no sanitizer report" no_sbhost_errors p4.out
peer_check "bitmaps: only the two good ones printed" test "$(hg_count)" -eq 2
peer_check "bitmaps: at their list positions" \
  test "$(grep -oE '\(2020,0010\) US [0-9]+' PRT/prscp.log | sort -u | tr '\n' ' ')" = "(2020,0010) US 10 (2020,0010) US 11 "
/usr/bin/python3 - PRT/database/HG_*.dcm > small-pixels.txt <<'PY'
import sys, pydicom
for f in sys.argv[1:]:
    d = pydicom.dcmread(f)
    print(d.Rows, d.Columns, list(d.PixelData[:d.Rows * d.Columns]))
PY
peer_check "bitmaps: 32 bits: the first byte of each pixel" has_line small-pixels.txt "2 3 [0, 1, 2, 10, 11, 12]"
peer_check "bitmaps: 8 bits, odd width, colour count 0" \
  has_line small-pixels.txt "3 5 [0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24]"

# A film without readable bitmaps is still created and printed; the
# printer's "empty page" warning is shown and the job goes on.
start_printer || exit 1
print_job "t.txt," 'STANDARD\1,1' 10005 p10.out
stop_printer
peer_check "no bitmaps: printed anyway" has_line p10.out "result=1"
peer_check "no bitmaps: the warning is shown" \
  has_line p10.out "DICOMERROR: 打印机返回错误！code:46595 msg:Film Session Contains No Images (Empty Page)"
peer_check "no bitmaps: print action sent" test "$(grep -c 'N-ACTION RQ' PRT/prscp.log)" -eq 1

# Option values outside their tables are left out; the printer's defaults
# apply.
start_printer || exit 1
"$SBHOST" print 127.0.0.1 10005 myaet IHEFULL "a.bmp," 0 'STANDARD\1,1' 9 9 9 9 9 9 9 > p11.out 2>&1
stop_printer
peer_check "out of range: printed" has_line p11.out "result=1"
sed -n '/N-CREATE RQ/,/END DIMSE/p' PRT/prscp.log > creates.txt
for tag in 2000,0010 2000,0020 2000,0030 2000,0040 2010,0040 2010,0050 2010,0060; do
  peer_check "out of range: ($tag) left out" no_line creates.txt "($tag)"
done
peer_check "out of range: no polarity in the image box" \
  no_line <(sed -n '/N-SET RQ/,/END DIMSE/p' PRT/prscp.log) "(2020,0020)"

# --- printer failures --------------------------------------------------------
# A display format the printer does not offer: it refuses the film box.
start_printer || exit 1
print_job "a.bmp,b.bmp," 'STANDARD\9,9' 10005 p5.out
stop_printer
peer_check "refused film box: the film fails (-38)" has_line p5.out "result=-38"
peer_check "refused film box: notice with code and text" \
  has_line p5.out "DICOMERROR: 打印机返回错误！code:262 msg:Invalid Attribute Value or Memory Requested Unavailable"
peer_check "refused film box: stage notice" has_line p5.out "DICOMERROR: PrintFilm:Write"
peer_check "refused film box: nothing printed" \
  test "$(grep -c 'N-ACTION RQ' PRT/prscp.log)" -eq 0
peer_check "refused film box: association released" has_line PRT/prscp.log "Association Release"

# More bitmaps than the film holds: printing fewer would drop images.
start_printer || exit 1
print_job "a.bmp,b.bmp," 'STANDARD\1,1' 10005 p12.out
stop_printer
peer_check "too many images: the film fails (-38)" has_line p12.out "result=-38"
peer_check "too many images: stage notice" has_line p12.out "DICOMERROR: PrintFilm:Write"
peer_check "too many images: nothing printed" test "$(grep -c 'N-ACTION RQ' PRT/prscp.log)" -eq 0

# A display format longer than 1024 characters never reaches the printer.
start_printer || exit 1
print_job "a.bmp," "STANDARD\\$(printf '1%.0s' $(seq 1 1100))" 10005 p6.out
stop_printer
peer_check "long display format: -38" has_line p6.out "result=-38"
peer_check "long display format: no association" no_line PRT/prscp.log "Association Received"

# A raw printer (one association each) whose data sets nest sequences
# 10,000 deep: an N-CREATE answer is refused with a notice and the film
# fails; an event report's data set is never parsed and the report is
# answered; a configuration answer is refused with a notice (the answer
# never changed that result). The host process lives on each time.
hostile_printer() {  # mode output, then the sbhost arguments
  local mode="$1" out="$2"
  shift 2
  peer_start /usr/bin/python3 "$here/../scanbridge/hostile_scp.py" print 10007 "$mode" 10000 \
    > "$out.log" 2>&1
  local provider=$!
  peer_wait_port 10007 || return 1
  "$SBHOST" "$@" > "$out" 2>&1
  echo "exit=$?" >> "$out"
  wait "$provider"
}
hostile_printer answer h1.out print 127.0.0.1 10007 myaet IHEFULL "a.bmp," 1 'STANDARD\1,1' 1 1 1 1 3 3 1
hostile_printer event h2.out print 127.0.0.1 10007 myaet IHEFULL "a.bmp," 1 'STANDARD\1,1' 1 1 1 1 3 3 1
hostile_printer config h3.out printparam IHEFULL 127.0.0.1 10007
hostile_printer command h4.out print 127.0.0.1 10007 myaet IHEFULL "a.bmp," 1 'STANDARD\1,1' 1 1 1 1 3 3 1
for out in h1.out h2.out h3.out h4.out; do
  peer_check "nested 10,000 deep ($out): the host lives" has_line "$out" "exit=0"
  peer_check "nested 10,000 deep ($out): no sanitizer report" no_line "$out" "Sanitizer"
done
peer_check "nested film session answer: the film fails (-38)" has_line h1.out "result=-38"
peer_check "nested film session answer: notice" has_line h1.out \
  "DICOMERROR: printer answer from 127.0.0.1:10007 refused: sequences nested too deeply"
peer_check "nested command of the film session answer: the film fails (-38)" has_line h4.out \
  "result=-38"
peer_check "nested command of the film session answer: notice" has_line h4.out \
  "DICOMERROR: refused a command from 127.0.0.1:10007: a command set holding an element of undefined length; the connection is closed"
peer_check "nested event report: answered with success" \
  has_line h2.out.log "event answered: command 0x8100 status=0x0000"
peer_check "nested event report: the printer's refusal is shown" \
  has_line h2.out "DICOMERROR: 打印机返回错误！code:531 msg:Resource Limitation: Can't Create Session or Film"
peer_check "nested event report: the film fails (-38)" has_line h2.out "result=-38"
peer_check "nested configuration answer: result 1" has_line h3.out "result=1"
peer_check "nested configuration answer: notice" has_line h3.out \
  "DICOMERROR: printer answer from 127.0.0.1:10007 refused: sequences nested too deeply"

print_job "a.bmp," 'STANDARD\1,1' 10005 p7.out
peer_check "no printer: -16" has_line p7.out "result=-16"
peer_check "no printer: no notice" no_line p7.out "DICOMERROR"
print_job "a.bmp," 'STANDARD\1,1' 11114 p8.out
peer_check "storage node, no print context: -18" has_line p8.out "result=-18"
"$SBHOST" print 127.0.0.1 notaport myaet IHEFULL "a.bmp," 1 'STANDARD\1,1' 0 0 0 0 0 0 0 > p9.out 2>&1
peer_check "bad port text: -16" has_line p9.out "result=-16"

# --- printer configuration -----------------------------------------------------
start_printer || exit 1
"$SBHOST" printparam IHEFULL 127.0.0.1 10005 > c1.out 2>&1
stop_printer
peer_check "printparam: print server without configuration retrieval: 0" has_line c1.out "result=0"
"$SBHOST" printparam STORESCP 127.0.0.1 11114 > c2.out 2>&1
peer_check "printparam: storage node: 0" has_line c2.out "result=0"
"$SBHOST" printparam IHEFULL 127.0.0.1 10099 > c3.out 2>&1
peer_check "printparam: nothing listening: 0" has_line c3.out "result=0"

for mode in answer fail; do
  peer_start "$CONFIG_PEER" 10006 "$mode" > "config-$mode.log" 2>&1
  peer_wait_port 10006 || exit 1
  "$SBHOST" printparam CONFIGSCP 127.0.0.1 10006 > "c-$mode.out" 2>&1
  peer_check "printparam: configuration peer ($mode): 1" has_line "c-$mode.out" "result=1"
  peer_check "printparam: the peer got the N-GET ($mode)" \
    has_line "config-$mode.log" "N-GET 1.2.840.10008.5.1.1.17.376 (2000,001e)"
  peer_check "printparam: released ($mode)" has_line "config-$mode.log" "released"
  kill "${PEER_PIDS[-1]}"; wait "${PEER_PIDS[-1]}" 2>/dev/null
  for i in $(seq 1 50); do grep -qF ":10006 " <(ss -ltn) || break; sleep 0.1; done
done

[ "$PEER_FAILS" -eq 0 ] || { echo "$PEER_FAILS check(s) failed"; exit 1; }
echo "all print checks passed"
