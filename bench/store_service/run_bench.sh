#!/usr/bin/env bash
# The data service's storage service and the file import, end to end, beside
# storescp, Orthanc and cp, on 127.0.0.1 in a private network namespace (run
# as root).
#
#   run_bench.sh BUILD_DIR [REPEATS] [SMALL_COUNT] [LARGE_COUNT] [IMPORT_COUNT] [ASSOCIATIONS]
#
# IMPORT_COUNT 0 leaves the import out.
# BUILD_DIR holds tests/store_service/storedriver (a build with tests on).
# Workloads: SMALL_COUNT (500) copies of pydicom's CT_small.dcm with new UIDs,
# LARGE_COUNT (300) generated 512 x 512 CT files, and IMPORT_COUNT (5,000)
# generated 512 x 512 CT files in 10 series for the import.
#   - ingest into the program: storedriver runs the data service on an empty
#     store, or on a copy of a store of 100,000 images (bench/store's
#     make_store.py); the time runs from the start of storescu (its first
#     association) to the moment the sqlite3 shell first counts the last
#     image row; the driver's start is not timed;
#   - ingest into storescp --fork -od ... +uf (files only, no sync) and into
#     Orthanc (files synced, "SyncStorageArea" on by default since 1.7.4, and
#     its index; Orthanc answers each C-STORE after its index holds the
#     instance): the wall time of storescu;
#   - every ingest runs once over one association (one storescu +sd) and
#     once over ASSOCIATIONS (8) at once (the files dealt to that many
#     storescu processes started together, half of them to 127.0.0.1 and
#     half to 127.0.0.2, since the program takes at most 4 associations
#     from one address); the program answers a file only once it is on
#     stable storage, so one association pays a sync per file and several
#     share them;
#   - the floor of one association: sync_floor.c writes the same files
#     into a folder on the same disk one after the other, each made
#     durable before the next ("range": the program's way on ext4, the
#     file's write-back waited for, then one folder sync; "fsync":
#     fdatasync and a folder fsync); for several associations, "batch": all
#     the files written, then synced together (the disk's bandwidth);
#   - import: storedriver's "import FOLDER" on an empty store, from the command
#     to the last image row counted by the sqlite3 shell, with the driver's
#     peak resident size (VmHWM); beside "cp -r" of the same folder; once with
#     the store and the copy on the disk, once on a tmpfs.
# Every measurement is repeated REPEATS (5) times, interleaved (the order
# turns from one repeat to the next), with sync before each; medians and
# ratios are printed. DCMTK's tools and Orthanc run with TCP_NODELAY=1, the
# program without it (the network layer switches Nagle off itself).
set -uo pipefail
BUILD="$(realpath "$1")"
REPEATS="${2:-5}"
SMALL="${3:-500}"
LARGE="${4:-300}"
IMPORT="${5:-5000}"
ASSOC="${6:-8}"
DRIVER="$BUILD/tests/store_service/storedriver"
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
source "$top/tests/support/peers.sh"
source "$top/tests/store_service/driver.sh"
# A mount namespace of its own too, for the import's tmpfs.
if [ -z "${PEER_IN_NETNS:-}" ]; then exec env PEER_IN_NETNS=1 unshare -n -m bash "$0" "$@"; fi
ip link set lo up
ip addr add 127.0.0.2/32 dev lo
mount --make-rprivate / 2>/dev/null
unset TCP_NODELAY
[ -x "$DRIVER" ] || { echo "missing $DRIVER" >&2; exit 2; }
PEER_WORK="$(mktemp -d /tmp/store-service-bench-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
cc -O2 -o "$PEER_WORK/sync_floor" "$here/sync_floor.c" || exit 1
RAW="$PEER_WORK/raw.txt"
: > "$RAW"
FULL_BASE=100000

