#!/usr/bin/env bash
# Runs the real program on a fresh store in its own X server and network
# namespace, sends it a few pydicom sample files with storescu, and checks
# the patient list on screen in a desktop, a wide and a portrait window, and
# the network pages it opens.
# Each check saves its screenshot (patients-<kind>.png) in the shots folder.
# Usage: run_patient_list_test.sh <orvexa> <shots folder> <phase> [<xclose helper>]
set -euo pipefail
PROG=$1
SHOTS=$2
PHASE=$3
XCLOSE=${4:-}

# Re-enter inside a private network namespace (loopback only).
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
SAMPLES=/usr/lib/python3/dist-packages/pydicom/data/test_files

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# The standard deviation of a region (0 for a plain one).
spread() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:standard_deviation]" info:; }
# The height of the dark text inside a region (a button's title).
text_height() { convert "$1" -crop "$2" +repage -colorspace gray -threshold 50% -trim -format "%h" info:; }
# Fails unless the two button titles are drawn at the same size (their
# heights within a point: "Network" has no letter as tall as "Send"'s d).
same_title_size() { # shot region region what
  local a b
  a=$(text_height "$1" "$2"); b=$(text_height "$1" "$3")
  [ $((a - b)) -le 1 ] && [ $((b - a)) -le 1 ] || fail "$4: title heights $a and $b"
}
# 50 when the grey no-network bar (which the data service may show on a
# machine without network) stands at x, y and has pushed the table down.
offset() { [ "$(pixel "$1" "$2" "$3")" = "srgb(111,111,111)" ] && echo 50 || echo 0; }

. "$(dirname "$0")/../support/private_x.sh"
SETTINGS="/usr/bin/python3 $(cd "$(dirname "$0")/../shell" && pwd)/settings.py"
DAT=$ORVEXA_WRITABLE_PATH/UserDefault.dat
DB=$ORVEXA_WRITABLE_PATH/vo/dicom/dicomDB
sql() { sqlite3 -cmd ".timeout 5000" "$DB" "$1" 2>/dev/null; }

# Starts the program ($RUN_PROG, else $PROG) under an X server of the screen
# size (the window is 40 points lower), waits for its first scene, runs the
# script, then stops the program with SIGTERM; the status is the program's.
# The wait ends early when the program ends; its log is printed by fail.
# The log is emptied before the start: the started program empties it only
# some time after the wait began reading it, which would find the previous
# run's first scene.
in_program() { # screen script
  : > "$TMP/out.log"
  RUN_PROG=${RUN_PROG:-$PROG} TMP=$TMP SAMPLES=$SAMPLES DB=$DB \
  with_x_server "$1" 96 bash -c '
    sql() { sqlite3 -cmd ".timeout 5000" "$DB" "$1" 2>/dev/null; }
    # Waits (60 s at most) until the command succeeds.
    until_true() { local t0=$SECONDS; until eval "$1"; do [ $((SECONDS - t0)) -lt 60 ] || return 1; sleep 0.2; done; }
    "$RUN_PROG" > "$TMP/out.log" 2>&1 & P=$!
    t0=$SECONDS
    until grep -q "splash replaced" "$TMP/out.log"; do
      if ! kill -0 $P 2>/dev/null; then wait $P; echo "the program ended ($?) before its first scene"; exit 1; fi
      if [ $((SECONDS - t0)) -ge 60 ]; then kill $P; echo "no first scene after 60 s"; exit 1; fi
      sleep 0.1
    done
    '"$2"'
    kill -TERM $P; wait $P' || fail "run"
  ! grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" || fail "sanitizer report"
}

# A store that is not a first run: no example study.
not_first_run() { mkdir -p "$ORVEXA_WRITABLE_PATH"; $SETTINGS set "$DAT" app_current_version 0; }

# Starts the program on the screen, optionally sends the samples, and saves
# a screenshot.
shoot() { # screen files shot
  local send=""
  [ "$2" = yes ] && send='storescu -aec zantivex 127.0.0.1 4587 "$SAMPLES/CT_small.dcm" "$SAMPLES/MR_small.dcm" \
      "$SAMPLES/rtdose.dcm" > "$TMP/scu.log" 2>&1 || { kill $P; echo "storescu failed"; exit 1; }'
  in_program "$1" "$send
    sleep 2
    import -window root '$3'"
}

