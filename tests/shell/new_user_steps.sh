#!/usr/bin/env bash
# The steps of run_new_user_walkthrough.sh, run by it inside its network
# namespace and X server with PROG, SHOTS, TMP, DB, HERE and XSETTLE set.
# Each step saves its screenshot and checks what a user would see; the first
# failed check ends the run.
set -euo pipefail

LOG=$TMP/out.log
P=""
say() { echo "walk: $(date +%T) $*"; }
fail() {
  echo "FAIL: $*"
  # A chooser left open holds the program's window: closed first. The
  # program gets 20 s to stop.
  for c in $(xdotool search --name "Choose Path or File:" 2>/dev/null); do xdotool windowkill "$c" 2>/dev/null; done
  if [ -n "$P" ]; then
    kill -TERM "$P" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$P" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$P" 2>/dev/null
    wait "$P" 2>/dev/null
  fi
  sed 's/^/  log: /' "$LOG" | tail -30
  exit 1
}
sql() { sqlite3 -cmd ".timeout 5000" "$DB" "$1" 2>/dev/null; }
# Waits until the command succeeds, at most $2 seconds (90 by default: a
# sanitizer build on a loaded machine is slow).
until_true() {
  local t0=$SECONDS
  until eval "$1"; do [ $((SECONDS - t0)) -lt "${2:-90}" ] || return 1; sleep 0.3; done
}
shot() { import -window root "$SHOTS/walk-$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1}"; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
spread() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:standard_deviation]" info:; }
above() { awk "BEGIN{exit !($1 > $2)}"; }
# Pixels of each region (WxH+X+Y...) brighter than 90 % grey, and darker
# than 15 %, read from one decoding of the shot: "bright dark" per line.
bright_dark_counts() { # shot region...
  local s=$1 r args=()
  shift
  for r in "$@"; do
    args+=(mpr:shot -crop "$r" +repage -colorspace gray -threshold 90% -print "%[fx:round(mean*w*h)] " +delete
      mpr:shot -crop "$r" +repage -colorspace gray -negate -threshold 85% -print "%[fx:round(mean*w*h)]\n" +delete)
  done
  convert "$s" -write mpr:shot +delete "${args[@]}" null: 2>/dev/null
}
# Pixels that differ between two shots inside a region.
changed() { # shot shot region
  { compare -metric AE "$1[$3]" "$2[$3]" null: 2>&1 || true; } | awk '{print int($1)}'
}

start_program() {
  : > "$LOG"
  (cd "$TMP/desk" && exec "$PROG") >> "$LOG" 2>&1 &
  P=$!
  until_true "grep -q 'splash replaced' '$LOG' || ! kill -0 $P" || fail "no first scene"
  kill -0 "$P" 2>/dev/null || fail "the program ended before its first scene"
  W=$(xdotool search --name "^Orvexa - " | head -1)
  [ -n "$W" ] || fail "no window"
  settled 60 || fail "the first screen does not settle"
}
# Waits (at most $1 s) until the window stands still for a second: the list
# loaded, its bars slid in.
settled() { "$XSETTLE" still 1 "$1" 1280x800+0+0; }
stop_program() {
  kill -TERM "$P"
  local t0=$SECONDS
  while kill -0 "$P" 2>/dev/null; do [ $((SECONDS - t0)) -lt 60 ] || fail "still running 60 s after SIGTERM"; sleep 0.2; done
  wait "$P" || fail "exit status $?"
  P=""
  ! grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$LOG" || fail "sanitizer report"
  cat "$LOG" >> "$TMP/all.log"
}

