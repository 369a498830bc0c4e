#!/usr/bin/env bash
# `make bench`: runs every benchmark program of a build tree (default
# build/release), keeps each one's JSON and console output in
# BUILD/bench/results/, measures how `quelm process --jobs N` scales, and
# prints one summary table (scripts/bench_summary.py) with the targets.
#
# BENCH_CPU=LIST     keep the single-threaded programs on these cores
#                    (a taskset list: 12, or 12-14)
# BENCH_REPETITIONS  runs of each benchmark, the median counts (default 5);
#                    the runs of a program go in random order, so a change of
#                    the processor's clock or of the machine's load spreads
#                    over all its benchmarks instead of skewing their ratios
# BENCH_MIN_TIME     seconds each run lasts at least (default 0.2)
# BENCH_FILTER       only the benchmarks matching this regex (default all)
# BENCH_JOBS=0       skip the --jobs scaling run
set -euo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
results="$build/bench/results"
mkdir -p "$results"
rm -f "$results"/*.json "$results"/*.txt

pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi
found=0
for b in $(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
  found=1
  name=$(basename "$b")
  echo "== $name" >&2
  # A program that fails leaves its figures out of the table ("—"), not the run.
  "${pin[@]}" "$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
    --benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_filter="${BENCH_FILTER:-.}" \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json >"$results/$name.txt" 2>&1 ||
    echo "   $name failed: see $results/$name.txt" >&2
done
[ "$found" = 1 ] || { echo "no benchmark programs in $build/bench" >&2; exit 1; }

if [ "${BENCH_JOBS:-1}" != 0 ]; then
  echo "== quelm process --jobs" >&2
  python3 "$here/bench_jobs.py" "$build" --out "$results/jobs.json" >"$results/jobs.txt" 2>&1 ||
    echo "   the --jobs run failed: see $results/jobs.txt" >&2
fi

python3 "$here/bench_summary.py" "$results" | tee "$results/summary.txt"