# A script step for in_program: storescu sends one file, the store has it.
ONE_PATIENT='
    storescu -aec zantivex 127.0.0.1 4587 "$SAMPLES/CT_small.dcm" > "$TMP/scu.log" 2>&1 || { kill $P; echo "storescu failed"; exit 1; }
    until_true "[ \"\$(sql \"SELECT COUNT(*) FROM image;\")\" = 1 ]" || { kill $P; echo "no patient"; exit 1; }'

case "$PHASE" in
desktop)
  not_first_run
  shoot 1280x840 no "$SHOTS/patients-empty.png"
  # An empty store: the no-data picture in the middle (its grey), no rows.
  [ "$(pixel "$SHOTS/patients-empty.png" 670 400)" = "srgb(236,240,244)" ] || fail "no nodata picture"
  ! grep -q "usage event 19 " "$TMP/out.log" || fail "event 19 for an empty store"
  rm -rf "$TMP/w" "$TMP/c"
  not_first_run
  shoot 1280x840 yes "$SHOTS/patients-desktop.png"
  P="$SHOTS/patients-desktop.png"
  # The left bar, the white table from x 80 to 679, the page beyond.
  [ "$(pixel "$P" 40 500)" = "srgb(236,242,248)" ] || fail "left bar $(pixel "$P" 40 500)"
  [ "$(pixel "$P" 85 700)" = "srgb(255,255,255)" ] || fail "table start $(pixel "$P" 85 700)"
  [ "$(pixel "$P" 679 700)" = "srgb(255,255,255)" ] || fail "table end $(pixel "$P" 679 700)"
  [ "$(pixel "$P" 681 700)" = "srgb(246,248,251)" ] || fail "page $(pixel "$P" 681 700)"
  # The nodata picture is hidden; three rows of 105 hold text, the fourth is blank.
  [ "$(pixel "$P" 670 500)" = "srgb(255,255,255)" ] || fail "nodata shown with rows"
  off=$(offset "$P" 640 90)
  for top in $((80 + off)) $((185 + off)) $((290 + off)); do
    awk "BEGIN{exit !($(spread "$P" "580x100+90+$((top + 2))") > 0.02)}" || fail "row at $top is blank"
  done
  awk "BEGIN{exit !($(spread "$P" "580x100+90+$((397 + off))") == 0)}" || fail "a fourth row"
  # The network button is drawn smaller; its title is not.
  same_title_size "$P" 64x24+8+398 64x24+8+258 "Network and Send"
  ;;
wide)
  not_first_run
  shoot 1900x1040 yes "$SHOTS/patients-wide.png"
  P="$SHOTS/patients-wide.png"
  # The table is 1220 wide (x 80 to 1299) under the 30-point title row;
  # rows are 35 high.
  [ "$(pixel "$P" 1298 700)" = "srgb(255,255,255)" ] || fail "table end $(pixel "$P" 1298 700)"
  [ "$(pixel "$P" 1301 700)" = "srgb(246,248,251)" ] || fail "page $(pixel "$P" 1301 700)"
  [ "$(pixel "$P" 1000 95)" = "srgb(236,242,248)" ] || fail "title row $(pixel "$P" 1000 95)"
  off=$(offset "$P" 1000 130)
  for top in $((110 + off)) $((145 + off)) $((180 + off)); do
    awk "BEGIN{exit !($(spread "$P" "1100x30+90+$((top + 2))") > 0.02)}" || fail "row at $top is blank"
  done
  awk "BEGIN{exit !($(spread "$P" "1100x30+90+$((217 + off))") == 0)}" || fail "a fourth row"
  ;;
