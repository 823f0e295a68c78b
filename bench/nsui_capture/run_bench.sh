#!/usr/bin/env bash
# Builds the publishing benchmark (Release) and runs it pinned to one core
# under xvfb-run; prints the table for RESULTS.md.
#   bash bench/nsui_capture/run_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DORVEXA_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target nsui_publish_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0 xvfb-run -a -s "-screen 0 2048x1200x24" build/bench/bench/nsui_capture/nsui_publish_bench "${1:-7}" "$work"
