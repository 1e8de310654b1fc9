#!/usr/bin/env bash
# Runs every test suite: native (CTest, under a virtual X server and a private session bus),
# front-end unit tests (Vitest), browser tests (Chromium) and in-app tests (WebKitWebDriver).
# All suites run; the exit status is non-zero when any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
export DORVANE_BIN="${DORVANE_BIN:-$PWD/$build_dir/src/lib/dorvane}"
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
run_suite "front-end unit tests" bash -c "cd source/overlay && npm test --silent"
run_suite "browser tests" bash -c "cd source/overlay && npm run --silent test:browser"
if grep -q '"test:app"' source/overlay/package.json; then
  run_suite "in-app tests" in_desktop bash -c "cd source/overlay && npm run --silent test:app"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed suites: ${failed[*]}"
  exit 1
fi
echo "All test suites passed"
