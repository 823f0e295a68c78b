#!/usr/bin/env bash
# The real program opens a series as a user would: a 300-slice CT series
# arrives by storescu; touching its patient shows the studies and series
# beside the table; "Open" opens the series in the viewer; the MPR and the
# volume-rendering protocols chosen in the strip open too; "Back" returns to
# the list; the viewer's "Series" button opens the series picker, whose
# "Select" loads the chosen series. In its own X server and network namespace.
# The desktop phase ends by reading the run's usage events from statDB.
# Screenshots go to the shots folder (studylist-*.png, picker*.png).
# Usage: run_study_list_program_test.sh <orvexa> <shots folder> <phase>
# ORVEXA_DATA_PYTHON names the python3 that runs the data script (pyjob;
# /usr/bin/python3 when unset).
set -euo pipefail
PROG=$1
SHOTS=$2
PHASE=$3

if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

mkdir -p "$SHOTS"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export ORVEXA_WRITABLE_PATH=$TMP/w/ XDG_CONFIG_HOME=$TMP/c
export ORVEXA_SERVER_URL=http://127.0.0.1:9
export LANG=C
unset LC_ALL LC_MESSAGES
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/private_x.sh"
SETTINGS="/usr/bin/python3 $HERE/../shell/settings.py"
DATA_PYTHON=${ORVEXA_DATA_PYTHON:-/usr/bin/python3}
[ -x "$DATA_PYTHON" ] || DATA_PYTHON=/usr/bin/python3
DB=$ORVEXA_WRITABLE_PATH/vo/dicom/dicomDB

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log" | tail -40; exit 1; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# The standard deviation of a region's grey (0 for a plain one).
spread() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:standard_deviation]" info:; }
above() { awk "BEGIN{exit !($1 > $2)}"; }
# Screen states the steps wait for (a shot's path), true once shown.
# The busy layer ("Loading dicoms") covers the view area in one grey.
loading() {
  local p
  for p in "700 100" "1000 700" "350 700"; do [ "$(pixel "$1" $p)" = "srgb(51,51,51)" ] || return 1; done
}
viewer_ok() {
  [ "$(pixel "$1" 150 790)" != "srgb(246,248,251)" ] && ! loading "$1" && above "$(spread "$1" 300x300+600+250)" 0.05
}
list_ok() {
  above "$(spread "$1" 440x40+690+85)" 0.02 && above "$(spread "$1" 440x70+690+135)" 0.02 || return 1
  local x
  for x in 687 763 840 916 993 1069; do above "$(spread "$1" 60x60+$((x + 3))+700)" 0.05 || return 1; done
  # The protocols' pictures load on the texture loader, after the rows.
  above "$(spread "$1" 120x120+1150+125)" 0.02
}
back_ok() { [ "$(pixel "$1" 40 500)" = "srgb(236,242,248)" ]; }
picker_ok() { [ "$(pixel "$1" 640 8)" = "srgb(44,50,60)" ] && above "$(spread "$1" 480x56+400+62)" 0.02; }
picker_gone() { viewer_ok "$1" && [ "$(pixel "$1" 640 500)" != "srgb(255,255,255)" ]; }
portrait_ok() { above "$(spread "$1" 500x30+10+700)" 0.02; }
# The MPR view's three cells in the view area (x 304 to 1279, y 0 to 799):
# the axial cell at the top left, the sagittal one under it, the coronal one
# on the right, parted by grey lines along y 399 (left half) and x 792. A
# 2-D view has one cell and no such lines.
mpr_cells() {
  local x y
  for x in 310 450 550 650 780; do [ "$(pixel "$1" $x 399)" = "srgb(51,51,51)" ] || return 1; done
  for y in 20 200 600 780; do [ "$(pixel "$1" 792 $y)" = "srgb(51,51,51)" ] || return 1; done
}
# The volume viewer: its tool column ends in the list of rendering presets
# (blue), which the 2-D and MPR viewers lack, and the cast image is in
# colour, where a 2-D or MPR view of the CT series is grey only (saturation
# 0; the region holds none of the overlay's coloured texts).
vr_presets() { [ "$(pixel "$1" 150 688)" = "srgb(59,86,117)" ]; }
saturation() { convert "$1" -crop "$2" +repage -colorspace HSL -channel G -separate -format "%[fx:mean]" info:; }
vr_colour() { above "$(saturation "$1" 300x300+600+250)" 0.05; }
mpr_ok() { viewer_ok "$1" && mpr_cells "$1"; }
vr_ok() { viewer_ok "$1" && vr_presets "$1" && vr_colour "$1"; }
export -f pixel spread above loading viewer_ok list_ok back_ok picker_ok picker_gone portrait_ok
export -f mpr_cells vr_presets saturation vr_colour mpr_ok vr_ok

