#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from its committed
# corpus. New inputs go to a scratch folder in the build directory, never into fuzz/corpus;
# a crashing input is kept under <build dir>/fuzz/artifacts/.
# Usage: fuzz/run.sh [--build-only | --run-only] [build dir]   (FUZZ_SECONDS per target, default 30)
set -uo pipefail
cd "$(dirname "$0")/.."
build=1 run=1
case "${1:-}" in
  --build-only) run=0; shift ;;
  --run-only) build=0; shift ;;
esac
build_dir="${1:-build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"

if [ $build -eq 1 ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DDORVANE_DESKTOP=OFF -DDORVANE_TESTS=OFF -DDORVANE_FUZZ=ON \
    "-DDORVANE_SANITIZE=address,undefined,fuzzer-no-link" >/dev/null || exit 1
  cmake --build "$build_dir" --target dorvane_fuzzers || exit 1
fi
[ $run -eq 1 ] || exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

failed=()
for source in fuzz/*_fuzzer.cpp; do
  target="$(basename "$source" .cpp)"
  scratch="$build_dir/fuzz/scratch/$target"
  artifacts="$build_dir/fuzz/artifacts/$target"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts"
  max_len=8192
  # Room for a head that is still incomplete at 16384 buffered bytes.
  [ "$target" = request_access_fuzzer ] && max_len=20000
  echo "--- $target: ${seconds} s"
  if ! "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$scratch" "fuzz/corpus/$target" 2>"$build_dir/fuzz/$target.log"; then
    tail -n 40 "$build_dir/fuzz/$target.log"
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$build_dir/fuzz/$target.log" | tail -n 2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]}"
  exit 1
fi
echo "All fuzz targets ran clean"
