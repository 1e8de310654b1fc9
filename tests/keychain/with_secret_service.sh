#!/bin/sh
# Runs a command on a private, bare session bus with a throw-away, unlocked login keyring. The
# keyring (password "scratch") lives in a scratch home, so the user's own keyrings are never
# touched.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config"
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
unset OVERLAY_KEYCHAIN_MEMORY
dbus-run-session --config-file="$here/../support/session-bus.conf" -- sh -c '
  printf scratch | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || exit 1
  # The daemon may claim its bus name after it has detached; wait for it (10 s at most).
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    [ "$tries" -ge 100 ] && { echo "the secret service did not appear on the bus" >&2; exit 1; }
    sleep 0.1
  done
  "$@"
' sh "$@"
