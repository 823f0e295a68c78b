#!/usr/bin/env bash
# The DICOM network layer beside DCMTK's tools and Orthanc, on 127.0.0.1 in a
# private network namespace (run as root).
#
#   run_bench.sh BUILD_DIR [REPEATS] [SMALL_COUNT] [LARGE_COUNT]
#
# BUILD_DIR holds tests/medlink_net/nodetool and
# bench/medlink_net/medlink_net_bench (a build with tests and benchmarks on).
# Two workloads: SMALL_COUNT (500) copies of pydicom's CT_small.dcm with new
# UIDs, and LARGE_COUNT (300) generated 512 x 512 CT files. Each timing is
# the wall time of one client process (storescu, getscu, echoscu, or the
# layer's client in medlink_net_bench); every measurement is repeated
# REPEATS (5) times, interleaved, and the medians are reported with ratios.
#   - ingest: storescu +sd to the layer's storage service (nodetool serve,
#     records counted), to storescp -od ... +uf, and to Orthanc (files and
#     index), each started afresh with an empty store;
#   - send: the layer's sender and storescu +sd, both to one storescp;
#   - C-GET: the layer's retrieve and getscu, both from one Orthanc;
#   - echo: one association with one C-ECHO, echoscu and the layer.
# DCMTK's tools and Orthanc run with TCP_NODELAY=1, the layer's processes
# without it (the layer switches Nagle off itself).
set -uo pipefail
BUILD="$(realpath "$1")"
REPEATS="${2:-5}"
SMALL="${3:-500}"
LARGE="${4:-300}"
NODETOOL="$BUILD/tests/medlink_net/nodetool"
BENCH="$BUILD/bench/medlink_net/medlink_net_bench"
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
source "$top/tests/support/peers.sh"
peer_enter_namespace "$@"
unset TCP_NODELAY
for f in "$NODETOOL" "$BENCH"; do [ -x "$f" ] || { echo "missing $f" >&2; exit 2; }; done
PEER_WORK="$(mktemp -d /tmp/medlink-bench-XXXXXX)"
trap peer_cleanup EXIT
cd "$PEER_WORK"
RAW="$PEER_WORK/raw.txt"
: > "$RAW"