# The binary holds the viewer scene it opens, or loads it from one of the
# project's own libraries (a build with shared area libraries).
own_libraries() { ldd "$PROG" | awk '$3 ~ /^\// && $3 !~ /^\/(usr|lib)/ {print $3}'; }
defines_scene() { nm -C --defined-only "$@" 2>/dev/null | grep -c "imageViewerPC::createScene"; }
[ "$(defines_scene "$PROG")" -gt 0 ] || [ "$(own_libraries | xargs -r nm -C -D --defined-only 2>/dev/null |
  grep -c "imageViewerPC::createScene")" -gt 0 ] || fail "the program does not link the viewer scene"

# The series: 300 slices of 256 x 256, a smooth pattern with noise.
mkdir -p "$TMP/ct"
"$DATA_PYTHON" "$HERE/../../bench/imaging_series/make_ct.py" "$TMP/ct" 300 256
mkdir -p "$ORVEXA_WRITABLE_PATH"
$SETTINGS set "$ORVEXA_WRITABLE_PATH/UserDefault.dat" app_current_version 0

# Runs the program under an X server of the screen size, sends the series,
# waits until the store holds it, then runs the script; SIGTERM ends it.
in_program() { # screen script
  : > "$TMP/out.log"
  PROG=$PROG TMP=$TMP DB=$DB SHOTS=$SHOTS with_x_server "$1" 96 bash -c '
    sql() { sqlite3 -cmd ".timeout 5000" "$DB" "$1" 2>/dev/null; }
    until_true() { local t0=$SECONDS; until eval "$1"; do [ $((SECONDS - t0)) -lt 90 ] || return 1; sleep 0.2; done; }
    shot() { import -window root "$SHOTS/$1"; }
    # Shoots until the state is on screen, at most 240 s (two loaded cores
    # take minutes to load and cast the volume under the sanitizers); the
    # checks after the run say what is missing.
    shot_until() { local t0=$SECONDS; until shot "$1"; "$2" "$SHOTS/$1"; do [ $((SECONDS - t0)) -lt 240 ] || return 0; sleep 0.5; done; }
    "$PROG" > "$TMP/out.log" 2>&1 & P=$!
    until_true "grep -q \"splash replaced\" \"$TMP/out.log\" || ! kill -0 $P" || { kill $P; echo "no first scene"; exit 1; }
    kill -0 $P || { wait $P; echo "the program ended ($?) before its first scene"; exit 1; }
    storescu -aec zantivex 127.0.0.1 4587 +sd "$TMP/ct" > "$TMP/scu.log" 2>&1 || { kill $P; echo "storescu failed"; exit 1; }
    until_true "[ \"\$(sql \"SELECT COUNT(*) FROM image;\")\" = 300 ]" || { kill $P; echo "the series was not stored"; exit 1; }
    sleep 1
    '"$2"'
    kill -TERM $P; wait $P' || fail "run"
  ! grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" || fail "sanitizer report"
  ! grep -q 'no study list panel yet\|no series viewer yet' "$TMP/out.log" || fail "a study list site still logs"
}

# The viewer is on screen with the image: its dark tool column, the image
# (not plain) in its area, the overlay's view name at the top left.
viewer_shown() { # shot what
  [ "$(pixel "$1" 150 790)" != "srgb(246,248,251)" ] || fail "$2: the list is still shown"
  ! loading "$1" || fail "$2: still loading"
  above "$(spread "$1" 300x300+600+250)" 0.05 || fail "$2: no image in the view"
}

