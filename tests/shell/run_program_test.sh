#!/usr/bin/env bash
# Runs the real program in windows of its own X servers, inside a network
# namespace with only loopback up, with the writable path in a temporary
# folder: first start, splash and first scene, start-up order, window frame
# saved and reopened, design size and frame rate, background and foreground
# under a window manager, closing with exit status 0 and no leak report; the
# orderly stop on SIGTERM and SIGINT, a store port already taken, a second
# program on the same data folder, the CPU used while idle, and the whole
# window frame on screen under a window manager.
# Usage: run_program_test.sh <orvexa> <xclose helper> <phase>
set -euo pipefail
PROG=$1
XCLOSE=$2
PHASE=$3
HERE=$(cd "$(dirname "$0")" && pwd)
SETTINGS="/usr/bin/python3 $HERE/settings.py"

# Re-enter inside a private network namespace (loopback only).
if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export ORVEXA_WRITABLE_PATH=$TMP/w
export ORVEXA_SERVER_URL=http://127.0.0.1:9
export LANG=C
unset LC_ALL LC_MESSAGES
DAT=$ORVEXA_WRITABLE_PATH/UserDefault.dat

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }

# Runs a shell snippet under its own X server of the geometry.
. "$(dirname "$0")/../support/private_x.sh"
inx() { # geometry dpi script
  with_x_server "$1" "$2" bash -c "$3"
}

# Starts the program (log in $TMP/out.log), waits for its window; sets W and P.
# The bounds are generous: a sanitizer build on a loaded machine starts slowly.
START='
  "$PROG" > "$TMP/out.log" 2>&1 & P=$!
  for i in $(seq 400); do W=$(xdotool search --name "^Orvexa - " 2>/dev/null | head -1) && [ -n "$W" ] && break; sleep 0.05; done
  [ -n "$W" ] || { echo "no window"; exit 1; }
'
# Closes it as a window manager would and checks the exit.
STOP='
  "$XCLOSE" "$W"
  for i in $(seq 400); do kill -0 $P 2>/dev/null || break; sleep 0.05; done
  kill -0 $P 2>/dev/null && { echo "still running 20 s after close"; kill -9 $P; exit 1; }
  wait $P; echo "exit=$?" >> "$TMP/out.log"
'
# Waits (at most 20 s) until the first scene has replaced the splash.
FIRST='for i in $(seq 200); do grep -q "splash replaced" "$TMP/out.log" && break; sleep 0.1; done'
# Waits (at most 20 s) until the program has placed its window.
PLACED='for i in $(seq 200); do grep -q "orvexa: window " "$TMP/out.log" && break; sleep 0.1; done'
export PROG XCLOSE TMP START STOP FIRST PLACED

# Writes "x y w h" of window $W to $TMP/rect.
GEOMETRY='xwininfo -id $W | awk "/Absolute upper-left X/{x=\$NF}/Absolute upper-left Y/{y=\$NF}/Width:/{w=\$NF}/Height:/{h=\$NF}END{print x, y, w, h}" > "$TMP/rect"'
export GEOMETRY

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

check_clean_exit() {
  grep -q '^exit=0$' "$TMP/out.log" || fail "exit status"
  grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" && fail "sanitizer report"
  grep -q 'orvexa: services stopped' "$TMP/out.log" || fail "no service stop"
  local stop_line clean_line
  stop_line=$(grep -n 'orvexa: services stopped' "$TMP/out.log" | cut -d: -f1)
  clean_line=$(grep -n 'orvexa: clean-up done' "$TMP/out.log" | cut -d: -f1)
  [ "$stop_line" -lt "$clean_line" ] || fail "clean-up before the service stop"
}

