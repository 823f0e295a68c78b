# Helpers of the storedriver tests (sourced after tests/support/peers.sh).
# A driver instance reads commands from a FIFO and writes its lines to
# $1.out in the work folder.

# sd_start NAME HOME [env assignments...]: starts a driver (with the
# driver options in SD_ARGS, if set).
sd_start() {
  local name="$1" home="$2"; shift 2
  mkdir -p "$home"
  rm -f "$PEER_WORK/$name.in"; mkfifo "$PEER_WORK/$name.in"
  # shellcheck disable=SC2086
  env "$@" "$DRIVER" --home "$home" ${SD_ARGS:-} < "$PEER_WORK/$name.in" > "$PEER_WORK/$name.out" 2> "$PEER_WORK/$name.err" &
  local pid=$!
  PEER_PIDS+=($pid)
  eval "SD_PID_$name=$pid"
  # Keeps the FIFO open on a descriptor of its own.
  local fd
  exec {fd}> "$PEER_WORK/$name.in"
  eval "SD_FD_$name=$fd"
  peer_wait_line "$PEER_WORK/$name.out" READY 20
}
# sd_cmd NAME command...
sd_cmd() { local name="$1"; shift; local fd; eval "fd=\$SD_FD_$name"; echo "$*" >&"$fd"; }
# sd_wait NAME TEXT SECONDS: waits for a line of the driver's output.
sd_wait() { peer_wait_line "$PEER_WORK/$1.out" "$2" "$3"; }
# sd_ask NAME COMMAND TEXT SECONDS: sends the command again every half
# second until a line holding the text answers it (a state that takes a
# while to reach on a loaded machine).
sd_ask() {
  local i j
  for i in $(seq 1 $(( $4 * 2 ))); do
    sd_cmd "$1" "$2"
    for j in 1 2 3 4 5; do
      grep -qF -- "$3" "$PEER_WORK/$1.out" 2>/dev/null && return 0
      sleep 0.1
    done
  done
  return 1
}
# sd_count NAME TEXT: lines holding the text.
sd_count() { count_lines "$PEER_WORK/$1.out" "$2"; }
# sd_quit NAME: the service stop, then the driver ends (waited for, 20 s at
# most; a driver still running then fails the check and is killed).
sd_quit() {
  local name="$1" pid fd i
  eval "pid=\$SD_PID_$name; fd=\$SD_FD_$name"
  echo quit >&"$fd"
  for i in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    peer_check "$name: the driver ends within 20 s of quit" false
    kill -9 "$pid" 2>/dev/null
  fi
  exec {fd}>&-
  wait "$pid" 2>/dev/null
}
# sd_sql HOME SQL: the store's database through the sqlite3 shell.
sd_sql() { sqlite3 -readonly -cmd ".timeout 5000" "$1/vo/dicom/dicomDB" "$2"; }
# sd_wait_sql HOME SQL EXPECTED SECONDS
sd_wait_sql() {
  local i
  for i in $(seq 1 $(( $4 * 10 ))); do
    [ "$(sd_sql "$1" "$2" 2>/dev/null)" = "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
# Image files in a store (no database, temporary or hidden files).
sd_store_files() { find "$1/vo/dicom" -mindepth 4 -type f ! -name '.*' ! -name 'thrumb*' | wc -l; }
# lang_text KEY: the English text of a key of the program's text table.
lang_text() {
  /usr/bin/python3 - "$(dirname "${BASH_SOURCE[0]}")/../../resources/lang.xml" "$1" <<'PY'
import base64, plistlib, sys
table = plistlib.loads(base64.b64decode(open(sys.argv[1], "rb").read()))
print(table.get("english", {}).get(sys.argv[2], ""))
PY
}
