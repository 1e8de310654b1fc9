#!/usr/bin/env bash
# scripts/run-tests.sh with stand-ins for every suite's runner (npm, ctest, cmake, xvfb-run,
# dbus-run-session, the fuzz targets): a run whose suites pass; one whose runners find no test
# and exit as the real ones do; runs stopped by SIGTERM and SIGINT while two stages hang; one
# where the shell holding a slot is killed.
set -uo pipefail
repository="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
# Whatever a case left running: the pids written down, each still a process of these runs.
cleanup() {
  local pid
  for pid in $(cat "$scratch"/pids 2>/dev/null); do
    grep -qzxF "FAKE_DIR=$scratch" "/proc/$pid/environ" 2>/dev/null && kill -KILL "$pid"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
unset DORVANE_STAGE_TIMES DORVANE_RUN_STARTED DISPLAY

tree="$scratch/repo"
mkdir -p "$tree/scripts" "$tree/fuzz" "$tree/source/overlay" "$tree/build-asan" "$tree/build-tsan" "$scratch/bin" "$scratch/tmp"
cp "$repository/scripts/run-tests.sh" "$repository/scripts/stages.sh" "$tree/scripts/"
cp "$repository/fuzz/run.sh" "$tree/fuzz/"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$tree/scripts/with-fixed-ports.sh"

cat >"$scratch/bin/xvfb-run" <<'FAKE'
#!/usr/bin/env bash
while [[ "$1" == -* ]]; do case "$1" in -s | -n | -f | -e | -p | -w) shift 2 ;; *) shift ;; esac; done
exec "$@"
FAKE
cat >"$scratch/bin/dbus-run-session" <<'FAKE'
#!/usr/bin/env bash
while [ "$1" != -- ]; do shift; done
shift
exec "$@"
FAKE
printf '#!/usr/bin/env bash\nexit 0\n' >"$scratch/bin/cmake"
cat >"$scratch/bin/ctest" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_DIR/ctest-calls"
if [ "$FAKE_SUITES" = none ]; then
  echo "No tests were found!!!"
  for argument; do [ "$argument" = --no-tests=error ] && exit 8; done
  exit 0
fi
echo "100% tests passed, 0 tests failed out of 3"
FAKE
# npm: lint, Vitest (`npm test`), the browser and the in-app tests (node --test, as its tap and
# spec reporters end).
cat >"$scratch/bin/npm" <<'FAKE'
#!/usr/bin/env bash
hang() {
  echo "$1: the first test passed"
  echo "$1: waiting for a page that never loads"
  setsid sleep 300 </dev/null >/dev/null 2>&1 &
  echo $! >>"$FAKE_DIR/pids"
  sleep 300 &
  echo "$$ $!" >>"$FAKE_DIR/pids"
  touch "$FAKE_DIR/hanging-$1"
  wait
}
# SIGKILL to the processes holding a slot's lock (the stage's shell), but not to this one.
kill_slot_holder() {
  local link pid
  for link in $(find /proc/[0-9]*/fd -lname "$TMPDIR/*/busy.*" 2>/dev/null); do
    pid="${link#/proc/}"
    pid="${pid%%/*}"
    [ "$pid" = $$ ] || kill -KILL "$pid"
  done
}
case "$*" in
  "run --silent lint") echo "lint clean" ;;
  "test --silent")
    [ "$FAKE_SUITES" = none ] && { echo "No test files found, exiting with code 1"; exit 1; }
    [ "${FAKE_KILL_HOLDER:-}" = unit ] && kill_slot_holder
    echo " Tests  3 passed (3)" ;;
  "run --silent test:browser")
    [ -n "${FAKE_HANG:-}" ] && hang browser
    [ "$FAKE_SUITES" = none ] && printf '1..0\n# tests 0\n# pass 0\n# fail 0\n' || printf '# tests 2\n# pass 2\n# fail 0\n' ;;
  "run --silent test:app")
    [ -n "${FAKE_HANG:-}" ] && hang in-app
    [ "$FAKE_SUITES" = none ] && printf 'ℹ tests 0\nℹ pass 0\nℹ fail 0\n' || printf 'ℹ tests 3\nℹ pass 3\nℹ fail 0\n' ;;
  *) echo "npm stand-in: unexpected $*"; exit 2 ;;
