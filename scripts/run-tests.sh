#!/usr/bin/env bash
# Runs every test suite: native (CTest, under a virtual X server and a private session bus),
# front-end lint and unit tests (Vitest), browser tests (Chromium), in-app tests (WebKitWebDriver),
# the native tests under the sanitizers and the fuzz targets. It builds what the suites need
# beyond the application and the test variant (`make test` builds those two first).
# Suites run side by side where they share nothing: the in-app tests from the start, the builds
# niced beside them, each build's suite once it is built. Each stage's output goes to a log of its
# own, printed whole when the stage ends; the last lines are a table of every stage's wall time.
# All suites run; the exit status is non-zero when any of them failed, could not run or ran no
# test. A SIGTERM, SIGINT or SIGHUP ends every lane and stage (each lane is a process group of
# its own), prints what each unfinished stage had written so far under its name, and exits
# non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
build_dir="${1:-build}"
export DORVANE_BIN="${DORVANE_BIN:-$PWD/$build_dir/src/lib/dorvane}"
export FEED_SERVER="${FEED_SERVER:-$PWD/$build_dir/tests/overlay_server/e2e/overlay_feed_server}"
jobs="${TEST_JOBS:-$(nproc)}"
started="${DORVANE_RUN_STARTED:-$(date +%s)}"
# The longest a stage waits for a slot or for the build it needs.
wait_limit=7200

state="$(mktemp -d)"
trap 'rm -rf "$state"' EXIT
export DORVANE_STAGE_TIMES="${DORVANE_STAGE_TIMES:-$state/times.tsv}"

stage_file() {
  printf '%s/%s' "$state" "$(tr -c 'A-Za-z0-9\n' '-' <<<"$1")"
}

# Keeps a stage's result for the summary and prints its log whole, one stage at a time.
finish_stage() {
  local name="$1" result="$2" seconds="$3" file
  file="$(stage_file "$name")"
  echo "$result" >"$file.result"
  stage_record "$name" "$result" "$seconds"
  print_stage "$name" "$result in $(stage_duration "$seconds")"
}

print_stage() {
  local name="$1" ending="$2" file
  file="$(stage_file "$name")"
  {
    flock -w 30 9
    echo "=== $name"
    cat "$file.log" 2>/dev/null
    echo "=== $name: $ending"
  } 9>>"$state/output.lock"
  : >"$file.printed"
}

# stage <name> <command> [argument...]
stage() {
  local name="$1" file start=$SECONDS status result=passed
  shift
  file="$(stage_file "$name")"
  echo "--- started: $name"
  date +%s >"$file.started"
  "$@" >"$file.log" 2>&1 </dev/null
  status=$?
  [ $status -eq 0 ] || result=FAILED
  finish_stage "$name" "$result" $((SECONDS - start))
  return $status
}

# A stage that cannot run fails.
not_run() {
  local name="$1" reason="$2"
  echo "not run: $reason" >"$(stage_file "$name").log"
  finish_stage "$name" FAILED 0
}

# Suites that keep several cores busy or time their own waits take one of a few slots, one per
# four cores, so that they neither starve each other nor the in-app tests' waits. A slot is a
# lock (flock) on a file, held by the shell that runs the stage and by none of the stage's own
# processes, so the kernel frees it when that shell ends, however it ends. The wait for one
# polls, up to wait_limit.
busy_slots=$(((jobs + 3) / 4))
busy_stage() {
  local name="$1" i status slot deadline=$((SECONDS + wait_limit))
  shift
  while ((SECONDS < deadline)); do
    for ((i = 0; i < busy_slots; i++)); do
      exec {slot}>>"$state/busy.$i"
      if flock -n "$slot"; then
        stage "$name" closing "$slot" "$@"
        status=$?
        exec {slot}>&-
        return $status
      fi
      exec {slot}>&-
    done
    sleep 1
  done
  not_run "$name" "no slot came free within $wait_limit s"
  return 1
}

# closing <descriptor> <command> [argument...]: runs the command without that descriptor.
closing() {
  local descriptor="$1"
  shift
  (
    exec {descriptor}>&-
    "$@"
  )
}

# node's test runner exits 0 when it finds no test file or no test: such a run fails here, as
# does one whose summary counts no passed test.
node_tests() {
  local copy status passed
  copy="$(mktemp "$state/node-tests.XXXXXX")"
  "$@" 2>&1 | tee "$copy"
  status=$?
  passed="$(sed -n 's/^\(# \|ℹ \)pass \([0-9][0-9]*\)$/\2/p' "$copy" | tail -n 1)"
  rm -f "$copy"
  [ $status -eq 0 ] || return $status
  if [ "${passed:-0}" -eq 0 ]; then
    echo "no test ran: the test runner's summary counts ${passed:-no} passed test"
    return 1
  fi
}

