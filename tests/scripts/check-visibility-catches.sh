#!/usr/bin/env bash
# The visibility check reports the fixture library's hidden copies that its
# program defines too (a kSignature instance and a type_info), neither the
# exported type nor the implementation template; and the program shows that
# exactly those copies, and the template's, differ at run time.
#
#   check-visibility-catches.sh <check-visibility.sh> <fixture library> <fixture program>
set -uo pipefail
output=$(bash "$1" "$2" -- "$3" 2>/dev/null)
status=$?
expected=("pf::kSignature<long>" "typeinfo for pf::Hidden")
reported=$(sed -n 's/^[^:]*: //p' <<< "$output")
if [[ $status -eq 0 || "$reported" != "$(printf '%s\n' "${expected[@]}")" ]]; then
  echo "exit $status; expected exactly: ${expected[*]}; reported:"
  echo "$output"
  exit 1
fi
differing=$("$3")
if [[ "$differing" != "$(printf '%s\n' "${expected[@]}" "typeinfo for pf::TypedImp<long>")" ]]; then
  echo "copies differing at run time:"
  echo "$differing"
  exit 1
fi
echo "both hidden copies reported, nothing else"
