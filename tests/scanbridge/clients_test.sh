#!/usr/bin/env bash
# StoreToServer and GetMyWorkList through sbhost against DCMTK's storescp,
# wlmscpfs and dcmprscp.
set -uo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
peer_enter_namespace "$@"
export TCP_NODELAY=1
PEER_WORK="$(mktemp -d /tmp/sb-clients-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
bash "$here/fixtures/make-fixtures.sh" "$PEER_WORK" || exit 1
/usr/bin/python3 "$here/hostile.py" make "$PEER_WORK" || exit 1
mkdir -p OUT GONE PRT/database

peer_start storescp -d +xi -od OUT 11112 > storescp.log 2>&1
peer_start wlmscpfs -s -d -dfr -dfp WLDB 11113 > wlm.log 2>&1
peer_start storescp +xi -od OUT 11114 > storescp2.log 2>&1
(cd PRT && exec dcmprscp -v -c /etc/dcmtk/dcmpstat.cfg -p IHEFULL > prscp.log 2>&1) &
PEER_PIDS+=($!)
for p in 11112 11113 11114 10005; do peer_wait_port $p || exit 1; done

# --- storage client -------------------------------------------------------
"$SBHOST" store STORESCP 127.0.0.1 11112 mr.dcm > s1.out 2>&1
peer_check "store: result=1" has_line s1.out "result=1"
cp storescp.log first.log  # the log of this one association
awk '/BEGIN A-ASSOCIATE-RQ/{on=1} on{print} /END A-ASSOCIATE-RQ/{on=0}' first.log > first-rq.log
peer_check "store: file arrived" test -f OUT/MR.1.2.826.0.1.3680043.2.9999.1.1
for line in "Their Implementation Class UID:    2.25.208154020" \
            "Their Implementation Version Name: QRVLINK_V0100" \
            "Their Max PDU Receive Size:  16384" \
            "Calling Application Name:    myaet" \
            "Called Application Name:     STORESCP" \
            "Application Context Name:    1.2.840.10008.3.1.1.1"; do
  peer_check "store: storescp saw '$line'" has_line first.log "$line"
done
peer_check "store: one abstract syntax" test "$(grep -c 'Abstract Syntax:' first-rq.log)" -eq 1
peer_check "store: only implicit VR proposed" \
  test "$(grep -A2 'Proposed Transfer Syntax' first-rq.log | grep -c '=Little')" -eq 1
peer_check "store: source AE in the stored file" \
  has_line <(dcmdump OUT/MR.1.2.826.0.1.3680043.2.9999.1.1) "(0002,0016) AE [myaet]"

"$SBHOST" store STORESCP 127.0.0.1 11112 mr-padded.dcm > s2.out 2>&1
peer_check "store: SOP class with trailing padding is stored" has_line s2.out "result=1"
peer_check "store: padded file arrived" test -f OUT/MR.1.2.826.0.1.3680043.2.9999.1.7

before=$(grep -c "Association Received" storescp.log)
# deep.dcm nests sequences 10,000 deep: the host must live to answer.
for f in notdicom.dcm missing.dcm "" deep.dcm; do
  "$SBHOST" store STORESCP 127.0.0.1 11112 "$f" > s3.out 2>&1
  peer_check "store: unreadable file '$f' fails" has_line s3.out "result=0"
done
peer_check "store: no connection for unreadable files" \
  test "$(grep -c 'Association Received' storescp.log)" -eq "$before"

"$SBHOST" store STORESCP 127.0.0.1 11119 mr.dcm > s4.out 2>&1
peer_check "store: nothing listening fails" has_line s4.out "result=0"
"$SBHOST" store WLAE 127.0.0.1 11113 mr.dcm > s5.out 2>&1
peer_check "store: rejected association fails" has_line s5.out "result=0"
"$SBHOST" store IHEFULL 127.0.0.1 10005 mr.dcm > s6.out 2>&1
peer_check "store: MR context not accepted fails" has_line s6.out "result=0"
"$SBHOST" store STORESCP 127.0.0.1 notaport mr.dcm > s7.out 2>&1
peer_check "store: bad port text fails" has_line s7.out "result=0"

# A storage node that cannot write answers a failure status.
peer_start storescp +xi -od GONE 11115 > gone.log 2>&1
peer_wait_port 11115 && rmdir GONE
"$SBHOST" store STORESCP 127.0.0.1 11115 mr.dcm > s8.out 2>&1
peer_check "store: A700 from the peer fails" has_line s8.out "result=0"
peer_start storescp +xi --abort-after -od OUT 11116 > abort.log 2>&1
peer_wait_port 11116
"$SBHOST" store STORESCP 127.0.0.1 11116 mr.dcm > s9.out 2>&1
peer_check "store: peer abort fails" has_line s9.out "result=0"

# --- worklist client ------------------------------------------------------
"$SBHOST" worklist myaet 127.0.0.1 11113 WLAE > w1.out 2>&1
peer_check "worklist: result=1" has_line w1.out "result=1"
peer_check "worklist: two items for this station" has_line w1.out "count=2"
peer_check "worklist: long name cut, other IDs kept" \
  has_line w1.out "LONGFAMILYNAMEABCDE|PID001|F|19700101|RP001|OTHERID1\\OTHERID2"
