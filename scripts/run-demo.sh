#!/usr/bin/env bash
# `make demo`: the stand-in service on the fixed ports of its regions file, then the test variant
# against it with its own XDG directories and the in-memory keychain. Stops the stand-in when the
# application ends. Development only.
set -euo pipefail
cd "$(dirname "$0")/.."
demo_dir="$(realpath -m "${1:-build-demo}")"
wait_s="${DORVANE_STANDIN_WAIT_S:-30}"
binary="$demo_dir/src/lib/dorvane"
[ -x "$binary" ] || { echo "no test variant at $binary (run make demo)" >&2; exit 1; }

home="$demo_dir/demo-home"
for dir in config data cache state runtime; do mkdir -p "$home/$dir"; done
chmod 700 "$home/runtime"

service_out="$demo_dir/standin.out"
: >"$service_out"
# node itself (not npm), so that its process id is the one stopped at the end
DORVANE_STANDIN_CERT_DIR="$demo_dir" node source/overlay/tests/service/serve.mjs >"$service_out" 2>&1 &
service_pid=$!
tail_pid=""
cleanup() {
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null || true
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The stand-in prints one JSON line once it listens. If it ends first, or prints none within
# $wait_s seconds (30 by default; a port taken, a missing certificate), stop with what it printed instead of starting the
# application against nothing.
ready=""
for _ in $(seq 1 $((wait_s * 10))); do
  ready="$(grep -m 1 '^{' "$service_out" || true)"
  [ -n "$ready" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  if kill -0 "$service_pid" 2>/dev/null; then
    echo "The stand-in service did not report that it listens within $wait_s s. It printed:" >&2
  else
    echo "The stand-in service ended before it listened. It printed:" >&2
  fi
  cat "$service_out" >&2
  exit 1
fi
echo "Stand-in service: $ready"
echo "Demo accounts: host@demo.test (password demo-pass-1); code@demo.test (signs in by e-mail code, printed below)."
tail -n +"$(($(grep -n -m 1 '^{' "$service_out" | cut -d: -f1) + 1))" -f "$service_out" &
tail_pid=$!

XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" OVERLAY_KEYCHAIN_MEMORY=1 \
  scripts/run-app.sh "$binary"
