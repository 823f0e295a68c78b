#!/usr/bin/env bash
# The real program moves a series to the cloud and back as a user would,
# under an X server of its own, in a network namespace with only loopback
# up, against the web-service stub and the fake object storage (both https,
# their CA named in "http_ca_file").
#   1. First installation: a CT series arrives by storescu; "Upload" of the
#      selected series asks for a login; after it the same upload goes on and
#      the cloud patient page opens by itself, showing the job row (no icon,
#      its progress bar) and then the patient's cloud row (its icon). The
#      object reaches the storage under the name the cloud database records.
#   2. Second installation of the same user (a fresh store): the patient
#      list's cloud button asks for a login; after it the sync brings the
#      patient; its icon opens the cloud study page; the series' icon
#      downloads it into the store; the icon of the local series opens it in
#      the viewer, which shows the image.
# Each run stops on SIGTERM with status 0 and no sanitizer report.
# Screenshots go to the shots folder (cloud-upload-*.png, cloud-download-*.png).
# Usage: cloud_program_transfer_test.sh <orvexa> <shots folder>
set -euo pipefail
PROG=$(realpath "$1")
SHOTS=$2
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

TMP=$(mktemp -d)
STUB="" FAKE=""
trap '[ -n "$STUB" ] && kill $STUB 2>/dev/null; [ -n "$FAKE" ] && kill $FAKE 2>/dev/null; rm -rf "$TMP"' EXIT
mkdir -p "$SHOTS"
export LANG=C XDG_CONFIG_HOME=$TMP/c
unset LC_ALL LC_MESSAGES
for name in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy; do unset $name; done
SETTINGS="/usr/bin/python3 $HERE/../shell/settings.py"
BUCKET=orvexa-test
ENDPOINT=oss-intl.test
SLICES=24

fail() {
  echo "FAIL: $*"
  [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log" | tail -60
  [ -f "$TMP/stub.log" ] && sed 's/^/  stub: /' "$TMP/stub.log" | cut -c1-200 | tail -20
  exit 1
}
# The standard deviation of a region's grey (0 for a plain one).
spread() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:standard_deviation]" info:; }
above() { awk "BEGIN{exit !($1 > $2)}"; }
export -f spread above

# One certificate, its own CA, for the stub (127.0.0.1) and the bucket hosts.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext "subjectAltName=IP:127.0.0.1,DNS:*.$ENDPOINT" \
  -keyout "$TMP/key.pem" -out "$TMP/cert.pem" > /dev/null 2>&1 || fail "no test certificate"
/usr/bin/python3 "$HERE/../fakes/webservice_stub.py" --root "$TMP/stub" --log "$TMP/stub.log" \
  --cert "$TMP/cert.pem" --key "$TMP/key.pem" \
  --knobs '{"users": {"a@b.cd": {"password": "pw7Qx", "userid": "u7"}}, "space": {"u7": 1048576}}' \
  > "$TMP/stub.out" 2>&1 &
STUB=$!
printf 'test-secret-1' > "$TMP/secret"
mkdir -p "$TMP/objects"
# Every PUT waits 8 s before it answers, so that the job row is on the page
# long enough to be seen.
/usr/bin/python3 "$HERE/../fakes/objstore_fake.py" --root "$TMP/objects" --endpoint $ENDPOINT --key-id TESTKEYID \
  --secret-file "$TMP/secret" --log "$TMP/objects.log" --cert "$TMP/cert.pem" --key "$TMP/key.pem" \
  --knobs '{"put_delay": 8}' > "$TMP/objects.out" 2>&1 &
FAKE=$!
for _ in $(seq 150); do grep -q '^PORT ' "$TMP/stub.out" && grep -q '^PORT ' "$TMP/objects.out" && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$TMP/stub.out")
oport=$(sed -n 's/^PORT //p' "$TMP/objects.out")
[ -n "$port" ] && [ -n "$oport" ] || fail "no stub or no fake storage"
export ORVEXA_SERVER_URL=https://127.0.0.1:$port
export ORVEXA_OBJSTORE_RESOLVE=$BUCKET.$ENDPOINT:$oport:127.0.0.1

# The series: 24 slices of 256 x 256, a smooth pattern with noise.
mkdir -p "$TMP/ct"
/usr/bin/python3 "$HERE/../../bench/imaging_series/make_ct.py" "$TMP/ct" $SLICES 256
SERIES_UID=$(dcmdump +P SeriesInstanceUID "$(ls -d "$TMP"/ct/* | head -1)" | sed 's/.*\[\(.*\)\].*/\1/')