# Niceness: the in-app, browser and native tests run at the run's own, since their pages (and
# the native tests' web views) time intervals, loads, waits and audio; the other suites a little
# below them, and the builds take only the cores the tests leave.
niced() {
  local increment="$1"
  shift
  (
    renice -n "$increment" -p "$BASHPID" >/dev/null
    "$@"
  )
}
build() {
  niced 19 "$@"
}
beside() {
  niced 5 "$@"
}

# Waits until stage `name`, run by the lane of process `lane`, has ended, polling up to
# wait_limit; succeeds when it passed. A lane that ended without recording it counts as a failure
# of the stage.
await_stage() {
  local name="$1" lane="$2" result deadline=$((SECONDS + wait_limit))
  result="$(stage_file "$name").result"
  until [ -e "$result" ] || ((SECONDS >= deadline)); do
    kill -0 "$lane" 2>/dev/null || break
    sleep 1
  done
  [ -e "$result" ] && [ "$(cat "$result")" = passed ]
}

in_desktop() {
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"
}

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
asan_dir="${build_dir}-asan"
address_sanitizer_build() {
  sanitizer_build "$asan_dir" address,undefined Debug
}
address_sanitizer_tests() {
  # OpenSSL keeps a per-thread error queue that it frees when the thread ends; a server thread
  # still ending as the test process exits leaves it behind. Nothing of ours lives in libcrypto.
  local suppressions
  suppressions="$(cd "$asan_dir" && pwd)/lsan.supp"
  # libsecret keeps the prompt object of a dismissed unlock (the locked-keyring tests).
  printf 'leak:libcrypto.so\nleak:_secret_prompt_instance\n' >"$suppressions"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS="suppressions=$suppressions" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    in_desktop ctest --test-dir "$asan_dir" --no-tests=error --output-on-failure -j "$jobs" --timeout 600
}
tsan_dir="${build_dir}-tsan"
tsan_folders=(tests/obs_http tests/obs_websocket tests/overlay_server tests/overlay_server/faults)
thread_sanitizer_build() {
  sanitizer_build "$tsan_dir" thread RelWithDebInfo --target "${tsan_folders[@]/%//all}"
}
thread_sanitizer_tests() {
  # OpenSSL's exit-time clean-up frees its locks while a detached connection thread that once
  # hashed a WebSocket key has ended unjoined; the report lies inside libcrypto.
  local suppressions folder status=0
  suppressions="$(cd "$tsan_dir" && pwd)/tsan.supp"
  printf 'race:libcrypto.so\n' >"$suppressions"
  # Threads run several times slower under ThreadSanitizer: half the jobs, and without the
  # end-to-end tests, whose outside clients time their own waits.
  for folder in "${tsan_folders[@]}"; do
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions" \
      ctest --test-dir "$tsan_dir/$folder" --no-tests=error --output-on-failure -j "$(((jobs + 1) / 2))" \
        --timeout 600 -LE e2e || status=1
  done
  return $status
}
fuzz_dir="${build_dir}-fuzz"
fuzz_name="fuzz targets (${FUZZ_SECONDS:-30} s each)"

# The fixed ports (the stand-in's and the overlay server's 4984) are taken by the in-app tests and
# by the native tests that start the application, one run at a time (scripts/with-fixed-ports.sh):
# the in-app tests first, as they are the longest stage and need only the two applications.
in_app_lane() {
  local build_lane="$1"
  stage "in-app tests" node_tests in_desktop bash -c "cd source/overlay && npm run --silent test:app"
  if await_stage "native test build" "$build_lane"; then
    stage "native tests of the application" scripts/with-fixed-ports.sh \
      xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
      ctest --test-dir "$build_dir" --no-tests=error --output-on-failure --timeout 600 -L desktop
  else
    not_run "native tests of the application" "the native test build failed or did not end within $wait_limit s"
  fi
}

# The browser tests follow lint and Vitest rather than run beside them: together the three fit
# in the in-app tests' time, and fewer browsers and test workers run beside those tests' waits.
front_end_lane() {
  beside stage "front-end lint" bash -c "cd source/overlay && npm run --silent lint"
  beside busy_stage "front-end unit tests" bash -c "cd source/overlay && npm test --silent"
  busy_stage "browser tests" node_tests bash -c "cd source/overlay && npm run --silent test:browser"
}

