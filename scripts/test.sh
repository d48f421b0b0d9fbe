#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test: the normal build first with the
# windows' tests and the benches, then the core's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (in the normal build instead when SKIP_SANITIZE=1) with the fuzz
# programs (clang's libFuzzer), each run a few seconds over its corpus. The sanitizer build is
# clang's and carries the fuzzers' coverage too, so the fuzz programs link its libraries: the
# core compiles twice, not three times. Its build runs beside the normal build's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
export CTEST_OUTPUT_ON_FAILURE=1
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# CI reads backtraces, which need line tables only: full debug information costs about an
# eighth of the core's compile time, and links carry it. Developers' builds keep it.
REL_FLAGS=() SAN_FLAGS=() FUZZ_FLAGS=()
if [ "${CI:-}" = true ]; then
  # A cold build on two cores: sources compile in batches (TALVANE_UNITY).
  REL_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DTALVANE_UNITY=ON)
  # The code under the sanitizers at -O1 (their documented level): at -O0 each check keeps
  # its own data, which every test process registers at its start and scans for leaks at its
  # end; about a fifth more compile time for the core, about half its code and data.
  SAN_FLAGS=(-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DTALVANE_UNITY=ON)
  # The fuzz programs' own build (SKIP_SANITIZE=1 only) at -O1, libFuzzer's documented level.
  FUZZ_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTALVANE_UNITY=ON)
fi

# The tests without windows build and run once, under the sanitizers, when that build runs.
CORE_TESTS=ON
if [ "${SKIP_SANITIZE:-0}" != 1 ]; then
  CORE_TESTS=OFF
fi
# Each phase's wall time goes to the log: the CI budget is kept phase by phase.
timed() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  echo "== $name: $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
  return $rc
}
# The next build runs beside a phase of tests, which wait on sockets, timers, X servers and the
# web engine for much of their time: the build takes the CPU they leave. Its output is kept
# apart and shown once the tests are done. beside <log> <phase> <command>...; then joined.
beside_pid="" beside_log=""
beside() {
  beside_log=$1
  shift
  timed "$@" >"$beside_log" 2>&1 &
  beside_pid=$!
}
joined() {
  local rc=0
  [ -n "$beside_pid" ] || return 0
  wait "$beside_pid" || rc=$?
  cat "$beside_log"
  beside_pid=""
  return $rc
}

timed "normal configure" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVANE_CORE_TESTS=$CORE_TESTS "${REL_FLAGS[@]}"
timed "normal build" cmake --build build -j "$JOBS"

if [ "${SKIP_SANITIZE:-0}" != 1 ]; then
  # The fuzz programs and their short runs join this build (label fuzz) unless SKIP_FUZZ=1.
  SAN_FUZZ=ON
  [ "${SKIP_FUZZ:-0}" != 1 ] || SAN_FUZZ=OFF
  timed "sanitizer configure" env CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTALVANE_SANITIZE=ON -DTALVANE_FUZZ=$SAN_FUZZ -DTALVANE_BUILD_BENCH=OFF -DTALVANE_BUILD_UI=OFF \
    -DTALVANE_LARGE_TESTS=OFF -DTALVANE_TEST_PER_SUITE=ON "${SAN_FLAGS[@]}"
  beside build-asan/build.log "sanitizer build" cmake --build build-asan -j "$JOBS"
fi
# A failed phase still waits for the build beside it, so both are reported and none is left running.
rc=0
timed "normal tests" ctest --test-dir build -j "$JOBS" --timeout 300 || rc=$?
joined || rc=$?
[ $rc = 0 ] || exit $rc

# Without the sanitizer build, a build of only the fuzz programs and the libraries they link:
# compiled, so the build cannot rot unnoticed, and each run a few seconds over its corpus
# (TALVANE_FUZZ_SECONDS).
fuzz() {
  timed "fuzz configure" env CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVANE_FUZZ=ON -DTALVANE_BUILD_BENCH=OFF -DTALVANE_BUILD_UI=OFF "${FUZZ_FLAGS[@]}" &&
  timed "fuzz build" cmake --build build-fuzz -j "$JOBS" --target fuzz_targets &&
  timed "fuzz tests" env UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-fuzz -j "$JOBS" --timeout 600 -L fuzz
}

if [ "${SKIP_SANITIZE:-0}" != 1 ]; then
  # These tests wait on sockets, timers and helper programs more than they compute: two
  # per core keep the cores busy while others wait. The fuzz programs' runs are among them.
  # Each suite runs in one process (TALVANE_TEST_PER_SUITE): a sanitized process's start and
  # leak scan cost more than most of the core's tests, about half this phase's CPU.
  timed "sanitizer tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --test-dir build-asan -j $((JOBS * 2)) --timeout 600 -L 'core|fuzz' || rc=$?
  exit $rc
elif [ "${SKIP_FUZZ:-0}" != 1 ]; then
  fuzz
fi
