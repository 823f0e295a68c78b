#!/usr/bin/env bash
# A success status only for files on stable storage: under strace, the
# storage service's answer, the single-file import's result and the folder
# import's record each come after the file's data sync, its rename and its
# folder's sync; and the storage service killed with SIGKILL right after
# answering keeps every answered file with its row after a restart.
set -uo pipefail
DRIVER="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../medlink_net/peers.sh"
source "$here/driver.sh"
mn_enter_namespace "$@"
unset TCP_NODELAY
export ORVEXA_DICOM_TIMEOUT=5
MN_WORK="$(mktemp -d /tmp/store-durable-XXXXXX)"
trap mn_cleanup EXIT
cd "$MN_WORK"
REAL_DRIVER="$DRIVER"
# The driver under strace: its syncs, renames and writes, with file names.
cat > traced.sh <<EOF
#!/usr/bin/env bash
exec strace -f -yy -qq -s 200 -o "\$TRACE" \
  -e trace=fdatasync,fsync,sync_file_range,rename,renameat,renameat2,write,writev,sendto,sendmsg \
  "$REAL_DRIVER" "\$@"
EOF
chmod +x traced.sh
uid_of() { dcmdump +P 0008,0018 "$1" 2>/dev/null | sed 's/.*\[\(.*\)\].*/\1/' | head -1; }
new_copy() { cp "$MN_SAMPLES/CT_small.dcm" "$1" && dcmodify -nb -gin "$1" > /dev/null 2>&1; }

# --- strace: the storage service answers after the syncs -------------------
new_copy one.dcm
DRIVER="$MN_WORK/traced.sh"
export TRACE="$MN_WORK/scp.trace"
sd_start t "$MN_WORK/t"
sd_cmd t start 11151
sd_wait t "STARTED ready=1" 30
mn_wait_port 11151
env TCP_NODELAY=1 storescu -aec zantivex 127.0.0.1 11151 one.dcm > t-scu.out 2>&1
mn_check "strace: storescu got success" test $? -eq 0
sd_quit t
mn_check "strace: the answer follows the data sync, the rename and the folder sync" \
  /usr/bin/python3 "$here/sync_order.py" "$TRACE" socket

# --- strace: the import reports a file after the same syncs ----------------
new_copy two.dcm
export TRACE="$MN_WORK/importfile.trace"
sd_start u "$MN_WORK/u"
sd_cmd u start 11152
sd_wait u "STARTED ready=1" 30
sd_cmd u importfile "$MN_WORK/two.dcm"
mn_check "strace: importfile answers" sd_wait u "RESULT " 30
sd_quit u
mn_check "strace: the import's result follows the syncs" /usr/bin/python3 "$here/sync_order.py" "$TRACE" "RESULT "

mkdir -p three && new_copy three/3.dcm
export TRACE="$MN_WORK/import.trace"
sd_start v "$MN_WORK/v"
sd_cmd v start 11153
sd_wait v "STARTED ready=1" 30
sd_cmd v import "$MN_WORK/three" 1
mn_check "strace: the folder import records the file" sd_wait v "N 2002 " 30
sd_quit v
mn_check "strace: the folder import's record follows the syncs" /usr/bin/python3 "$here/sync_order.py" "$TRACE" "N 2002 "
mn_check "strace: the source is removed once stored" test ! -e three/3.dcm
DRIVER="$REAL_DRIVER"
unset TRACE

# --- SIGKILL right after success statuses ---------------------------------
# Three senders at once, 40 files each; the driver is killed as soon as five
# files were answered with success. Every answered file must be in the store
# with its row after a restart (the start-up reconciliation records files
# whose rows were still queued).
for s in 1 2 3; do
  mkdir -p "k$s"
  for i in $(seq -w 1 40); do cp "$MN_SAMPLES/CT_small.dcm" "k$s/f$i.dcm"; done
  dcmodify -nb -gin k$s/*.dcm > /dev/null 2>&1
done
K="$MN_WORK/k"
sd_start k "$K"
sd_cmd k start 11154
sd_wait k "STARTED ready=1" 30
mn_wait_port 11154
SCU=()
for s in 1 2 3; do
  env TCP_NODELAY=1 storescu -v -aec zantivex +sd 127.0.0.1 11154 "k$s" > "scu$s.out" 2>&1 &
  SCU+=($!)
done
for i in $(seq 1 3000); do
  [ "$(cat scu1.out scu2.out scu3.out | grep -c 'Received Store Response (Success)')" -ge 5 ] && break
  sleep 0.01
done
kill -9 "$SD_PID_k"
for p in "${SCU[@]}"; do wait "$p" 2>/dev/null; done
wait "$SD_PID_k" 2>/dev/null
# The file of each success: the last "Sending file" line before it.
: > answered.txt
for s in 1 2 3; do
  awk '/Sending file: /{f=$NF} /Received Store Response \(Success\)/{print f}' "scu$s.out" >> answered.txt
done
N=$(wc -l < answered.txt)
mn_check "kill: at least five files were answered ($N)" test "$N" -ge 5
sd_start l "$K"
sd_cmd l start 11154
sd_wait l "STARTED ready=1" 30
sd_wait_sql "$K" "select count(*) from image" "$(sd_store_files "$K")" 60
missing=0
while read -r f; do
  name=$(hash_key "$(uid_of "$f")")
  stored=$(find "$K/vo/dicom" -type f -name "$name" | head -1)
  if [ -z "$stored" ] || ! cmp -s "$f" "$stored" && [ "$(dataset "$f")" != "$(dataset "$stored")" ]; then
    echo "missing or different: $f"; missing=$((missing + 1)); continue
  fi
  [ "$(sd_sql "$K" "select count(*) from image where file='$name'")" -ge 1 ] || { echo "no row: $f"; missing=$((missing + 1)); }
done < answered.txt
mn_check "kill: every answered file is stored with its row after the restart" test "$missing" -eq 0
mn_check "kill: no temporary file in the series folders" test -z "$(find "$K/vo/dicom" -mindepth 2 -name '.*.part' ! -path '*/.incoming/*')"
sd_quit l
echo "$MN_FAILS failures"
[ "$MN_FAILS" -eq 0 ]
