#!/usr/bin/env bash
# Formats C++ sources in place with clang-format and the repository's
# .clang-format: the files given, or with none every .h and .cpp file the
# repository tracks. Uses Debian's clang-format (installed when missing);
# another major version may break some lines differently, so format with
# this one. A folder with a .clang-format of its own (a test fixture whose
# exact lines matter) says DisableFormat there.
#
#   scripts/format.sh [file...]
#
# To check only the lines a change touched, use scripts/check-format.sh.
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

files=()
for f in "$@"; do
  files+=("$(realpath "$f")")
done
cd "$root"
bash scripts/install-deps.sh --format
if [ ${#files[@]} -eq 0 ]; then
  mapfile -d '' files < <(git ls-files -z -- '*.h' '*.cpp')
fi
printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P "${LW_JOBS:-2}" clang-format -i --style=file
echo "format: ${#files[@]} files formatted"
