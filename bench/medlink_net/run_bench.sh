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
# The summary is printed and written to RESULTS.md beside this script (the
# targets first, then the figures, the CPU time of both sides of every send
# and the machine's load during the run).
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
CPU="$PEER_WORK/cpu.txt"
LOAD="$PEER_WORK/load.txt"
: > "$RAW"
: > "$CPU"
: > "$LOAD"
COMMAND="sudo bash bench/medlink_net/run_bench.sh BUILD $REPEATS $SMALL $LARGE"
# The machine's load average (1, 5, 15 min) at a point of the run.
note_load() { echo "$1 $(cut -d' ' -f1-3 /proc/loadavg)" >> "$LOAD"; }
note_load start
STARTED=$(date -u '+%Y-%m-%d %H:%M UTC')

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
note_load ingest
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
# CPU time (user + system, ms) a process has used so far, from /proc.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f", ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }
# Records the CPU time of both sides of one send: the client's (from
# /usr/bin/time, same wrapper on both sides) and the receiver's.
note_cpu() {  # what, workload, repeat, receiver ms before
  local client
  client=$(tail -1 send-cpu.out | awk '{ printf "%.0f", ($1 + $2) * 1000 }')
  echo "$1 $2 $3 $client $(( $(cpu_ms $SCP) - $4 ))" >> "$CPU"
}
send_layer() {
  rm -rf recv/*; sync
  local before; before=$(cpu_ms $SCP)
  OUT=send-layer.out timed /usr/bin/time -f "%U %S" -o send-cpu.out "$BENCH" send 127.0.0.1 11120 "fx/$1"
  grep -q "ok=1" send-layer.out || echo "  the layer's send failed" >&2
  note_cpu send-layer "$1" "$2" "$before"
  note send-layer "$1" "$2" "$T_MS" "$(count_files recv)" "${COUNT[$1]}"
}
send_storescu() {
  rm -rf recv/*; sync
  local before; before=$(cpu_ms $SCP)
  OUT=send-storescu.out timed env TCP_NODELAY=1 /usr/bin/time -f "%U %S" -o send-cpu.out storescu +sd 127.0.0.1 11120 "fx/$1"
  note_cpu send-storescu "$1" "$2" "$before"
  note send-storescu "$1" "$2" "$T_MS" "$(count_files recv)" "${COUNT[$1]}"
}
# Each pair runs in turns: the layer first on odd repeats, the tool first on even ones.
echo "send (to storescp)"
note_load send
for r in $(seq 1 "$REPEATS"); do
  for w in small large; do
    if [ $((r % 2)) -eq 1 ]; then send_layer $w $r; send_storescu $w $r; else send_storescu $w $r; send_layer $w $r; fi
  done
done

# --- echo: one association, one C-ECHO, release ---
echo "echo (to storescp)"
note_load echo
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
note_load get
for w in small large; do get_getscu $w 0 > /dev/null; done
sed -i '/^get-getscu .* 0 /d' "$RAW"
for r in $(seq 1 "$REPEATS"); do
  for w in small large; do
    if [ $((r % 2)) -eq 1 ]; then get_layer $w $r; get_getscu $w $r; else get_getscu $w $r; get_layer $w $r; fi
  done
done
stop_peer $ORTHANC_PID

# --- summary: medians, rates, ratios and targets; RESULTS.md ---
note_load end
echo
/usr/bin/python3 - "$RAW" "$CPU" "$LOAD" "$here/RESULTS.md" "$top/bench/common" "$COMMAND" "$STARTED" <<'PY'
import statistics, sys
raw, cpu_path, load_path, results, common, command, started = sys.argv[1:8]
sys.path.insert(0, common)
import harness

rows, runs, short, count = {}, {}, {}, {}
for line in open(raw):
    what, w, r, ms, done, want = line.split()
    rows.setdefault((what, w), []).append(float(ms))
    runs.setdefault((what, w), {})[int(r)] = float(ms)
    count[w] = int(want)
    if int(done) != int(want):
        short.setdefault((what, w), []).append(r)
med = {k: statistics.median(v) for k, v in rows.items()}
cpu = {}
for line in open(cpu_path):
    what, w, r, client, receiver = line.split()
    cpu.setdefault((what, w), []).append((float(client), float(receiver)))
loads = [line.split() for line in open(load_path)]

def fmt(v):
    return "%.2f" % v

def paired(ours, peer, w):
    """Per-repeat ratios ours / peer of wall times (below 1: ours is faster)."""
    a, b = runs[(ours, w)], runs[(peer, w)]
    return sorted(a[r] / b[r] for r in a if r in b)

def figure(values):
    return "%s (%s..%s)" % (fmt(statistics.median(values)), fmt(values[0]), fmt(values[-1]))

report = harness.Report("DICOM network layer beside DCMTK's tools and Orthanc", command)
report.load_before = " ".join(loads[0][1:])
report.started = started
repeats = len(rows[("send-layer", "large")])
large_n, small_n = count.get("large", 0), count.get("small", 0)

# Targets: time ratios ours / peer, each the median of the paired per-repeat
# ratios (the two runs of a repeat are next to each other in time). The older
# targets were stated as rates (ours / peer >= 0.7 and so on); as times they
# are the inverse.
targets = [
    ("send %d x 512 KB (large): layer sender / storescu" % large_n, "send-layer", "send-storescu", "large", 1.0),
]
for w in ("small", "large"):
    targets += [
        ("storage service / storescp, %s (rate >= 0.7)" % w, "ingest-layer", "ingest-storescp", w, 1 / 0.7),
        ("storage service / Orthanc, %s (rate >= 4)" % w, "ingest-layer", "ingest-orthanc", w, 1 / 4.0),
        ("layer sender / storescu, %s (rate >= 0.8)" % w, "send-layer", "send-storescu", w, 1 / 0.8),
        ("layer C-GET / getscu, %s (rate >= 0.8)" % w, "get-layer", "get-getscu", w, 1 / 0.8),
    ]
for text, ours, peer, w, limit in targets:
    values = paired(ours, peer, w)
    report.target("%s <= %.2f" % (text, limit), figure(values), statistics.median(values) <= limit)

report.section("How it runs", """
`%s` (build with `-DCMAKE_BUILD_TYPE=Release -DORVEXA_BUILD_TESTS=ON
-DORVEXA_BUILD_BENCH=ON`, targets `nodetool medlink_net_bench`). The script runs
itself in a private network namespace (`unshare -n`, loopback only) and ends
every peer it starts. DCMTK's tools and Orthanc run with `TCP_NODELAY=1`; the
layer's processes without it (the layer switches Nagle off itself).

Workloads: **small** = %d copies of pydicom's `CT_small.dcm` with new UIDs
(`dcmodify -nb -gin`); **large** = %d generated 512 x 512 16-bit CT files
(512 KB each) from `bench/imaging_series/make_ct.py`, on disk (ext4) under
/tmp, in the page cache as they were just written.

Each figure is the wall time of one client process, start-up included on both
sides: ingest = `storescu +sd` to the layer's storage service (`nodetool serve`,
records counted), to `storescp -od ... +uf` and to Orthanc, each started afresh
with an empty store; send = `medlink_net_bench send` (the layer's sender) and
`storescu +sd`, both to one `storescp -od ... +uf`; C-GET = `medlink_net_bench
get` and `getscu -S`, both from one Orthanc; echo = one association, one C-ECHO,
release. The order of the receivers turns from repeat to repeat; the two sides
of a pair alternate which goes first. %d repeats.

The storage service answers a file only once it is durable (the file and its
folder synced); `storescp +uf` answers without syncing. Its targets against
storescp therefore compare a durable store with one that is not: they hold
only where the disk syncs quickly (on the disk of an earlier run the sync
alone took several times storescp's time). bench/store_service measures the
same service beside that floor (a small C program that writes and syncs the
same files).
""" % (command, small_n, large_n, repeats))

table = []
for (what, w), v in rows.items():
    if what.startswith("echo"):
        continue
    table.append([what, w, "%.0f" % med[(what, w)], "%.0f..%.0f" % (min(v), max(v)),
                  "%.0f" % (count[w] / (med[(what, w)] / 1000.0))])
report.table("Figures", ["measurement", "workload", "median ms", "min..max ms", "files/s"], table)

ratio_rows = []
for name, ours, peer in (("storage service / storescp", "ingest-layer", "ingest-storescp"),
                         ("storage service / Orthanc", "ingest-layer", "ingest-orthanc"),
                         ("layer sender / storescu", "send-layer", "send-storescu"),
                         ("layer C-GET / getscu", "get-layer", "get-getscu")):
    for w in ("small", "large"):
        values = paired(ours, peer, w)
        ratio_rows.append([name, w, fmt(med[(ours, w)] / med[(peer, w)]), fmt(statistics.median(values)),
                           "%s..%s" % (fmt(values[0]), fmt(values[-1]))])
report.table("Ratios (wall time ours / peer; below 1: ours is faster)",
             ["ratio", "workload", "of medians", "median of paired repeats", "min..max paired"], ratio_rows)

cpu_rows = []
for w in ("small", "large"):
    for what in ("send-layer", "send-storescu"):
        values = cpu.get((what, w), [])
        if not values:
            continue
        client = statistics.median(c for c, _ in values)
        receiver = statistics.median(r for _, r in values)
        cpu_rows.append([what, w, "%.0f" % med[(what, w)], "%.0f" % client, "%.0f" % receiver,
                         "%.0f" % (med[(what, w)] - max(client, receiver))])
report.table("Where the time of a send goes (medians, ms)",
             ["measurement", "workload", "wall", "client CPU (user + system)", "storescp CPU", "wall - larger CPU"],
             cpu_rows,
             note="""
The client and the receiver take turns more than they overlap: every C-STORE
waits for its response before the next file starts. The client's CPU time
includes its start-up (loader, the data dictionary) and, on loopback, the
kernel's delivery of every segment it sends; the receiver's is `storescp`
parsing each data set and writing its file.
""")

e = med[("echo-echoscu", "all")]
p = med[("echo-layer-process", "all")]
report.section("Echo", "Medians: `echoscu` process %.2f ms; the layer's client in a process of its own "
               "%.2f ms (ours / echoscu %.2f); the layer's round trip inside a running process %.3f ms."
               % (e, p, p / e, med[("echo-layer-inproc", "all")]))

report.section("Load during the run", "Load average (1, 5, 15 min) at each phase: " +
               "; ".join("%s %s" % (l[0], " ".join(l[1:])) for l in loads) + ".")

report.section("The sender's transport", """
The layer's clients switch Nagle off (TCP_NODELAY). DUL writes every P-DATA-TF
PDU in two calls, its 12 header bytes and then the fragment, so without Nagle
each PDU left as two segments, a 12-byte one in front of every fragment:
about 64 segments for each 512 KB file at `storescp`'s 16 KB PDUs. The layer's
connection (`platform/medlink/src/net/netCommon.cpp`, `MessageBatchingConnection`)
now follows the PDUs it writes and hands every write that ends inside a DIMSE
message to the kernel with `MSG_MORE`; the write that ends a message, and every
PDU other than P-DATA-TF, is sent at once. The bytes on the wire are the same,
nothing is held in the process, and no answer waits for held data (the peer
answers only whole messages). When the change was made, the segments of a
1000-file send on loopback fell from about 98,000 to about 29,000 (`nstat`
TcpOutSegs in the namespace, both directions), and the receiver woke once per
64 KB instead of once per header and once per fragment.

Per file the sender otherwise does what `storescu` does (strace -c -f over
1000 large files: 68 writes, 23-25 reads, two opens of the file for sending:
the parse and the lazy read of the pixel data). It adds one read of each
file's meta header before the association (`DcmStorageSCU` builds the
presentation contexts from every file's SOP class and transfer syntax, where
`storescu` proposes a fixed list): about 40 ms for 1000 files, kept, since the
contexts are negotiated from it.
""")

if short:
    report.section("Incomplete runs", "\n".join("- %s %s in runs %s" % (k[0], k[1], ",".join(v))
                                              for k, v in short.items()))
report.write(results, "interleaved repeats of whole client processes on both sides; medians; "
             "ratios ours / peer repeat by repeat.")
print(open(results).read())
PY
