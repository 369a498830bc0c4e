#!/usr/bin/env bash
# CI, after the sanitizers: every fuzz target of tests/fuzz for a bounded
# time under libFuzzer with AddressSanitizer + UndefinedBehaviorSanitizer
# (the `fuzz` preset, clang). Each starts from its seed corpus and its
# regression inputs; what it learns is kept in build/fuzz/corpus between
# runs. An input that makes a target fail is written to
# tests/fuzz/regressions/<target>/, where `make test` replays it from then
# on: commit it with the fix. Exits non-zero when any target failed.
#
#   scripts/ci-fuzz.sh [target]...      (default: all; QUELM_FUZZ_SECONDS=60 each)
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${QUELM_FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
TARGETS=("${@:-render state_restore property_calls aupreset}")
TARGETS=(${TARGETS[*]})
BUILD=build/fuzz

[ -f "$BUILD/CMakeCache.txt" ] || cmake --preset fuzz
cmake --build "$BUILD" --target quelm_fuzzers -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()
for t in "${TARGETS[@]}"; do
  seeds=tests/fuzz/corpus/$t
  regressions=tests/fuzz/regressions/$t
  work=$BUILD/corpus/$t
  log=$BUILD/fuzz-$t.log
  [ -d "$seeds" ] || { echo "ci-fuzz: no target $t" >&2; exit 2; }
  mkdir -p "$work" "$regressions"
  echo "== fuzz_$t for ${SECONDS_EACH} s"
  status=0
  "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=30 -report_slow_units=1000 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$regressions/" "$work" "$seeds" "$regressions" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  summary+=("fuzz_$t: ${runs:-?} executions, coverage ${cov:-?} edges, ${ft:-?} features")
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    tail -n 60 "$log"
    echo "ci-fuzz: fuzz_$t failed; the input is in $regressions/" >&2
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "ci-fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