case "$PHASE" in
first-start)
  inx 1280x1024 96 '
    eval "$START"
    # The splash (its blue top) stands 2 s from its entry, less of it on the
    # screen when the machine is slow: shots from the moment the window
    # exists until the log says the first scene replaced it, read only
    # afterwards, so that taking them is all this loop does.
    n=0
    while [ $n -lt 300 ]; do
      n=$((n + 1))
      import -window root "$TMP/splash-$n.png"
      grep -q "splash replaced" "$TMP/out.log" && break
    done
    cp "$TMP/splash-1.png" "$TMP/splash.png"
    for i in $(seq $n); do
      convert "$TMP/splash-$i.png" -format "%[pixel:p{40,40}]" info: | awk -F"[(,)]" "{ exit !(\$2 < 60 && \$4 > \$2 + 40) }" &&
        { cp "$TMP/splash-$i.png" "$TMP/splash.png"; break; }
    done
    eval "$PLACED"
    # The X server may apply the placement a little after the log line.
    for i in $(seq 50); do eval "$GEOMETRY"; [ "$(cat "$TMP/rect")" = "0 0 1280 984" ] && break; sleep 0.1; done
    xdotool getwindowname $W > "$TMP/title"
    for i in $(seq 200); do grep -q "splash replaced" "$TMP/out.log" && break; sleep 0.1; done
    # The first scene once it is on the screen (10 s at most on a slow machine).
    for i in $(seq 100); do
      import -window root "$TMP/first.png"
      [ "$(convert "$TMP/first.png" -format "%[pixel:p{40,40}]" info:)" = "srgb(236,242,248)" ] && break
      sleep 0.1
    done
    eval "$STOP"' || fail "run"
  grep -q '^Orvexa - ' "$TMP/title" || fail "title $(cat "$TMP/title")"
  [ "$(cat "$TMP/rect")" = "0 0 1280 984" ] || fail "first-run rectangle $(cat "$TMP/rect")"
  # The splash picture (dark blue at the top) while it stands; the first
  # scene's plain background after it.
  splash=$(pixel "$TMP/splash.png" 40 40)
  echo "$splash" | awk -F'[(,)]' '{ exit !($2 < 60 && $4 > $2 + 40) }' || fail "splash not shown: $splash"
  [ "$(pixel "$TMP/first.png" 40 40)" = "srgb(236,242,248)" ] || fail "first scene not shown: $(pixel "$TMP/first.png" 40 40)"
  expected="tables loaded|DICOM layer callbacks registered|data manager scheduled|first scene built|sounds preloaded|splash replaced"
  got=$(grep -o 'start-up: .*' "$TMP/out.log" | sed 's/start-up: //; s/text and configuration tables loaded/tables loaded/; s/ by the first scene//' | paste -sd'|')
  [ "$got" = "$expected" ] || fail "start-up order: $got"
  check_clean_exit
  [ "$($SETTINGS get "$DAT" app_current_version)" = "1.2" ] || fail "app_current_version"
  # Written 1 by the first run's configuration, consumed (0) by the first
  # scene, which imports the example study; a missing key stays empty.
  [ "$($SETTINGS get "$DAT" app_init_db)" = "0" ] || fail "app_init_db"
  $SETTINGS get "$DAT" app_identifier | grep -Eq '^[0-9]{1,10}$' || fail "app_identifier"
  ;;
frame)
  inx 1280x1024 96 '
    eval "$START"
    eval "$PLACED"; xdotool windowmove $W 100 50; xdotool windowsize $W 1000 700; sleep 0.5
    eval "$STOP"' || fail "first run"
  for k in "" _left _top _width _height; do echo -n "$($SETTINGS get "$DAT" app_frame_inited$k) "; done > "$TMP/saved"
  [ "$(cat "$TMP/saved")" = "1 100 50 1000 700 " ] || fail "saved frame $(cat "$TMP/saved")"
  inx 1280x1024 96 '
    eval "$START"; eval "$PLACED"
    # The X server may apply the placement a little after the log line.
    for i in $(seq 50); do eval "$GEOMETRY"; [ "$(cat "$TMP/rect")" = "100 50 1000 700" ] && break; sleep 0.1; done
    eval "$STOP"' || fail "second run"
  [ "$(cat "$TMP/rect")" = "100 50 1000 700" ] || fail "reopened at $(cat "$TMP/rect")"
  check_clean_exit
  ;;
design)
  for run in "1888 930 1888x930 60" "1280 984 1280x984 30" "1920 1040 1920x1040 60"; do
    set -- $run
    $SETTINGS set "$DAT" app_frame_inited 1 app_frame_inited_left 0 app_frame_inited_top 0 \
      app_frame_inited_width "$1" app_frame_inited_height "$2"
    inx 2560x1440 96 'eval "$START"; sleep 0.3; eval "$STOP"' || fail "run $run"
    grep -q "design size $3, frame interval 1/$4 s" "$TMP/out.log" || fail "design for $run"
    check_clean_exit
  done
  ;;
