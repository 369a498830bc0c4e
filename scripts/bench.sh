#!/usr/bin/env bash
# Runs every benchmark program of a build tree (default build/release).
set -euo pipefail
build=${1:-build/release}
found=0
for b in $(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
[ "$found" = 1 ] || { echo "no benchmark programs in $build/bench" >&2; exit 1; }
