#!/usr/bin/env bash
# Hostile data sets against the storage service (over C-STORE from a raw
# socket client and from storescu) and against the DICOMDIR update: a
# 10,000-deep nested sequence, a directory record whose type makes the
# toolkit's reader throw, and an odd-sized 4:2:2 image. Each is refused with
# a failure status or result 0, and a good image is stored afterwards.
set -uo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
peer_work sb-hostile "$here/fixtures/make-fixtures.sh"
/usr/bin/python3 "$here/hostile.py" make "$PEER_WORK" || exit 1
HOSTILE="deep throw ycc422"

mkdir -p RECV
# The service runs until the checks are done (the "done" file), at most
# 300 s: storescu's own recursive reader takes its time over the deep file.
peer_start "$SBHOST" serve 300 RECV --until done > serve.log 2>&1
SERVE_PID=$!
peer_wait_port 104 || exit 1
n=0
for f in $HOSTILE; do
  /usr/bin/python3 "$here/hostile.py" store 104 myaet "$f.bin" > "raw-$f.out" 2>&1
  peer_check "raw $f: failure status" grep -qE '^status=0x(C0|A7)' "raw-$f.out"
  # storescu reads the deep file with the toolkit's recursive reader: give it
  # the stack it needs; the service must not need it.
  (ulimit -s unlimited; storescu -v -xi -aec myaet 127.0.0.1 104 "$f.dcm") > "scu-$f.out" 2>&1
  peer_check "storescu $f: failure status" grep -qE 'Received Store Response \((Error|Failure|Refused)' "scu-$f.out"
  storescu -xi -aec myaet 127.0.0.1 104 mr.dcm > "good-$f.out" 2>&1
  rc=$?
  n=$((n + 1))
  peer_check "after $f: a good image is stored" test "$rc" -eq 0 -a -f "RECV/recv-$n.dcm"
done
peer_check "raw deep: C000" has_line raw-deep.out "status=0xC000"
peer_check "raw throw: C000" has_line raw-throw.out "status=0xC000"
peer_check "raw ycc422: C001" has_line raw-ycc422.out "status=0xC001"
# The command itself nested deep (within one PDV stream, and past the size
# any command needs): the association is aborted, the service goes on.
for depth in 1000 20000; do
  /usr/bin/python3 "$here/hostile.py" deepcmd 104 myaet "$depth" > "cmd-$depth.out" 2>&1
  peer_check "command nested $depth deep: aborted" grep -qE '^answer=(7|closed)' "cmd-$depth.out"
  echoscu -aec myaet 127.0.0.1 104 > "echo-after-$depth.out" 2>&1
  peer_check "command nested $depth deep: echo answered after it" test "$?" -eq 0
done
touch done
wait "$SERVE_PID"
rc=$?
peer_check "service ended cleanly" test "$rc" -eq 0
peer_check "service stopped by its host" has_line serve.log "stopflag=0 term=1"
peer_check "no sanitizer report" no_line serve.log "Sanitizer"
peer_check "only the good images kept" test "$(ls RECV | wc -l)" -eq 3
for reason in "sequences nested too deeply" \
              "a directory record type is longer than a code string allows" \
              "4:2:2 pixel data needs three samples and an even number of columns"; do
  peer_check "log names: $reason" test "$(grep -c "image from 127.0.0.1 refused: $reason" serve.log)" -eq 2
done
peer_check "log names the nested command" \
  has_line serve.log "command from 127.0.0.1 refused: sequences nested too deeply"
peer_check "log names the oversized command" \
  has_line serve.log "command from 127.0.0.1 refused: the command is longer than any command needs"

# The DICOMDIR update refuses the nested and the throwing file, as the file
# to add and as the DICOMDIR itself, and leaves an existing DICOMDIR as it
# was. (It reads no pixels, so the 4:2:2 image is an ordinary file to it.)
mkdir -p media
cp mr.dcm media/good.dcm
for f in $HOSTILE; do cp "$f.dcm" "media/$f.dcm"; done
"$SBHOST" adddir media/DICOMDIR media/good.dcm > dir-good.out 2>&1
peer_check "DICOMDIR: good file added" has_line dir-good.out "result=1"
before=$(sha256sum media/DICOMDIR)
for f in deep throw; do
  "$SBHOST" adddir media/DICOMDIR "media/$f.dcm" > "dir-$f.out" 2>&1
  peer_check "DICOMDIR: $f not added" has_line "dir-$f.out" "result=0"
  peer_check "DICOMDIR: $f reason named" has_line "dir-$f.out" "not added to the DICOMDIR"
  peer_check "DICOMDIR: $f no sanitizer report" no_line "dir-$f.out" "Sanitizer"
  cp "$f.dcm" "media/DICOMDIR-$f"
  "$SBHOST" adddir "media/DICOMDIR-$f" media/good.dcm > "dirself-$f.out" 2>&1
  peer_check "DICOMDIR: $f as the DICOMDIR refused" has_line "dirself-$f.out" "result=0"
  peer_check "DICOMDIR: $f as the DICOMDIR kept" cmp -s "$f.dcm" "media/DICOMDIR-$f"
done
peer_check "DICOMDIR: unchanged by the refusals" test "$(sha256sum media/DICOMDIR)" == "$before"

# Silent connections: the listener only accepts, each connection waits for
# its request on its own worker within the request time limit (3 s here), and
# past 16 waiting connections from one address the oldest are closed.
mkdir -p SILENT
rm -f done
SCANBRIDGE_ACSE_TIMEOUT=3 peer_start "$SBHOST" serve 120 SILENT --until done > silent-serve.log 2>&1
SILENT_PID=$!
peer_wait_port 104 || exit 1
for count in 10 50; do
  /usr/bin/python3 "$here/hostile.py" silent 104 "$count" 8 > "silent-$count.out" 2>&1 &
  holder=$!
  for i in $(seq 1 100); do grep -q open "silent-$count.out" && break; sleep 0.1; done
  start=$(date +%s%N)
  echoscu -to 2 -ta 2 -td 2 -aec myaet 127.0.0.1 104 > "echo-$count.out" 2>&1
  rc=$?
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  peer_check "$count silent connections: echo answered (${elapsed} ms)" test "$rc" -eq 0
  peer_check "$count silent connections: echo within 2 s" test "$elapsed" -lt 2000
  storescu -xi -aec myaet 127.0.0.1 104 mr.dcm > "store-$count.out" 2>&1
  peer_check "$count silent connections: a store goes through" test "$?" -eq 0
  wait "$holder"
  peer_check "$count silent connections: all closed by the service" \
    has_line "silent-$count.out" "closed=$count"
done
touch done
wait "$SILENT_PID"
peer_check "silent: service ended cleanly" test "$?" -eq 0
peer_check "silent: no sanitizer report" no_line silent-serve.log "Sanitizer"
grep -q Sanitizer silent-serve.log && sed -n '/WARNING\|ERROR/,$p' silent-serve.log | head -80

if [ "$PEER_FAILS" -ne 0 ]; then
  echo "$PEER_FAILS check(s) failed"
  cat serve.log
  exit 1
fi
echo "all hostile checks passed"