background)
  # Minimising needs a window manager. While minimised the program draws
  # nothing but goes on with its work: a file a peer sends is recorded.
  inx 1280x1024 96 '
    openbox >/dev/null 2>&1 & WM=$!; sleep 0.5
    eval "$START"
    eval "$FIRST"; xdotool windowminimize --sync $W
    # A loaded machine takes its time to deliver the change of state.
    for i in $(seq 200); do grep -q "gone to the background" "$TMP/out.log" && break; sleep 0.1; done
    storescu -aec zantivex 127.0.0.1 4587 /usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm \
      > "$TMP/scu.log" 2>&1
    # Still minimised: the foreground comes only after this wait.
    for i in $(seq 300); do
      [ "$(sqlite3 -cmd ".timeout 5000" "$ORVEXA_WRITABLE_PATH/vo/dicom/dicomDB" \
        "SELECT COUNT(*) FROM patient WHERE name = '\''CompressedSamples^CT1'\'';" 2>/dev/null)" = 1 ] &&
        { touch "$TMP/recorded-minimised"; break; }
      sleep 0.1
    done
    xdotool windowmap --sync $W; xdotool windowactivate $W 2>/dev/null || true
    for i in $(seq 200); do grep -q "back in the foreground" "$TMP/out.log" && break; sleep 0.1; done
    eval "$STOP"; kill $WM 2>/dev/null; true' || fail "run"
  bg=$(grep -n 'gone to the background' "$TMP/out.log" | head -1 | cut -d: -f1)
  fg=$(grep -n 'back in the foreground' "$TMP/out.log" | head -1 | cut -d: -f1)
  [ -n "$bg" ] && [ -n "$fg" ] && [ "$bg" -lt "$fg" ] || fail "background and foreground"
  [ -e "$TMP/recorded-minimised" ] || fail "the received file was not recorded while minimised ($(tail -1 "$TMP/scu.log"))"
  check_clean_exit
  ;;
signal)
  # SIGTERM leads to the orderly stop: exit 0 within 3 s, services stopped,
  # the first run's settings written. SIGINT does the same.
  for sig in TERM INT; do
    rm -rf "$ORVEXA_WRITABLE_PATH"
    inx 1280x1024 96 '
      eval "$START"; eval "$FIRST"
      kill -'$sig' $P; T0=$(date +%s%N)
      for i in $(seq 300); do kill -0 $P 2>/dev/null || break; sleep 0.01; done
      T1=$(date +%s%N)
      kill -0 $P 2>/dev/null && { echo "still running 3 s after SIG'$sig'"; kill -9 $P; exit 1; }
      wait $P; echo "exit=$?" >> "$TMP/out.log"; echo "took $(( (T1 - T0) / 1000000 )) ms"' || fail "run SIG$sig"
    grep -q "Application: stopping on signal" "$TMP/out.log" || fail "no stop on SIG$sig"
    check_clean_exit
    [ "$($SETTINGS get "$DAT" app_current_version)" = "1.2" ] || fail "settings not written on SIG$sig"
    $SETTINGS get "$DAT" app_identifier | grep -Eq '^[0-9]{1,10}$' || fail "app_identifier on SIG$sig"
  done
  ;;
port-busy)
  # The store port taken beforehand: the log says so and never claims the
  # data service runs on it.
  /usr/bin/python3 -c "import socket,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('0.0.0.0', 4587)); s.listen(); open('$TMP/bound','w').close(); time.sleep(60)" & HOLDER=$!
  for i in $(seq 100); do [ -f "$TMP/bound" ] && break; sleep 0.05; done
  inx 1280x1024 96 'eval "$START"; eval "$FIRST"; eval "$STOP"' || { kill $HOLDER; fail "run"; }
  kill $HOLDER
  grep -q 'orvexa: cannot listen on port 4587' "$TMP/out.log" || fail "no failure line"
  grep -q 'data service on store port' "$TMP/out.log" && fail "claims the data service runs"
  check_clean_exit
  ;;