esac
FAKE
chmod +x "$scratch/bin"/* "$tree/scripts/with-fixed-ports.sh"

# A fuzz target that runs clean, unless the case runs no test.
fuzz_targets() {
  rm -rf "$tree/fuzz"/*_fuzzer.cpp "$tree/build-fuzz"
  if [ "$1" = tests ]; then
    : >"$tree/fuzz/a_fuzzer.cpp"
    mkdir -p "$tree/build-fuzz/fuzz"
    printf '#!/usr/bin/env bash\necho "stat::number_of_executed_units: 9" >&2\n' >"$tree/build-fuzz/fuzz/a_fuzzer"
    chmod +x "$tree/build-fuzz/fuzz/a_fuzzer"
  fi
}

# run <suites> [variable=value...]: starts the run in the background; its pid in $run.
run() {
  local suites="$1"
  shift
  fuzz_targets "$suites"
  rm -f "$scratch"/ctest-calls "$scratch"/hanging-*
  # Job control, so that the run does not start with SIGINT ignored, as a background command would.
  set -m
  env PATH="$scratch/bin:$PATH" TMPDIR="$scratch/tmp" FAKE_DIR="$scratch" FAKE_SUITES="$suites" TEST_JOBS=8 \
    FUZZ_SECONDS=1 "$@" "$tree/scripts/run-tests.sh" >"$scratch/out" 2>&1 &
  run=$!
  set +m
}

# Waits up to `seconds` for the run to end; its exit status in $status (124 when it did not end).
finish() {
  local seconds="$1" i
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$run" 2>/dev/null; then
    tree_of "$run" >>"$scratch/pids"
    echo "$run" >>"$scratch/pids"
    status=124
  else
    wait "$run"
    status=$?
  fi
}

# Every process below `pid`.
tree_of() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { children[$2] = children[$2] " " $1 }
    END { queue[1] = root; n = 1
          for (i = 1; i <= n; i++) { count = split(children[queue[i]], found, " ")
                                     for (j = 1; j <= count; j++) { queue[++n] = found[j]; print found[j] } } }'
}

failures=0
fail() {
  echo "FAILED: $1"
  echo "--- the run's output (status $status):"
  cat "$scratch/out"
  failures=$((failures + 1))
}

suites=("in-app tests" "browser tests" "front-end unit tests" "native tests" "native tests of the application"
  "native tests under AddressSanitizer and UndefinedBehaviorSanitizer" "fuzz targets (1 s each)"
  "overlay server tests under ThreadSanitizer")

# Suites that run their tests pass, and every ctest call says that no test is an error.
run tests
finish 30
if [ "$status" -ne 0 ] || ! grep -qx "All test suites passed" "$scratch/out"; then
  fail "a run whose suites pass"
elif [ "$(wc -l <"$scratch/ctest-calls")" -ne 7 ] || grep -v -- "--no-tests=error" "$scratch/ctest-calls"; then
  fail "every ctest call passes --no-tests=error: $(cat "$scratch/ctest-calls")"
fi

# Runners that find no test and exit as the real ones do (node --test and ctest with 0): every
# suite fails; the builds and lint pass.
run none
finish 30
missing=()
for name in "${suites[@]}"; do
  grep -qxF "  $name" "$scratch/out" || missing+=("$name")
done
if [ "$status" -ne 1 ] || [ ${#missing[@]} -gt 0 ] || ! grep -q "^=== front-end lint: passed in" "$scratch/out" ||
    grep -qxF "  native test build" "$scratch/out"; then
  fail "suites that ran no test, not failed: ${missing[*]}"
fi

# Stopped by SIGTERM or SIGINT while the in-app and the browser tests hang, the browser tests
# holding the only slot: every process of the run ends, the hanging stages' output is printed
# under their names, and the exit status says the run was stopped.
for signal in TERM:143 INT:130; do
  run tests TEST_JOBS=1 FAKE_HANG=1
  for ((i = 0; i < 200; i++)); do
    [ -e "$scratch/hanging-in-app" ] && [ -e "$scratch/hanging-browser" ] && break
    sleep 0.1
  done
  mapfile -t processes < <(tree_of "$run")
  printf '%s\n' "${processes[@]}" >>"$scratch/pids"
  kill "-${signal%:*}" "$run"
  finish 30
  left=()
  for pid in "${processes[@]}" $(cat "$scratch/pids"); do
    [ -e "/proc/$pid" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ] && left+=("$pid")
  done
  output="$(cat "$scratch/out")"
  if [ ! -e "$scratch/hanging-in-app" ] || [ ! -e "$scratch/hanging-browser" ]; then
    fail "SIG${signal%:*}: the hanging stages did not start"
  elif [ "$status" -ne "${signal#*:}" ] || [ ${#left[@]} -gt 0 ]; then
    fail "SIG${signal%:*}: processes left: ${left[*]:-none}"
  else
    for stage in "in-app tests:in-app" "browser tests:browser"; do
      name="${stage%%:*}"
      expected="$(printf '=== %s\n%s: the first test passed\n%s: waiting for a page that never loads\n=== %s: STOPPED after' \
        "$name" "${stage#*:}" "${stage#*:}" "$name")"
      [[ "$output" == *"$expected"* ]] || fail "SIG${signal%:*}: the output of the stopped stage $name"
    done
    for name in "${suites[@]}"; do
      [[ "$output" == *$'\n'"=== $name: "@(passed in|STOPPED after|not started)* ]] ||
        fail "SIG${signal%:*}: the stopped run does not say how $name ended"
    done
  fi
done

# The shell holding the only slot is killed: its stage did not end, and the stages waiting for
# the slot still run.
run tests TEST_JOBS=1 FAKE_KILL_HOLDER=unit
finish 30
if [ "$status" -ne 1 ] || ! grep -qxF "=== front-end unit tests: did not end" "$scratch/out" ||
    ! grep -q "^=== browser tests: passed in" "$scratch/out" ||
    [ "$(grep -c "^=== .*: passed in" "$scratch/out")" -ne 12 ]; then
  fail "a killed slot holder"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "5 passed, 0 failed"
