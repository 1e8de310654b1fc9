#!/usr/bin/env bash
# scripts/run-demo.sh starts the application only once the stand-in has printed its JSON line,
# and otherwise stops with the stand-in's own output. `node` and the application are stand-ins.
set -uo pipefail
repository="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/demo/src/lib"
cat >"$scratch/bin/node" <<'NODE'
#!/usr/bin/env bash
case "$FAKE_STANDIN" in
  ends) echo "Error: listen EADDRINUSE: address already in use 127.0.0.1:4985"; echo "    at node:net:1908"; exit 1 ;;
  silent) echo "(node) a warning"; exec sleep 30 ;;
  ready) echo "(node) a warning"; echo '{"cognito":"https://localhost:1"}'; echo '{"codeSent":{}}'; exec sleep 30 ;;
esac
NODE
cat >"$scratch/demo/src/lib/dorvane" <<'APP'
#!/usr/bin/env bash
echo "application started"
APP
chmod +x "$scratch/bin/node" "$scratch/demo/src/lib/dorvane"

failures=0
check() {
  local name="$1" expected_status="$2" expected="$3" unexpected="$4" output status
  output="$(cd "$repository" && FAKE_STANDIN="$name" DORVANE_STANDIN_WAIT_S=2 PATH="$scratch/bin:$PATH" \
    DISPLAY=:0 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent timeout 20 scripts/run-demo.sh "$scratch/demo" 2>&1)"
  status=$?
  if [ "$status" -ne "$expected_status" ] || ! grep -qF -- "$expected" <<<"$output" ||
      { [ -n "$unexpected" ] && grep -qF -- "$unexpected" <<<"$output"; }; then
    echo "FAILED: stand-in that $name (status $status):"
    echo "$output"
    failures=$((failures + 1))
  fi
}

check ends 1 "at node:net:1908" "application started"
check ends 1 "ended before it listened" "application started"
check silent 1 "did not report that it listens within 2 s" "application started"
check ready 0 "application started" "ended before"
check ready 0 'Stand-in service: {"cognito":"https://localhost:1"}' ""

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "5 passed, 0 failed"