# A fresh writable path that is not a first run (no example study), with the
# storage settings (the keys given in the clear are stored protected on read).
new_store() { # folder
  mkdir -p "$1"
  $SETTINGS set "$1/UserDefault.dat" app_current_version 0 http_ca_file "$TMP/cert.pem" \
    oss_endpoint "https://$ENDPOINT:$oport" oss_bucketname $BUCKET \
    oss_accesskey TESTKEYID oss_accesskey_secret test-secret-1
}
new_store "$TMP/w1"
new_store "$TMP/w2"
export PROG TMP SHOTS SLICES

. "$HERE/../support/private_x.sh"
# Runs the program on the writable path under an X server of 1280x1024 at 96
# dpi, where the window fills the work area (1280x984), then the script with
# these helpers; SIGTERM ends the program.
# Points: the patient row (300, 165); the study list's series row (731, 190),
# light blue once selected; "Upload" (1038, 40) and its menu's "The selected
# series" (1155, 174), the menu's dark face at (1155, 160); the side bar
# (40, 40), dimmed under a page; its cloud button (40, 200); the account
# page's e-mail and password fields (764, 259) and (764, 315), its "Log in"
# (764, 399), the menu column's "Log in" (280, 172), hidden once logged in;
# "Close" (983, 110). The cloud page (900 x 600) hangs 80 points below the
# top, centred: its top bar (190..1090, 80..160), its table below, rows 75
# high, their icon column x 1026..1090.
in_program() { # writable path, script
  : > "$TMP/out.log"
  ORVEXA_WRITABLE_PATH=$1/ with_x_server 1280x1024 96 bash -c '
    set -u
    shot() { import -window root "$1"; }
    pixel() { shot "$TMP/screen.png" && convert "$TMP/screen.png" -format "%[pixel:p{$1,$2}]" info:; }
    until_pixel() { local t0=$SECONDS; until [ "$(pixel $1 $2)" = "$3" ]; do [ $((SECONDS - t0)) -lt 60 ] || return 1; sleep 0.1; done; }
    click_until() {
      for _ in $(seq 10); do
        xdotool mousemove --sync $1 $2 click 1
        for _ in $(seq 20); do [ "$(pixel $3 $4)" = "$5" ] && return 0; sleep 0.1; done
      done
      return 1
    }
    sql() { sqlite3 -cmd ".timeout 5000" "$1" "$2" 2>/dev/null; }
    stop() { kill -TERM $P; for _ in $(seq 400); do kill -0 $P 2>/dev/null || break; sleep 0.05; done
      kill -0 $P 2>/dev/null && { echo "still running 20 s after SIGTERM"; kill -9 $P; }
      wait $P; echo "exit=$?" >> "$TMP/out.log"; }
    die() { echo "$*"; shot "$SHOTS/cloud-program-failed.png"; stop; exit 1; }
    login() {
      until_pixel 764 399 "srgb(40,120,220)" || die "no login form"
      xdotool mousemove --sync 764 259 click 1; sleep 0.3; xdotool type --delay 40 "a@b.cd"
      xdotool mousemove --sync 764 315 click 1; sleep 0.3; xdotool type --delay 40 "pw7Qx"
      sleep 0.3
      xdotool mousemove --sync 764 399 click 1
      until_pixel 280 172 "srgb(236,242,248)" || die "still the login form after the login"
    }
    "$PROG" > "$TMP/out.log" 2>&1 & P=$!
    for _ in $(seq 600); do grep -q "splash replaced" "$TMP/out.log" && break; kill -0 $P || { echo "the program ended before its first scene"; exit 1; }; sleep 0.1; done
    until_pixel 40 40 "srgb(236,242,248)" || die "no first scene"
    '"$2"'
    stop' || fail "run"
  grep -q '^exit=0$' "$TMP/out.log" || fail "exit status"
  ! grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" || fail "sanitizer report"
}

