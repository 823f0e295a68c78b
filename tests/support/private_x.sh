# Sourced by test scripts: runs a command under an X server of its own.
#
#   with_x_server WIDTHxHEIGHT DPI COMMAND...
#
# The server picks its own display number (-displayfd): "xvfb-run -a" probes
# for a free number and races with servers that parallel tests start at the
# same moment. The command runs with DISPLAY set; its status is returned and
# the server is stopped.
with_x_server() {
  local geometry=$1 dpi=$2 dfile xpid rc display=""
  shift 2
  dfile=$(mktemp "${TMPDIR:-/tmp}/orvexa-display.XXXXXX")
  Xvfb -displayfd 9 -screen 0 "${geometry}x24" -dpi "$dpi" -nolisten tcp 9>"$dfile" >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 200); do
    display=$(head -1 "$dfile" 2>/dev/null)
    [ -n "$display" ] && break
    sleep 0.05
  done
  if [ -z "$display" ]; then
    kill "$xpid" 2>/dev/null
    rm -f "$dfile"
    echo "no X server"
    return 1
  fi
  DISPLAY=":$display" "$@"
  rc=$?
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  rm -f "$dfile"
  return $rc
}