portrait)
  not_first_run
  shoot 800x1320 yes "$SHOTS/patients-portrait.png"
  P="$SHOTS/patients-portrait.png"
  # The table over the whole width down to y 600, the bar of buttons,
  # the study list's place (600 high) below it.
  [ "$(pixel "$P" 5 590)" = "srgb(255,255,255)" ] || fail "table $(pixel "$P" 5 590)"
  [ "$(pixel "$P" 795 640)" = "srgb(236,242,248)" ] || fail "bottom bar $(pixel "$P" 795 640)"
  [ "$(pixel "$P" 400 1000)" = "srgb(246,248,251)" ] || fail "study list place $(pixel "$P" 400 1000)"
  awk "BEGIN{exit !($(spread "$P" "700x30+10+112") > 0.02)}" || fail "first row is blank"
  # The column titles end inside the window: the last one is drawn, the
  # window's right edge of the title row is plain.
  awk "BEGIN{exit !($(spread "$P" "140x20+640+85") > 0.02)}" || fail "no last column title"
  awk "BEGIN{exit !($(spread "$P" "12x20+788+85") == 0)}" || fail "a column title runs off the window"
  same_title_size "$P" 110x30+581+625 110x30+301+625 "Network and Send"
  ;;
resize)
  # The window made smaller (1598 x 960 to 1000 x 700): the list is laid
  # out again, every top-bar button on screen and the table half of what the
  # left bar leaves. Then Delete, "The selected patient", "Delete" removes
  # the patient, and it stays gone after a restart.
  not_first_run
  $SETTINGS set "$DAT" app_frame_inited 1 app_frame_inited_left 0 app_frame_inited_top 0 \
    app_frame_inited_width 1598 app_frame_inited_height 960
  in_program 1598x960 "$ONE_PATIENT"'
    sleep 1.5
    shot() { import -window root "'"$SHOTS"'/$1"; }
    shot resize-before.png
    xdotool search --name "Orvexa" windowsize --sync 1000 700 || xdotool search --name "Orvexa" windowsize 1000 700
    sleep 2; shot resize-after.png
    xdotool mousemove 300 150 click 1; sleep 1
    xdotool mousemove 849 40 click 1; sleep 1; shot resize-delete-menu.png
    xdotool mousemove 874 144 click 1; sleep 1; shot resize-delete-confirm.png
    xdotool mousemove 500 328 click 1
    until_true "[ \"\$(sql \"SELECT COUNT(*) FROM patient;\")\" = 0 ]" || { kill $P; echo "the patient was not deleted"; exit 1; }
    sleep 1; shot resize-deleted.png'
  cp "$TMP/out.log" "$TMP/resize.log"
  # Started again (in the window size it was left in): still no patient.
  in_program 1598x960 '
    sleep 2; import -window root "'"$SHOTS"'/resize-restarted.png"'
  [ "$(sql "SELECT COUNT(*) FROM patient;")" = 0 ] || fail "the patient came back"
  [ ! -e "$ORVEXA_WRITABLE_PATH/vo/dicom/CompressedSamples^CT1_1CT1" ] || fail "the patient folder is left"
  awk "BEGIN{exit !($(spread "$SHOTS/resize-restarted.png" "380x90+90+140") == 0)}" || fail "a row after the restart"
  P="$SHOTS/resize-after.png"
  grep -q "window resized to 1000x700" "$TMP/resize.log" || fail "no resize reported"
  # The Menu button (its right end at x 984) and Delete are drawn in the top
  # bar; beyond the window the screen is black.
  awk "BEGIN{exit !($(spread "$P" "60x30+910+25") > 0.02)}" || fail "no Menu button"
  awk "BEGIN{exit !($(spread "$P" "60x30+818+25") > 0.02)}" || fail "no Delete button"
  [ "$(pixel "$P" 1100 300)" = "srgb(0,0,0)" ] || fail "the window is not smaller"
  # The table from x 80 to 539, the study list's side beyond.
  [ "$(pixel "$P" 538 650)" = "srgb(255,255,255)" ] || fail "table end $(pixel "$P" 538 650)"
  [ "$(pixel "$P" 541 650)" != "srgb(255,255,255)" ] || fail "table too wide"
  ;;
