# The stages of the test run and their wall times; sourced by scripts/run-tests.sh and
# scripts/timed.sh. When DORVANE_STAGE_TIMES names a file, each stage adds a row to it (name,
# result, seconds, tab-separated), so the build steps of `make test` and the suites after them
# end in one table.

# 75 -> "1m15s"
stage_duration() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

stage_record() {
  local name="$1" result="$2" seconds="$3"
  if [ -n "${DORVANE_STAGE_TIMES:-}" ]; then
    printf '%s\t%s\t%s\n' "$name" "$result" "$seconds" >>"$DORVANE_STAGE_TIMES"
  fi
}

# The table of every recorded stage, in the order they ended, and the time since `started`
# (seconds since the epoch) when given.
stage_table() {
  local started="${1:-}"
  [ -n "${DORVANE_STAGE_TIMES:-}" ] && [ -s "$DORVANE_STAGE_TIMES" ] || return 0
  echo "Stage times (wall clock; stages side by side overlap):"
  local name result seconds
  while IFS=$'\t' read -r name result seconds; do
    printf '  %-68s %-8s %8s\n' "$name" "$result" "$(stage_duration "$seconds")"
  done <"$DORVANE_STAGE_TIMES"
  if [ -n "$started" ]; then
    printf '  %-68s %-8s %8s\n' "whole run" "" "$(stage_duration $(($(date +%s) - started)))"
  fi
}
