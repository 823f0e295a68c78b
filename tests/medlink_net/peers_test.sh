#!/usr/bin/env bash
# The storage service ("nodetool serve") shares its associations among peer
# addresses: one address (127.0.0.1) holds associations that sit idle, stall
# in the middle of a PDU or echo every second; it gets four, the rest are
# refused, and a C-STORE from another address (127.0.0.2) is served at once.
# A PDU that trickles in ends after one deadline from its first byte.
set -uo pipefail
NODETOOL="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
# The second source address: connections to it come from it.
ip addr add 127.0.0.2/32 dev lo
export ORVEXA_DICOM_TIMEOUT=3
peer_work medlink-peers
P=11150
cp "$PEER_SAMPLES/CT_small.dcm" ct.dcm

rm -f ctl; mkfifo ctl
"$NODETOOL" serve --root R --port $P < ctl > a.log 2>&1 &
SERVE_PID=$!; PEER_PIDS+=($SERVE_PID)
exec 3>ctl
peer_wait_line a.log "begin " 10 || exit 1

for way in idle stall echo; do
  rm -f hold.in; mkfifo hold.in
  /usr/bin/python3 "$here/holder.py" hold $P 8 127.0.0.1 $way < hold.in > "hold_$way.out" 2>&1 &
  HOLD_PID=$!; PEER_PIDS+=($HOLD_PID)
  exec 4>hold.in
  for i in $(seq 1 100); do [ "$(grep -cE '^(ac|rj)$' "hold_$way.out")" -eq 8 ] && break; sleep 0.1; done
  [ $way = echo ] && peer_wait_line "hold_$way.out" "echo ok" 5
  peer_check "$way: four associations from 127.0.0.1" test "$(count_lines "hold_$way.out" ac)" -eq 4
  peer_check "$way: four more from 127.0.0.1 refused" test "$(count_lines "hold_$way.out" rj)" -eq 4
  # Short limits: the store has to be served now, not after the holders end.
  storescu -ta 2 -td 2 -to 2 -aec ZANTIVEX 127.0.0.2 $P ct.dcm > "store_$way.out" 2>&1
  peer_check "$way: C-STORE from 127.0.0.2 succeeds meanwhile" test $? -eq 0
  if [ $way = echo ]; then
    sleep 4  # past the network timeout: echoing associations stay
    peer_check "echo: the holder's associations live on" no_line "hold_$way.out" "ended"
    peer_check "echo: still answered" kill -0 $HOLD_PID
  fi
  if [ $way = stall ]; then
    # Each PDU trickles a byte every half second: only the one deadline (3 s
    # from its first byte) ends it.
    for i in $(seq 1 100); do [ "$(count_lines "hold_$way.out" ended)" -eq 4 ] && break; sleep 0.1; done
    peer_check "stall: all four stalled PDUs ended" test "$(count_lines "hold_$way.out" ended)" -eq 4
    late=$(awk '/^ended/ && $3 > 5.5' "hold_$way.out" | wc -l)
    peer_check "stall: each within one deadline (3 s, 2.5 s slack)" test "$late" -eq 0
  fi
  exec 4>&-; wait $HOLD_PID
done
peer_check "log: the refused peer named" has_line a.log "association from 127.0.0.1 refused, 4 of its own already running"
peer_check "the three stores from 127.0.0.2 recorded" test "$(count_lines a.log 'record modality=CT|')" -eq 3

echo quit >&3; exec 3>&-
for i in $(seq 1 100); do kill -0 "$SERVE_PID" 2>/dev/null || break; sleep 0.1; done
wait "$SERVE_PID"; rc=$?
peer_check "service exits cleanly" test "$rc" -eq 0
peer_check "no sanitizer report" no_line a.log "Sanitizer"
[ "$PEER_FAILS" -eq 0 ] || { echo "$PEER_FAILS checks failed"; exit 1; }
echo "all checks passed"