pages)
  # The network pages from the list's buttons: the PACS query ("Search"),
  # the local server settings ("Network") and the send page of the patient
  # (the patient item of "Send"'s menu), each over the list.
  not_first_run
  in_program 1280x840 "$ONE_PATIENT"'
    sleep 1
    shot() { import -window root "'"$SHOTS"'/$1"; }
    xdotool mousemove 760 60 click 1; sleep 1.5; shot pages-search.png
    xdotool key Escape; sleep 1
    xdotool mousemove 40 430 click 1; sleep 1.5; shot pages-network.png
    xdotool key Escape; sleep 1
    xdotool mousemove 300 180 click 1; sleep 0.5
    xdotool mousemove 40 290 click 1; sleep 1; shot pages-send-menu.png
    xdotool mousemove 180 375 click 1; sleep 1.5; shot pages-send.png'
  ! grep -q "no .* window yet\|no send page yet" "$TMP/out.log" || fail "a page site still logs"
  # Each page over the dimmed list (its left bar greyed), the one before
  # closed by Escape; the send page has a patient to send: its button shows.
  for shot in pages-search pages-network pages-send; do
    [ "$(pixel "$SHOTS/$shot.png" 40 600)" != "srgb(236,242,248)" ] || fail "$shot: the list is not covered"
  done
  P="$SHOTS/pages-search.png"
  [ "$(pixel "$P" 640 550)" = "srgb(255,255,255)" ] || fail "no PACS query page $(pixel "$P" 640 550)"
  awk "BEGIN{exit !($(spread "$P" "300x30+490+92") > 0.02)}" || fail "the PACS query page has no title"
  P="$SHOTS/pages-network.png"
  [ "$(pixel "$P" 640 300)" = "srgb(246,248,251)" ] || fail "no local server page $(pixel "$P" 640 300)"
  [ "$(pixel "$P" 640 550)" != "srgb(255,255,255)" ] || fail "the PACS query page stayed"
  P="$SHOTS/pages-send.png"
  [ "$(pixel "$P" 880 212)" = "srgb(40,120,220)" ] || fail "no send button $(pixel "$P" 880 212)"
  [ "$(pixel "$P" 640 550)" = "srgb(255,255,255)" ] || fail "no send page $(pixel "$P" 640 550)"
  ;;
nonet)
  # The namespace has no adapter but the loopback: the data service counts
  # no network and the grey bar pushes the table 50 down. Then an adapter
  # comes up and two nodes announce themselves: the badge "2" beside
  # "Send", the bar gone, the table back under the top bar.
  not_first_run
  in_program 1280x840 "$ONE_PATIENT"'
    sleep 2
    import -window root "'"$SHOTS"'/patients-nonet-bar.png"
    ip link add lan0 type bridge && ip addr add 10.99.0.1/24 dev lan0 && ip link set lan0 up ||
      { kill $P; echo "no adapter"; exit 1; }
    /usr/bin/python3 "'"$(dirname "$0")"'/announce_nodes.py" 127.0.0.1 12389 90 127.0.0.4 127.0.0.5 & NODES=$!
    until_true "[ \"\$(sql \"SELECT COUNT(*) FROM neighbor WHERE device = 2;\")\" = 2 ]" ||
      { kill $P $NODES; echo "the nodes were not recorded"; exit 1; }
    sleep 2
    import -window root "'"$SHOTS"'/patients-nonet.png"
    kill $NODES'
  B="$SHOTS/patients-nonet-bar.png"
  P="$SHOTS/patients-nonet.png"
  # The bar over the table's top (x 80 to 679, y 80 to 129 on screen) and
  # the first row below it; afterwards the first row where the bar was.
  [ "$(pixel "$B" 640 90)" = "srgb(111,111,111)" ] || fail "no warning bar $(pixel "$B" 640 90)"
  [ "$(pixel "$B" 640 125)" = "srgb(111,111,111)" ] || fail "the bar is not 50 high $(pixel "$B" 640 125)"
  awk "BEGIN{exit !($(spread "$B" "580x100+90+132") > 0.02)}" || fail "no row under the bar"
  [ "$(pixel "$P" 640 90)" != "srgb(111,111,111)" ] || fail "the warning bar stayed"
  awk "BEGIN{exit !($(spread "$P" "580x100+90+82") > 0.02)}" || fail "the first row did not slide back"
  awk "BEGIN{exit !($(spread "$P" "580x100+90+187") == 0)}" || fail "a second row"
  # The badge over the top left of "Send" (x 4 to 75, y 242 to 297): a red
  # plate with the white count, none before the nodes came.
  [ "$(pixel "$B" 18 255)" = "srgb(214,224,236)" ] || fail "a badge without nodes $(pixel "$B" 18 255)"
  [ "$(pixel "$P" 18 255)" = "srgb(220,50,47)" ] || fail "no badge plate $(pixel "$P" 18 255)"
  awk "BEGIN{exit !($(convert "$P" -crop 8x12+21+249 +repage -colorspace gray -format "%[fx:maxima]" info:) > 0.95)}" ||
    fail "no count on the badge"
  ;;