second-program)
  # A second program on the same data folder ends at once, naming the first,
  # and leaves the first one's files alone: a received copy the first is
  # still writing (a ".part" in a series folder, older than the second start)
  # stays. Without the check the second would tidy it away at its start.
  # A program on another data folder still starts beside it.
  inx 1280x1024 96 '
    eval "$START"; eval "$FIRST"
    SERIES="$ORVEXA_WRITABLE_PATH/vo/dicom/Second^Start_1/11/22"
    mkdir -p "$SERIES"; echo partial > "$SERIES/.copy.part"; sleep 0.2
    timeout -s KILL 15 "$PROG" > "$TMP/second.log" 2>&1; echo "exit=$? first=$P" >> "$TMP/second.log"
    [ -f "$SERIES/.copy.part" ] && echo kept > "$TMP/part-kept"
    ORVEXA_WRITABLE_PATH="$TMP/other" "$PROG" > "$TMP/other.log" 2>&1 & Q=$!
    for i in $(seq 200); do grep -q "splash replaced" "$TMP/other.log" && break; sleep 0.1; done
    kill -TERM $Q; wait $Q || true
    eval "$STOP"' || fail "run"
  sed 's/^/  second: /' "$TMP/second.log"
  P1=$(sed -n "s/^exit=.* first=//p" "$TMP/second.log")
  grep -q "^exit=1 " "$TMP/second.log" || fail "the second program did not end with status 1"
  grep -q "is in use by another Orvexa (process $P1); this one ends" "$TMP/second.log" || fail "no line naming the first"
  grep -q "orvexa: window " "$TMP/second.log" && fail "the second program made a window"
  [ -f "$TMP/part-kept" ] || fail "the first program's partial copy was removed"
  grep -q "splash replaced" "$TMP/other.log" || fail "a program on another data folder did not start"
  check_clean_exit
  ;;
idle)
  # The first scene left alone for 10 s: at most 5 % of one core (its CPU
  # time from /proc), since unchanged frames are not drawn.
  inx 1280x1024 96 '
    eval "$START"; eval "$FIRST"; sleep 0.5
    TCK=$(getconf CLK_TCK)
    A=$(awk "{print \$14 + \$15}" /proc/$P/stat); sleep 10; B=$(awk "{print \$14 + \$15}" /proc/$P/stat)
    echo "cpu ticks $((B - A)) of $((10 * TCK))" > "$TMP/cpu"
    eval "$STOP"' || fail "run"
  read -r _ _ used _ of < "$TMP/cpu"
  limit=${ORVEXA_IDLE_CPU_PERCENT:-5}
  [ $((used * 100)) -le $((of * limit)) ] || fail "idle CPU over $limit %: $(cat "$TMP/cpu")"
  grep -q 'first scene built' "$TMP/out.log" || fail "no first scene"
  check_clean_exit
  ;;
placement)
  # Under a window manager the whole frame, title bar included, lies on the
  # screen: on the first run, and for a saved frame far off screen.
  # The frame window (the top-level parent the window manager made) once
  # the window manager has placed it on screen (at most 5 s).
  FRAME='
    eval "$PLACED"
    ROOT=$(xwininfo -root | awk "/Window id/{print \$4}")
    for i in $(seq 100); do
      F=$W
      # (A window that has gone has no parent: the walk ends there.)
      while :; do PARENT=$(xwininfo -children -id $F 2>/dev/null | awk "/Parent window id/{print \$4}"); [ -z "$PARENT" ] || [ "$PARENT" = "$ROOT" ] && break; F=$PARENT; done
      xwininfo -id $F | awk "/Absolute upper-left X/{x=\$NF}/Absolute upper-left Y/{y=\$NF}/Width:/{w=\$NF}/Height:/{h=\$NF}END{print x, y, w, h}" > "$TMP/frame"
      read -r fx fy fw fh < "$TMP/frame"
      [ "$F" != "$W" ] && [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && break
      sleep 0.05
    done'
  export FRAME
  # A frame too large for the window system (damaged settings) gives the
  # first-run fit.
  for saved in none "-500 -500 900 600" "0 0 40000 40000"; do
    if [ "$saved" != none ]; then
      set -- $saved
      $SETTINGS set "$DAT" app_frame_inited 1 app_frame_inited_left $1 app_frame_inited_top $2 \
        app_frame_inited_width $3 app_frame_inited_height $4
    fi
    inx 1280x1024 96 '
      openbox >/dev/null 2>&1 & WM=$!; sleep 0.5
      eval "$START"; eval "$FRAME"; eval "$STOP"; kill $WM 2>/dev/null; true' || fail "run ($saved)"
    read -r fx fy fw fh < "$TMP/frame"
    [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le 1280 ] && [ $((fy + fh)) -le 1024 ] ||
      fail "frame off screen ($saved): $(cat "$TMP/frame")"
    [ "$fh" -gt 600 ] || fail "no frame around the window ($saved): $(cat "$TMP/frame")"
    check_clean_exit
  done
  ;;
*) fail "unknown phase $PHASE";;
esac
echo "ok: $PHASE"
