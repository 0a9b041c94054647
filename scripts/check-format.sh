#!/usr/bin/env bash
# Fails when a line changed since BASE is not formatted as .clang-format
# says, and prints the change that would format it. Only the changed lines
# are judged (git clang-format over the working tree against BASE, default
# HEAD: uncommitted changes; pass main or a commit to check a branch's
# commits too); new files not yet added to git are judged whole. Run it
# before stopping; scripts/format.sh FILE applies a fix to a whole file, and
# `git clang-format BASE` to the changed lines only.
#
#   scripts/check-format.sh [base]
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh --format

base=${1:-HEAD}
status=0
# git clang-format prints the diff that would format the changed lines, or
# "no modified files to format" / "clang-format did not modify any files"
# (its exit status does not tell the two apart in every version).
output=$(git clang-format --diff --extensions h,cpp "$base" -- 2>&1) || {
  echo "$output" >&2
  exit 2
}
if grep -q '^diff --git' <<<"$output"; then
  echo "$output"
  status=1
fi

mapfile -d '' untracked < <(git ls-files -z --others --exclude-standard -- '*.h' '*.cpp')
for f in "${untracked[@]}"; do
  if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    diff -u --label "a/$f" --label "b/$f" "$f" <(clang-format --style=file "$f") || true
    status=1
  fi
done

if [ $status -ne 0 ]; then
  echo "check-format: the lines above are not formatted (fix: git clang-format $base, or scripts/format.sh FILE)" >&2
  exit 1
fi
echo "check-format: every line changed since $base is formatted"
