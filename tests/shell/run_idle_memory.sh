#!/usr/bin/env bash
# The idle patient list's resident memory: the real program is started with
# a fresh writable folder under an X server of its own, inside a network
# namespace with only loopback up, left alone for 10 s on its first scene,
# and its VmRSS is read from /proc. Beside it, under the same X server, the
# least GLFW program that shows a picture (one textured quad) is measured the
# same way: under a software GL driver that program alone holds most of the
# figure (the driver's compiler and its buffers), so the limit is on what the
# program holds above it.
# Usage: run_idle_memory.sh <orvexa> <glfw floor> <sanitizer or empty>
set -euo pipefail
PROG=$(readlink -f "$1")
FLOOR=$(readlink -f "$2")
SANITIZER=${3:-}
LIMIT_MB=${ORVEXA_IDLE_MEMORY_ABOVE_FLOOR_MB:-40}
# A sanitized build's memory (shadow memory, quarantine) is not the
# program's: nothing comparable to measure.
if [ -n "$SANITIZER" ]; then
  echo "SKIP: $SANITIZER build"
  exit 77
fi

if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export ORVEXA_WRITABLE_PATH=$TMP/w
export ORVEXA_SERVER_URL=http://127.0.0.1:9
export LANG=C
unset LC_ALL LC_MESSAGES
export PROG FLOOR TMP

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }

. "$(dirname "$0")/../support/private_x.sh"
with_x_server 1280x1024 96 bash -c '
  rss() { awk "/^VmRSS:/{print \$2}" /proc/$1/status; }
  "$FLOOR" 12 > "$TMP/floor.log" 2>&1 & F=$!
  for i in $(seq 600); do grep -q "^first_frame_s" "$TMP/floor.log" && break; sleep 0.1; done
  sleep 10
  rss $F > "$TMP/floor.kb"
  wait $F || { echo "the floor program failed"; exit 1; }
  (cd "$(dirname "$PROG")" && exec "$PROG") > "$TMP/out.log" 2>&1 & P=$!
  for i in $(seq 600); do grep -q "first scene drawn" "$TMP/out.log" && break; sleep 0.1; done
  grep -q "first scene drawn" "$TMP/out.log" || { echo "no first scene in 60 s"; kill $P; exit 1; }
  sleep 10
  rss $P > "$TMP/program.kb"
  kill -TERM $P; wait $P' || fail "run"
floor=$(cat "$TMP/floor.kb")
program=$(cat "$TMP/program.kb")
above=$(( (program - floor) / 1024 ))
echo "resident after 10 s idle: program $((program / 1024)) MB, GLFW floor $((floor / 1024)) MB, above the floor $above MB (limit $LIMIT_MB MB)"
[ "$above" -le "$LIMIT_MB" ] || fail "the idle program holds $above MB above the floor (limit $LIMIT_MB MB)"
