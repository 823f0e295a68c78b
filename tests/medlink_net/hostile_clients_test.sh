#!/usr/bin/env bash
# The query client (nodetool find-name) against a hostile PACS
# (hostile_scp.py): answers whose sequences nest 10,000 levels deep, or
# that make DCMTK throw. Each is refused with its reason in the log, and the
# same object's next query against dcmqrscp works.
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
# A refused answer ends its query; the answers before it were posted.
# answers sent | answers posted | reason logged
while IFS='|' read -r kinds posted reason; do
  out="find_$kinds.out"
  start_scp find "$kinds" "scp_$out"
  "$NT" find-name 127.0.0.1 $P ANYSCP 'Hostile*' --then 127.0.0.1 $QR QR 'Good*' > "$out" 2>&1
  rc=$?
  wait $SCP_PID
  peer_check "find answered $kinds: nodetool exits 0 (exit $rc)" test $rc -eq 0
  peer_check "find answered $kinds: $posted answer(s) posted" \
    test "$(count_lines "$out" '0010,0010[Hostile^Find]')" -eq "$posted"
  peer_check "find answered $kinds: refusal logged with its reason" \
    has_line "$out" "log dcmFind: refused an answer of 127.0.0.1:$P: $reason"
  peer_check "find answered $kinds: the next query gets dcmqrscp's answer" \
    test "$(count_lines "$out" '0010,0010[Good^Series]')" -eq 1
done <<'CASES'
deep|0|sequences nested deeper than 64 levels
throws|0|directory record type of 33 characters
good,deep,good|1|sequences nested deeper than 64 levels
CASES

peer_check "no sanitizer report" bash -c "! grep -l Sanitizer *.out"
echo "failures: $PEER_FAILS"
[ "$PEER_FAILS" -eq 0 ]
