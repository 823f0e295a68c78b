#!/usr/bin/env bash
# The C console host encodes one image through the public header alone; the
# file must pass dciodvfy without an error and carry the record's values.
set -u
HOST=$(readlink -f "${1:?usage: $0 C_HOST}")
WORK=$(mktemp -d /tmp/sb-chost-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }

"$HOST" out.dcm > host.out 2>&1 || fail "host exit status"
cat host.out
grep -qx "result=1" host.out || fail "result"
grep -qx "age=37Y" host.out || fail "age changed in place"
grep -qx "station=MRC1" host.out || fail "station name changed in place"
grep -qx "record=1032" host.out || fail "record size seen by C"
grep -q "Sanitizer" host.out && fail "sanitizer report"

dciodvfy out.dcm > iod.txt 2>&1
if grep -q '^Error' iod.txt; then fail "dciodvfy errors"; cat iod.txt; fi
grep -q "MRImage" iod.txt || fail "dciodvfy did not check an MR image"
dcmdump out.dcm > dump.txt 2>&1 || fail "dcmdump"
for line in "(0010,0010) PN [Doe^Jane^Q.]" "(0010,0020) LO [4711]" "(0028,0010) US 64" \
            "(0028,0011) US 80" "(0028,0101) US 12" "(0008,1010) SH [MRC1]" \
            "(0008,0018) UI [1.2.840.1113.21.3.1]"; do
  grep -qF -- "$line" dump.txt || fail "dump lacks $line"
done
[ "$FAILED" -eq 0 ] && echo "c host checks passed"
exit "$FAILED"