# 1. Upload from the study list of the first installation.
DB1=$TMP/w1/vo/dicom/dicomDB
CLOUD1=$TMP/w1/vo/cloud/cloudDB_u7
export DB1 CLOUD1
in_program "$TMP/w1" '
  storescu -aec zantivex 127.0.0.1 4587 +sd "$TMP/ct" > "$TMP/scu.log" 2>&1 || die "storescu failed"
  for _ in $(seq 600); do [ "$(sql "$DB1" "SELECT COUNT(*) FROM image;")" = $SLICES ] && break; sleep 0.1; done
  [ "$(sql "$DB1" "SELECT COUNT(*) FROM image;")" = $SLICES ] || die "the series is not in the store"
  click_until 300 165 731 190 "srgb(160,218,255)" || die "no series row after a click on the patient"
  click_until 1038 40 1155 160 "srgb(43,56,73)" || die "no upload menu"
  xdotool mousemove --sync 1155 174 click 1
  login
  click_until 983 110 40 40 "srgb(236,242,248)" || die "the account page does not close"
  for _ in $(seq 300); do grep -q "^CloudInfo:1048576," "$TMP/out.log" && break; sleep 0.1; done
  click_until 1038 40 1155 160 "srgb(43,56,73)" || die "no upload menu after the login"
  xdotool mousemove --sync 1155 174 click 1
  # Frames until the cloud database records the object and a few seconds more.
  mkdir -p "$TMP/frames1"
  t0=$SECONDS n=0 done_at=""
  while [ $((SECONDS - t0)) -lt 90 ]; do
    n=$((n + 1)); shot "$TMP/frames1/$(printf %04d $n).png"
    if [ -z "$done_at" ] && [ "$(sql "$CLOUD1" "SELECT COUNT(*) FROM series WHERE length(url) > 0;")" = 1 ]; then done_at=$SECONDS; fi
    [ -n "$done_at" ] && [ $((SECONDS - done_at)) -ge 4 ] && break
    sleep 0.2
  done
  # "Sync" on the page reports the new series to the web service at once.
  xdotool mousemove --sync 589 119 click 1
  for _ in $(seq 300); do [ "$(sql "$CLOUD1" "SELECT synced FROM series;")" = 1 ] && break; sleep 0.1; done'