# The window's rectangle and the file chooser's (the chooser shown within
# 60 s); "x y w h" each.
window_rect() { xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2}/^Y=/{y=$2}/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{print x, y, w, h}'; }
CHOOSER="Choose Path or File:"
chooser_window() {
  until_true "xdotool search --onlyvisible --name '$CHOOSER' > '$TMP/chooser' 2>/dev/null" 60 || return 1
  sleep 1.5 # GTK draws the list after mapping
  head -1 "$TMP/chooser"
}
# Fails unless the chooser's centre is within 2 pixels of the window's.
check_centred() { # what
  local c w
  c=$(window_rect "$CW")
  w=$(window_rect "$W")
  echo "$c $w" | awk '{ exit !((($1 + $3 / 2) - ($5 + $7 / 2)) ^ 2 <= 4 && (($2 + $4 / 2) - ($6 + $8 / 2)) ^ 2 <= 4) }' ||
    fail "$1: the chooser ($c) is not centred over the window ($w)"
}

# Filters the patient list by a name and saves the table's picture.
filter_by() { # text
  click 420 40 0.5
  xdotool key ctrl+a
  xdotool type --delay 40 "$1"
  xdotool key Return
  sleep 1
  settled 30 || fail "the list does not settle after filtering by $1"
}

# Every 2-D view shows its four orientation letters: a letter is white with
# a dark edge, so the small box at the middle of each edge holds both very
# bright and very dark pixels, which an image edge (grey) or an empty
# background (all dark, or all white for an inverted PET) does not.
letters_missing() { # shot x y w h: names the first edge without its letter
  local s=$1 x=$2 y=$3 w=$4 h=$5 bright dark
  local boxes=("30x24+$((x + w / 2 - 15))+$((y + 1))" "30x24+$((x + w / 2 - 15))+$((y + h - 25))"
    "20x30+$((x + 1))+$((y + h / 2 - 15))" "20x30+$((x + w - 21))+$((y + h / 2 - 15))")
  local edges=(top bottom left right) i=0
  while read -r bright dark; do
    if ! [ "${bright:-0}" -ge 4 ] || ! [ "${dark:-0}" -ge 4 ]; then
      echo "${edges[$i]} letter (box ${boxes[$i]})"
      return 1
    fi
    i=$((i + 1))
  done < <(bright_dark_counts "$s" "${boxes[@]}")
  [ "$i" = 4 ] || { echo "measured letter box"; return 1; }
}
letters_ok() { # shot x y w h what
  local missing
  missing=$(letters_missing "$1" "$2" "$3" "$4" "$5") || fail "$6: no $missing in the view at $2,$3 ${4}x$5"
}
# Shoots until every view ("x y w h") shows its four letters, at most 90 s:
# on a loaded machine a view draws its first frames slowly. The checks
# after it say what is missing.
shot_lettered() { # name view...
  local name=$1 t0=$SECONDS view every
  shift
  while :; do
    shot "$name"
    every=1
    for view in "$@"; do
      # shellcheck disable=SC2086 # the view's four numbers
      letters_missing "$SHOTS/walk-$name.png" $view > /dev/null || { every=0; break; }
    done
    [ "$every" = 1 ] && return 0
    [ $((SECONDS - t0)) -lt 90 ] || return 0
    sleep 1
  done
}
# The viewer shows an image (not the list, not the grey busy layer, whose
# "Loading dicoms" and progress ring alone spread the region's grey).
busy_layer() { # shot
  local p
  for p in "700 100" "1000 700" "350 700"; do [ "$(pixel "$1" $p)" = "srgb(51,51,51)" ] || return 1; done
}
viewer_up() { # shot
  [ "$(pixel "$1" 150 790)" != "srgb(246,248,251)" ] && ! busy_layer "$1" && above "$(spread "$1" 300x300+640+250)" 0.05
}

# --- 1. First start, import through the chooser -----------------------------
start_program
shot 01-first-start
say "first start"
click 854 40 0
CW=$(chooser_window) || fail "Import opened no chooser"
check_centred "Import"
shot 02-import-chooser
read -r cx cy cw ch < <(window_rect "$CW")
# The one folder of the working folder, then OK.
click $((cx + 210)) $((cy + 85)) 0.5
click $((cx + cw - 55)) $((cy + ch - 23)) 1
WALK_ID="WALKTHROUGH-2026-000042-LONG"
until_true "[ \"\$(sql \"SELECT COUNT(*) FROM image JOIN series ON image.seriesID = series.ID JOIN study ON
  series.studyID = study.ID JOIN patient ON study.patientID = patient.ID WHERE patient.patientIDHospital = '$WALK_ID';\")\" = 80 ]" 180 ||
  fail "the generated study was not imported"
