#!/usr/bin/env bash
# Builds the benchmark's programs in the given build directory and runs the benchmark against
# its peers on 127.0.0.1 (about twelve minutes; BENCH_ROUNDS and BENCH_PARTS shorten it, see
# bench/README.md). Results: bench/results/, or $BENCH_RESULTS.
# What it needs beyond the build (Boost for the Beast peer, wrk, node with the front-end's
# packages) comes from scripts/install-deps.sh, which `make bench` runs first.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
started=$SECONDS
# Configured again so that a build directory made before Boost was installed finds it now.
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target dorvane_bench
missing=()
for program in bench_overlay_server bench_load_client bench_beast_server; do
  [ -x "$build_dir/bench/$program" ] || missing+=("$build_dir/bench/$program")
done
for tool in wrk node taskset; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -d source/overlay/node_modules/ws ] || missing+=("source/overlay/node_modules/ws")
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: missing ${missing[*]} (run scripts/install-deps.sh)" >&2
  exit 1
fi
/usr/bin/python3 bench/bench.py "$build_dir" "${BENCH_RESULTS:-bench/results}"
echo "bench: $((SECONDS - started)) s in all, building included"
