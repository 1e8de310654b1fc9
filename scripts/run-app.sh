#!/usr/bin/env bash
# Starts the application; without a display it runs under a virtual X server, and without a
# session bus it gets one of its own.
#
# Without a display nobody could answer a keyring's unlock prompt, so the private bus gets a
# throw-away Secret Service: gnome-keyring-daemon, unlocked, keeping its keyring in a directory
# made for this run and removed after it (the user's own keyrings are never opened).
set -euo pipefail
binary="$1"
shift || true
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: running under Xvfb with a throw-away keyring"
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT INT TERM
  mkdir -m 700 "$scratch/data" "$scratch/runtime"
  status=0
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- sh -c '
    scratch="$1"
    shift
    printf run | XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
      gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || exit 1
    # The daemon may claim its bus name after it has detached (10 s at most).
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
      tries=$((tries + 1))
      [ "$tries" -ge 100 ] && { echo "the throw-away keyring did not appear on the bus" >&2; exit 1; }
      sleep 0.1
    done
    exec "$@"
  ' sh "$scratch" "$binary" "$@" || status=$?
  exit "$status"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$binary" "$@"
fi
exec "$binary" "$@"
