#!/usr/bin/env bash
# lanternway-client-app given a policy file it cannot use: it exits 2 before
# it starts, with one line naming the file and the reason (the line's number
# for a line it refuses) and the pointer to --help, and nothing on standard
# output.
#
#   client-app-policy-errors.sh <lanternway-device> <lanternway-client-app>
set -euo pipefail
tool=$1 client=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-client-policy.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" create "$work/phone" >/dev/null
"$tool" install-client-app "$work/phone" >/dev/null

mkdir "$work/folder"
printf 'auth-message = ok\napp-config.city = Z\374rich\n' >"$work/latin1"
printf 'app-config.ci\000ty = Zurich\n' >"$work/nul-key"
printf 'app-config.city = Zu\000rich\n' >"$work/nul-value"
head -c $((2 << 20)) /dev/zero | tr '\0' '#' >"$work/large"

failures=0
# policy file | the reason the line ends with
while IFS='|' read -r policy reason; do
  set +e
  "$client" "$work/phone" "$policy" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  expected="lanternway-client-app: the policy file $policy: $reason"
  if [ "$status" != 2 ] || [ -s "$work/out" ] || [ "$(head -n 1 "$work/err")" != "$expected" ] ||
     [ "$(wc -l <"$work/err")" != 2 ]; then
    echo "client-app-policy-errors: $policy: exit $status" >&2
    echo "  expected on stderr: $expected" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    sed 's/^/  stdout: /' "$work/out" >&2
    failures=$((failures + 1))
  fi
done <<CASES
$work/latin1|line 2: the value of app-config.city is not UTF-8
$work/nul-key|line 1: the app-config key holds a NUL
$work/nul-value|line 1: the value of app-config.city holds a NUL
$work/folder|a folder, not a file
/dev/zero|not a regular file
$work/large|larger than 1 MiB
$work/missing|cannot read the file: No such file or directory
CASES
[ "$failures" = 0 ]
