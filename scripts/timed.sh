#!/usr/bin/env bash
# Runs one build step and records its wall time as a stage (scripts/stages.sh); the output passes
# through and the step's exit status is kept.
# Usage: scripts/timed.sh <stage name> <command> [argument...]
set -uo pipefail
source "$(dirname "$0")/stages.sh"
[ $# -ge 2 ] || { echo "usage: $0 <stage name> <command> [argument...]" >&2; exit 2; }
name="$1"
shift
start=$SECONDS
"$@"
status=$?
seconds=$((SECONDS - start))
result=passed
[ $status -eq 0 ] || result=FAILED
stage_record "$name" "$result" "$seconds"
echo "--- $name: $result in $(stage_duration "$seconds")"
exit $status
