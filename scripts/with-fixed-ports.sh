#!/usr/bin/env bash
# Runs a command while holding the machine-wide lock of the fixed ports (the stand-in's and the
# overlay server's): `make demo` and the in-app suites run through it, and
# `flock /tmp/dorvane-fixed-ports.lock <command>` takes the same lock by hand. A run that must
# wait says so once; a fixed port that another program holds fails the run at once, naming it.
# The lock is held by this shell alone, never by the command's processes: a process the command
# leaves behind (an X server whose xvfb-run was killed) would otherwise keep it for good.
# DORVANE_FIXED_PORTS_LOCK names another lock file (for the tests of this script only).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [argument...]" >&2; exit 2; }
lock="${DORVANE_FIXED_PORTS_LOCK:-/tmp/dorvane-fixed-ports.lock}"
ports_check="$(cd "$(dirname "$0")/.." && pwd)/source/overlay/tests/support/fixedPorts.mjs"

# Opened read-only as flock(1) does, so that a lock file made by another user still serves.
[ -e "$lock" ] || : >>"$lock"
exec {lock_fd}<"$lock"
if ! flock -n "$lock_fd"; then
  echo "waiting for the fixed ports: another run holds $lock" >&2
  flock "$lock_fd"
fi
node "$ports_check" {lock_fd}<&-

# The command runs as a child without the lock's descriptor; a signal to this shell is passed on
# to it, and the lock goes when this shell ends.
# A child started with & ignores SIGINT and SIGQUIT in a script; the command gets them back.
(
  trap - INT QUIT
  exec "$@"
) {lock_fd}<&- &
child=$!
signalled=0
for signal in TERM INT HUP; do
  trap 'signalled=1; kill -'"$signal"' "$child" 2>/dev/null' "$signal"
done
# A wait cut short by a signal is waited again: the status is the command's own.
while :; do
  signalled=0
  wait "$child" && status=0 || status=$?
  ((signalled)) || break
done
exit "$status"
