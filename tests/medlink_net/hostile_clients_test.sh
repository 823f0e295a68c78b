#!/usr/bin/env bash
# The query and retrieve clients (nodetool find-name, get) against a hostile
# PACS (hostile_scp.py): answers and images whose sequences nest 10,000
# levels deep, or that make DCMTK throw. Each is refused with its reason in
# the log, a refused image gets a failure status and is not kept, the
# images after it are still taken, and the same object's next query or
# retrieve against dcmqrscp works.
set -uo pipefail
NODETOOL="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
unset TCP_NODELAY
export ORVEXA_DICOM_TIMEOUT=4
PEER_WORK="$(mktemp -d /tmp/medlink-hostile-clients-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
NT="$NODETOOL"
P=11150
QR=11151
/usr/bin/python3 "$here/hostile.py" make h || exit 1

# dcmqrscp holding hostile.py's good three-slice series.
GOOD_STUDY=1.2.826.0.1.3680043.2.1125.25.1
GOOD_SERIES=1.2.826.0.1.3680043.2.1125.25.2.20
mkdir -p qr/db
cat > qr/qr.cfg <<CFG
NetworkTCPPort = $QR
MaxPDUSize = 16384
MaxAssociations = 16
HostTable BEGIN
HostTable END
VendorTable BEGIN
VendorTable END
AETable BEGIN
QR      $PEER_WORK/qr/db   RW (200, 1024mb) ANY
AETable END
CFG
cp h/good/*.dcm qr/db/ && dcmqridx qr/db qr/db/*.dcm
peer_start dcmqrscp -c qr/qr.cfg > qr.log 2>&1
peer_wait_port $QR || exit 1

# Starts the raw SCP for one case and waits until it listens.
start_scp() {
  /usr/bin/python3 "$here/hostile_scp.py" "$1" $P "$2" > "$3" 2>&1 &
  SCP_PID=$!
  PEER_PIDS+=($SCP_PID)
  peer_wait_line "$3" listening 10
}

# --- C-FIND answers ---
# A refused answer ends its query; the answers before it were posted. An
# answer whose command set holds a sequence is refused before DCMTK parses
# it: the association is aborted.
# answers sent | answers posted | refusal logged
while IFS='|' read -r kinds posted reason; do
  out="find_$kinds.out"
  start_scp find "$kinds" "scp_$out"
  "$NT" find-name 127.0.0.1 $P ANYSCP 'Hostile*' --then 127.0.0.1 $QR QR 'Good*' > "$out" 2>&1
  rc=$?
  wait $SCP_PID
  peer_check "find answered $kinds: nodetool exits 0 (exit $rc)" test $rc -eq 0
  peer_check "find answered $kinds: $posted answer(s) posted" \
    test "$(count_lines "$out" '0010,0010[Hostile^Find]')" -eq "$posted"
  peer_check "find answered $kinds: refusal logged with its reason" has_line "$out" "$reason"
  peer_check "find answered $kinds: the next query gets dcmqrscp's answer" \
    test "$(count_lines "$out" '0010,0010[Good^Series]')" -eq 1
done <<CASES
deep|0|log dcmFind: refused an answer of 127.0.0.1:$P: sequences nested deeper than 64 levels
throws|0|log dcmFind: refused an answer of 127.0.0.1:$P: directory record type of 33 characters
good,deep,good|1|log dcmFind: refused an answer of 127.0.0.1:$P: sequences nested deeper than 64 levels
deepcommand|0|log refused a command from 127.0.0.1:$P: a command set holding an element of undefined length
good,deepcommand|1|log refused a command from 127.0.0.1:$P: a command set holding an element of undefined length
CASES

# --- C-GET sub-operations ---
# A refused image is answered C000 and not kept; the retrieve goes on. A
# retrieve that ends with failed sub-operations keeps the images that came
# (type 8 names its folder for the import) but fails (type 10) and is not
# listed as finished; one with warnings only succeeds (type 9).
HOSTILE_SERIES=1.2.826.0.1.3680043.2.1125.25.2.30
HH=$(hash_key "$HOSTILE_SERIES")
GH=$(hash_key "$GOOD_SERIES")
# images sent | statuses answered | images kept | message types of the task, in order | reason logged (none: no refusal)
while IFS='|' read -r kinds statuses kept types reason; do
  out="get_$kinds.out"
  dir="down_$kinds"
  start_scp get "$kinds" "scp_$out"
  "$NT" get 127.0.0.1 $P ANYSCP "$GOOD_STUDY" "$HOSTILE_SERIES" "$dir" \
    --then 127.0.0.1 $QR QR "$GOOD_STUDY" "$GOOD_SERIES" > "$out" 2>&1
  rc=$?
  wait $SCP_PID
  peer_check "get sending $kinds: nodetool exits 0 (exit $rc)" test $rc -eq 0
  answered=$(grep '^store ' "scp_$out" | awk '{print $4}' | tr '\n' ' ')
  peer_check "get sending $kinds: sub-operations answered $statuses ($answered)" test "$answered" == "$statuses "
  if [ -n "$reason" ]; then
    peer_check "get sending $kinds: refusal logged with its reason" has_line "$out" "log dcmGet: refused "
    peer_check "get sending $kinds: the reason named" has_line "$out" "$reason"
  else
    peer_check "get sending $kinds: nothing refused" bash -c "! grep -q 'log dcmGet: refused ' '$out'"
  fi
  # Each retrieve has a folder of its own, named after its series.
  sent=$(grep -E "^msg (8 $dir/$HH\.[A-Za-z0-9]{6}/\$|(9|10) 127\.0\.0\.1,$P,ANYSCP,,$GOOD_STUDY,$HOSTILE_SERIES,)" "$out" |
    awk '{print $2}' | tr '\n' ' ')
  peer_check "get sending $kinds: types $types ($sent)" test "$sent" == "$types "
  # The first lists are printed once the hostile retrieve has ended.
  finished=$(grep -m1 '^oklist ' "$out")
  if [ "${types##* }" = 9 ]; then
    peer_check "get sending $kinds: listed as finished" test "${finished#oklist 1 127.0.0.1,$P,ANYSCP,}" != "$finished"
  else
    peer_check "get sending $kinds: not listed as finished ($finished)" test "$finished" == "oklist 0 "
  fi
  names=$(for f in "$dir/$HH".*/*; do [ -f "$f" ] && dcmdump +P 0010,0010 +P 0008,0018 "$f"; done 2>/dev/null |
    sed 's/.*\[\(.*\)\].*/\1/' | tr '\n' ' ')
  peer_check "get sending $kinds: $kept image(s) kept, only good ones ($names)" \
    test "$(ls "$dir/$HH".*/ 2>/dev/null | wc -l)" -eq "$kept" -a "$(grep -o 'Hostile^Get' <<< "$names" | wc -l)" -eq "$kept"
  if [ "$kept" -eq 0 ]; then
    peer_check "get sending $kinds: a failed retrieve's folder goes" test -z "$(ls -d "$dir/$HH".* 2>/dev/null)"
  fi
  peer_check "get sending $kinds: no temporary file left" test -z "$(find "$dir" -name '*.part' 2>/dev/null)"
  peer_check "get sending $kinds: the next retrieve takes dcmqrscp's 3 images" \
    test "$(ls "$dir/$GH".*/ 2>/dev/null | wc -l)" -eq 3 -a "$(count_lines "$out" "msg 9 127.0.0.1,$QR,QR,")" -eq 1
