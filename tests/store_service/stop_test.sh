#!/usr/bin/env bash
# Nothing lost at stop: records still queued when the service stops, and an
# import killed with SIGKILL, are all rows after a restart.
set -uo pipefail
DRIVER="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../medlink_net/peers.sh"
source "$here/driver.sh"
mn_enter_namespace "$@"
unset TCP_NODELAY
MN_WORK="$(mktemp -d /tmp/store-stop-XXXXXX)"
trap mn_cleanup EXIT
cd "$MN_WORK"
mn_make_ct500 "$MN_WORK"
A="$MN_WORK/a"
rows_match_files() {  # home: every row has its file and every file its row
  sd_sql "$1" "select series.path||image.file from image,series where image.seriesID=series.ID" | sed 's|//*|/|g; s|/$||' | sort > rows.txt
  (cd "$1/vo/dicom" && find . -mindepth 4 -type f ! -name '.*' ! -name 'thrumb*' | sed 's|^\./||' | sort) > files.txt
  cmp -s rows.txt files.txt
}

mkdir -p three && ls ct500 | head -300 | sed "s|^|ct500/|" | xargs cp -t three/
SD_ARGS="--frame-time 0.005" sd_start a "$A"
sd_cmd a start 11131
sd_wait a "STARTED ready=1" 20
mn_wait_port 11131
# The worker is held until the records are seen pending (at most 5 min),
# then for 2 s more, during which the service stop begins. The held worker
# keeps the store's lock, which the data service's known-node echo (every
# 20 ticks) waits for: short frames put that echo a minute away.
sd_cmd a hold 300000
env TCP_NODELAY=1 storescu -aec zantivex +sd 127.0.0.1 11131 three > s1.out 2>&1
for i in $(seq 1 150); do sd_cmd a pending; sleep 0.1; grep -q '^PENDING 300' a.out && break; done
mn_check "stop: 300 records pending behind the held worker" grep -q '^PENDING 300' a.out
sd_cmd a hold-end 2000
sd_cmd a stop
mn_check "stop: the service stop ends" sd_wait a STOPPED 30
sd_quit a
mn_check "stop: every received file has its row" test "$(sd_sql "$A" 'select count(*) from image')" -eq "$(sd_store_files "$A")" -a "$(sd_store_files "$A")" -eq 300

# SIGKILL during an import of 2,000 files.
B="$MN_WORK/b"
mkdir -p big
for i in $(seq 1 4); do mkdir -p big/$i; cp ct500/*.dcm big/$i/; dcmodify -nb -gin big/$i/*.dcm > /dev/null 2>&1; done
sd_start b "$B"
sd_cmd b start 11132
sd_wait b "STARTED ready=1" 20
sd_cmd b import "$MN_WORK/big" 0
for i in $(seq 1 300); do
  sd_cmd b counts; sleep 0.1
  n=$(grep '^COUNTS' b.out | tail -1 | sed 's/.*imported=\([0-9]*\).*/\1/')
  [ "${n:-0}" -ge 400 ] && break
done
kill -9 "$SD_PID_b"; wait "$SD_PID_b" 2>/dev/null
sd_start c "$B"
sd_cmd c start 11132
sd_wait c "STARTED ready=1" 20
mn_check "kill: after a restart every stored file has a row" sd_wait_sql "$B" "select count(*) from image" "$(sd_store_files "$B")" 60
sleep 1
mn_check "kill: integrity_check ok" test "$(sd_sql "$B" 'pragma integrity_check')" = ok
mn_check "kill: rows and files match one to one" rows_match_files "$B"
mn_check "kill: no temporary file left" test -z "$(find "$B/vo/dicom" -name '.*.part')"
sd_quit c
echo "$MN_FAILS failures"
[ "$MN_FAILS" -eq 0 ]