# One build at a time, each with every core; the suite of each build starts beside the next.
build_lane() {
  if stage "native test build" build cmake --build "$build_dir"; then
    busy_stage "native tests" in_desktop ctest --test-dir "$build_dir" --no-tests=error --output-on-failure -j "$jobs" \
      --timeout 600 -LE desktop &
  else
    not_run "native tests" "the native test build failed"
  fi
  if stage "AddressSanitizer build" build address_sanitizer_build; then
    beside busy_stage "native tests under AddressSanitizer and UndefinedBehaviorSanitizer" address_sanitizer_tests &
  else
    not_run "native tests under AddressSanitizer and UndefinedBehaviorSanitizer" "the AddressSanitizer build failed"
  fi
  if stage "fuzz build" build fuzz/run.sh --build-only "$fuzz_dir"; then
    beside stage "$fuzz_name" fuzz/run.sh --run-only "$fuzz_dir" &
  else
    not_run "$fuzz_name" "the fuzz build failed"
  fi
  if stage "ThreadSanitizer build" build thread_sanitizer_build; then
    beside busy_stage "overlay server tests under ThreadSanitizer" thread_sanitizer_tests &
  else
    not_run "overlay server tests under ThreadSanitizer" "the ThreadSanitizer build failed"
  fi
  wait
}

suites=(
  "in-app tests" "front-end lint" "browser tests" "front-end unit tests"
  "native test build" "native tests" "native tests of the application"
  "AddressSanitizer build" "native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  "fuzz build" "$fuzz_name" "ThreadSanitizer build" "overlay server tests under ThreadSanitizer"
)

# Every process below this shell, one pid a line: the lanes, their stages and whatever those
# started, also what left its lane's process group.
descendants() {
  ps -e -o pid=,ppid= | awk -v root=$$ -v self="$BASHPID" '
    { children[$2] = children[$2] " " $1 }
    END {
      queue[1] = root; n = 1
      for (i = 1; i <= n; i++) {
        count = split(children[queue[i]], found, " ")
        for (j = 1; j <= count; j++) if (found[j] != self) { queue[++n] = found[j]; print found[j] }
      }
    }'
}

# True while the process runs (a zombie has ended).
running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# A stopped run: SIGTERM to every lane's process group and to every process below this shell,
# SIGKILL to what is left after 10 s; then the output of each stage that had not ended, under its
# name, and the table.
stop_run() {
  local signal="$1" status="$2" pids=() lane pid name file deadline left seconds
  trap '' TERM INT HUP
  echo "=== the run was stopped by SIG$signal: ending every stage"
  mapfile -t pids < <(descendants)
  for lane in "${lanes[@]}"; do kill -TERM -- "-$lane" 2>/dev/null; done
  kill -TERM "${pids[@]}" 2>/dev/null
  deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    left=0
    for pid in "${pids[@]}"; do running "$pid" && left=1 && break; done
    ((left)) || break
    sleep 0.2
  done
  mapfile -t -O "${#pids[@]}" pids < <(descendants)
  for lane in "${lanes[@]}"; do kill -KILL -- "-$lane" 2>/dev/null; done
  kill -KILL "${pids[@]}" 2>/dev/null
  for name in "${suites[@]}"; do
    file="$(stage_file "$name")"
    if [ -e "$file.printed" ]; then
      continue
    elif [ -e "$file.result" ]; then
      print_stage "$name" "$(cat "$file.result")"
    elif [ -e "$file.started" ]; then
      seconds=$(($(date +%s) - $(cat "$file.started")))
      stage_record "$name" STOPPED "$seconds"
      print_stage "$name" "STOPPED after $(stage_duration "$seconds")"
    else
      echo "=== $name: not started"
    fi
  done
  stage_table "$started"
  echo "The run was stopped by SIG$signal"
  exit "$status"
}

# Each lane a process group of its own (job control while they start), so that a stopped run
# can end it whole. The lanes are then outside the group that a terminal's Ctrl-C or hang-up
# reaches, so this shell ends them for those signals too.
set -m
trap 'stop_run TERM 143' TERM
trap 'stop_run INT 130' INT
trap 'stop_run HUP 129' HUP
lanes=()
build_lane &
lanes+=($!)
in_app_lane "${lanes[0]}" &
lanes+=($!)
front_end_lane &
lanes+=($!)
set +m
wait

failed=()
for name in "${suites[@]}"; do
  file="$(stage_file "$name")"
  if [ ! -e "$file.result" ]; then
    echo "=== $name: did not end"
    failed+=("$name")
  elif [ "$(cat "$file.result")" != passed ]; then
    failed+=("$name")
  fi
done

stage_table "$started"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'Failed suites:\n'
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "All test suites passed"
