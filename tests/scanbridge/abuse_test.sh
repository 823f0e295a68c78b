#!/usr/bin/env bash
# The eight exports called with null pointers and over-long texts (100,000
# characters) return their failure codes; nothing crashes and the sanitizers
# stay silent. In a private network namespace: nothing listens on 104.
set -uo pipefail
SBHOST="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peers.sh"
sb_enter_namespace "$@"
sb_work_with_fixtures sb-abuse

"$SBHOST" abuse mr.dcm > abuse.out 2> abuse.err
rc=$?
cat > expected.out <<'WANT'
encode-null-record-null-path result=0
encode-null-record result=0
encode-null-pixels result=0
encode-null-path result=0
encode-empty-path result=0
encode-long-path result=0
encode-negative-rows result=0
store-all-null result=0
store-null-host result=0
store-long-called result=0
store-long-host result=0
store-long-port result=0
store-port-out-of-range result=0
store-long-path result=0
term-null result=0
term-foreign-block result=0
begin-null-callback result=1
term-that-block result=1
term-that-block-again result=0
print-all-null result=-16
print-long-texts result=-38
print-long-port result=-16
printparam-null result=0
printparam-unterminated result=0
worklist-all-null result=0
worklist-null-outputs result=0
worklist-long-texts result=0
adddir-all-null result=0
adddir-null-file result=0
adddir-empty result=0
adddir-long result=0
adddir-long-file result=0
WANT
sb_check "sbhost abuse exits 0" test "$rc" -eq 0
sb_check "every call returned its failure code" diff -u expected.out abuse.out
sb_check "no sanitizer report" no_line abuse.err "Sanitizer"
sb_check "no file written" test ! -e abuse.dcm
if [ "$SB_FAILS" -ne 0 ]; then
  echo "$SB_FAILS check(s) failed"; cat abuse.out abuse.err; exit 1
fi
echo "all abuse checks passed"
