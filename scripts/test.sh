#!/usr/bin/env bash
# Installs what is missing, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then builds what the tests
# labelled "threaded" need with ThreadSanitizer and runs those.
#   ORVEXA_SKIP_TSAN=1   leaves the ThreadSanitizer pass out.
# A failing test fails the run: nothing is retried.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The program's newer files follow .clang-format (a few seconds).
bash scripts/check-format.sh

jobs=$(nproc)
# ccache, when present, keeps compiled objects between runs.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # The test programs share a precompiled header: ccache stores units that
  # use one only with these relaxations (the header is rebuilt, with a new
  # time, in every build folder).
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
# Mesa's software rasteriser draws on the test's own thread: no driver
# threads are still starting or ending when LeakSanitizer stops the process
# at exit (its tracer then crashes).
export LP_NUM_THREADS=0
# Tests that open a window share one X server for the whole run. By default
# an X server resets itself whenever its last client leaves, and a client
# that connects during the reset is dropped before its setup is answered
# (its XOpenDisplay fails): with tests starting and ending in parallel that
# moment comes often. -noreset keeps the server as it is.
xvfb_server='-screen 0 1280x1024x24 -noreset'
run_ctest() {
  xvfb-run -a -s "$xvfb_server" ctest "$@"
}

# Unity builds: each library and test program compiles its sources in
# batches of eight as one unit, so the engine's and GoogleTest's headers are
# read once per batch (about 2.5 times less compiler time). Names private to
# a source file must therefore be unique within their library.
build_options=(-DCMAKE_UNITY_BUILD=ON)
# clang compiles the sanitizer builds: their units take about half of GCC's
# compiler time (its precompiled header instantiates its templates once),
# with the same checks (clang's "undefined" holds GCC's and more).
build_options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
# The area libraries are shared in the test builds: each test program then
# links only its own code (a static build copies every instrumented library
# into each of about 200 programs: ten times the disk and most of the links).
build_options+=(-DORVEXA_SHARED_LIBS=ON)

# The later passes' builds (ThreadSanitizer, then the fuzz targets) run at
# the lowest priority during the ASan/UBSan tests and take only the
# processor time the tests leave (test entries wait as well as compute: in
# a two-core run one entry per core left the cores about 40 % idle); a
# failed build fails the run when its pass comes. Whatever is still running
# when this script ends is stopped.
background=()
stop_background() {
  local p
  for p in "${background[@]}"; do kill -- -"$p" 2>/dev/null || true; done
}
trap stop_background EXIT
# running PID: the process has not ended (an ended child not yet waited
# for still answers kill -0).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ "$state" != Z* ]]
}
# wait_for PID LOG: the background build's result; its log on failure.
wait_for() {
  if ! wait "$1"; then
    echo "test.sh: a build failed; the end of its log ($2):"
    tail -n 60 "$2"
    return 1
  fi
}

# what_failed BUILD: the lines of a failed pass's log that say what failed
# (failed cases with their assertions, sanitizer reports), printed last: a
# CI log shown by its ends then still names the failure when one program's
# output is long.
what_failed() {
  echo "test.sh: what failed in $1:"
  grep -E '^\[  FAILED  \] |: Failure$|SUMMARY: [A-Za-z]+Sanitizer|ERROR: [A-Za-z]+Sanitizer|runtime error: |^WARNING: ThreadSanitizer' \
    "$1/Testing/Temporary/LastTest.log" 2>/dev/null | head -n 80 || true
}

started=$(date +%s)
cmake -S . -B build/asan -DORVEXA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug "${build_options[@]}" "${launcher[@]}" >/dev/null
cmake --build build/asan -j"$jobs"

