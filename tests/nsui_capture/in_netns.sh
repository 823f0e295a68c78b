#!/usr/bin/env bash
# Runs a test program in a private network namespace with only the loopback
# interface up: the servers it starts are reachable from nowhere else.
# Mesa's software rasteriser runs on one thread, so that ThreadSanitizer sees
# only the program's own threads.
export LP_NUM_THREADS=0
exec unshare -n bash -c 'ip link set lo up && exec "$@"' in_netns "$@"
