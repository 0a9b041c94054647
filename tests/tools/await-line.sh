# Sourced by the tool harnesses. await_line PID LOG PATTERN TRIES WHAT:
# returns once LOG holds a line matching the extended regular expression
# PATTERN; fails (through the harness's own `fail`) when the process PID
# ends first ("WHAT ended at start") or after TRIES looks a tenth of a
# second apart ("WHAT did not start"). A bounded wait, not a timer.
await_line() {
  local pid=$1 log=$2 pattern=$3 tries=$4 what=$5
  for _ in $(seq 1 "$tries"); do
    grep -qE "$pattern" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "$what ended at start"
    sleep 0.1
  done
  fail "$what did not start"
}
