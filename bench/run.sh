#!/usr/bin/env bash
# Builds the benchmark's programs in the given build directory and runs the benchmark against
# its peers on 127.0.0.1 (about five minutes). Results: bench/results/, or $BENCH_RESULTS.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
cmake --build "$build_dir" --target dorvane_bench
exec /usr/bin/python3 bench/bench.py "$build_dir" "${BENCH_RESULTS:-bench/results}"
