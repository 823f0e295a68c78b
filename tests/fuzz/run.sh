#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs them.
#
#   tests/fuzz/run.sh --ci [TARGET...]            each target over its seeds and
#                                                 regression files, then 5 s of fuzzing
#   tests/fuzz/run.sh --long SECONDS [TARGET...]  each target SECONDS of fuzzing, all
#                                                 in parallel under nice, in fork mode;
#                                                 the summary (executions, rate,
#                                                 coverage) is printed
#
# While fuzzing, an input that runs longer than 5 s is a slow input, not a
# crash: the long runs (fork mode) record it and go on, a CI run reports it
# and ends its 5 s early. Slow inputs keep a target from making progress;
# each one is worth a look (a bound in the code under test, usually).
#   tests/fuzz/run.sh --build                     builds only
#
# Seeds are generated into build/fuzz/seeds by make_seeds.py; inputs found
# while fuzzing collect in build/fuzz/corpus/TARGET; a crash is written to
# build/fuzz/artifacts/TARGET/ and fails the run (FUZZ_BUILD_DIR names
# another folder than build/fuzz). Every crash once found
# belongs in tests/fuzz/regressions/TARGET/ (run first, every time).
set -euo pipefail
cd "$(dirname "$0")/../.."
mode="${1:---ci}"
[ $# -gt 0 ] && shift
# FUZZ_CI_SECONDS: another length of a CI run's fuzzing (test.sh runs the
# targets at the lowest priority beside its tests, where a target gets only
# a part of a core).
seconds=${FUZZ_CI_SECONDS:-5}
if [ "$mode" = "--long" ]; then
  seconds="${1:?--long needs a number of seconds}"
  shift
fi
# FUZZ_BUILD_DIR: another build folder than build/fuzz.
B="${FUZZ_BUILD_DIR:-build/fuzz}"
ALL=(fuzz_dicom_file fuzz_prescan fuzz_uijson fuzz_lan_datagram fuzz_find_answer fuzz_layout_json fuzz_unzip
     fuzz_header_walk fuzz_scanbridge_dicomdir fuzz_vr_preset fuzz_hide_info fuzz_cloud_answer fuzz_asset_manifest
     fuzz_decrypt fuzz_share_link fuzz_new_version_page fuzz_plist fuzz_image fuzz_objstore_listing
     fuzz_scanbridge_dataset fuzz_command_check fuzz_japanese_text)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${ALL[@]}")

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Unity builds, as in the sanitizer builds: each library compiles its
# sources in batches, which roughly halves this build's compiler time.
CC=clang CXX=clang++ cmake -S tests/fuzz -B "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
  "${launcher[@]}" >/dev/null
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
  # Long runs fork: a slow input is counted and fuzzing goes on (crashes and
  # out-of-memory still end the run). A CI run of a few seconds does not
  # fork (each forked job would first replay the corpus).
  local fork=()
  [ "$mode" = "--long" ] && fork=(-fork=1 -ignore_timeouts=1 -ignore_ooms=0 -ignore_crashes=0)
  local log="$B/logs/$t.log" slow=""
  local started=$SECONDS
  "$B/$t" "${fork[@]}" -max_total_time="$time" -timeout=5 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$art" "$corpus" "$B/seeds/$t" "$regress" > "$log" 2>&1 || {
    if [ ${#fork[@]} -eq 0 ] && grep -q 'ERROR: libFuzzer: timeout' "$log" &&
      ! grep -qE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer: (deadly|out-of-memory|fuzz target exited))' "$log"; then
      slow=" (stopped at an input slower than 5 s: $(grep -o "$art"'timeout-[0-9a-f]*' "$log" | tail -1))"
    elif [ ${#fork[@]} -gt 0 ] && grep -qE '^#[0-9]+: cov:' "$log" &&
      grep -E '^#[0-9]+: cov:' "$log" | tail -1 | grep -qE 'oom/timeout/crash: 0/[0-9]+/0' &&
      ! grep -qE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer: (deadly|out-of-memory|fuzz target exited))' "$log"; then
      # A forked run that met slow inputs ends with the timeout's exit code;
      # they are counted below, and nothing crashed.
      :
    else
      echo "FAIL $t: crash found (artifact in $art, log $log)"; return 1
    fi; }
  local elapsed=$((SECONDS - started)) execs rate cov timeouts=""
  if [ ${#fork[@]} -gt 0 ]; then
    # The fork mode's progress lines: "#EXECS: cov: .. exec/s RATE oom/timeout/crash: O/T/C ...".
    local last
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$last")
    rate=$(grep -oE 'exec/s [0-9]+' <<< "$last" | awk '{print $2}')
    timeouts=$(grep -oE 'oom/timeout/crash: [0-9]+/[0-9]+' <<< "$last" | sed -E 's|.*/||')
    timeouts=", ${timeouts:-0} slow inputs"
  else
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | awk '{print $2}')
  fi
  [ -z "$rate" ] && [ -n "$execs" ] && [ "$elapsed" -gt 0 ] && rate=$((execs / elapsed))
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  echo "ok   $t: ${time}s, ${execs:-?} executions, ${rate:-?} exec/s${timeouts}, ${cov:-no coverage line}," \
    "corpus $(ls "$corpus" | wc -l) files${slow}"
}

failed=0
if [ "$mode" = "--long" ]; then
  pids=()
  for t in "${targets[@]}"; do
    (nice -n 10 bash -c "$(declare -f run_one); B=$B; mode=$mode; run_one $t $seconds") > "$B/logs/$t.summary" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  for t in "${targets[@]}"; do cat "$B/logs/$t.summary"; done
else
  # As many targets at a time as there are cores (each fuzzes on one
  # thread); the summaries are printed in the targets' order.
  running=0
  for t in "${targets[@]}"; do
    rm -f "$B/logs/$t.status"
    (if bash -c "$(declare -f run_one); B=$B; mode=$mode; run_one $t $seconds" > "$B/logs/$t.summary" 2>&1
     then echo 0; else echo 1; fi > "$B/logs/$t.status") &
    running=$((running + 1))
    if [ "$running" -ge "$(nproc)" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait
  for t in "${targets[@]}"; do
    cat "$B/logs/$t.summary"
    [ "$(cat "$B/logs/$t.status" 2>/dev/null)" = "0" ] || failed=1
  done
fi
exit $failed
