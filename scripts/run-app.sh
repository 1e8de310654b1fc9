#!/usr/bin/env bash
# Starts the application; without a display it runs under a virtual X server, and without a
# session bus it gets one of its own.
set -euo pipefail
binary="$1"
shift || true
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: running under Xvfb"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$binary" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$binary" "$@"
fi
exec "$binary" "$@"