# The import has ended once the count stands still.
until_true "n=\$(sql 'SELECT COUNT(*) FROM image;'); sleep 3; [ \"\$(sql 'SELECT COUNT(*) FROM image;')\" = \"\$n\" ]" 120 ||
  fail "the import does not end"
IMAGES=$(sql 'SELECT COUNT(*) FROM image;')
say "imported: $IMAGES images, $(sql 'SELECT COUNT(*) FROM patient;') patients"
shot 03-imported
# The rows of two patients as they arrived, each touched (selected, its
# studies beside it), as after the restart, where the list selects a row.
filter_by WALK
click 200 170 1
shot 04-walk-before
filter_by CT1
click 200 170 1
shot 05-samples-before
stop_program

# --- 2. Restart: the same rows -------------------------------------------------
start_program
shot 06-restarted
[ "$(sql 'SELECT COUNT(*) FROM image;')" = "$IMAGES" ] || fail "images after the restart"
filter_by WALK
click 200 170 1
shot 07-walk-after
filter_by CT1
click 200 170 1
shot 08-samples-after
# Each filter leaves one row (name, ID, birth date and sex, study date and
# time, description, counts); the mark of files new in this session, at x
# 310 to 350, is left out.
for pair in "04-walk-before 07-walk-after" "05-samples-before 08-samples-after"; do
  set -- $pair
  above "$(spread "$SHOTS/walk-$1.png" 580x100+90+240)" 0 && fail "$1: the filter left more than one row"
  for part in 230x100+80+132 330x100+350+132; do
    n=$(changed "$SHOTS/walk-$1.png" "$SHOTS/walk-$2.png" "$part")
    [ "$n" = 0 ] || fail "the row of $1 differs after the restart ($n pixels in $part)"
  done
done
# The generated patient's row: name, the whole ID, the study date and
# time, the birth date.
above "$(spread "$SHOTS/walk-07-walk-after.png" 560x100+96+132)" 0.05 || fail "no patient row"
say "rows equal across the restart"

# --- 3. A DICOM node with its AE title; send the CT series --------------------
filter_by WALK
click 300 180 2
shot 09-study-list
# "Send", "The selected series" (the CT series is selected).
click 40 270 1
shot 10-send-menu
click 165 405 2
shot 11-send-page
[ "$(pixel "$SHOTS/walk-11-send-page.png" 640 400)" = "srgb(255,255,255)" ] || fail "no send page"
# Address; the port field holds 4587: all of it replaced; the AE title.
click 477 154 0.5
xdotool type --delay 40 127.0.0.1
click 641 154 0.5
xdotool key ctrl+a
xdotool type --delay 40 11130
click 809 154 0.5
xdotool type --delay 40 QRSCP
sleep 0.5
shot 12-send-fields
click 912 154 1
until_true "[ \"\$(sql \"SELECT ip || ':' || port || ':' || name FROM neighbor WHERE port = '11130';\")\" = 127.0.0.1:11130:QRSCP ]" 30 ||
  fail "the node was not stored: $(sql 'SELECT ip, port, name FROM neighbor;')"
# The node's row under the fields, its signal green once the echo answered
# (shot until both are shown, at most 30 s).
green_of() {
  convert "$1" -crop 24x24+916+248 +repage -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 && $4 > $3 + 60 && $4 > $5 + 30 { n++ } END { print n + 0 }'
}
until_true 'shot 13-node-added; above "$(spread "$SHOTS/walk-13-node-added.png" 300x40+330+240)" 0.05 &&
  [ "$(green_of "$SHOTS/walk-13-node-added.png")" -ge 20 ]' 30 || true
