#!/usr/bin/env bash
# Runs every test suite: native (CTest, under a virtual X server and a private session bus),
# front-end unit tests (Vitest), browser tests (Chromium) and in-app tests (WebKitWebDriver).
# All suites run; the exit status is non-zero when any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
export DORVANE_BIN="${DORVANE_BIN:-$PWD/$build_dir/src/lib/dorvane}"
export FEED_SERVER="${FEED_SERVER:-$PWD/$build_dir/tests/overlay_server/e2e/overlay_feed_server}"
jobs="${TEST_JOBS:-$(nproc)}"

failed=()
run_suite() {
  local name="$1"
  shift
  echo "=== $name"
  if "$@"; then
    echo "=== $name: passed"
  else
    echo "=== $name: FAILED"
    failed+=("$name")
  fi
}

in_desktop() {
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"
}

run_suite "native tests" in_desktop ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
run_suite "front-end lint" bash -c "cd source/overlay && npm run --silent lint"
run_suite "front-end unit tests" bash -c "cd source/overlay && npm test --silent"
run_suite "browser tests" bash -c "cd source/overlay && npm run --silent test:browser"
run_suite "in-app tests" in_desktop bash -c "cd source/overlay && npm run --silent test:app"

# Sanitizer runs, each in a build directory of its own beside the main one and without the
# desktop layer: every native test under AddressSanitizer and UndefinedBehaviorSanitizer, the
# overlay server's tests under ThreadSanitizer. Any report fails the run. The AddressSanitizer
# build is unoptimised: it compiles several times faster and keeps assertions on. The
# ThreadSanitizer build stays optimised, since its tests start hundreds of threads.
sanitizer_build() {
  local dir="$1" sanitizers="$2" build_type="$3"
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DDORVANE_DESKTOP=OFF \
    "-DDORVANE_SANITIZE=$sanitizers" >/dev/null && cmake --build "$dir" "$@"
}
address_sanitizer_tests() {
  local dir="${build_dir}-asan"
  sanitizer_build "$dir" address,undefined Debug || return 1
  # OpenSSL keeps a per-thread error queue that it frees when the thread ends; a server thread
  # still ending as the test process exits leaves it behind. Nothing of ours lives in libcrypto.
  local suppressions
  suppressions="$(cd "$dir" && pwd)/lsan.supp"
  printf 'leak:libcrypto.so\n' >"$suppressions"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS="suppressions=$suppressions" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    in_desktop ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}
thread_sanitizer_tests() {
  local dir="${build_dir}-tsan" folders=(tests/obs_http tests/obs_websocket tests/overlay_server
    tests/overlay_server/faults)
  sanitizer_build "$dir" thread RelWithDebInfo --target "${folders[@]/%//all}" || return 1
  # OpenSSL's exit-time clean-up frees its locks while a detached connection thread that once
  # hashed a WebSocket key has ended unjoined; the report lies inside libcrypto.
  local suppressions folder status=0
  suppressions="$(cd "$dir" && pwd)/tsan.supp"
  printf 'race:libcrypto.so\n' >"$suppressions"
  # Threads run several times slower under ThreadSanitizer: half the jobs, and without the
  # end-to-end tests, whose outside clients time their own waits.
  for folder in "${folders[@]}"; do
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions" \
      ctest --test-dir "$dir/$folder" --output-on-failure -j "$(((jobs + 1) / 2))" --timeout 600 -LE e2e || status=1
  done
  return $status
}
run_suite "native tests under AddressSanitizer and UndefinedBehaviorSanitizer" address_sanitizer_tests
run_suite "overlay server tests under ThreadSanitizer" thread_sanitizer_tests
run_suite "fuzz targets (${FUZZ_SECONDS:-30} s each)" fuzz/run.sh "${build_dir}-fuzz"

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed suites: ${failed[*]}"
  exit 1
fi
echo "All test suites passed"