done <<'CASES'
deep|C000|0|10|sequences nested deeper than 64 levels
throws|C000|0|10|directory record type of 33 characters
deep,good,throws,good|C000 0000 C000 0000|2|8 10|directory record type of 33 characters
good,warned|0000 0000|2|8 9|
CASES

# --- a stop while the peer goes on ---
# A peer that sends answers or images every 0.2 s for 20 s and ignores the
# cancel: the stop raised after 2 s sends one cancel, nothing more is
# posted, and the object ends within the timeout (4 s here) and a margin,
# not when the peer is done.
for service in find get; do
  out="stop_$service.out"
  start_scp $service stream "scp_$out"
  if [ $service = find ]; then
    "$NT" find-name 127.0.0.1 $P ANYSCP 'Hostile*' --stop-ms 2000 > "$out" 2>&1
  else
    "$NT" get 127.0.0.1 $P ANYSCP "$GOOD_STUDY" "$HOSTILE_SERIES" down_stop --stop-ms 2000 > "$out" 2>&1
  fi
  rc=$?
  wait $SCP_PID
  ms=$(sed -n 's/^stopped //p' "$out")
  peer_check "stop during a streamed $service: nodetool exits 0 (exit $rc)" test $rc -eq 0
  peer_check "stop during a streamed $service: ended ${ms:-?} ms after the stop" test "${ms:-99999}" -lt 12000
  peer_check "stop during a streamed $service: one cancel sent" test "$(count_lines "scp_$out" cancel)" -eq 1
  peer_check "stop during a streamed $service: the peer was cut off" has_line "scp_$out" "stream cut"
  if [ $service = find ]; then
    # Some ten answers came in the 2 s; none is posted after the stop.
    posted=$(count_lines "$out" '0010,0010[Hostile^Find]')
    peer_check "stop during a streamed find: $posted answers posted, all before the stop" \
      test "$posted" -ge 5 -a "$posted" -le 11
  else
    peer_check "stop during a streamed get: the task failed, its images gone" \
      test -z "$(find down_stop -type f 2>/dev/null)"
  fi
done

peer_check "no sanitizer report" bash -c "! grep -l Sanitizer *.out"
echo "failures: $PEER_FAILS"
[ "$PEER_FAILS" -eq 0 ]
