# Sourced: phase_begin NAME / phase_end print each phase's wall time, and
# append it to $LW_PHASES_FILE when that is set.
phase_begin() {
  _phase_name=$1
  _phase_start=$SECONDS
  echo "== phase $_phase_name"
}
phase_end() {
  local line
  line=$(printf 'phase %-14s %5d s' "$_phase_name" $((SECONDS - _phase_start)))
  echo "== $line"
  if [ -n "${LW_PHASES_FILE:-}" ]; then echo "$line" >>"$LW_PHASES_FILE"; fi
}