now_ns() { date +%s%N; }
# Runs a command with output in $OUT, sets T_MS to its wall time in ms.
timed() {
  local start end
  start=$(now_ns)
  "$@" > "$OUT" 2>&1
  local rc=$?
  end=$(now_ns)
  T_MS=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
  return $rc
}
# Records one measurement: what, workload, repeat, ms, files done, files expected.
note() {
  echo "$1 $2 $3 $4 $5 $6" >> "$RAW"
  printf '  %-14s %-6s run %d: %9.1f ms  %4s/%s files\n' "$1" "$2" "$3" "$4" "$5" "$6"
}
count_files() { find "$1" -type f ! -name '.*' 2>/dev/null | wc -l; }
# Ends a peer by its PID (TERM, then KILL after 10 s).
stop_peer() {
  local i
  kill "$1" 2>/dev/null
  for i in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
uid_of() { dcmdump +P "$2" "$1" | head -1 | sed 's/.*\[\(.*\)\].*/\1/'; }

echo "fixtures: $SMALL small CT files, $LARGE generated 512 x 512 CT files"
mkdir -p fx/small fx/large
for i in $(seq -f '%05g' 1 "$SMALL"); do cp "$PEER_SAMPLES/CT_small.dcm" "fx/small/ct$i.dcm"; done
dcmodify -nb -gin fx/small/*.dcm > /dev/null 2>&1
/usr/bin/python3 "$top/bench/imaging_series/make_ct.py" fx/large "$LARGE" 512 || exit 1
declare -A COUNT=([small]=$SMALL [large]=$LARGE)
declare -A STUDY SERIES
for w in small large; do
  STUDY[$w]=$(uid_of "fx/$w/$(ls fx/$w | head -1)" 0020,000d)
  SERIES[$w]=$(uid_of "fx/$w/$(ls fx/$w | head -1)" 0020,000e)
done
echo "  small: $(du -sh fx/small | cut -f1), large: $(du -sh fx/large | cut -f1)"

# --- ingest: storescu to the layer, storescp and Orthanc ---
ingest_layer() {  # workload, repeat
  local w=$1 r=$2 root="$PEER_WORK/in-layer"
  rm -rf "$root" ctl serve.log; mkfifo ctl; sync
  "$NODETOOL" serve --root "$root" --port 11112 --quiet < ctl > serve.log 2>&1 &
  local pid=$!; PEER_PIDS+=($pid)
  exec 3>ctl
  peer_wait_line serve.log "begin 1" 10 || { echo "the storage service did not start" >&2; exit 1; }
  OUT=storescu-layer.out timed env TCP_NODELAY=1 storescu -aec ZANTIVEX +sd 127.0.0.1 11112 "fx/$w"
  local rc=$? ms=$T_MS i
  # Records are posted right after each response; count them.
  for i in $(seq 1 50); do
    echo count >&3
    sleep 0.1
    grep -q "^records ${COUNT[$w]}\$" serve.log && break
  done
  local records
  records=$(grep '^records ' serve.log | tail -1 | cut -d' ' -f2)
  echo quit >&3; exec 3>&-
  for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  local files
  files=$(find "$root" -type f ! -path '*/.incoming/*' | wc -l)
  [ $rc -eq 0 ] || echo "  storescu to the layer failed" >&2
  [ "$records" == "$files" ] || echo "  records $records, files $files" >&2
  note ingest-layer "$w" "$r" "$ms" "$records" "${COUNT[$w]}"
}
ingest_storescp() {
  local w=$1 r=$2 out="$PEER_WORK/in-scp"
  rm -rf "$out"; mkdir -p "$out"; sync
  peer_start storescp -od "$out" +uf 11113 > storescp-in.log 2>&1
  local pid=$!
  peer_wait_port 11113 || exit 1
  OUT=storescu-scp.out timed env TCP_NODELAY=1 storescu +sd 127.0.0.1 11113 "fx/$w"
  local rc=$? ms=$T_MS
  stop_peer $pid
  [ $rc -eq 0 ] || echo "  storescu to storescp failed" >&2
  note ingest-storescp "$w" "$r" "$ms" "$(count_files "$out")" "${COUNT[$w]}"
}
ingest_orthanc() {
  local w=$1 r=$2 dir="$PEER_WORK/in-orthanc"
  rm -rf "$dir"; sync
  peer_start_orthanc "$dir" 4242 8042 11112 || exit 1
  OUT=storescu-orthanc.out timed env TCP_NODELAY=1 storescu -aec ORTHANC +sd 127.0.0.1 4242 "fx/$w"
  local rc=$? ms=$T_MS n
  n=$(curl -sf http://127.0.0.1:8042/statistics | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["CountInstances"])')
  stop_peer $ORTHANC_PID
  [ $rc -eq 0 ] || echo "  storescu to Orthanc failed" >&2
  note ingest-orthanc "$w" "$r" "$ms" "${n:-0}" "${COUNT[$w]}"
}
# The order of the receivers turns from one repeat to the next.
echo "ingest (storescu +sd)"
for r in $(seq 1 "$REPEATS"); do
  for w in small large; do
    case $((r % 3)) in
      1) ingest_layer $w $r; ingest_storescp $w $r; ingest_orthanc $w $r ;;
      2) ingest_storescp $w $r; ingest_orthanc $w $r; ingest_layer $w $r ;;
      0) ingest_orthanc $w $r; ingest_layer $w $r; ingest_storescp $w $r ;;
    esac
  done
done

# --- send: the layer's sender and storescu, to one storescp ---
mkdir -p recv
peer_start storescp -od recv +uf 11120 > storescp.log 2>&1
SCP=$!
peer_wait_port 11120 || exit 1
send_layer() {
  rm -rf recv/*; sync
  OUT=send-layer.out timed "$BENCH" send 127.0.0.1 11120 "fx/$1"
  grep -q "ok=1" send-layer.out || echo "  the layer's send failed" >&2
  note send-layer "$1" "$2" "$T_MS" "$(count_files recv)" "${COUNT[$1]}"
}
send_storescu() {
  rm -rf recv/*; sync
  OUT=send-storescu.out timed env TCP_NODELAY=1 storescu +sd 127.0.0.1 11120 "fx/$1"
  note send-storescu "$1" "$2" "$T_MS" "$(count_files recv)" "${COUNT[$1]}"
}
# Each pair runs in turns: the layer first on odd repeats, the tool first on even ones.
echo "send (to storescp)"
for r in $(seq 1 "$REPEATS"); do
  for w in small large; do
    if [ $((r % 2)) -eq 1 ]; then send_layer $w $r; send_storescu $w $r; else send_storescu $w $r; send_layer $w $r; fi
  done
done

# --- echo: one association, one C-ECHO, release ---
echo "echo (to storescp)"
ECHOES=50
for r in $(seq 1 "$REPEATS"); do
  # The layer: ECHOES echoes in one process, each timed from the call to its
  # answer; and one process with a single echo, like echoscu.
  OUT=echo-layer.out timed "$BENCH" echo 127.0.0.1 11120 $ECHOES
  grep -q "ok=$ECHOES " echo-layer.out || echo "  the layer's echoes failed" >&2
  us=$(sed -n 's/.*median_us=\([0-9]*\).*/\1/p' echo-layer.out)
  note echo-layer-inproc all "$r" "$(awk -v u="$us" 'BEGIN { printf "%.3f", u / 1000 }')" 1 1
  start=$(now_ns); ok=0
  for i in $(seq 1 $ECHOES); do "$BENCH" echo 127.0.0.1 11120 1 > /dev/null 2>&1 && ok=$((ok + 1)); done
  end=$(now_ns)
  note echo-layer-process all "$r" "$(awk -v a="$start" -v b="$end" -v n=$ECHOES 'BEGIN { printf "%.3f", (b - a) / 1e6 / n }')" $((ok / ECHOES)) 1
  start=$(now_ns); ok=0
  for i in $(seq 1 $ECHOES); do env TCP_NODELAY=1 echoscu 127.0.0.1 11120 > /dev/null 2>&1 && ok=$((ok + 1)); done
  end=$(now_ns)
  note echo-echoscu all "$r" "$(awk -v a="$start" -v b="$end" -v n=$ECHOES 'BEGIN { printf "%.3f", (b - a) / 1e6 / n }')" $((ok / ECHOES)) 1
done
stop_peer $SCP

# --- C-GET: the layer's retrieve and getscu, from one Orthanc ---
peer_start_orthanc "$PEER_WORK/orthanc" 4242 8042 11112 || exit 1
for w in small large; do
  env TCP_NODELAY=1 storescu -aec ORTHANC +sd 127.0.0.1 4242 "fx/$w" > load-$w.out 2>&1 || echo "loading Orthanc failed" >&2
done
get_layer() {
  rm -rf down; mkdir down; sync
  OUT=get-layer.out timed "$BENCH" get 127.0.0.1 4242 ORTHANC "${STUDY[$1]}" "${SERIES[$1]}" down
  grep -q "ok=1" get-layer.out || echo "  the layer's C-GET failed" >&2
  note get-layer "$1" "$2" "$T_MS" "$(count_files down)" "${COUNT[$1]}"
}
get_getscu() {
  rm -rf down; mkdir down; sync
  OUT=get-getscu.out timed env TCP_NODELAY=1 getscu -S -aet zantivex -aec ORTHANC -k QueryRetrieveLevel=SERIES \
    -k "StudyInstanceUID=${STUDY[$1]}" -k "SeriesInstanceUID=${SERIES[$1]}" -od down 127.0.0.1 4242
  note get-getscu "$1" "$2" "$T_MS" "$(count_files down)" "${COUNT[$1]}"
}
echo "C-GET (from Orthanc; one untimed retrieve of each series first)"
for w in small large; do get_getscu $w 0 > /dev/null; done
sed -i '/^get-getscu .* 0 /d' "$RAW"
for r in $(seq 1 "$REPEATS"); do
  for w in small large; do
    if [ $((r % 2)) -eq 1 ]; then get_layer $w $r; get_getscu $w $r; else get_getscu $w $r; get_layer $w $r; fi
  done
done
stop_peer $ORTHANC_PID

# --- summary: medians, rates and ratios ---
echo
/usr/bin/python3 - "$RAW" <<'PY'
import statistics, sys
rows = {}
runs = {}
short = {}
for line in open(sys.argv[1]):
    what, w, r, ms, done, want = line.split()
    rows.setdefault((what, w), []).append(float(ms))
    runs.setdefault((what, w), []).append((int(r), float(ms)))
    if int(done) != int(want):
        short.setdefault((what, w), []).append(r)
med = {k: statistics.median(v) for k, v in rows.items()}
spread = {k: (min(v), max(v)) for k, v in rows.items()}
count = {}
for line in open(sys.argv[1]):
    what, w, r, ms, done, want = line.split()
    count[w] = int(want)

def rate(what, w):
    return count[w] / (med[(what, w)] / 1000.0)

print("median of %d runs; rate = files / wall time of the client process" % len(rows[("ingest-layer", "small")]))
print()
print("| measurement | workload | median ms | min..max ms | files/s |")
print("|---|---|---:|---:|---:|")
for (what, w) in rows:
    lo, hi = spread[(what, w)]
    if what.startswith("echo"):
        print("| %s | one echo | %.2f | %.2f..%.2f | |" % (what, med[(what, w)], lo, hi))
    else:
        print("| %s | %s | %.0f | %.0f..%.0f | %.0f |" % (what, w, med[(what, w)], lo, hi, rate(what, w)))
print()
# A ratio of rates is the peer's time over the layer's. Both forms are
# given: the ratio of the medians, and the median of the per-repeat ratios
# (the two runs of a repeat are next to each other in time, so they share
# the machine's load of the moment).
def times(what, w):
    return {r: t for r, t in runs[(what, w)]}
print("| ratio (rate of the layer / rate of the peer) | workload | of medians | median of paired runs | min..max paired | target | met |")
print("|---|---|---:|---:|---:|---:|---|")
def ratio(name, a, b, w, target):
    of_medians = med[(b, w)] / med[(a, w)]
    ta, tb = times(a, w), times(b, w)
    paired = sorted(tb[r] / ta[r] for r in ta if r in tb)
    value = statistics.median(paired)
    met = "yes" if min(value, of_medians) >= target else ("NO" if max(value, of_medians) < target else "borderline")
    print("| %s | %s | %.2f | %.2f | %.2f..%.2f | %.1f | %s |"
          % (name, w, of_medians, value, paired[0], paired[-1], target, met))
for w in ("small", "large"):
    ratio("layer service / storescp", "ingest-layer", "ingest-storescp", w, 0.7)
    ratio("layer service / Orthanc", "ingest-layer", "ingest-orthanc", w, 4.0)
    ratio("layer sender / storescu", "send-layer", "send-storescu", w, 0.8)
    ratio("layer C-GET / getscu", "get-layer", "get-getscu", w, 0.8)
print()
e = med[("echo-echoscu", "all")]
print("echo round trip (one association, one C-ECHO, release), medians:")
print("  echoscu process %.2f ms; the layer's client in a process of its own %.2f ms (echoscu / layer %.2f);"
      % (e, med[("echo-layer-process", "all")], e / med[("echo-layer-process", "all")]))
print("  the layer's round trip inside a running process %.3f ms" % med[("echo-layer-inproc", "all")])
if short:
    print()
    for k, v in short.items():
        print("INCOMPLETE: %s %s in runs %s" % (k[0], k[1], ",".join(v)))
PY
