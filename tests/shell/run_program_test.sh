#!/usr/bin/env bash
# Runs the real program in windows of its own X servers, inside a network
# namespace with only loopback up, with the writable path in a temporary
# folder: first start, splash and first scene, start-up order, window frame
# saved and reopened, design size and frame rate, background and foreground
# under a window manager, closing with exit status 0 and no leak report.
# Usage: run_program_test.sh <orvexa> <xclose helper> <phase>
set -euo pipefail
PROG=$1
XCLOSE=$2
PHASE=$3
HERE=$(cd "$(dirname "$0")" && pwd)
SETTINGS="python3 $HERE/settings.py"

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

# Runs a shell snippet under its own X server: xvfb-run with the geometry.
inx() { # geometry dpi script
  xvfb-run -a -s "-screen 0 $1x24 -dpi $2 -nolisten tcp" bash -c "$3"
}

# Starts the program (log in $TMP/out.log), waits for its window; sets W and P.
START='
  "$PROG" > "$TMP/out.log" 2>&1 & P=$!
  for i in $(seq 100); do W=$(xdotool search --name "^Orvexa - " 2>/dev/null | head -1) && [ -n "$W" ] && break; sleep 0.05; done
  [ -n "$W" ] || { echo "no window"; exit 1; }
'
# Closes it as a window manager would and checks the exit.
STOP='
  "$XCLOSE" "$W"
  for i in $(seq 100); do kill -0 $P 2>/dev/null || break; sleep 0.05; done
  kill -0 $P 2>/dev/null && { echo "still running 5 s after close"; kill -9 $P; exit 1; }
  wait $P; echo "exit=$?" >> "$TMP/out.log"
'
export PROG XCLOSE TMP START STOP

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
    eval "$GEOMETRY"; xdotool getwindowname $W > "$TMP/title"
    # The splash as soon as it is drawn (its blue top), however slow the
    # machine; then the first scene once the log says it replaced the splash.
    for i in $(seq 100); do
      import -window root "$TMP/splash.png"
      convert "$TMP/splash.png" -format "%[pixel:p{40,40}]" info: | awk -F"[(,)]" "{ exit !(\$2 < 60 && \$4 > \$2 + 40) }" && break
      grep -q "splash replaced" "$TMP/out.log" && break
      sleep 0.05
    done
    for i in $(seq 200); do grep -q "splash replaced" "$TMP/out.log" && break; sleep 0.1; done
    sleep 0.5; import -window root "$TMP/first.png"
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
  [ "$($SETTINGS get "$DAT" app_init_db)" = "1" ] || fail "app_init_db"
  $SETTINGS get "$DAT" app_identifier | grep -Eq '^[0-9]{1,10}$' || fail "app_identifier"
  ;;
frame)
  inx 1280x1024 96 '
    eval "$START"
    sleep 0.3; xdotool windowmove $W 100 50; xdotool windowsize $W 1000 700; sleep 0.5
    eval "$STOP"' || fail "first run"
  for k in "" _left _top _width _height; do echo -n "$($SETTINGS get "$DAT" app_frame_inited$k) "; done > "$TMP/saved"
  [ "$(cat "$TMP/saved")" = "1 100 50 1000 700 " ] || fail "saved frame $(cat "$TMP/saved")"
  inx 1280x1024 96 '
    eval "$START"; sleep 0.3; eval "$GEOMETRY"; eval "$STOP"' || fail "second run"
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
  # Minimising needs a window manager.
  inx 1280x1024 96 '
    openbox >/dev/null 2>&1 & WM=$!; sleep 0.5
    eval "$START"
    sleep 0.5; xdotool windowminimize --sync $W; sleep 0.5
    xdotool windowmap --sync $W; xdotool windowactivate $W 2>/dev/null || true; sleep 0.5
    eval "$STOP"; kill $WM' || fail "run"
  bg=$(grep -n 'gone to the background' "$TMP/out.log" | head -1 | cut -d: -f1)
  fg=$(grep -n 'back in the foreground' "$TMP/out.log" | head -1 | cut -d: -f1)
  [ -n "$bg" ] && [ -n "$fg" ] && [ "$bg" -lt "$fg" ] || fail "background and foreground"
  check_clean_exit
  ;;
*) fail "unknown phase $PHASE";;
esac
echo "ok: $PHASE"
