#!/bin/sh
# Runs a command on a private, bare session bus that ends with it.
exec dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@"
