#!/usr/bin/env bash
# The fixed-ports lock: a process that the locked command leaves behind does not keep the lock,
# the command's exit status comes through, and SIGTERM and SIGINT to the script reach the command.
set -uo pipefail
root="$1"
script="$root/scripts/with-fixed-ports.sh"
scratch="$(mktemp -d)"
export DORVANE_FIXED_PORTS_LOCK="$scratch/lock"
# A stand-in for node, so that the port check passes without the front-end's packages.
mkdir "$scratch/bin"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/node"
chmod +x "$scratch/bin/node"
export PATH="$scratch/bin:$PATH"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
cleanup() {
  [ -n "${left:-}" ] && kill "$left" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# A command that starts a long-lived process and ends: the next run takes the lock at once.
"$script" sh -c 'sleep 60 >/dev/null 2>&1 & echo $! >"$0"' "$scratch/left.pid"
left="$(cat "$scratch/left.pid")"
kill -0 "$left" 2>/dev/null || fail "the left-behind process did not start"
if ! timeout 10 "$script" true 2>"$scratch/second.err"; then
  fail "a run after one that left a process behind did not start within 10 s"
fi
grep -q "waiting for the fixed ports" "$scratch/second.err" && fail "the second run waited for the lock"

# The command's status is the script's.
"$script" sh -c 'exit 7'
[ $? -eq 7 ] || fail "the command's exit status 7 did not come through"

# SIGTERM to the script ends the command, and the lock is free afterwards.
"$script" sh -c 'trap "kill \$sleeper; echo got TERM >\"$0\"; exit 3" TERM; sleep 30 & sleeper=$!; echo $sleeper >"$0.pid"; wait' \
  "$scratch/term" &
runner=$!
for _ in $(seq 50); do [ -s "$scratch/term.pid" ] && break; sleep 0.1; done
kill -TERM "$runner"
wait "$runner"
status=$?
[ "$(cat "$scratch/term" 2>/dev/null)" = "got TERM" ] || fail "SIGTERM to the script did not reach the command"
[ $status -eq 3 ] || fail "a command ended by SIGTERM answered $status, not its own 3"
timeout 10 "$script" true || fail "the lock was not free after a run ended by SIGTERM"

# SIGINT (a terminal's Ctrl-C) to the script ends a command that keeps the default action, as a
# shell script or xvfb-run does.
# Started with & here, the script would ignore SIGINT from its start, as no terminal's job does.
(
  trap - INT
  exec "$script" sh -c 'echo $$ >"$0"; exec sleep 30' "$scratch/int.pid"
) &
runner=$!
for _ in $(seq 50); do [ -s "$scratch/int.pid" ] && break; sleep 0.1; done
kill -INT "$runner"
timeout 10 tail --pid="$(cat "$scratch/int.pid")" -f /dev/null || fail "SIGINT to the script did not end the command"
wait "$runner"
status=$?
[ $status -eq 130 ] || fail "a command ended by SIGINT answered $status, not 130"

[ $failures -eq 0 ] && echo "with-fixed-ports: all cases passed"
exit $((failures > 0))
