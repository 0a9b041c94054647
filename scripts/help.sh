# Sourced first by each script: with --help (or -h) as its first argument it
# prints the script's header comment and exits without doing anything else.
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi
