#!/usr/bin/env bash
# LAN discovery through two storedriver instances on their own loopback
# addresses, with Python sockets as third parties.
set -uo pipefail
DRIVER="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
source "$here/driver.sh"
peer_enter_namespace "$@"
PEER_WORK="$(mktemp -d /tmp/store-discovery-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
PEER="/usr/bin/python3 $here/udp_peer.py"
P=12400
A="$PEER_WORK/a"; B="$PEER_WORK/b"
nb() { sd_sql "$1" "select count(*) from neighbor where $2"; }

# Third parties listening: the pings A sends to 127.0.0.1, and answers to
# 127.0.0.4 and 127.0.0.5.
$PEER listen 127.0.0.1 $P 60 l1.txt & PEER_PIDS+=($!)
$PEER listen 127.0.0.4 $P 60 l4.txt & PEER_PIDS+=($!)
$PEER listen 127.0.0.5 $P 60 l5.txt & PEER_PIDS+=($!)
for f in l1 l4 l5; do peer_wait_line $f.txt listening 10; done

sd_start a "$A" ORVEXA_LAN_BIND=127.0.0.2 ORVEXA_LAN_ADAPTERS=127.0.0.2/255.255.255.252 ORVEXA_HOST_NAME=hostA
sd_start b "$B" ORVEXA_LAN_BIND=127.0.0.3 ORVEXA_LAN_ADAPTERS=127.0.0.3/255.255.255.252 ORVEXA_HOST_NAME=hostB
sd_cmd a appid appA; sd_cmd b appid appB
sd_cmd a login u1; sd_cmd b login u1
sd_cmd a start 11121; sd_cmd b start 11122
sd_cmd a discovery $P; sd_cmd b discovery $P
peer_check "discovery: the configured port is the first one bound" sd_wait a "DISCOVERY $P" 10
sd_wait b "DISCOVERY $P" 10
sleep 0.5
sd_cmd a pass
peer_check "discovery: A records B (kind 2, its appid)" sd_wait_sql "$A" "select device||' '||ip||' '||port from neighbor where appid='appB'" "2 127.0.0.3 11122" 20
peer_check "discovery: B records A" sd_wait_sql "$B" "select device||' '||ip||' '||port from neighbor where appid='appA'" "2 127.0.0.2 11121" 20
peer_check "discovery: first datagram of a message is 1023 bytes, text, NUL and zeros" grep -q '^1023 padded 127.0.0.2 {"ip":"127.0.0.2","port":"11121","name":"hostA","command":"ping","device":"2","appid":"appA","msg":"dicom_node_recognize","userid":"u1"}' l1.txt
peer_check "discovery: second datagram is the bare text" grep -q '^[0-9]* bare 127.0.0.2 {"ip":"127.0.0.2"' l1.txt
sd_cmd a setting remoteSameUserDevice; sd_cmd b setting remoteSameUserDevice
peer_check "discovery: same user, A keeps B's address" sd_wait a "SETTING remoteSameUserDevice=127.0.0.3" 10
peer_check "discovery: same user, B keeps A's address" sd_wait b "SETTING remoteSameUserDevice=127.0.0.2" 10

msg() { echo "{\"ip\":\"$1\",\"port\":\"104\",\"name\":\"$2\",\"command\":\"$3\",\"device\":\"$4\"$5,\"msg\":\"$6\"}"; }
$PEER send 127.0.0.4 127.0.0.2 $P json "$(msg 127.0.0.5 spoof ping 2 ',"appid":"spoof"' dicom_node_recognize)"
peer_check "safe form: a claimed address is recorded under the source" sd_wait_sql "$A" "select ip from neighbor where appid='spoof'" 127.0.0.4 10
peer_check "safe form: the response goes to the source" bash -c "sleep 1; grep -q '\"command\":\"response\"' l4.txt"
peer_check "safe form: the claimed address receives nothing" test "$(grep -c 'padded\|bare' l5.txt)" -eq 0
$PEER send 127.0.0.4 127.0.0.2 $P json "$(msg 127.0.0.4 other ping 2 ',"appid":"other"' x)"
$PEER send 127.0.0.4 127.0.0.2 $P raw '%%%not base64%%%'
$PEER send 127.0.0.4 127.0.0.2 $P empty ''
$PEER send 127.0.0.6 127.0.0.2 $P json "$(msg 127.0.0.2 self ping 2 ',"appid":"self"' dicom_node_recognize)"
answers_before=$(grep -c response l4.txt)
$PEER send 127.0.0.4 127.0.0.2 $P json "$(msg 127.0.0.4 resp response 2 ',"appid":"resp"' dicom_node_recognize)"
$PEER send 127.0.0.4 127.0.0.2 $P json "$(msg 127.0.0.4 noid response 2 '' dicom_node_recognize)"
$PEER send 127.0.0.4 127.0.0.2 $P json "$(msg 127.0.0.4 dev5 response 5 ',"appid":"dev5"' dicom_node_recognize)"
peer_check "discovery: a response is recorded" sd_wait_sql "$A" "select count(*) from neighbor where appid='resp'" 1 10
peer_check "discovery: without appid, name + address" sd_wait_sql "$A" "select count(*) from neighbor where appid='noid127.0.0.4'" 1 10
peer_check "safe form: device 5 is recorded as kind 2" sd_wait_sql "$A" "select device from neighbor where appid='dev5'" 2 10
sleep 1
peer_check "discovery: a response is not answered" test "$(grep -c response l4.txt)" -eq "$answers_before"
peer_check "discovery: another msg changes nothing" test "$(nb "$A" "appid='other'")" -eq 0
peer_check "discovery: own pings are not answered nor recorded" test "$(nb "$A" "appid='self'")" -eq 0
peer_check "discovery: undecodable and empty datagrams change nothing" test "$(nb "$A" "1")" -eq 5

