# Shared helpers of the scanbridge peer tests (sourced).
# Re-executes the calling script in a private network namespace with only
# the loopback interface up, so fixed ports never collide and nothing leaves
# the machine.
sb_enter_namespace() {
  if [ -z "${SB_IN_NETNS:-}" ]; then
    exec env SB_IN_NETNS=1 unshare -n bash "$0" "$@"
  fi
  ip link set lo up
}

SB_PIDS=()
sb_cleanup() {
  local p
  for p in "${SB_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${SB_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${SB_WORK:-}" ] && rm -rf "$SB_WORK"
}

# Starts a command in the background and remembers its PID.
sb_start() {
  "$@" &
  SB_PIDS+=($!)
}

# Waits (at most 10 s) until something listens on the TCP port.
sb_wait_port() {
  local i
  for i in $(seq 1 100); do
    if ss -ltn | grep -q ":$1 "; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

SB_FAILS=0
sb_check() {  # description, then a command that must succeed
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; SB_FAILS=$((SB_FAILS + 1)); fi
}
has_line() { grep -qF -- "$2" "$1"; }
no_line() { ! grep -qF -- "$2" "$1"; }

# Makes the scratch folder $SB_WORK (removed on exit) with the fixtures of
# make-fixtures.sh in it, and enters it. $1 names the folder.
sb_work_with_fixtures() {
  SB_WORK="$(mktemp -d "/tmp/$1-XXXXXX")"
  trap sb_cleanup EXIT
  cd "$SB_WORK" || exit 1
  bash "$(dirname "${BASH_SOURCE[0]}")/fixtures/make-fixtures.sh" "$SB_WORK" > /dev/null 2>&1 ||
    exit 1
}
