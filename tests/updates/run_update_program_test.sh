#!/usr/bin/env bash
# Runs the real program against the web-service stub over TLS (a test CA
# named through the setting "http_ca_file"), each run under an X server of
# its own inside a private network namespace, with the writable path in a
# temporary folder. Pages reach a stand-in "xdg-open" on PATH that records
# the address it is given: the launch page's address shows which update
# folder is in use.
#   switch  a served set is downloaded into folder 2 (sha256sum against the
#           manifest) and is the set in use from the next start on: its launch
#           page opens, folder 1 becomes a copy of it (diff -r), the settings
#           record the switch.
#   refuse  a set with a wrong SHA-256, or an asset cut short, is never
#           activated: not at the next start either, while the server still
#           serves it.
#   kill    the program killed with SIGKILL while an asset downloads: the next
#           start keeps the old set, activates nothing half-written and
#           completes the download; the start after that uses the new set.
#   killcopy  the program killed with SIGKILL while it copies a newly
#           activated set into the other folder: the next start again runs on
#           the complete new set (never the half-made copy), repeats the copy
#           to the end and only then checks versions.
# Usage: run_update_program_test.sh <orvexa> <phase>
set -euo pipefail
PROG=$1
PHASE=$2
HERE=$(cd "$(dirname "$0")" && pwd)

# Re-enter inside a private network namespace (loopback only).
if [ -z "${ORVEXA_TEST_NETNS:-}" ]; then
  exec env ORVEXA_TEST_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

TMP=$(mktemp -d)
STUB=""
trap '[ -n "$STUB" ] && kill $STUB 2>/dev/null; rm -rf "$TMP"' EXIT
export LANG=C XDG_CONFIG_HOME=$TMP/c
unset LC_ALL LC_MESSAGES
SETTINGS="/usr/bin/python3 $HERE/../shell/settings.py"
. "$HERE/../support/private_x.sh"

fail() { echo "FAIL: $*"; [ -f "$TMP/out.log" ] && sed 's/^/  log: /' "$TMP/out.log"; exit 1; }

# The stub over TLS with a certificate for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$TMP/key.pem" -out "$TMP/cert.pem" >/dev/null 2>&1 || fail "no test certificate"
mkdir -p "$TMP/stub"
/usr/bin/python3 "$HERE/../fakes/webservice_stub.py" --root "$TMP/stub" --log "$TMP/stub.log" \
  --cert "$TMP/cert.pem" --key "$TMP/key.pem" > "$TMP/stub.out" 2>&1 &
STUB=$!
for i in $(seq 100); do grep -q '^PORT ' "$TMP/stub.out" && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$TMP/stub.out")
[ -n "$port" ] || fail "no web-service stub"
BASE=https://127.0.0.1:$port
export ORVEXA_SERVER_URL=$BASE
knobs() { curl -sf --cacert "$TMP/cert.pem" -X POST --data-binary "$1" "$BASE/__stub/control" > /dev/null; }
requests() { grep -c "\"path\": \"$1\"" "$TMP/stub.log" || true; }

# The stand-in opener.
mkdir -p "$TMP/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened"\n' "$TMP" > "$TMP/bin/xdg-open"
chmod +x "$TMP/bin/xdg-open"
export PATH=$TMP/bin:$PATH

# A fresh writable path that is not a first run (no example study), with the
# test CA named.
fresh() {
  export ORVEXA_WRITABLE_PATH=$TMP/w$1/
  W=$ORVEXA_WRITABLE_PATH
  DAT=$W/UserDefault.dat
  T1=$W/vo/update/temp1
  T2=$W/vo/update/temp2
  mkdir -p "$W"
  $SETTINGS set "$DAT" app_current_version 0 http_ca_file "$TMP/cert.pem"
}
setting() { $SETTINGS get "$DAT" "$1"; }

