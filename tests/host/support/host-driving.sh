# Shell helpers for the tests that drive real hosts on an X display (scripts/ardour-editor-close.sh,
# tests/host/audacity): waiting for events, ending processes, finding windows. Sourced.

# wait_for SECONDS COMMAND...: polls until the command succeeds; false once SECONDS have passed.
wait_for() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.2; done
}

# end_process PID [SECONDS]: asks it to end, and kills it when it has not within SECONDS (10).
end_process() {
  kill "$1" 2>/dev/null || return 0
  local end=$((SECONDS + ${2:-10}))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# find_windows XDOTOOL-SEARCH-ARGS...: prints what `xdotool search` finds, nothing when it finds
# nothing. xdotool ends at the first X error, and one comes whenever a window it is looking at goes
# away meanwhile; hosts and each web-view process make and drop windows all the time, so a search
# that ended that way is made again. Keeps xdotool's errors in $work.
find_windows() {
  local found attempt errors="$work/xdotool-errors"
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    found="$(xdotool search "$@" 2>"$errors" || true)"
    grep -q "X Error" "$errors" || { printf '%s' "$found"; return 0; }
    sleep 0.1
  done
  echo "xdotool search $* ended on an X error ten times in a row" >&2
}
