#!/usr/bin/env bash
# The real program as a new user meets the account: under an X server of its
# own, in a network namespace with only loopback up, against the web-service
# stub and the fake object storage, both over https with a test CA named in
# the setting "http_ca_file".
#   1. a series is sent to the store with storescu;
#   2. upload of the selected series without a login opens the account page
#      on its login form (shots/account-login.png), and nothing is sent;
#   3. the e-mail and password typed with xdotool log in: the page shows the
#      logged-in form and the user's e-mail (shots/account-user.png);
#   4. the page closed, the same upload goes on: the object reaches the fake
#      storage, deciphers and unzips to the stored file, and the user's cloud
#      database records it under that name.
# The program then stops on SIGTERM with status 0 and no sanitizer report.
# Usage: account_upload_test.sh <orvexa> <shots folder>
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
SAMPLE=/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm
BUCKET=orvexa-test
ENDPOINT=oss-intl.test

fail() {
  echo "FAIL: $*"
  [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"
  [ -f "$TMP/stub.log" ] && sed 's/^/  stub: /' "$TMP/stub.log" | cut -c1-200
  [ -f "$TMP/objects.log" ] && sed "s/^/  objects: /" "$TMP/objects.log" | cut -c1-200
  exit 1
}

# One certificate, its own CA, for the stub (127.0.0.1) and the storage's
# bucket hosts.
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
/usr/bin/python3 "$HERE/../fakes/objstore_fake.py" --root "$TMP/objects" --endpoint $ENDPOINT --key-id TESTKEYID \
  --secret-file "$TMP/secret" --log "$TMP/objects.log" --cert "$TMP/cert.pem" --key "$TMP/key.pem" \
  > "$TMP/objects.out" 2>&1 &
FAKE=$!
for _ in $(seq 150); do grep -q '^PORT ' "$TMP/stub.out" && grep -q '^PORT ' "$TMP/objects.out" && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$TMP/stub.out")
oport=$(sed -n 's/^PORT //p' "$TMP/objects.out")
[ -n "$port" ] && [ -n "$oport" ] || fail "no stub or no fake storage"
export ORVEXA_SERVER_URL=https://127.0.0.1:$port
export ORVEXA_OBJSTORE_RESOLVE=$BUCKET.$ENDPOINT:$oport:127.0.0.1

# A fresh writable path that is not a first run (no example study); the
# storage settings, the keys given in the clear (stored protected on read).
export ORVEXA_WRITABLE_PATH=$TMP/w/
DAT=$TMP/w/UserDefault.dat
DB=$TMP/w/vo/dicom/dicomDB
CLOUDDB=$TMP/w/vo/cloud/cloudDB_u7
mkdir -p "$TMP/w"
$SETTINGS set "$DAT" app_current_version 0 http_ca_file "$TMP/cert.pem" \
  oss_endpoint "https://$ENDPOINT:$oport" oss_bucketname $BUCKET \
  oss_accesskey TESTKEYID oss_accesskey_secret test-secret-1
export PROG TMP SHOTS SAMPLE DB CLOUDDB BUCKET

. "$HERE/../support/private_x.sh"
# At 1280x1024 and 96 dpi the window fills the work area (1280x984). Points
# used: the patient row (300, 165); the study list's series row (731, 190),
# light blue once selected; "Upload" in the top bar (1038, 40); its menu's
# "The selected series" (1155, 174), the menu's dark face at (1155, 160);
# the side bar (40, 40), dimmed under a page; the account page's e-mail and
# password fields (764, 259) and (764, 315), its "Log in" (764, 399), the
# menu column's "Log in" (280, 172), hidden once logged in; "Close" (983, 110).
with_x_server 1280x1024 96 bash -c '
  set -u
  pixel() { import -window root "$TMP/screen.png" && convert "$TMP/screen.png" -format "%[pixel:p{$1,$2}]" info:; }
  # Waits (30 s at most) until the pixel at x, y has the colour.
  until_pixel() { local t0=$SECONDS; until [ "$(pixel $1 $2)" = "$3" ]; do [ $((SECONDS - t0)) -lt 30 ] || return 1; sleep 0.1; done; }
  # Clicks at x, y until the pixel at x2, y2 has the colour (10 clicks at most:
  # a click can come before the window or a row takes input).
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
  die() { echo "$*"; import -window root "$TMP/last.png"; cp "$TMP/last.png" "$SHOTS/account-upload-failed.png"; stop; exit 1; }

  "$PROG" > "$TMP/out.log" 2>&1 & P=$!
  for _ in $(seq 600); do grep -q "splash replaced" "$TMP/out.log" && break; kill -0 $P || { echo "the program ended before its first scene"; exit 1; }; sleep 0.1; done
  until_pixel 40 40 "srgb(236,242,248)" || die "no first scene"

  # 1. One series in the store.
  storescu -aec zantivex 127.0.0.1 4587 "$SAMPLE" > "$TMP/scu.log" 2>&1 || die "storescu failed"
  for _ in $(seq 300); do [ "$(sql "$DB" "SELECT COUNT(*) FROM image;")" = 1 ] && break; sleep 0.1; done
  [ "$(sql "$DB" "SELECT COUNT(*) FROM image;")" = 1 ] || die "the series is not in the store"

  # 2. Upload without a login: the account page on its login form.
  click_until 300 165 731 190 "srgb(160,218,255)" || die "no series row after a click on the patient"
  click_until 1038 40 1155 160 "srgb(43,56,73)" || die "no upload menu"
  xdotool mousemove --sync 1155 174 click 1
  until_pixel 764 399 "srgb(40,120,220)" || die "no account page after the upload"
  [ "$(pixel 40 40)" = "srgb(152,156,160)" ] || die "the page is not over the dimmed list"
  [ "$(pixel 280 172)" = "srgb(40,120,220)" ] || die "no login button in the menu column"
  cp "$TMP/screen.png" "$SHOTS/account-login.png"
  echo "login page shown" >> "$TMP/flow"

  # 3. Log in with the typed e-mail and password.
  xdotool mousemove --sync 764 259 click 1; sleep 0.3; xdotool type --delay 40 "a@b.cd"
  xdotool mousemove --sync 764 315 click 1; sleep 0.3; xdotool type --delay 40 "pw7Qx"
  sleep 0.3
  xdotool mousemove --sync 764 399 click 1
  until_pixel 280 172 "srgb(236,242,248)" || die "still the login form after the login"
  [ "$(pixel 764 399)" = "srgb(246,248,251)" ] || die "the login form is still shown"
  cp "$TMP/screen.png" "$SHOTS/account-user.png"
  echo "logged in" >> "$TMP/flow"
  # The sync that the login starts brings the cloud space.
  for _ in $(seq 300); do grep -q "^CloudInfo:1048576," "$TMP/out.log" && break; sleep 0.1; done
  grep -q "^CloudInfo:1048576," "$TMP/out.log" || die "no cloud space after the login"
  find "$TMP/objects" -type f | grep -q . && die "an object before the upload went on"

  # 4. The page closed, the upload goes on.
  click_until 983 110 40 40 "srgb(236,242,248)" || die "the account page does not close"
  click_until 1038 40 1155 160 "srgb(43,56,73)" || die "no upload menu after the login"
  xdotool mousemove --sync 1155 174 click 1
  t0=$SECONDS
  until [ "$(sql "$CLOUDDB" "SELECT COUNT(*) FROM series WHERE length(url) > 0;")" = 1 ]; do
    [ $((SECONDS - t0)) -lt 180 ] || break; sleep 0.2
  done
  import -window root "$SHOTS/account-uploaded.png"
  stop' || fail "run"

grep -q '^exit=0$' "$TMP/out.log" || fail "exit status"
grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" && fail "sanitizer report"
grep -qx "logged in" "$TMP/flow" || fail "the flow stopped"

# Nothing was sent before the login; one login, with the typed pair.
logins=$(grep -c '"path": "/lg/lg.php"' "$TMP/stub.log" || true)
[ "$logins" = 1 ] || fail "$logins login requests"
grep '"path": "/lg/lg.php"' "$TMP/stub.log" | grep -q '"mail": "a@b.cd", "password": "pw7Qx"' ||
  fail "the login did not carry the typed e-mail and password"
[ "$($SETTINGS get "$DAT" app_logined)" = 1 ] || fail "app_logined is not 1"
[ "$($SETTINGS get "$DAT" app_login_id)" = u7 ] || fail "app_login_id is not u7"

# The object in the fake storage, under the name the cloud database records.
objects=$(cd "$TMP/objects/$BUCKET" 2>/dev/null && ls) || true
[ "$(echo "$objects" | grep -c .)" = 1 ] || fail "objects in the storage: [$objects]"
case "$objects" in u7_*) ;; *) fail "object name $objects" ;; esac
row=$(sqlite3 "$CLOUDDB" "SELECT url, size, seriesUID FROM series;")
object_size=$(stat -c %s "$TMP/objects/$BUCKET/$objects")
[ "$row" = "$objects|$object_size|1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322" ] ||
  fail "cloud database row [$row] for object $objects of $object_size bytes"
