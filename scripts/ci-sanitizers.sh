#!/usr/bin/env bash
# CI, after `make test`: the whole test suite under the asan preset
# (AddressSanitizer + UndefinedBehaviorSanitizer, LeakSanitizer at exit),
# then the tests that run threads against each other under the tsan preset
# (ThreadSanitizer). Exits non-zero when anything fails.
#
#   scripts/ci-sanitizers.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
# The tests whose threads meet: the shell's concurrency test, the soak, and
# the platform's reference counts, listeners and main queue.
TSAN_TARGETS=(test_shell_concurrency test_soak test_platform_core)
TSAN_TESTS='^(Concurrency|Soak|CoreFoundation|ParameterListener|RunLoop)\.'

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

run_asan() {
  echo "== asan: every test"
  make test PRESET=asan JOBS="$JOBS"
}

run_tsan() {
  echo "== tsan: ${TSAN_TARGETS[*]}"
  [ -f build/tsan/CMakeCache.txt ] || cmake --preset tsan
  cmake --build build/tsan --target "${TSAN_TARGETS[@]}" -j "$JOBS"
  ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -R "$TSAN_TESTS"
}

for preset in "${@:-asan tsan}"; do
  for p in $preset; do
    case "$p" in
      asan) run_asan ;;
      tsan) run_tsan ;;
      *) echo "ci-sanitizers: unknown preset $p" >&2; exit 2 ;;
    esac
  done
done