now_ns() { date +%s%N; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'; }
# Records one measurement: what, workload, repeat, ms, files done, files expected[, extra].
note() {
  echo "$1 $2 $3 $4 $5 $6 ${7:-0}" >> "$RAW"
  printf '  %-16s %-6s run %d: %9.1f ms  %5s/%s files %s\n' "$1" "$2" "$3" "$4" "$5" "$6" "${7:+(extra $7)}"
}
count_files() { find "$1" -type f ! -name '.*' 2>/dev/null | wc -l; }
stop_peer() {
  local i
  kill "$1" 2>/dev/null
  for i in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
# Polls the store's image count through the sqlite3 shell until it reaches
# $2 or $3 seconds pass; sets SEEN_NS to the time of the first poll that saw
# it and SEEN to the last count.
wait_rows() {
  local deadline=$(( $(now_ns) + $3 * 1000000000 ))
  SEEN=0
  while :; do
    SEEN=$(sd_sql "$1" "select count(*) from image" 2>/dev/null)
    SEEN_NS=$(now_ns)
    [ "${SEEN:-0}" -ge "$2" ] 2>/dev/null && return 0
    [ "$SEEN_NS" -ge "$deadline" ] && return 1
    sleep 0.005
  done
}
vm_field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null; }

echo "fixtures: $SMALL small CT files, $LARGE and $IMPORT generated 512 x 512 CT files"
mkdir -p fx/small fx/large fx/import
for i in $(seq -f '%05g' 1 "$SMALL"); do cp "$PEER_SAMPLES/CT_small.dcm" "fx/small/ct$i.dcm"; done
dcmodify -nb -gin fx/small/*.dcm > /dev/null 2>&1
/usr/bin/python3 "$top/bench/imaging_series/make_ct.py" fx/large "$LARGE" 512 || exit 1
per=$(( (IMPORT + 9) / 10 )); left=$IMPORT; s=0
while [ "$left" -gt 0 ]; do
  s=$((s + 1)); n=$(( left < per ? left : per )); mkdir -p "fx/import/s$s"
  /usr/bin/python3 "$top/bench/imaging_series/make_ct.py" "fx/import/s$s" "$n" 512 || exit 1
  left=$((left - n))
done
declare -A COUNT=([small]=$SMALL [large]=$LARGE [import]=$IMPORT)
echo "  small: $(du -sh fx/small | cut -f1), large: $(du -sh fx/large | cut -f1), import: $(du -sh fx/import | cut -f1) in $s series"

# A store of 100,000 images, opened once by the program (indexes, WAL) so
# that each run starts from the same file.
echo "store of $FULL_BASE images"
/usr/bin/python3 "$top/bench/store/make_store.py" "$PEER_WORK/tmpl-full/vo/dicom" "$PEER_SAMPLES/CT_small.dcm" || exit 1
sd_start t "$PEER_WORK/tmpl-full"
sd_cmd t start 11140
sd_wait t "STARTED ready=1" 60 || { echo "the 100,000-image store did not open" >&2; exit 1; }
sleep 1
sd_quit t
[ "$(sd_sql "$PEER_WORK/tmpl-full" "select count(*) from image")" = "$FULL_BASE" ] || { echo "bad store" >&2; exit 1; }
echo "  $(du -sh "$PEER_WORK/tmpl-full/vo/dicom/dicomDB" | cut -f1) database"

# --- ingest into the program ------------------------------------------------
# send FOLDER PORT AET N: storescu of the folder's files over N associations
# at once (the files dealt round-robin to N storescu processes, every other
# one to the second address); its status is the worst of them.
send() {
  local folder=$1 port=$2 aet=$3 n=$4 k pids=() rc=0
  for k in $(seq 0 $((n - 1))); do
    # shellcheck disable=SC2046
    env TCP_NODELAY=1 storescu -aec "$aet" "127.0.0.$((k % 2 + 1))" "$port" \
      $(ls "$folder" | awk -v n="$n" -v k="$k" -v d="$folder" 'NR % n == k { print d "/" $0 }') \
      > "storescu-$aet-$k.out" 2>&1 &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || rc=1; done
  return $rc
}
ingest_ours() {  # workload, associations, repeat, empty|full
  local w=$1 n=$2 r=$3 kind=$4 home="$PEER_WORK/h-ours" base=0
  rm -rf "$home"
  if [ "$kind" = full ]; then cp -a "$PEER_WORK/tmpl-full" "$home"; base=$FULL_BASE; fi
  sd_start o "$home"
  sd_cmd o start 11112
  sd_wait o "STARTED ready=1" 30 || { echo "the data service did not start" >&2; exit 1; }
  peer_wait_port 11112 || exit 1
  # The start-up reconciliation runs on the store's worker; let it finish.
  wait_rows "$home" "$base" 30; sleep 0.5; sync
  local start end rc
  start=$(now_ns)
  send "fx/$w" 11112 ZANTIVEX "$n"
  rc=$?
  local sent_ns; sent_ns=$(now_ns)
  wait_rows "$home" $((base + COUNT[$w])) 60
  end=$SEEN_NS
  local rows=$((SEEN - base)) files dur
  # The commit's counters: files, passes and the time spent in them.
  sd_cmd o durable; sd_wait o DURABLE 10
  dur=$(grep '^DURABLE' "$PEER_WORK/o.out" | tail -1 | sed 's/.*files=\([0-9]*\) passes=\([0-9]*\).*pass_us=\([0-9]*\).*/\3 \1 \2/')
  set -- $dur
  echo "passes-$kind $w-$n $r $(awk -v u="${1:-0}" 'BEGIN { printf "%.1f", u / 1000 }') ${2:-0} ${3:-0} 0" >> "$RAW"
  sd_quit o
  files=$(sd_store_files "$home")
  [ $rc -eq 0 ] || echo "  storescu to the program failed" >&2
  [ "$files" -eq $((rows + (base ? 10 : 0))) ] || echo "  rows $rows, files $files" >&2
  note "ingest-$kind" "$w-$n" "$r" "$(ms_between "$start" "$end")" "$rows" "${COUNT[$w]}" "$(ms_between "$start" "$sent_ns")"
}
ingest_storescp() {  # workload, associations, repeat
  local w=$1 n=$2 r=$3 out="$PEER_WORK/in-scp"
  rm -rf "$out"; mkdir -p "$out"; sync
  # --fork: one process per association, so that it takes several at once
  # as the program and Orthanc do.
  peer_start storescp --fork -od "$out" +uf 11113 > storescp-in.log 2>&1
  local pid=$!
  peer_wait_port 11113 || exit 1
  local start end rc
  start=$(now_ns)
  send "fx/$w" 11113 STORESCP "$n"
  rc=$?; end=$(now_ns)
  stop_peer $pid
  [ $rc -eq 0 ] || echo "  storescu to storescp failed" >&2
  note ingest-storescp "$w-$n" "$r" "$(ms_between "$start" "$end")" "$(count_files "$out")" "${COUNT[$w]}"
}
ingest_orthanc() {  # workload, associations, repeat
  local w=$1 n=$2 r=$3 dir="$PEER_WORK/in-orthanc"
  rm -rf "$dir"; sync
  peer_start_orthanc "$dir" 4242 8042 11112 || exit 1
  local start end rc c
  start=$(now_ns)
  send "fx/$w" 4242 ORTHANC "$n"
  rc=$?; end=$(now_ns)
  c=$(curl -sf http://127.0.0.1:8042/statistics | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["CountInstances"])')
  stop_peer $ORTHANC_PID
  [ $rc -eq 0 ] || echo "  storescu to Orthanc failed" >&2
  note ingest-orthanc "$w-$n" "$r" "$(ms_between "$start" "$end")" "${c:-0}" "${COUNT[$w]}"
}
floor() {  # workload, associations, repeat, mode
  local w=$1 n=$2 r=$3 mode=$4 out="$PEER_WORK/floor" line
  rm -rf "$out"; mkdir -p "$out"; sync
  line=$("$PEER_WORK/sync_floor" "$mode" "$out" "$PEER_WORK/fx/$w"/*)
  note "floor-$mode" "$w-$n" "$r" "${line% *}" "${line#* }" "${COUNT[$w]}"
}
echo "ingest (storescu over 1 and over $ASSOC associations at once)"
for r in $(seq 1 "$REPEATS"); do
  echo "  load before repeat $r: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$PEER_WORK/load.txt"
  for w in small large; do
    for n in 1 "$ASSOC"; do
      case $((r % 4)) in
        1) ingest_ours $w $n $r empty; ingest_ours $w $n $r full; ingest_storescp $w $n $r; ingest_orthanc $w $n $r ;;
        2) ingest_storescp $w $n $r; ingest_orthanc $w $n $r; ingest_ours $w $n $r full; ingest_ours $w $n $r empty ;;
        3) ingest_orthanc $w $n $r; ingest_ours $w $n $r empty; ingest_storescp $w $n $r; ingest_ours $w $n $r full ;;
        0) ingest_ours $w $n $r full; ingest_storescp $w $n $r; ingest_ours $w $n $r empty; ingest_orthanc $w $n $r ;;
      esac
      if [ "$n" = 1 ]; then floor $w 1 $r range; floor $w 1 $r fsync; else floor $w "$n" $r batch; fi
    done
  done
done

# --- import beside cp -r ----------------------------------------------------
# Both write 2.5 GB, more than the kernel lets stay dirty, so on the disk the
# figures follow the disk's write-back; the same pair also runs with the store
# and cp's copy on a tmpfs. Before each run: sync, then 2 s of rest.
settle() { sync; sleep 2; }
import_ours() {  # repeat, disk|ram
  local r=$1 where=$2 home="$DEST/h-import"
  rm -rf "$home"
  sd_start i "$home"
  sd_cmd i start 11114
  sd_wait i "STARTED ready=1" 30 || { echo "the data service did not start" >&2; exit 1; }
  wait_rows "$home" 0 30; settle
  local pid rss0 start end
  eval "pid=\$SD_PID_i"
  rss0=$(vm_field "$pid" VmRSS)
  start=$(now_ns)
  sd_cmd i import "$PEER_WORK/fx/import" 0
  wait_rows "$home" "$IMPORT" 600
  end=$SEEN_NS
  local rows=$SEEN hwm
  hwm=$(vm_field "$pid" VmHWM)
  sd_cmd i counts; sd_wait i COUNTS 5
  sd_quit i
  local files; files=$(sd_store_files "$home")
  [ "$files" -eq "$rows" ] || echo "  rows $rows, files $files" >&2
  grep '^COUNTS' "$PEER_WORK/i.out" | tail -1 | sed 's/^/  /'
  note "import-ours-$where" import "$r" "$(ms_between "$start" "$end")" "$rows" "$IMPORT" "$hwm"
  echo "import-rss0 import $r 0 $rss0 $rss0 0" >> "$RAW"
  rm -rf "$home"
}
import_cp() {  # repeat, disk|ram
  local r=$1 where=$2 dst="$DEST/cp-dst"
  rm -rf "$dst"; settle
  local start end
  start=$(now_ns)
  cp -r "$PEER_WORK/fx/import" "$dst"
  end=$(now_ns)
  note "import-cp-$where" import "$r" "$(ms_between "$start" "$end")" "$(count_files "$dst")" "$IMPORT"
  rm -rf "$dst"
}
mkdir -p "$PEER_WORK/ram"
mount -t tmpfs -o size=4g tmpfs "$PEER_WORK/ram" || exit 1
[ "$IMPORT" -gt 0 ] && echo "import (the program's import of a folder, cp -r of it)"
for r in $(seq 1 "$REPEATS"); do
  [ "$IMPORT" -gt 0 ] || break
  echo "  load before import repeat $r: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$PEER_WORK/load.txt"
  for where in disk ram; do
    if [ $where = disk ]; then DEST="$PEER_WORK"; else DEST="$PEER_WORK/ram"; fi
    if [ $((r % 2)) -eq 1 ]; then import_ours $r $where; import_cp $r $where; else import_cp $r $where; import_ours $r $where; fi
  done
done
umount "$PEER_WORK/ram"

echo
/usr/bin/python3 "$here/summary.py" "$RAW" "$(nproc)" "$PEER_WORK/load.txt"
# BENCH_RAW=FILE keeps the raw lines.
[ -n "${BENCH_RAW:-}" ] && cp "$RAW" "$BENCH_RAW"
exit 0
