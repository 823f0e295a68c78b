#!/usr/bin/env bash
# Runs a test program in a private network namespace with only the loopback
# interface up, and in a private mount namespace, so that the mounts it makes
# (read-only binds over its own scratch folders) are seen by nothing else.
# Mesa's software rasteriser runs on one thread.
export LP_NUM_THREADS=0
# Under ThreadSanitizer, reports of the GL driver and of glibc's hidden locks
# are left out.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/../nsui_capture/tsan.supp"
exec unshare -n -m --propagation private bash -c 'ip link set lo up && exec "$@"' in_private_ns "$@"
