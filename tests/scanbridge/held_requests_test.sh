#!/usr/bin/env bash
# Peers that send an association request and then neither close nor go on:
# a malformed request, one that proposes no presentation context, and
# requests refused past the per-address limit. The service answers or
# closes each within its time limits; its threads do not grow with them.
set -uo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
peer_work sb-held
mkdir -p RECV
export SCANBRIDGE_ACSE_TIMEOUT=3 SCANBRIDGE_DIMSE_TIMEOUT=3
peer_start "$SBHOST" serve 200 RECV > serve.log 2>&1
SERVE_PID=$!
peer_wait_port 104 || exit 1
threads() { ls /proc/$SERVE_PID/task | wc -l; }

for kind in short nocontext busy; do
  /usr/bin/python3 "$here/held_peer.py" 104 $kind 100 10 > "$kind.out" 2>&1 &
  HP=$!
  peer_wait_line "$kind.out" opened 30
  sleep 8
  n=$(threads)
  peer_check "$kind: service threads stay bounded ($n with 100 held peers)" test "$n" -le 40
  wait $HP
  peer_check "$kind: every connection closed within 10 s ($(cat $kind.out | tail -1))" has_line "$kind.out" "closed 100 of 100"
  sleep 4
done
timeout 20 echoscu -aec myaet 127.0.0.1 104 > echo.out 2>&1
peer_check "echo after" test $? -eq 0
[ "$PEER_FAILS" -eq 0 ] || { echo "$PEER_FAILS checks failed"; exit 1; }
echo "all checks passed"