first-run)
  W=$ORVEXA_WRITABLE_PATH
  # Left by an earlier installation: a series cache 8 days old and a fresh
  # one, a retrieved series and a reformatted slice whose imports had not
  # finished.
  mkdir -p "$W/vo/tmp/dcmbuf" "$W/vo/tmp/dicomdown/1.2.3" "$W/vo/dicom/reformat"
  touch -d "8 days ago" "$W/vo/tmp/dcmbuf/old.raw"
  touch "$W/vo/tmp/dcmbuf/fresh.raw"
  cp "$SAMPLES/CT_small.dcm" "$W/vo/tmp/dicomdown/1.2.3/1.dcm"
  cp "$SAMPLES/MR_small.dcm" "$W/vo/dicom/reformat/20261201120000123456.dcm"
  in_program 1280x840 '
    until_true "[ \"\$(sql \"SELECT COUNT(*) FROM image;\")\" = 6 ]" || { echo "the example was not imported"; exit 1; }
    until_true "[ -f \"$ORVEXA_WRITABLE_PATH/vo/tmp/res/js/page.js\" ]" || { echo "no web resources"; exit 1; }
    sleep 1
    import -window root "'"$SHOTS/patients-first-run.png"'"'
  grep -q "Copy Example:.*example.zip" "$TMP/out.log" || fail "no example copy logged"
  [ "$($SETTINGS get "$DAT" app_init_db)" = "0" ] || fail "app_init_db $($SETTINGS get "$DAT" app_init_db)"
  # The archive's copy lies outside the scanned folder and goes once
  # unpacked: nothing but the example's files was tried.
  [ ! -e "$W/vo/tmp/example.tmp" ] || fail "the example's copy stayed"
  [ ! -e "$W/vo/tmp/example/1.tmp" ] || fail "the example's copy was in the scanned folder"
  ! grep -q "import fail" "$TMP/out.log" || fail "a file of the first start failed: $(grep "import fail" "$TMP/out.log")"
  [ "$(sql "SELECT name || ':' || (SELECT COUNT(*) FROM image JOIN series ON image.seriesID = series.ID
            JOIN study ON series.studyID = study.ID WHERE study.patientID = patient.ID)
            FROM patient ORDER BY name;")" = "$(printf 'CompressedSamples^CT1:1\nCompressedSamples^MR1:1\nEXAMPLE^PHANTOM:4')" ] ||
    fail "patients: $(sql "SELECT name FROM patient;")"
  [ -z "$(ls "$W/vo/dicom/reformat")" ] || fail "left in reformat/: $(ls "$W/vo/dicom/reformat")"
  [ ! -e "$W/vo/tmp/dcmbuf/old.raw" ] || fail "the expired cache is still there"
  [ -e "$W/vo/tmp/dcmbuf/fresh.raw" ] || fail "the fresh cache went"
  # Three rows on screen.
  P="$SHOTS/patients-first-run.png"
  [ "$(pixel "$P" 670 500)" = "srgb(255,255,255)" ] || fail "nodata shown with rows"
  off=$(offset "$P" 640 90)
  for top in $((80 + off)) $((185 + off)) $((290 + off)); do
    awk "BEGIN{exit !($(spread "$P" "580x100+90+$((top + 2))") > 0.02)}" || fail "row at $top is blank"
  done
  awk "BEGIN{exit !($(spread "$P" "580x100+90+$((397 + off))") == 0)}" || fail "a fourth row"

  # The next start, with a damaged "js.zip" beside a copy of the program
  # and the web resources gone: the example folder goes, nothing is
  # imported again, and the failed unzip leaves no web-resource folder.
  PROGDIR=$TMP/prog
  mkdir -p "$PROGDIR/app"
  ln "$PROG" "$PROGDIR/orvexa" 2>/dev/null || cp "$PROG" "$PROGDIR/orvexa"
  for entry in "$(dirname "$PROG")"/*; do
    name=$(basename "$entry")
    [ -L "$entry" ] && [ "$name" != app ] && ln -s "$(readlink -f "$entry")" "$PROGDIR/$name"
  done
  for entry in "$(dirname "$PROG")"/app/*; do ln -s "$(readlink -f "$entry")" "$PROGDIR/app/"; done
  rm "$PROGDIR/app/js.zip"
  printf 'PK\003\004 not really an archive' > "$PROGDIR/app/js.zip"
  rm -rf "$W/vo/tmp/res/js"
  RUN_PROG=$PROGDIR/orvexa in_program 1280x840 '
    until_true "[ ! -e \"$ORVEXA_WRITABLE_PATH/vo/tmp/res\" ]" || { echo "the web-resource folder stayed"; exit 1; }'
  [ ! -e "$W/vo/tmp/example" ] || fail "the example folder stayed"
  ! grep -q "Copy Example" "$TMP/out.log" || fail "the example was copied again"
  [ "$(sql "SELECT COUNT(*) FROM image;")" = 6 ] || fail "images after the second start"

  # The start after that tries the web resources again.
  in_program 1280x840 '
    until_true "[ -f \"$ORVEXA_WRITABLE_PATH/vo/tmp/res/js/page.js\" ]" || { echo "no web resources"; exit 1; }'
  cmp -s "$W/vo/tmp/res/js/page.js" "$(dirname "$0")/../../resources/source/js/page.js" || fail "page.js differs"
  ;;
exit-under-load)
  # Closing the window while an import of 2,000 files runs and the
  # automatic login waits for the web service: status 0, no leak report,
  # the clean-up logged last, nothing of the clean-up made again after it.
  not_first_run
  $SETTINGS set "$DAT" app_login_string a@b.cd app_login_password "pw 1"
  /usr/bin/python3 "$(dirname "$0")/make_patient_files.py" "$SAMPLES/CT_small.dcm" "$TMP/many" MANY^FILES M1 \
    1.2.826.0.1.3680043.99.12.1 2000
  # The web-service stub answers the login only after DELAY seconds; the
  # exit clean-up waits for a running transfer, so the close comes right
  # after the login is sent and the exit takes at most that long.
  DELAY=8
  mkfifo "$TMP/stub.in"
  /usr/bin/python3 "$(dirname "$0")/../fakes/webservice_stub.py" --root "$TMP/stub" --log "$TMP/stub.log" --stdin-control \
    --knobs '{"users": {"a@b.cd": {"password": "pw 1", "userid": "1001"}}, "faults": {"/lg/lg.php": {"kind": "delay", "value": '"$DELAY"'}}}' \
    < "$TMP/stub.in" > "$TMP/stub.out" 2>&1 & STUB=$!
  exec 7> "$TMP/stub.in"
  for i in $(seq 100); do grep -q '^PORT ' "$TMP/stub.out" && break; sleep 0.1; done
  port=$(sed -n 's/^PORT //p' "$TMP/stub.out")
  [ -n "$port" ] || fail "no web-service stub"
  export ORVEXA_SERVER_URL=http://127.0.0.1:$port
  # The import chooser answers the folder.
  mkdir -p "$TMP/bin"
  printf '#!/bin/sh\ntouch "%s"\necho "%s"\n' "$TMP/yad.asked" "$TMP/many" > "$TMP/bin/yad"
  chmod +x "$TMP/bin/yad"
  [ -n "$XCLOSE" ] || fail "no xclose helper"
  : > "$TMP/out.log"
  PATH=$TMP/bin:$PATH XCLOSE=$XCLOSE PROG=$PROG TMP=$TMP DB=$DB DELAY=$DELAY SHOT=$SHOTS/patients-exit-under-load.png \
  with_x_server 1280x840 96 bash -c '
    sql() { sqlite3 -cmd ".timeout 5000" "$DB" "$1" 2>/dev/null; }
    until_true() { local t0=$SECONDS; until eval "$1"; do [ $((SECONDS - t0)) -lt 60 ] || return 1; sleep 0.1; done; }
    now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
    openbox >/dev/null 2>&1 & WM=$!; sleep 0.5
    "$PROG" > "$TMP/out.log" 2>&1 & P=$!
    until_true "grep -q \"splash replaced\" \"$TMP/out.log\" || ! kill -0 $P" || { kill $P; echo "no first scene"; exit 1; }
    kill -0 $P || { wait $P; echo "the program ended ($?) before its first scene"; exit 1; }
    W=$(xdotool search --name "^Orvexa - " | head -1)
    [ -n "$W" ] || { kill $P; echo "no window"; exit 1; }
    # "Import" at the right of the top bar.
    width=$(xdotool getwindowgeometry $W | sed -n "s/.*Geometry: \([0-9]*\)x.*/\1/p")
    # A click can come before the window takes input: clicked again until
    # the chooser is asked.
    for i in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove --window $W $((width - 426)) 40 click 1
      for j in $(seq 20); do [ -e "$TMP/yad.asked" ] && break 2; sleep 0.1; done
    done
    [ -e "$TMP/yad.asked" ] || { kill $P; echo "the import button did not answer"; exit 1; }
    until_true "[ \"\$(sql \"SELECT COUNT(*) FROM image;\")\" -gt 0 ]" || { kill $P; echo "no import"; exit 1; }
    # The screen while importing (taken here: a screenshot on a loaded
    # machine can take seconds, and the close must follow the login).
    import -window root "$SHOT"
    # Back in the foreground: the login is sent and waits at the stub.
    xdotool windowminimize --sync $W; sleep 0.3
    xdotool windowmap --sync $W; xdotool windowactivate $W 2>/dev/null || true
    until_true "grep -q lg.php \"$TMP/stub.log\"" || { kill $P; echo "no login sent"; exit 1; }
    sent=$(now_ms)
    "$XCLOSE" $W
    closed=$(now_ms)
    t0=$SECONDS
    while kill -0 $P 2>/dev/null; do
      [ $((SECONDS - t0)) -lt 60 ] || { kill -9 $P; echo "still running 60 s after close"; exit 1; }
      sleep 0.1
    done
    wait $P; rc=$?
    echo "images when closed: $(sql "SELECT COUNT(*) FROM image;")" >> "$TMP/out.log"
    echo "closed $((closed - sent)) ms after the login was sent" >> "$TMP/out.log"
    echo "ended $((SECONDS - t0)) s after the close" >> "$TMP/out.log"
    # The login was still waiting when the window closed.
    [ $((closed - sent)) -lt $(((DELAY - 2) * 1000)) ] || { echo "the close came too late"; exit 1; }
    kill $WM 2>/dev/null
    exit $rc' || fail "run"
  exec 7>&-
  kill $STUB 2>/dev/null || true
  ! grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" || fail "sanitizer report"
  grep -q 'orvexa: clean-up done' "$TMP/out.log" || fail "no clean-up"
  ! grep -q 'orvexa: made after the clean-up' "$TMP/out.log" || fail "$(grep 'made after the clean-up' "$TMP/out.log")"
  n=$(sed -n 's/^images when closed: //p' "$TMP/out.log")
  [ -n "$n" ] && [ "$n" -lt 2000 ] || fail "the import had ended ($n images) before the window closed"
  sed -n 's/^\(closed\|ended\) /exit-under-load: &/p' "$TMP/out.log"
  ;;
*) fail "unknown phase $PHASE" ;;
esac
echo "ok: $PHASE"
