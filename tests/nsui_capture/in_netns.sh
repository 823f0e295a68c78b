#!/usr/bin/env bash
# Runs a test program in a private network namespace with only the loopback
# interface up: the servers it starts are reachable from nowhere else.
# Mesa's software rasteriser runs on one thread.
export LP_NUM_THREADS=0
# Under ThreadSanitizer, reports of the GL driver and of glibc's hidden locks
# are left out.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan.supp"
exec unshare -n bash -c 'ip link set lo up && exec "$@"' in_netns "$@"
