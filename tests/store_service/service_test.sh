#!/usr/bin/env bash
# The data service through storedriver against storescu/storescp, echoscu
# and Orthanc: the storage service at start, the not-ready store, the send
# queue, the known-node echo and node count, and retrieve into the store.
set -uo pipefail
DRIVER="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/peers.sh"
source "$here/driver.sh"
peer_enter_namespace "$@"
unset TCP_NODELAY
export ORVEXA_DICOM_TIMEOUT=3
PEER_WORK="$(mktemp -d /tmp/store-service-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
peer_make_ct500 "$PEER_WORK"
STUDYUID=1.3.6.1.4.1.5962.1.2.1.20040119072730.12322
SERIES=1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322
A="$PEER_WORK/a"

# --- start: files received appear as rows --------------------------------
sd_start a "$A" ORVEXA_LAN_ADAPTERS=127.0.0.2/255.255.255.252
sd_cmd a start 11112
sd_wait a "STARTED ready=1" 20
peer_wait_port 11112
env TCP_NODELAY=1 storescu -aec zantivex +sd 127.0.0.1 11112 ct500 > storescu1.out 2>&1
peer_check "start: 500 received files give 500 image rows" sd_wait_sql "$A" "select count(*) from image" 500 60
peer_check "start: 500 x 2002" sd_wait a "" 1 && test "$(sd_count a 'N 2002 ')" -eq 500 || sleep 2; test "$(sd_count a 'N 2002 ')" -eq 500
peer_check "start: no 2001 before a study query" test "$(sd_count a 'N 2001 ')" -eq 0
sd_cmd a query-studies 1
sd_wait a "STUDIES" 10
cp "$PEER_SAMPLES/CT_small.dcm" one.dcm && dcmodify -nb -gin -gse one.dcm > /dev/null 2>&1
env TCP_NODELAY=1 storescu -aec zantivex 127.0.0.1 11112 one.dcm > storescu2.out 2>&1
peer_check "start: 2001 after a type-1 query" sd_wait a "N 2001 " 20

peer_start_orthanc "$PEER_WORK/orthanc" 4242 8042 11112 || exit 1
curl -sf -X POST --data-binary @"$PEER_SAMPLES/MR_small.dcm" http://127.0.0.1:8042/instances > o-up.json
MRID=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ID"])' o-up.json)
curl -sf -X POST -d "[\"$MRID\"]" http://127.0.0.1:8042/modalities/zantivex/store > o-store.json
peer_check "start: Orthanc's store adds its rows" sd_wait_sql "$A" "select count(*) from image" 502 30
peer_check "start: Orthanc's echo succeeds" curl -sf -X POST -d '{}' http://127.0.0.1:8042/modalities/zantivex/echo

sd_start b "$PEER_WORK/b"
sd_cmd b start -
sd_wait b "STARTED ready=1" 20
peer_check "start: an empty port listens on 4587" peer_wait_port 4587
sd_quit b
sd_start c "$PEER_WORK/c"
sd_cmd c start 11112
STATUS2=$(lang_text dataserver_status2)
peer_check "start: the text of dataserver_status2 is not empty" test -n "$STATUS2"
peer_check "start: a bound port shows dataserver_status2 for 5 s" sd_wait c "MSG 5 $STATUS2" 10
sd_quit c

# --- a store that is not ready refuses files but answers echo ------------
D="$PEER_WORK/d"
mkdir -p "$D/vo/dicom"
sqlite3 "$D/vo/dicom/dicomDB" "create table version (ID integer primary key autoincrement,version integer);"
sd_start d "$D"
sd_cmd d start 11113
sd_wait d "STARTED ready=0" 20
peer_wait_port 11113
env TCP_NODELAY=1 storescu -v -aec zantivex 127.0.0.1 11113 one.dcm > notready.out 2>&1
peer_check "not ready: storescu gets a700" grep -qi "a700\|OutOfResources\|Out of Resources" notready.out
peer_check "not ready: nothing written" test "$(find "$D/vo/dicom" -mindepth 2 -type f ! -path '*/.incoming/*' | wc -l)" -eq 0
peer_check "not ready: echo still succeeds" env TCP_NODELAY=1 echoscu -aec zantivex 127.0.0.1 11113
sd_quit d

