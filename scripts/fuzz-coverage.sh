#!/usr/bin/env bash
# Which functions the fuzz targets reach: builds them with clang's source coverage beside
# libFuzzer (build-fuzz-cov), runs each over its corpus and then SECONDS of fuzzing, and
# writes one line per function (entries, regions hit/regions, name, file) to
# build-fuzz-cov/coverage/<target>.funcs (FUZZ_COV_DIR names another build folder).
#   scripts/fuzz-coverage.sh [SECONDS] [TARGET...]      (default: 30 seconds, every target)
#   grep -h 'ParseChatLink' build-fuzz-cov/coverage/*.funcs
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-30}
shift || true
B=${FUZZ_COV_DIR:-build-fuzz-cov}
COV="-fprofile-instr-generate -fcoverage-mapping"
env CC=clang CXX=clang++ cmake -S . -B $B -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVANE_FUZZ=ON \
  -DTALVANE_BUILD_BENCH=OFF -DTALVANE_BUILD_UI=OFF -DTALVANE_UNITY=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG $COV" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG $COV" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build $B -j "${JOBS:-3}" --target "${targets[@]}"
out=$B/coverage
mkdir -p "$out"
for t in "${targets[@]}"; do
  rm -rf "$out/$t.raw" "$out/$t.found" && mkdir -p "$out/$t.raw" "$out/$t.found"
  # Leaks are another run's business: here only the reach counts.
  LLVM_PROFILE_FILE="$out/$t.raw/%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    $B/bin/$t -seed=1 -max_total_time="$SECONDS_EACH" -timeout=60 -rss_limit_mb=2560 \
      -artifact_prefix="$out/$t.found/" "$out/$t.found" fuzz/corpus/$t >"$out/$t.log" 2>&1 || echo "$t: see $out/$t.log"
  llvm-profdata merge -sparse "$out/$t.raw"/*.profraw -o "$out/$t.profdata"
  llvm-cov export -format=text -skip-expansions -instr-profile="$out/$t.profdata" $B/bin/$t >"$out/$t.json"
  python3 - "$out/$t.json" >"$out/$t.funcs" <<'EOF'
import json, subprocess, sys
functions = json.load(open(sys.argv[1]))['data'][0]['functions']
names = subprocess.run(['llvm-cxxfilt'], input='\n'.join(f['name'].split(':')[-1] for f in functions),
                       capture_output=True, text=True).stdout.split('\n')
for f, name in zip(functions, names):
    hit = sum(1 for r in f['regions'] if r[4] > 0)
    print(f"{f['count']}\t{hit}/{len(f['regions'])}\t{name}\t{f['filenames'][0]}")
EOF
  rm -rf "$out/$t.json" "$out/$t.raw"
  echo "$t: $out/$t.funcs"
done
