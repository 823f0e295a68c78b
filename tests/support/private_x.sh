# Sourced by test scripts: runs a command under an X server of its own.
#
#   with_x_server WIDTHxHEIGHT DPI COMMAND...
#
# The server picks its own display number (-displayfd): "xvfb-run -a" probes
# for a free number and races with servers that parallel tests start at the
# same moment. The command runs with DISPLAY set; its status is returned and
# the server is stopped. -noreset: a server that resets when its last client
# leaves drops a client connecting at that moment (a test's next program).
with_x_server() {
  local geometry=$1 dpi=$2 dfile xlog xpid rc display="" attempt
  shift 2
  dfile=$(mktemp "${TMPDIR:-/tmp}/orvexa-display.XXXXXX")
  xlog=$dfile.log
  # Servers started at the same moment can fail to compile their keymap
  # (they share its scratch file): a server that dies before it reports its
  # display is started again.
  for attempt in 1 2 3 4 5; do
    : > "$dfile"
    Xvfb -displayfd 9 -screen 0 "${geometry}x24" -dpi "$dpi" -nolisten tcp -noreset 9>"$dfile" >"$xlog" 2>&1 &
    xpid=$!
    for _ in $(seq 400); do
      display=$(head -1 "$dfile" 2>/dev/null)
      [ -n "$display" ] && break
      kill -0 "$xpid" 2>/dev/null || break
      sleep 0.05
    done
    [ -n "$display" ] && break
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
    sleep "0.$((RANDOM % 5 + 1))"
  done
  if [ -z "$display" ]; then
    echo "no X server:"
    grep -v "server already running" "$xlog" | tail -5
    rm -f "$dfile" "$xlog"
    return 1
  fi
  DISPLAY=":$display" "$@"
  rc=$?
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  rm -f "$dfile" "$xlog"
  return $rc
}