later_builds() {
  if [ "${ORVEXA_SKIP_TSAN:-0}" != "1" ]; then
    if cmake -S . -B build/tsan -DORVEXA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug "${build_options[@]}" \
        "${launcher[@]}" > build/tsan-build.log 2>&1 &&
      cmake --build build/tsan -j"$jobs" --target orvexa_threaded >> build/tsan-build.log 2>&1; then
      echo ok > build/tsan-build.status
    else
      echo failed > build/tsan-build.status
      return 1
    fi
  fi
  if bash tests/fuzz/run.sh --build > build/fuzz-build.log 2>&1; then
    echo ok > build/fuzz-build.status
  else
    echo failed > build/fuzz-build.status
    return 1
  fi
  # The fuzz targets, each over its seeds and regression files, then a few
  # seconds of fuzzing, also at the lowest priority: the test passes wait
  # as well as compute (about a third of two cores idle once the builds
  # are done), and the fuzzing takes that time instead of a minute of its
  # own at the end. A target gets only a part of a core there: 20 s each
  # instead of 5 (about 250 s on two cores, which end well before the
  # ThreadSanitizer pass) give about as many inputs as 5 s alone.
  if FUZZ_CI_SECONDS=20 bash tests/fuzz/run.sh --ci > build/fuzz-run.log 2>&1; then
    echo ok > build/fuzz-run.status
  else
    echo failed > build/fuzz-run.status
  fi
  # Last, in the time the passes leave: every source of the program
  # compiled on its own as scripts/run.sh's build compiles it (the test
  # builds are unity builds, which can hide a missing include). About 480
  # processor-seconds: on two cores that came after the fuzz pass and put
  # the run above its time, so there it is left out.
  if [ "$jobs" -ge 4 ]; then
    bash scripts/check-sources.sh "$jobs" > build/sources-check-result.log 2>&1
  else
    echo "test.sh: scripts/check-sources.sh left out on $jobs cores" > build/sources-check-result.log
  fi
}
rm -f build/tsan-build.status build/fuzz-build.status build/fuzz-run.status
# A process group of its own (job control), so that stop_background ends
# every compiler it started; not a session of its own: with the kernel's
# automatic session groups, a new session would get as much processor time
# as the tests whatever its nice value.
set -m
nice -n 19 bash -c "$(declare -p build_options launcher jobs); $(declare -f later_builds); later_builds" &
background+=($!)
set +m
# intercept_tls_get_addr=0: LeakSanitizer's record of the dynamic TLS of
# libraries loaded at run time (Mesa's driver) can hold a garbage range on
# this glibc, and its stop-the-world tracer then crashes at exit ("Tracer
# caught signal 11") although nothing leaked; without the record those blocks
# are not scanned, which could only add leak reports, never hide one.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest --test-dir build/asan --output-on-failure -j"$jobs" || { what_failed build/asan; exit 1; }
echo "test.sh: ASan/UBSan pass done after $(( $(date +%s) - started )) s"

if [ "${ORVEXA_SKIP_TSAN:-0}" != "1" ]; then
  # The build started during the ASan/UBSan tests; now it has the machine.
  while [ ! -f build/tsan-build.status ] && running "${background[0]}"; do sleep 2; done
  [ "$(cat build/tsan-build.status 2>/dev/null)" = ok ] || wait_for "${background[0]}" build/tsan-build.log
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  # TSan needs the fixed address layout that setarch -R gives on kernels
  # with high mmap randomisation.
  setarch "$(uname -m)" -R bash -c \
    'xvfb-run -a -s "'"$xvfb_server"'" ctest --test-dir build/tsan --output-on-failure -L threaded -j'"$jobs" ||
    { what_failed build/tsan; exit 1; }
  echo "test.sh: ThreadSanitizer pass done after $(( $(date +%s) - started )) s"
fi

# The fuzz targets (a clang build of their own in build/fuzz), run in the
# background after their build.
while [ ! -f build/fuzz-run.status ] && running "${background[0]}"; do sleep 2; done
[ "$(cat build/fuzz-build.status 2>/dev/null)" = ok ] || wait_for "${background[0]}" build/fuzz-build.log
cat build/fuzz-run.log
[ "$(cat build/fuzz-run.status 2>/dev/null)" = ok ] || { echo "test.sh: the fuzz run failed"; exit 1; }

wait_for "${background[0]}" build/sources-check-result.log
tail -n 1 build/sources-check-result.log