# --- send queue -----------------------------------------------------------
mkdir -p recv send
cp ct500/ct00[1-9].dcm send/
peer_start storescp -aet STORESCP +xa -od recv 11120 > storescp.log 2>&1
SCP_PID=$!
peer_wait_port 11120
sd_cmd a send - 11120 "$PEER_WORK/send"
sd_cmd a send 127.0.0.1 11120 -
sd_cmd a send 127.0.0.1 11120 "$PEER_WORK/send"
sd_cmd a send 127.0.0.1 4242 "$PEER_WORK/send"
sd_cmd a send 127.0.0.1 11199 "$PEER_WORK/send"
sd_wait a "SENDTASK" 5
mapfile -t IDS < <(sleep 1; grep '^SENDTASK ' "$PEER_WORK/a.out" | awk '{print $2}')
T1=${IDS[2]}; T2=${IDS[3]}; T3=${IDS[4]}
STATUS1=$(lang_text dataserver_status1)
peer_check "send: the text of dataserver_status1 is not empty" test -n "$STATUS1"
peer_check "send: the failed task shows dataserver_status1 for 2 s" sd_wait a "MSG 2 $STATUS1" 60
sd_cmd a sendlist
sd_wait a "SENDLIST END" 5
peer_check "send: storescp task done" has_line a.out "SEND $T1 state=2 progress=100.0"
peer_check "send: Orthanc task done" has_line a.out "SEND $T2 state=2 progress=100.0"
peer_check "send: failed task state 3" has_line a.out "SEND $T3 state=3"
peer_check "send: empty address and folder stay queued" test "$(grep -c 'state=0 progress=0.0' a.out)" -eq 2
peer_check "send: storescp got the 9 files" test "$(ls recv | wc -l)" -eq 9
# One after the other: the first task ends before the second one reports.
first_done=$(grep -n "^N 2012 .*i3=$T1 " a.out | head -1 | cut -d: -f1)
second_first=$(grep -n "^N 2011 .*i3=$T2 " a.out | head -1 | cut -d: -f1)
peer_check "send: tasks run one after the other" test -n "$first_done" -a -n "$second_first" -a "${first_done:-0}" -lt "${second_first:-0}"
peer_check "send: progress of the first task reaches 100" grep -q "^N 2011 i=0 i3=$T1 f=100.00" a.out

# --- known nodes: echoed every 20 ticks, counted every second tick ----------
# The driver's time text now: its clock starts today at noon (no check here
# crosses midnight).
a_now() {
  local n i
  n=$(sd_count a "NOW ")
  sd_cmd a now
  for i in $(seq 1 100); do [ "$(sd_count a "NOW ")" -gt "$n" ] && break; sleep 0.1; done
  grep "^NOW " "$PEER_WORK/a.out" | tail -1 | cut -c5-
}
today=$(a_now | cut -c1-10)
sqlite3 -cmd ".timeout 5000" "$A/vo/dicom/dicomDB" \
  "insert into neighbor(device,ip,port,name,wifi,appid) values (5,'127.0.0.1','11120','scp','2000-01-01 00:00:00','127.0.0.1-11120')"
peer_check "nodes: the stored node is echoed and stamped today" \
  sd_wait_sql "$A" "select substr(wifi,1,10) from neighbor where appid='127.0.0.1-11120'" "$today" 30
peer_check "nodes: 2029 counts the node" sd_wait a "N 2029 i=1 " 10
kill "$SCP_PID"; wait "$SCP_PID" 2>/dev/null
peer_check "nodes: a stopped node is marked unseen" \
  sd_wait_sql "$A" "select wifi from neighbor where appid='127.0.0.1-11120'" "$today 00:00:00" 40
now=$(a_now)
stamp() { date -d "$now $1 seconds ago" '+%Y-%m-%d %H:%M:%S'; }
sqlite3 -cmd ".timeout 5000" "$A/vo/dicom/dicomDB" "delete from neighbor;
  insert into neighbor(device,ip,port,name,wifi,appid) values (5,'10.9.9.1','104','v30','$(stamp 30)','v30');
  insert into neighbor(device,ip,port,name,wifi,appid) values (5,'10.9.9.2','104','v50','$(stamp 50)','v50');
  insert into neighbor(device,ip,port,name,wifi,appid) values (2,'10.9.9.3','104','d3','$(stamp 3)','d3');
  insert into neighbor(device,ip,port,name,wifi,appid) values (2,'10.9.9.4','104','d20','$(stamp 20)','d20');"
