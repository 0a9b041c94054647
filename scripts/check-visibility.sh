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

# Mangled names of the objects a module defines (any binding).
defined() { nm --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort -u; }
# Those a library keeps local (hidden): data objects only.
hidden() { nm --defined-only "$1" | awk 'NF == 3 && $2 ~ /^[bdrs]$/ { print $3 }' | sort -u; }

status=0
for module in "${modules[@]}"; do
  defined "$module" > "$scratch/$(basename "$module").defined"
done
for library in "${libraries[@]}"; do
  # kSignature instances (_ZN2pf10kSignature...) and type_info objects (_ZTI...).
  hidden "$library" | grep -E '^(_ZN2pf10kSignatureI|_ZTI)' > "$scratch/hidden" || true
  for module in "${modules[@]}"; do
    [ "$module" = "$library" ] && continue
    comm -12 "$scratch/hidden" "$scratch/$(basename "$module").defined" | c++filt |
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
