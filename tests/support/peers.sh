# Helpers of every network test script (sourced): the medlink, store service
# and scanbridge tests and the network benchmarks. They start DCMTK tools,
# Orthanc and our own drivers as peers on 127.0.0.1 inside a private network
# namespace, wait for them boundedly, count checks and clean up.

# A call of a helper that does not exist (a name from an older copy of these
# helpers, a typo) ends the test with a failure instead of letting the check
# it stood for pass unnoticed.
command_not_found_handle() {
  echo "FAIL unknown command: $1" >&2
  kill -TERM $$
  return 127
}

# Re-executes the calling script in a private network namespace with only the
# loopback interface up, so fixed ports never collide and nothing leaves the
# machine.
peer_enter_namespace() {
  if [ -z "${PEER_IN_NETNS:-}" ]; then
    exec env PEER_IN_NETNS=1 unshare -n bash "$0" "$@"
  fi
  ip link set lo up
}

# Ends every started peer (SIGTERM, after 3 s SIGKILL) and removes the work
# folder; PEER_KEEP=1 keeps it for a look at the outputs.
PEER_PIDS=()
peer_cleanup() {
  local p i alive
  exec 3>&- 2>/dev/null || true
  for p in "${PEER_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for i in $(seq 1 30); do
    alive=0
    for p in "${PEER_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for p in "${PEER_PIDS[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${PEER_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${PEER_WORK:-}" ] && [ -z "${PEER_KEEP:-}" ] && rm -rf "$PEER_WORK"
}

# peer_work NAME [FIXTURE_SCRIPT]: makes the scratch folder $PEER_WORK
# (/tmp/NAME-XXXXXX, removed on exit), fills it with the fixture script when
# one is given (called with the folder), and enters it.
peer_work() {
  PEER_WORK="$(mktemp -d "/tmp/$1-XXXXXX")"
  trap peer_cleanup EXIT
  cd "$PEER_WORK" || exit 1
  if [ -n "${2:-}" ]; then
    bash "$2" "$PEER_WORK" > /dev/null 2>&1 || exit 1
  fi
}

# Starts a peer (DCMTK tool, Orthanc, a driver of ours) in the background
# with Nagle off and remembers its PID.
peer_start() {
  env TCP_NODELAY=1 "$@" &
  PEER_PIDS+=($!)
}

# Waits (at most 15 s) until something listens on the TCP port.
peer_wait_port() {
  local i
  for i in $(seq 1 150); do
    if ss -ltn | grep -q ":$1 "; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Waits (at most $3 s) until the file has a line containing the text.
peer_wait_line() {
  local i
  for i in $(seq 1 $(( $3 * 10 ))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

PEER_FAILS=0
peer_check() {  # description, then a command that must succeed
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; PEER_FAILS=$((PEER_FAILS + 1)); fi
}
has_line() { grep -qF -- "$2" "$1"; }
no_line() { ! grep -qF -- "$2" "$1"; }
count_lines() { grep -cF -- "$2" "$1" || true; }
dataset() { dcmdump "$1" | sed -n '/# Dicom-Data-Set/,$p' | grep -v "Used TransferSyntax"; }
xfer_of() { dcmdump -M +P 0002,0010 "$1" 2>/dev/null | head -1 | awk '{print $3}' | sed 's/^=//'; }
# The store's hash key of a text (64-bit FNV-1a folded to 32 bits).
hash_key() {
  /usr/bin/python3 -c 'import sys
h=0xcbf29ce484222325
for b in sys.argv[1].encode(): h=((h^b)*0x100000001b3)&0xffffffffffffffff
print((h^(h>>32))&0xffffffff)' "$1"
}

# Fixtures: 500 copies of CT_small.dcm with new SOP Instance UIDs (one
# study and series), in $1/ct500.
peer_make_ct500() {
  local dir="$1/ct500"
  mkdir -p "$dir"
  # A few tee processes write the 500 copies (one cp each took seconds
  # under load).
  (cd "$dir" && seq -f "ct%03g.dcm" 1 500 |
    xargs -d '\n' -n 100 sh -c 'tee "$@" < "$0" > /dev/null' "$PEER_SAMPLES/CT_small.dcm")
  dcmodify -nb -gin "$dir"/*.dcm >/dev/null 2>&1
}

# Starts Orthanc with storage and index in $1, DICOM port $2, HTTP port $3,
# the program's node "zantivex" at 127.0.0.1:$4; waits for GET /system.
peer_start_orthanc() {
  local dir="$1"
  mkdir -p "$dir/db"
  cat > "$dir/orthanc.json" <<JSON
{
  "Name": "test", "StorageDirectory": "$dir/db", "IndexDirectory": "$dir/db",
  "DicomAet": "ORTHANC", "DicomPort": $2, "HttpPort": $3, "RemoteAccessAllowed": false,
  "AuthenticationEnabled": false, "DicomCheckCalledAet": false, "Plugins": [],
  "DicomModalities": { "zantivex": [ "zantivex", "127.0.0.1", $4 ] },
  "DicomAlwaysAllowEcho": true, "DicomAlwaysAllowStore": true,
  "DicomAlwaysAllowFind": true, "DicomAlwaysAllowGet": true,
  "StableAge": 1, "ConcurrentJobs": 2, "HttpTimeout": 30, "DicomScuTimeout": 30,
  "SaveJobs": false, "HttpDescribeErrors": true
}
JSON
  peer_start Orthanc "$dir/orthanc.json" > "$dir/orthanc.log" 2>&1
  ORTHANC_PID=$!
  local i
  for i in $(seq 1 150); do
    curl -sf "http://127.0.0.1:$3/system" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Orthanc did not start" >&2
  return 1
}

PEER_SAMPLES=/usr/lib/python3/dist-packages/pydicom/data/test_files
PEER_CHARSETS=/usr/lib/python3/dist-packages/pydicom/data/charset_files
