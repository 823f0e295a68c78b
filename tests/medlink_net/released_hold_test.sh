#!/usr/bin/env bash
# Peers that release their associations properly but keep the TCP
# connections open: a released association no longer counts against the
# limits, so the same peers and others are still served.
set -uo pipefail
NODETOOL="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
export ORVEXA_DICOM_TIMEOUT=4
PEER_WORK="$(mktemp -d /tmp/medlink-released-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
P=11150
rm -f ctl; mkfifo ctl
"$NODETOOL" serve --root R --port $P < ctl > a.log 2>&1 &
SERVE_PID=$!; PEER_PIDS+=($SERVE_PID)
exec 3>ctl
peer_wait_line a.log "begin " 10 || exit 1

# Two addresses, four released associations each, held for 20 s.
/usr/bin/python3 "$here/holder.py" released $P 4 127.0.0.2 20 > p2.out 2>&1 & PEER_PIDS+=($!)
/usr/bin/python3 "$here/holder.py" released $P 4 127.0.0.3 20 > p3.out 2>&1 & PEER_PIDS+=($!)
peer_wait_line p2.out "released 4" 15
peer_wait_line p3.out "released 4" 15
sleep 8   # twice the time limit
echoscu -aec ZANTIVEX 127.0.0.1 $P > echo_other.out 2>&1
peer_check "another address is served while 8 released connections stay open" test $? -eq 0
peer_wait_line p2.out "open" 30
peer_check "released connections closed within the time limit ($(tail -1 p2.out))" has_line p2.out "open 0"

echo quit >&3; exec 3>&-
[ "$PEER_FAILS" -eq 0 ] || { echo "$PEER_FAILS checks failed"; exit 1; }
echo "all checks passed"