# A node name with a comma, quotes and a brace: as a JSON writer escapes it,
# and as this program's writer does.
WARD='Ward 3, CT room "A" }'
$PEER send 127.0.0.4 127.0.0.2 $P json '{"ip":"127.0.0.4","port":"104","name":"Ward 3, CT room \"A\" }","command":"response","device":"2","appid":"ward1","msg":"dicom_node_recognize"}'
$PEER send 127.0.0.4 127.0.0.2 $P json '{"ip":"127.0.0.4","port":"104","name":"Ward 3, CT room \u0022A\u0022 }","command":"response","device":"2","appid":"ward2","msg":"dicom_node_recognize"}'
peer_check "discovery: an escaped name reaches the neighbour table unchanged" sd_wait_sql "$A" "select name||'|'||port from neighbor where appid='ward1'" "$WARD|104" 10
peer_check "discovery: the writer's form reaches it unchanged" sd_wait_sql "$A" "select name||'|'||port from neighbor where appid='ward2'" "$WARD|104" 10

$PEER flood 127.0.0.4 127.0.0.2 $P 10000 5
sleep 1
peer_check "flood: at most 256 discovered rows" test "$(nb "$A" "device<>5")" -le 256
peer_check "flood: the driver lives" bash -c "kill -0 $SD_PID_a"
sleep 1
$PEER send 127.0.0.4 127.0.0.2 $P json "$(msg 127.0.0.4 late ping 2 ',"appid":"late"' dicom_node_recognize)"
peer_check "flood: a later ping is answered" sd_wait_sql "$A" "select count(*) from neighbor where appid='late'" 1 30
sd_quit a; sd_quit b

# Pass sizes (counting hook) and the stop while a pass runs.
sd_start c "$PEER_WORK/c" ORVEXA_LAN_BIND=127.0.1.1 ORVEXA_LAN_ADAPTERS=127.0.1.1/255.255.252.0
sd_cmd c discovery 12401; sd_cmd c count-pings; sd_cmd c pass
peer_check "pass: /22 pings 1,015 addresses" sd_ask c pings "PINGS 1015 running=0" 60
sd_quit c
sd_start d "$PEER_WORK/d" ORVEXA_LAN_BIND=127.0.1.1 ORVEXA_LAN_ADAPTERS=127.0.1.1/255.255.0.0
sd_cmd d discovery 12401; sd_cmd d count-pings; sd_cmd d pass
peer_check "pass: /16 pings 1,024 addresses" sd_ask d pings "PINGS 1024 running=0" 60
sd_cmd d pass
sd_cmd d discovery-stop
sd_wait d "DISCOVERY STOPPED" 10
ms=$(grep '^DISCOVERY STOPPED' d.out | sed 's/.*ms=//')
peer_check "pass: destroyInstance returns within 5 s while a pass runs (${ms} ms)" test "${ms:-9999}" -lt 5000
sd_quit d
peer_check "pass: no sanitizer report" bash -c "! grep -q 'Sanitizer' '$PEER_WORK/d.err' '$PEER_WORK/a.err' '$PEER_WORK/b.err'"
echo "$PEER_FAILS failures"
[ "$PEER_FAILS" -eq 0 ]