grep -q "\"method\": \"PUT\"" "$TMP/objects.log" || fail "no PUT at the storage"

# It deciphers and unzips to the series folder's files as stored.
openssl enc -d -des3 -a -salt -md md5 -pass pass:qarbelt.io -in "$TMP/objects/$BUCKET/$objects" \
  -out "$TMP/object.zip" 2> /dev/null || fail "the object does not decipher"
unzip -tq "$TMP/object.zip" > /dev/null || fail "the deciphered object is not a sound zip"
mkdir -p "$TMP/unzipped"
unzip -q "$TMP/object.zip" -d "$TMP/unzipped"
stored=$(find "$TMP/w/vo/dicom" -mindepth 3 -type f ! -name 'thrumb*')
[ "$(echo "$stored" | grep -c .)" = 1 ] || fail "stored files: [$stored]"
series_folder=$(basename "$(dirname "$stored")")
cmp "$TMP/unzipped/$series_folder/$(basename "$stored")" "$stored" || fail "the archive does not hold the stored file"
uid() { dcmdump +P SOPInstanceUID "$1" | sed 's/.*\[\(.*\)\].*/\1/'; }
[ "$(uid "$stored")" = "$(uid "$SAMPLE")" ] || fail "the stored file is not the sent one"
echo "ok: upload without a login opened the login form; after the login the series reached the storage ($objects)"