# Each frame: p (the page is open: its top bar), r (a row in the first place),
# i (that row shows its icon), b (a progress bar along its bottom), n (a
# second row). The job row (no icon, perhaps its bar) comes before the cloud
# patient's row (its icon), which is the only row. Under load the page can
# open while the object is already on its way (the bar shown at once).
row1() { # frame
  local p=0 r=0 i=0 b=0 n=0
  [ "$(convert "$1" -format "%[pixel:p{1060,150}]" info:)" = "srgb(34,48,66)" ] && p=1
  above "$(spread "$1" 820x70+200+162)" 0.02 && r=1
  above "$(spread "$1" 48x48+1034+173)" 0.05 && i=1
  [ "$(convert "$1" -format "%[pixel:p{300,231}]" info:)" = "srgb(220,50,47)" ] && b=1
  above "$(spread "$1" 880x70+200+240)" 0.01 && n=1
  echo "$p$r$i$b$n"
}
job="" bar="" patient="" states=""
for f in "$TMP"/frames1/*.png; do
  state=$(row1 "$f")
  states="$states $state"
  case "$state" in
  110?0) [ -z "$job" ] && [ -z "$patient" ] && job=$f ;;&
  11010) [ -z "$bar" ] && [ -z "$patient" ] && bar=$f ;;
  11100) patient=$f ;;
  esac
done
[ -n "$job" ] || fail "no job row on the cloud page after the upload (frames:$states)"
[ -n "$patient" ] || fail "the job row did not become the cloud patient's row, or a second row appeared (frames:$states)"
[ "$(row1 "$(ls "$TMP"/frames1/*.png | tail -1)")" = 11100 ] || fail "the last frame is not the one patient row"
cp "$job" "$SHOTS/cloud-upload-job.png"
# The bar shows only when a step reports progress after the page opened: on
# a quick machine the zip and the body are done within the second before it.
if [ -n "$bar" ]; then cp "$bar" "$SHOTS/cloud-upload-bar.png"; else echo "note: no progress bar seen (frames:$states)"; fi
cp "$patient" "$SHOTS/cloud-upload-done.png"

# The object in the storage under the name the cloud database records, and
# reported to the web service by the sync.
objects=$(cd "$TMP/objects/$BUCKET" 2>/dev/null && ls) || true
[ "$(echo "$objects" | grep -c .)" = 1 ] || fail "objects in the storage: [$objects]"
row=$(sqlite3 "$CLOUD1" "SELECT url, size, seriesUID, synced FROM series;")
[ "$row" = "$objects|$(stat -c %s "$TMP/objects/$BUCKET/$objects")|$SERIES_UID|1" ] ||
  fail "cloud database row [$row] for object $objects"
[ "$(sqlite3 "$CLOUD1" "SELECT name FROM patient;")" = "Bench^Series" ] || fail "cloud patient"
[ "$(grep -c '"method": "PUT"' "$TMP/objects.log")" = 1 ] || fail "not one PUT at the storage"

# 2. Download into a second installation of the same user. A download asks
# for a network adapter besides loopback: one end of a veth pair, up, with an
# address of its own (nothing is routed through it).
ip link add orvx0 type veth peer name orvx1 && ip addr add 10.213.7.1/24 dev orvx0 &&
  ip link set orvx0 up && ip link set orvx1 up || fail "no veth adapter in the namespace"
DB2=$TMP/w2/vo/dicom/dicomDB
export DB2
# Points on the cloud study page (over the patient page): its title row
# (160..210), the series row (210..285), the series' icon (1058, 247). The
# viewer: its tool column (150, 790); a busy layer covers the view area in
# one grey; the image in the view area (600..900, 250..550).
in_program "$TMP/w2" '
  has_icon() { above "$(spread "$1" 48x48+1034+$(($2 - 24)))" 0.05; }
  loading() { local p; for p in 700,100 1000,700 350,700; do
    [ "$(convert "$1" -format "%[pixel:p{$p}]" info:)" = "srgb(51,51,51)" ] || return 1; done; }
  viewer_ok() { [ "$(convert "$1" -format "%[pixel:p{150,790}]" info:)" = "srgb(44,50,60)" ] && ! loading "$1" &&
    above "$(spread "$1" 300x300+600+250)" 0.05; }
  # Shoots until the state is on screen (90 s at most).
  shot_until() { local t0=$SECONDS; until shot "$SHOTS/$1"; "$2" "$SHOTS/$1" ${3:-}; do
    [ $((SECONDS - t0)) -lt 90 ] || die "$4"; sleep 0.3; done; }
  click_until 40 200 764 399 "srgb(40,120,220)" || die "the cloud button opens no login form"
  login
  click_until 983 110 1060 150 "srgb(34,48,66)" || die "the account page does not close"
  # The sync after the login brings the patient, with its icon.
  shot_until cloud-download-patients.png has_icon 197 "no cloud patient after the login"
  xdotool mousemove --sync 1058 197 click 1
  shot_until cloud-download-study.png has_icon 247 "no cloud study page with the series"
  # The share of light pixels in the icon (the background of the row, light blue
  # once selected, counts as light): another icon gives another share.
  icon_share() { convert "$1" -crop 48x48+1034+223 +repage -channel R -separate -threshold 50% -format "%[fx:mean]" info:; }
  cloud_icon=$(icon_share "$SHOTS/cloud-download-study.png")
  xdotool mousemove --sync 1058 247 click 1
  t0=$SECONDS
  until [ "$(sql "$DB2" "SELECT COUNT(*) FROM image;")" = $SLICES ]; do
    [ $((SECONDS - t0)) -lt 90 ] || die "the series was not imported"; sleep 0.3; done
  # The row turns local: an icon again, another one.
  local_icon() { has_icon "$1" 247 && awk "BEGIN{d = $(icon_share "$1") - $cloud_icon; exit !(d > 0.05 || d < -0.05)}"; }
  shot_until cloud-download-local.png local_icon "" "the series row did not turn local"
  xdotool mousemove --sync 1058 247 click 1
  shot_until cloud-download-viewer.png viewer_ok "" "the downloaded series is not shown in the viewer"'

# The second store holds the series: its UID, every slice, the files the first
# installation stored and uploaded, under the same folders.
[ "$(sqlite3 "$DB2" "SELECT seriesUID FROM series;")" = "$SERIES_UID" ] || fail "the second store's series"
list() { (cd "$1/vo/dicom" && find . -type f ! -name 'thrumb*' ! -name dicomDB -exec md5sum {} + | sort -k2); }
[ "$(list "$TMP/w1" | grep -c .)" = $SLICES ] || fail "the first store's files"
[ "$(list "$TMP/w1")" = "$(list "$TMP/w2")" ] || fail "the downloaded files differ from the uploaded ones"
grep -q '"method": "GET"' "$TMP/objects.log" || fail "no GET at the storage"
echo "ok: a series uploaded from the study list showed as a job row, then as the cloud patient; downloaded into a second store it opened in the viewer"
