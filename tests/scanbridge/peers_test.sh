#!/usr/bin/env bash
# The scanner service shares its associations among peer addresses: one
# address (127.0.0.1) holds associations that sit idle, stall in the middle
# of a PDU or echo every second; it gets four, the rest are refused, and a
# C-STORE from another address (127.0.0.2) is served at once. A PDU that
# trickles in ends after one deadline (the DIMSE timeout, 3 s here) from its
# first byte.
set -uo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
# The second source address: connections to it come from it.
ip addr add 127.0.0.2/32 dev lo
peer_work sb-peers "$here/fixtures/make-fixtures.sh"
HOLDER="$here/../medlink_net/holder.py"

mkdir -p RECV
SCANBRIDGE_DIMSE_TIMEOUT=3 peer_start "$SBHOST" serve 120 RECV --until done > serve.log 2>&1
SERVE_PID=$!
peer_wait_port 104 || exit 1

n=0
for way in idle stall echo; do
  rm -f hold.in; mkfifo hold.in
  /usr/bin/python3 "$HOLDER" hold 104 8 127.0.0.1 $way < hold.in > "hold_$way.out" 2>&1 &
  HOLD_PID=$!; PEER_PIDS+=($HOLD_PID)
  exec 4>hold.in
  for i in $(seq 1 100); do [ "$(grep -cE '^(ac|rj)$' "hold_$way.out")" -eq 8 ] && break; sleep 0.1; done
  [ $way = echo ] && peer_wait_line "hold_$way.out" "echo ok" 5
  peer_check "$way: four associations from 127.0.0.1" test "$(count_lines "hold_$way.out" ac)" -eq 4
  peer_check "$way: four more from 127.0.0.1 refused" test "$(count_lines "hold_$way.out" rj)" -eq 4
  storescu -ta 2 -td 2 -to 2 -xi -aec myaet 127.0.0.2 104 mr.dcm > "store_$way.out" 2>&1
  rc=$?
  n=$((n + 1))
  peer_check "$way: C-STORE from 127.0.0.2 stored meanwhile" test "$rc" -eq 0 -a -f "RECV/recv-$n.dcm"
  if [ $way = echo ]; then
    sleep 4  # past the deadline: echoing associations stay
    peer_check "echo: the holder's associations live on" no_line "hold_$way.out" "ended"
  fi
  if [ $way = stall ]; then
    for i in $(seq 1 100); do [ "$(count_lines "hold_$way.out" ended)" -eq 4 ] && break; sleep 0.1; done
    peer_check "stall: all four stalled PDUs ended" test "$(count_lines "hold_$way.out" ended)" -eq 4
    late=$(awk '/^ended/ && $3 > 5.5' "hold_$way.out" | wc -l)
    peer_check "stall: each within one deadline (3 s, 2.5 s slack)" test "$late" -eq 0
  fi
  exec 4>&-; wait $HOLD_PID
done

touch done
wait "$SERVE_PID"
peer_check "service ended cleanly" test "$?" -eq 0
peer_check "no sanitizer report" no_line serve.log "Sanitizer"
if [ "$PEER_FAILS" -ne 0 ]; then
  echo "$PEER_FAILS check(s) failed"
  cat serve.log
  exit 1
fi
echo "all checks passed"