above "$(spread "$SHOTS/walk-13-node-added.png" 300x40+330+240)" 0.05 || fail "no node row"
green=$(green_of "$SHOTS/walk-13-node-added.png")
[ "$green" -ge 20 ] || fail "the node's signal is not green ($green green pixels)"
click 600 260 1
click 898 204 1
until_true "[ \$(find '$TMP/qr/store' -type f ! -name index.dat | wc -l) -ge 40 ]" 120 ||
  fail "the PACS stored $(find "$TMP/qr/store" -type f ! -name index.dat | wc -l) of 40 images"
sleep 2
shot 14-sent
stored=$(find "$TMP/qr/store" -type f ! -name index.dat | wc -l)
[ "$stored" = 40 ] || fail "the PACS stored $stored images, not 40"
say "sent 40 images to QRSCP"
# Close the transfers, then the page.
click 903 110 1
xdotool key Escape
sleep 1.5
BASE=$SHOTS/walk-15-list.png
shot 15-list

# --- 4. Every button of the top bar and the left bar ---------------------------
# Each click shows a screen of its own (a page, a menu, a scene, a message):
# the shot differs from the list's in many pixels; the way back restores the
# list.
try_button() { # name x y least way-back...
  local name=$1 x=$2 y=$3 least=$4 n
  shift 4
  click "$x" "$y" 1.5
  shot "16-button-$name"
  n=$(changed "$BASE" "$SHOTS/walk-16-button-$name.png" 1280x800+0+0)
  [ "$n" -gt "$least" ] || fail "the $name button shows nothing ($n pixels changed)"
  "$@"
  sleep 1
  shot wait
  n=$(changed "$BASE" "$SHOTS/walk-wait.png" 1280x800+0+0)
  [ "$n" -lt 3000 ] || fail "the way back from $name left $n pixels changed"
  say "button $name"
}
away() { click 380 600 1; }
escape() { xdotool key Escape; }
close_account() { click 984 110 1; }
close_cloud() { click 984 110 1; click 226 118 1; }
back_from_scene() { click 45 40 2; }
back_from_viewer() { click 38 70 3; }
untick() { click 40 460 1; }
try_button search 762 40 3000 escape
try_button share 946 40 3000 away
try_button upload 1038 40 3000 away
try_button delete 1130 40 3000 away
try_button menu 1222 40 3000 away
try_button logo 116 40 3000 close_account
try_button favourites 40 130 3000 back_from_scene
try_button cloud 40 200 3000 close_cloud
try_button send 40 270 3000 away
try_button open 40 340 3000 back_from_viewer
try_button network 40 410 3000 escape
try_button several 40 460 30 untick
# The funnel clears the filter: every patient again.
click 596 40 2
shot 17-button-filter
[ "$(changed "$BASE" "$SHOTS/walk-17-button-filter.png" 600x670+80+130)" -gt 3000 ] || fail "the filter button shows nothing"
filter_by WALK
click 300 180 2

# --- 5. The window made 1000 x 700 ---------------------------------------------
xdotool windowsize --sync "$W" 1000 700 2>/dev/null || xdotool windowsize "$W" 1000 700
until_true "grep -q 'window resized to 1000x700' '$LOG'" 30 || fail "no resize"
sleep 2
shot 18-resized
R=$SHOTS/walk-18-resized.png
# The top bar's six buttons (their blue) start and end inside the window,
# none cut by its edge or by the filter field: six runs of blue along the row
# above their titles, the last ending before x 1000.
convert "$R" -crop 1000x1+0+25 +repage -depth 8 txt:- | awk -F'[ ,:()]+' 'NR > 1 {
    blue = ($3 < 80 && $5 > 180)
    if (blue && !on) { runs++; start = $1 } if (!blue && on) ends = ends " " start "-" $1 - 1; on = blue
  } END { if (on) ends = ends " " start "-999(cut)"; print runs + 0, ends }' > "$TMP/runs"
