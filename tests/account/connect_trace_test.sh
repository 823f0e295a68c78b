#!/usr/bin/env bash
# The logins that get no usable answer (the service stopped, 500, a dropped
# or cut answer, a certificate the CA setting does not trust) run under
# strace in a private network namespace: every connect() to an internet
# address, by the test program and its children, goes to 127.0.0.1 on a port
# of one of the web-service stubs. A login that tried another address (a
# probe of some public site, a name lookup) fails the check.
set -uo pipefail
PROGRAM="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/account-connect-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export ACCOUNT_STUB_PORTS="$work/ports"
# LeakSanitizer cannot run under ptrace; the same cases run with it in
# account_pages.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
bash "$here/../nsui_capture/in_netns.sh" \
  strace -f -qq -e trace=connect -o "$work/trace" "$PROGRAM" \
  --gtest_filter='AccountTest.LoginWithTheServiceStoppedChangesNothing:AccountTest.RefusedAndFailedLoginAnswersChangeNothing' ||
  { echo "FAIL: the logins under strace"; exit 1; }
/usr/bin/python3 - "$work/trace" "$work/ports" <<'PY'
import re
import sys

trace, ports_file = sys.argv[1], sys.argv[2]
ports = {int(line) for line in open(ports_file) if line.strip()}
inet = []
for line in open(trace, errors="replace"):
    if "connect(" not in line or not re.search(r"sa_family=AF_INET6?\b", line):
        continue
    port = re.search(r"sin6?_port=htons\((\d+)\)", line)
    addr = re.search(r'inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)"', line)
    inet.append((addr and (addr.group(1) or addr.group(2)), port and int(port.group(1)), line.strip()))
others = [line for addr, port, line in inet if addr != "127.0.0.1" or port not in ports]
print(f"stub ports {sorted(ports)}; {len(inet)} connect() calls to internet addresses")
if len(ports) < 2 or not inet:
    sys.exit("FAIL: the trace shows no connection to the stubs")
if others:
    print("FAIL: connections to other addresses:")
    print("\n".join(others))
    sys.exit(1)
print("ok: every connection went to a stub")
PY