: > mark
before=$(wc -l < a.out)
sleep 1
peer_check "nodes: kind 5 at 30 s and kind 2 at 3 s count, kind 5 at 50 s and kind 2 at 20 s do not" \
  bash -c "for i in \$(seq 1 50); do tail -n +$before '$PEER_WORK/a.out' | grep -q '^N 2029 i=2 ' && exit 0; sleep 0.1; done; exit 1"
n2029=$(tail -n +$before a.out | grep -c '^N 2029 ')
peer_check "nodes: 2029 every second tick" test "$n2029" -ge 1
sd_start e "$PEER_WORK/e" ORVEXA_LAN_ADAPTERS=
sd_cmd e start 11114
peer_check "nodes: -1 without an adapter" sd_wait e "N 2029 i=-1 " 20
sd_quit e

# --- retrieve from Orthanc into the store --------------------------------
env TCP_NODELAY=1 storescu -aec ORTHANC +sd 127.0.0.1 4242 ct500 > o-load.out 2>&1
before=$(sd_sql "$A" "select count(*) from image")
sd_cmd a import-on-2027
DOWN="$A/vo/tmp/dicomdown"
mkdir -p "$DOWN"
sd_cmd a get 127.0.0.1 4242 ORTHANC $STUDYUID $SERIES "$DOWN" CT1 1 CT
peer_check "retrieve: 2004 progress" sd_wait a "N 2004 i=0 i3=0 f=0.00 t=$SERIES|" 60
# The retrieve's own folder, named after the series.
H=$(hash_key $SERIES)
peer_check "retrieve: 2027 with the task folder and the delete flag" sd_wait a "N 2027 i=0 i3=1 f=0.00 t=$DOWN/$H." 60
peer_check "retrieve: 2005 with the ten texts" sd_wait a "N 2005 " 10
# The 500 retrieved files are the ones received at the start: no new rows,
# and the import takes the download folder away once it has its files.
TASKDIR=$(grep -o "^N 2027 i=0 i3=1 f=0.00 t=$DOWN/$H\.[A-Za-z0-9]*/\$" a.out | head -1 | sed 's/.* t=//')
peer_check "retrieve: the folder is the series' own" test -n "$TASKDIR"
peer_check "retrieve: the folder goes" bash -c "for i in \$(seq 1 300); do [ ! -e '$TASKDIR' ] && exit 0; sleep 0.1; done; exit 1"
peer_check "retrieve: rows unchanged for the same images" test "$(sd_sql "$A" 'select count(*) from image')" -eq "$before"
sd_cmd a get 127.0.0.1 4242 ORTHANC $STUDYUID 1.2.3.999 "$DOWN" X 1 CT
sd_wait a "N 2006 " 30
sd_cmd a get 127.0.0.1 4242 ORTHANC $STUDYUID 1.2.3.999 "$DOWN" X 1 CT
peer_check "retrieve: a failure gives 2006 twice" bash -c "for i in \$(seq 1 300); do [ \$(grep -c '^N 2006 ' '$PEER_WORK/a.out') -ge 2 ] && exit 0; sleep 0.1; done; exit 1"
sd_cmd a tasks
sd_wait a "TASKS END" 10
peer_check "retrieve: one failed record for two failures" test "$(grep -c '^TASK 3 .*1.2.3.999' a.out)" -eq 1
peer_check "retrieve: failed before finished" bash -c "grep '^TASK ' '$PEER_WORK/a.out' | awk '{print \$2}' | tr -d '\n' | grep -q '^3*2*\$'"
peer_check "retrieve: finished task listed" grep -q "^TASK 2 127.0.0.1,4242,ORTHANC,,$STUDYUID,$SERIES," a.out

sd_quit a
peer_check "stop: the driver reported the service stop" has_line a.out "STOPPED"
echo "$PEER_FAILS failures"
[ "$PEER_FAILS" -eq 0 ]