case "$PHASE" in
desktop)
  # Touch the patient, open the selected series with the selected
  # protocol ("2D view"), go back; choose "MPR", open, back; scroll the
  # strip to "3D" (volume rendering), open, back.
  in_program 1280x840 '
    xdotool mousemove 300 180 click 1; shot_until studylist-desktop.png list_ok
    xdotool mousemove 40 340 click 1; shot_until studylist-opened.png viewer_ok
    xdotool mousemove 38 70 click 1; shot_until studylist-back.png back_ok
    xdotool mousemove 1212 600 click 1; sleep 1
    xdotool mousemove 40 340 click 1; shot_until studylist-mpr.png mpr_ok
    xdotool mousemove 38 70 click 1; shot_until wait.png back_ok
    xdotool mousemove 1212 500; for i in 1 2 3 4 5 6 7 8; do xdotool click 5; sleep 0.1; done; sleep 1
    shot studylist-strip.png
    xdotool mousemove 1212 700 click 1; sleep 1
    xdotool mousemove 40 340 click 1; shot_until studylist-vr.png vr_ok
    xdotool mousemove 38 70 click 1; shot_until wait.png back_ok'
  P="$SHOTS/studylist-desktop.png"
  # Beside the table (x 80 to 679): the study title row, the selected
  # series row with its texts, six thumbnails in the dark strip, the
  # protocol strip with the first protocol selected.
  above "$(spread "$P" 440x40+690+85)" 0.02 || fail "no study title row"
  above "$(spread "$P" 440x70+690+135)" 0.02 || fail "no series row"
  for x in 687 763 840 916 993 1069; do
    above "$(spread "$P" 60x60+$((x + 3))+700)" 0.05 || fail "no thumbnail at x $x"
  done
  above "$(spread "$P" 120x120+1150+125)" 0.02 || fail "no protocol"
  viewer_shown "$SHOTS/studylist-opened.png" opened
  [ "$(pixel "$SHOTS/studylist-back.png" 40 500)" = "srgb(236,242,248)" ] || fail "Back did not return to the list"
  viewer_shown "$SHOTS/studylist-mpr.png" mpr
  mpr_cells "$SHOTS/studylist-mpr.png" || fail "mpr: not the three MPR cells"
  ! mpr_cells "$SHOTS/studylist-opened.png" || fail "opened: three MPR cells in the 2-D view"
  viewer_shown "$SHOTS/studylist-vr.png" vr
  vr_presets "$SHOTS/studylist-vr.png" || fail "vr: no rendering presets beside the view"
  vr_colour "$SHOTS/studylist-vr.png" || fail "vr: no coloured volume rendering in the view"
  ! vr_colour "$SHOTS/studylist-opened.png" || fail "opened: colour in the 2-D view"
  # The usage events of the run, in the statistics file the stop closed,
  # each first recorded after the one before it: the patient list built
  # (the first scene is made before the start-up records its start event),
  # the start, the study list, the viewer opened and left.
  STAT=$ORVEXA_WRITABLE_PATH/vo/stat/statDB
  order=$(sqlite3 "$STAT" "SELECT group_concat(type, ' ') FROM (SELECT type, MIN(ID) AS first FROM stat
    WHERE type IN (30000, 30003, 30005, 30007, 30008) GROUP BY type ORDER BY first);")
  [ "$order" = "30003 30000 30005 30007 30008" ] || fail "usage events in statDB: '$order'"
  ;;
picker)
  # The viewer's "Series" button opens the series picker over the viewer,
  # on the touched patient's series; "Select" loads the chosen series.
  in_program 1280x840 '
    xdotool mousemove 300 180 click 1; shot_until wait.png list_ok
    xdotool mousemove 40 340 click 1; shot_until wait.png viewer_ok
    xdotool mousemove 94 70 click 1; shot_until picker.png picker_ok
    xdotool mousemove 440 30 click 1; sleep 1
    xdotool mousemove 600 30 click 1; sleep 0.5; xdotool type ser; xdotool key Return; sleep 1
    shot picker-patients.png
    xdotool mousemove 640 97 click 1; sleep 0.5
    xdotool mousemove 836 30 click 1; shot_until wait.png picker_ok
    xdotool mousemove 836 30 click 1; shot_until picker-chosen.png picker_gone'
  ! grep -q 'no series picker yet' "$TMP/out.log" || fail "the viewer's picker site still logs"
  P="$SHOTS/picker.png"
  # The picker hangs from the top edge, 500 wide and centred: its dark top
  # bar, the series row with its texts, white below it.
  [ "$(pixel "$P" 640 8)" = "srgb(44,50,60)" ] || fail "picker: no top bar"
  above "$(spread "$P" 480x56+400+62)" 0.02 || fail "picker: no series row"
  [ "$(pixel "$P" 640 500)" = "srgb(255,255,255)" ] || fail "picker: no table under the row"
  # "Back", the patient page filtered by "ser": the one patient's row.
  above "$(spread "$SHOTS/picker-patients.png" 480x70+400+62)" 0.02 || fail "picker: no patient row"
  viewer_shown "$SHOTS/picker-chosen.png" chosen
  [ "$(pixel "$SHOTS/picker-chosen.png" 640 500)" != "srgb(255,255,255)" ] || fail "the picker is still shown"
  ;;
portrait)
  # The panel under the table in a portrait window.
  in_program 800x1320 '
    xdotool mousemove 300 140 click 1; shot_until studylist-portrait.png portrait_ok'
  P="$SHOTS/studylist-portrait.png"
  above "$(spread "$P" 500x30+10+700)" 0.02 || fail "no study list under the table"
  ;;
*) fail "unknown phase $PHASE" ;;
esac
echo "ok: $PHASE"