read -r runs _ < "$TMP/runs"
[ "$runs" = 6 ] && ! grep -q cut "$TMP/runs" || fail "top-bar buttons at 1000x700: $(cat "$TMP/runs")"
# Beyond the window the screen is black; the left bar's five buttons (their
# grey-blue) lie above the window's bottom edge.
[ "$(pixel "$R" 1100 300)" = "srgb(0,0,0)" ] || fail "the window is not smaller"
convert "$R" -crop 1x700+8+0 +repage -depth 8 txt:- | awk -F'[ ,:()]+' 'NR > 1 {
    b = ($3 == 214 && $4 == 224 && $5 == 236)
    if (b && !on) runs++; on = b
  } END { print runs + 0, (on ? "cut" : "") }' > "$TMP/left"
[ "$(cat "$TMP/left")" = "5 " ] || fail "left-bar buttons at 1000x700: $(cat "$TMP/left")"
say "every button inside at 1000x700"
# The chooser opens centred over the smaller window; Cancel.
xdotool mousemove 574 40 click 1
CW=$(chooser_window) || fail "Import at 1000x700 opened no chooser"
check_centred "Import at 1000x700"
shot 19-chooser-resized
read -r cx cy cw ch < <(window_rect "$CW")
click $((cx + cw - 150)) $((cy + ch - 23)) 1
xdotool search --onlyvisible --name "$CHOOSER" > /dev/null 2>&1 && fail "the chooser stayed open after Cancel"
xdotool windowsize --sync "$W" 1280 800 2>/dev/null || xdotool windowsize "$W" 1280 800
until_true "grep -q 'window resized to 1280x800' '$LOG'" 30 || fail "no resize back"
sleep 2

# --- 6. The viewer: 2-D, oblique, the fusion grid --------------------------------
click 300 180 2
click 900 170 2
click 40 340 1
until_true "shot wait; viewer_up '$SHOTS/walk-wait.png'" 90 || fail "the series did not open"
sleep 2
shot_lettered 20-viewer "304 0 976 800"
letters_ok "$SHOTS/walk-20-viewer.png" 304 0 976 800 "2-D view"
click 40 262 3
shot_lettered 21-oblique "304 0 976 800"
letters_ok "$SHOTS/walk-21-oblique.png" 304 0 976 800 "oblique view"
say "2-D and oblique views lettered"
click 38 70 3
# Several series: the CT and the PET, the full PET-CT fusion protocol.
click 40 460 1
click 900 250 2
shot 22-two-series
click 1212 460 1
click 40 340 1
until_true "shot wait; viewer_up '$SHOTS/walk-wait.png'" 90 || fail "the fusion did not open"
sleep 4
shot_lettered 23-fusion "304 0 194 266" "304 267 194 266" "304 534 194 266" "499 0 194 399" "499 401 194 399" \
  "694 0 194 399" "694 401 194 399" "889 0 194 399" "889 401 194 399"
F=$SHOTS/walk-23-fusion.png
# The axial column (CT, PET, fused), then three columns of coronal over
# sagittal views (CT, PET, fused); the last column renders volumes.
for y in 0 267 534; do letters_ok "$F" 304 "$y" 194 266 "fusion axial"; done
for x in 499 694 889; do
  letters_ok "$F" "$x" 0 194 399 "fusion coronal"
  letters_ok "$F" "$x" 401 194 399 "fusion sagittal"
done
say "fusion grid lettered"
click 38 70 3
stop_program

# --- 7. Restart: the node is still there ---------------------------------------
start_program
filter_by WALK
click 300 180 2
click 40 270 1
click 165 405 3
shot 24-node-kept
above "$(spread "$SHOTS/walk-24-node-kept.png" 300x40+330+240)" 0.05 || fail "the node is not listed after the restart"
[ "$(sql "SELECT COUNT(*) FROM neighbor WHERE port = '11130' AND name = 'QRSCP';")" = 1 ] || fail "the node row"
xdotool key Escape
sleep 1
stop_program
rm -f "$SHOTS/walk-wait.png"
say "done"