# Starts the program, waits for its first scene, runs the script, then stops
# it with SIGTERM unless the script set KILLED; the status is the script's or
# the program's. The script may wait with until_true CONDITION [WHAT] (90 s at
# most): a wait that times out kills the program and ends the run with a
# failure that names what it waited for, so a script needs no check of its own
# after each wait.
in_program() { # script
  : > "$TMP/out.log"
  : > "$TMP/opened"
  PROG=$PROG TMP=$TMP with_x_server 1280x1024 96 bash -c '
    until_true() {
      local t0=$SECONDS
      until eval "$1"; do
        if [ $((SECONDS - t0)) -ge 90 ]; then
          echo "timed out waiting for ${2:-$1}"
          kill -9 $P 2>/dev/null
          wait $P 2>/dev/null
          exit 1
        fi
        sleep 0.2
      done
    }
    "$PROG" > "$TMP/out.log" 2>&1 & P=$!
    until_true "grep -q \"splash replaced\" \"$TMP/out.log\" || ! kill -0 $P 2>/dev/null" "the first scene"
    kill -0 $P 2>/dev/null || { wait $P; echo "the program ended ($?) before its first scene"; exit 1; }
    KILLED=
    '"$1"'
    [ -n "$KILLED" ] || { kill -TERM $P; wait $P; }' || fail "run"
  ! grep -q 'LeakSanitizer\|ERROR: AddressSanitizer\|runtime error' "$TMP/out.log" || fail "sanitizer report"
}

# The asset lines of the served set's manifest as sha256sum's check list.
checklist() {
  curl -sf --cacert "$TMP/cert.pem" "$BASE/ud/project.manifest" | /usr/bin/python3 -c '
import json, sys
for path, asset in sorted(json.load(sys.stdin)["assets"].items()):
    print("%s  %s" % (asset["sha256"], path))'
}
# Fails unless the folder holds every asset of the served set, verified.
holds_served_set() { # folder what
  local list
  list=$(checklist)
  [ -n "$list" ] || fail "$2: no served manifest"
  (cd "$1" && echo "$list" | sha256sum -c --quiet -) || fail "$2: files differ from the manifest"
}
opened_is() { # expected what
  [ "$(cat "$TMP/opened")" = "$1" ] || fail "$2: opened '$(cat "$TMP/opened")', expected '$1'"
}

# The promotional configuration that the served set's "c.i" holds: its launch
# page is a page of the set.
CONFIG='{"ads_enable_startupForceShow":"1","adsStartupForceShowType":"1","adsStartupForceShowUrl":"promo/launch.htm"}'
CI=$(printf '%s' "$CONFIG" | base64 -w0)
served_set() { # extra assets (JSON members, may be empty)
  printf '{"update_set": {"version": "1.2.1", "assets": {"c.i": "%s", "promo/launch.htm": "<html>new set</html>\\n", "res/pad/new.txt": "new resource\\n"%s}}}' \
    "$CI" "$1"
}

case "$PHASE" in
switch)
  fresh 1
  knobs "$(served_set '')" || fail "knobs"
  in_program 'until_true "grep -q \"update over. restart.\" \"$TMP/out.log\""' || fail "first run"
  [ "$(setting update_hasValidUpdate)" = "2" ] || fail "pending number $(setting update_hasValidUpdate)"
  holds_served_set "$T2" "folder 2"
  [ -f "$T2/project.manifest" ] || fail "no manifest in folder 2"
  [ ! -e "$T2/.assets-download" ] || fail "temporary folder left in folder 2"
  [ -z "$(cat "$TMP/opened")" ] || fail "a page opened before the switch: $(cat "$TMP/opened")"
  [ -z "$(setting app_config_ini)" ] || fail "configuration taken before the switch"
  # The server now names the downloaded set as the current one.
  knobs '{"current_version": "1.2.1"}' || fail "knobs"
  checks=$(requests /ud/cv2.php)
  in_program 'until_true "grep -q \"Already is the latest version\" \"$TMP/out.log\""' || fail "second run"
  opened_is "file://$(realpath "$T2/promo/launch.htm")" "second run"
  [ "$(setting update_now)" = "2" ] || fail "update_now $(setting update_now)"
  [ "$(setting update_hasValidUpdate)" = "-1" ] || fail "pending number after the switch $(setting update_hasValidUpdate)"
  [ "$(setting app_config_ini)" = "$CONFIG" ] || fail "app_config_ini '$(setting app_config_ini)'"
  diff -r -x project.manifest "$T2" "$T1" || fail "folder 1 is not a copy of folder 2"
  [ "$(requests /ud/cv2.php)" = "$((checks + 1))" ] || fail "version checks $(requests /ud/cv2.php), before $checks"
  ;;
