#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs them.
#
#   tests/fuzz/run.sh --ci [TARGET...]            each target over its seeds and
#                                                 regression files, then 5 s of fuzzing
#   tests/fuzz/run.sh --long SECONDS [TARGET...]  each target SECONDS of fuzzing, all
#                                                 in parallel under nice; the summary
#                                                 (executions, coverage) is printed
#   tests/fuzz/run.sh --build                     builds only
#
# Seeds are generated into build/fuzz/seeds by make_seeds.py; inputs found
# while fuzzing collect in build/fuzz/corpus/TARGET; a crash is written to
# build/fuzz/artifacts/TARGET/ and fails the run. Every crash once found
# belongs in tests/fuzz/regressions/TARGET/ (run first, every time).
set -euo pipefail
cd "$(dirname "$0")/../.."
mode="${1:---ci}"
[ $# -gt 0 ] && shift
seconds=5
if [ "$mode" = "--long" ]; then
  seconds="${1:?--long needs a number of seconds}"
  shift
fi
B=build/fuzz
ALL=(fuzz_dicom_file fuzz_prescan fuzz_uijson fuzz_lan_datagram fuzz_find_answer fuzz_layout_json fuzz_unzip
     fuzz_header_walk fuzz_scanbridge_dicomdir fuzz_vr_preset fuzz_hide_info fuzz_cloud_answer)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${ALL[@]}")

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S tests/fuzz -B "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$B" -j"${FUZZ_JOBS:-$(nproc)}" --target fuzzers
[ "$mode" = "--build" ] && exit 0

/usr/bin/python3 tests/fuzz/make_seeds.py "$B/seeds"
mkdir -p "$B/logs"
# Leaks are reported by the target's own runs; DCMTK and the engine keep
# process-wide tables that live until exit.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
  local t="$1" time="$2"
  local corpus="$B/corpus/$t" regress="tests/fuzz/regressions/$t" art="$B/artifacts/$t/"
  mkdir -p "$corpus" "$art" "$regress" "$B/seeds/$t"
  # Seeds kept in the tree (made once by a target's own seed script) join
  # the generated ones.
  [ -d "tests/fuzz/corpus/${t#fuzz_}" ] && cp -n tests/fuzz/corpus/"${t#fuzz_}"/* "$B/seeds/$t/" 2>/dev/null
  # Every regression and seed file once, then fuzzing from all of them.
  "$B/$t" -runs=0 -timeout=30 -rss_limit_mb=4096 "$regress" "$B/seeds/$t" > "$B/logs/$t.replay.log" 2>&1 || {
    echo "FAIL $t: a regression or seed file fails (see $B/logs/$t.replay.log)"; return 1; }
  "$B/$t" -max_total_time="$time" -timeout=30 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$art" "$corpus" "$B/seeds/$t" "$regress" > "$B/logs/$t.log" 2>&1 || {
    echo "FAIL $t: crash found (artifact in $art, log $B/logs/$t.log)"; return 1; }
  local execs cov
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$B/logs/$t.log" | awk '{print $2}')
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$B/logs/$t.log" | tail -1)
  echo "ok   $t: ${time}s, ${execs:-?} executions, ${cov:-no coverage line}, corpus $(ls "$corpus" | wc -l) files"
}

failed=0
if [ "$mode" = "--long" ]; then
  pids=()
  for t in "${targets[@]}"; do
    (nice -n 10 bash -c "$(declare -f run_one); B=$B; run_one $t $seconds") > "$B/logs/$t.summary" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  for t in "${targets[@]}"; do cat "$B/logs/$t.summary"; done
else
  for t in "${targets[@]}"; do run_one "$t" "$seconds" || failed=1; done
fi
exit $failed
