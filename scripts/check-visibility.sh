#!/usr/bin/env bash
# Fails when a library built with hidden symbols keeps a private copy of an
# object that the runtime compares by address across libraries, while another
# module of the process defines its own copy: an instance of pf::kSignature
# (the send's fast path compares signature addresses) or the type_info of a
# type (objectAs compares &typeid). Two copies make such a comparison fail
# between the two modules without any error.
#
# The type_info of the implementation and frame templates (TypedImp,
# CallableImp, TypedCallFrame), of shared-pointer control blocks and of
# libprotobuf's internals may have a copy per library: nothing compares them.
#
#   scripts/check-visibility.sh <library>... -- <other module>...
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail

libraries=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  libraries+=("$1")
  shift
done
[ $# -gt 0 ] && shift
modules=("${libraries[@]}" "$@")

allowed='^typeinfo for (pf::(TypedImp|CallableImp|TypedCallFrame)<|std::_Sp_counted|google::protobuf::)'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Only kSignature instances (_ZN2pf10kSignatureI...) and type_info objects
# (_ZTI...) are compared by address. One nm per module keeps, of those, the
# names it defines (any binding) and the ones it keeps local (hidden data).
compared='^(_ZN2pf10kSignatureI|_ZTI)'
symbols() {
  : > "$2"
  : > "$3"
  nm --defined-only "$1" |
    awk -v compared="$compared" -v defined="$2" -v hidden="$3" \
      'NF == 3 && $3 ~ compared { print $3 > defined; if ($2 ~ /^[bdrs]$/) print $3 > hidden }'
  sort -u -o "$2" "$2"
  sort -u -o "$3" "$3"
}

status=0
for module in "${modules[@]}"; do
  name=$(basename "$module")
  symbols "$module" "$scratch/$name.defined" "$scratch/$name.hidden"
done
# Two copies meet only in a process that loads both: a module that does not
# load the library (a test linking the library's objects instead) is skipped.
# Each program's ldd list is read once, whole (grep -q stops at its match, and
# under pipefail ldd's broken pipe would read as "does not load").
declare -A loaded
loads() {  # <module> <library>
  if [ -z "${loaded[$1]+set}" ]; then
    loaded[$1]=$(ldd "$1" 2>/dev/null) || true
  fi
  grep -q "$(basename "$2") " <<< "${loaded[$1]}"
}
for library in "${libraries[@]}"; do
  for module in "${modules[@]}"; do
    [ "$module" = "$library" ] && continue
    case "$module" in *.so*) ;; *) loads "$module" "$library" || continue ;; esac
    comm -12 "$scratch/$(basename "$library").hidden" "$scratch/$(basename "$module").defined" | c++filt |
      grep -Ev "$allowed" | grep -v '(anonymous namespace)' |
      sed "s|^|$(basename "$library") hides, $(basename "$module") defines too: |" > "$scratch/found" || true
    if [ -s "$scratch/found" ]; then
      cat "$scratch/found"
      status=1
    fi
  done
done
if [ "$status" -ne 0 ]; then
  echo "check-visibility: export the type or template (PF_EXPORT, LW_EXPORT); an instance made over a" \
       "type that is only declared ahead (class X;) stays hidden: include the type's header there" >&2
fi
exit "$status"