refuse)
  n=0
  for fault in '{"kind": "wrong_hash", "asset": "res/pad/new.txt"}' '{"kind": "short", "asset": "promo/launch.htm"}'; do
    n=$((n + 1))
    asset=$(echo "$fault" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["asset"])')
    fresh "r$n"
    knobs '{"reset": true}' && knobs "$(served_set '')" && knobs "{\"update_fault\": $fault}" || fail "knobs"
    for run in first second; do
      in_program 'until_true "grep -q \"Error: failed to complete the update\|update over. restart.\" \"$TMP/out.log\""
        sleep 1' || fail "$fault: $run run"
      grep -q "update over. restart." "$TMP/out.log" && fail "$fault: $run run declared the set finished"
      grep -q "Error: failed to complete the update\.\.$asset" "$TMP/out.log" || fail "$fault: the error names no asset"
      [ "$(setting update_hasValidUpdate)" != "2" ] || fail "$fault: $run run left a pending set"
      [ "$(setting update_now)" != "2" ] || fail "$fault: $run run switched"
      [ -z "$(setting app_config_ini)" ] || fail "$fault: $run run took the set's configuration"
      [ -z "$(cat "$TMP/opened")" ] || fail "$fault: $run run opened $(cat "$TMP/opened")"
      [ ! -e "$T2/project.manifest" ] || fail "$fault: manifest written into folder 2"
      [ ! -e "$T2/.assets-download" ] || fail "$fault: temporary folder left in folder 2"
    done
  done
  ;;
kill)
  fresh k
  # The set in use holds a launch page of its own, which the configuration names.
  mkdir -p "$T1/promo"
  echo "<html>old set</html>" > "$T1/promo/launch.htm"
  $SETTINGS set "$DAT" app_config_ini "$CONFIG"
  OLD="file://$(realpath "$T1/promo/launch.htm")"
  # The last asset ("zz/...", the assets go in name order) waits at the stub,
  # so the program is killed while it downloads, after the others are in.
  knobs "$(served_set ', "zz/last.txt": "the last asset\n"')" || fail "knobs"
  knobs '{"faults": {"/ud/assets/zz/last.txt": {"kind": "delay", "value": 20}}}' || fail "knobs"
  in_program '
    until_true "grep -q \"/ud/assets/zz/last.txt\" \"$TMP/stub.log\" 2>/dev/null" "a request for the last asset"
    { kill -9 $P; wait $P; } 2>/dev/null || true; KILLED=1' || fail "killed run"
  opened_is "$OLD" "killed run"
  # Killed with verified assets in place and one still downloading.
  [ -f "$T2/promo/launch.htm" ] || fail "no asset had arrived before the kill"
  [ -e "$T2/.assets-download" ] || fail "no download was under way at the kill"
  [ ! -e "$T2/project.manifest" ] || fail "manifest written before the set was complete"
  [ "$(setting update_hasValidUpdate)" != "2" ] || fail "pending set after the kill"
  knobs '{"reset": true}' || fail "knobs"
  in_program 'until_true "grep -q \"update over. restart.\" \"$TMP/out.log\""' || fail "run after the kill"
  opened_is "$OLD" "run after the kill"
  [ "$(setting update_now)" != "2" ] || fail "switched to the unfinished set"
  [ "$(setting update_hasValidUpdate)" = "2" ] || fail "the download did not complete"
  holds_served_set "$T2" "folder 2 after the completed download"
  [ ! -e "$T2/.assets-download" ] || fail "temporary folder left in folder 2"
  knobs '{"current_version": "1.2.1"}' || fail "knobs"
  checks=$(requests /ud/cv2.php)
  in_program 'until_true "grep -q \"Already is the latest version\" \"$TMP/out.log\""' || fail "run after the switch"
  opened_is "file://$(realpath "$T2/promo/launch.htm")" "run after the switch"
  [ "$(setting update_now)" = "2" ] || fail "update_now $(setting update_now)"
  [ "$(requests /ud/cv2.php)" = "$((checks + 1))" ] || fail "version checks $(requests /ud/cv2.php), before $checks"
  ;;
killcopy)
  fresh kc
  # The set in use before the switch, with a file the new set lacks.
  mkdir -p "$T1/promo"
  echo "<html>old set</html>" > "$T1/promo/launch.htm"
  echo "old set only" > "$T1/old-only.txt"
  knobs "$(served_set '')" || fail "knobs"
  in_program 'until_true "grep -q \"update over. restart.\" \"$TMP/out.log\""' || fail "download run"
  [ "$(setting update_hasValidUpdate)" = "2" ] || fail "pending number $(setting update_hasValidUpdate)"
  # A pipe among the new set's files holds the copy at that file: the program
  # opens it and waits for bytes while the files after it are not copied yet.
  # The test holds its other end open, and kills the program once the
  # program holds it open too.
  export STALL=$(realpath "$T2")/promo/stall
  mkfifo "$STALL"
  knobs '{"current_version": "1.2.1"}' || fail "knobs"
  checks=$(requests /ud/cv2.php)
  in_program '
    exec 7<>"$STALL"
    until_true "ls -l /proc/$P/fd 2>/dev/null | grep -q -- \"-> $STALL\$\"" "the copy to reach the pipe"
    until_true "[ -s \"$TMP/opened\" ]" "a launch page to open"
    { kill -9 $P; wait $P; } 2>/dev/null || true; KILLED=1
    exec 7>&-' || fail "killed run"
  opened_is "file://$(realpath "$T2/promo/launch.htm")" "killed run"
  [ "$(setting update_now)" = "2" ] || fail "killed run: update_now $(setting update_now)"
  [ "$(setting update_hasValidUpdate)" = "2" ] || fail "the copy counted as done: $(setting update_hasValidUpdate)"
  [ "$(requests /ud/cv2.php)" = "$checks" ] || fail "versions checked before the copy ended"
  # Killed part-way: folder 1 was emptied and holds only part of the new set.
  [ ! -e "$T1/old-only.txt" ] || fail "the copy had not begun"
  [ -f "$T1/promo/launch.htm" ] || fail "nothing was copied before the pipe"
  [ ! -e "$T1/res/pad/new.txt" ] || fail "the copy was not cut short"
  # The set without the pipe; the next start repeats the copy to the end.
  rm "$STALL"
  in_program 'until_true "grep -q \"Already is the latest version\" \"$TMP/out.log\""' || fail "run after the kill"
  opened_is "file://$(realpath "$T2/promo/launch.htm")" "run after the kill"
  [ "$(setting update_now)" = "2" ] || fail "update_now $(setting update_now)"
  [ "$(setting update_hasValidUpdate)" = "-1" ] || fail "pending number after the copy $(setting update_hasValidUpdate)"
  [ "$(setting app_config_ini)" = "$CONFIG" ] || fail "app_config_ini '$(setting app_config_ini)'"
  holds_served_set "$T2" "folder 2"
  diff -r -x project.manifest "$T2" "$T1" || fail "folder 1 is not a copy of folder 2"
  [ "$(requests /ud/cv2.php)" = "$((checks + 1))" ] || fail "version checks $(requests /ud/cv2.php), before $checks"
  ;;
*)
  fail "unknown phase $PHASE"
  ;;
esac
echo "PASS $PHASE"