peer_check "worklist: second item" has_line w1.out "DOE^JANE|PID002|F|19700101|RP002|"
peer_check "worklist: item without Patient ID dropped" no_line w1.out "NOID"
peer_check "worklist: identity" has_line wlm.log "Their Implementation Class UID:    2.25.208154020"
peer_check "worklist: explicit VR proposed too" has_line wlm.log "=LittleEndianExplicit"

"$SBHOST" worklist myaet 127.0.0.1 11113 NOPE > w2.out 2>&1
peer_check "worklist: unknown called AE fails" has_line w2.out "result=0"
peer_check "worklist: failure leaves count and records" \
  bash -c "grep -q 'count=-1' w2.out && grep -q 'records=null' w2.out"
"$SBHOST" worklist myaet 127.0.0.1 11114 WLAE > w3.out 2>&1
peer_check "worklist: no worklist context fails" has_line w3.out "result=0"
"$SBHOST" worklist myaet 127.0.0.1 11119 WLAE > w4.out 2>&1
peer_check "worklist: nothing listening fails" has_line w4.out "result=0"

mkdir -p WLDB2 && cp -r WLDB/WLAE WLDB2/
peer_start wlmscpfs -s --refuse -dfp WLDB2 11117 > refuse.log 2>&1
peer_start wlmscpfs -s --sleep-before 15 -dfr -dfp WLDB2 11118 > sleep.log 2>&1
peer_wait_port 11117 && peer_wait_port 11118
"$SBHOST" worklist myaet 127.0.0.1 11117 WLAE > w5.out 2>&1
peer_check "worklist: refused association fails" has_line w5.out "result=0"
start=$(date +%s)
"$SBHOST" worklist myaet 127.0.0.1 11118 WLAE > w6.out 2>&1
took=$(( $(date +%s) - start ))
peer_check "worklist: silent provider fails" has_line w6.out "result=0"
peer_check "worklist: gives up after about 10 s (took ${took}s)" test "$took" -ge 9 -a "$took" -le 14

# A raw worklist provider (one association each) accepting the query in
# either encoding. Its plain answer gives its item; an answer nesting
# sequences 10,000 deep is refused with a notice and the query fails, the
# host process lives on.
hostile_worklist() {  # syntax depth output [where]
  peer_start /usr/bin/python3 "$here/hostile_scp.py" find 11120 "$1" "$2" "${4:-identifier}" \
    > "$3.log" 2>&1
  local provider=$!
  peer_wait_port 11120 || return 1
  "$SBHOST" worklist myaet 127.0.0.1 11120 WLAE > "$3" 2>&1
  echo "exit=$?" >> "$3"
  wait "$provider"
}
for syntax in implicit explicit; do
  hostile_worklist "$syntax" 0 "wh-$syntax-plain.out"
  peer_check "worklist, raw provider ($syntax): result=1" has_line "wh-$syntax-plain.out" "result=1"
  peer_check "worklist, raw provider ($syntax): its item" \
    has_line "wh-$syntax-plain.out" "HOSTILE^DEEP|PIDRAW||||"
  hostile_worklist "$syntax" 10000 "wh-$syntax-deep.out"
  peer_check "worklist, nested 10,000 deep ($syntax): the host lives" \
    has_line "wh-$syntax-deep.out" "exit=0"
  peer_check "worklist, nested 10,000 deep ($syntax): result=0" has_line "wh-$syntax-deep.out" "result=0"
  peer_check "worklist, nested 10,000 deep ($syntax): notice" has_line "wh-$syntax-deep.out" \
    "DICOMERROR: worklist answer from 127.0.0.1:11120 refused: sequences nested too deeply"
  peer_check "worklist, nested 10,000 deep ($syntax): no sanitizer report" \
    no_line "wh-$syntax-deep.out" "Sanitizer"
done
"$SBHOST" worklist myaet 127.0.0.1 11113 WLAE > w7.out 2>&1
peer_check "worklist: the good provider still gives its items" has_line w7.out "count=2"

# A command set (the answer's own header) nesting sequences 10,000 deep is
# refused before the toolkit parses it: the connection is closed, the
# client fails with a notice, the host process lives on. For the storage
# client the command is its C-STORE answer.
hostile_worklist implicit 10000 wh-command.out command
hostile_store() {  # output
  peer_start /usr/bin/python3 "$here/hostile_scp.py" store 11121 10000 > "$1.log" 2>&1
  local provider=$!
  peer_wait_port 11121 || return 1
  "$SBHOST" store HOSTILE 127.0.0.1 11121 mr.dcm > "$1" 2>&1
  echo "exit=$?" >> "$1"
  wait "$provider"
}
hostile_store sh-command.out
for out in wh-command.out sh-command.out; do
  port=11120; [ "$out" = sh-command.out ] && port=11121
  peer_check "command nested 10,000 deep ($out): the host lives" has_line "$out" "exit=0"
  peer_check "command nested 10,000 deep ($out): result=0" has_line "$out" "result=0"
  peer_check "command nested 10,000 deep ($out): notice" has_line "$out" \
    "DICOMERROR: refused a command from 127.0.0.1:$port: a command set holding an element of undefined length; the connection is closed"
  peer_check "command nested 10,000 deep ($out): no sanitizer report" no_line "$out" "Sanitizer"
done
peer_check "store, nested command: the provider had the image" has_line sh-command.out.log \
  "request: command 0x0001"

if [ "$PEER_FAILS" -ne 0 ]; then
  echo "$PEER_FAILS check(s) failed"; echo "--- storescp.log"; tail -20 storescp.log
  exit 1
fi
echo "all client checks passed"
