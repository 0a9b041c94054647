#!/usr/bin/env bash
# Compiles every source of the project on its own (-fsyntax-only, in
# parallel), as neither a unity batch nor a precompiled header would: a
# source that leans on what its batch or the precompiled header included
# before it fails here. Run it whenever includes change.
#
#   scripts/check-includes.sh [tree [source...]]
#
# TREE (default build-includes) is configured with -DLW_UNITY=OFF
# -DLW_PCH=OFF when it has no compile commands yet, and its generated
# headers are made; the compile commands of that tree are used as they
# stand, each with its output and precompiled header taken out. LW_JOBS sets
# the parallel compilers (default 2). Sources named after the tree (paths
# from the repository's root) are the only ones checked.
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tree=${1:-build-includes}
shift $(($# > 0 ? 1 : 0))
jobs=${LW_JOBS:-2}

if [ ! -f "$tree/compile_commands.json" ]; then
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLW_UNITY=OFF -DLW_PCH=OFF -DLW_WERROR=ON >/dev/null
fi
if grep -q '/Unity/unity_\|cmake_pch' "$tree/compile_commands.json"; then
  echo "check-includes: $tree batches its sources or precompiles headers; configure it with -DLW_UNITY=OFF -DLW_PCH=OFF" >&2
  exit 2
fi
# The wire schema's classes are generated into the tree.
cmake --build "$tree" --target lw_wire_schema >/dev/null

commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
# One shell command a source: its compile command, syntax only.
python3 - "$root" "$tree" "$commands" "$@" <<'EOF'
import json, os, shlex, sys
root, tree, out = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
only = {os.path.join(root, s) for s in sys.argv[4:]}
entries = json.load(open(os.path.join(tree, "compile_commands.json")))
n = 0
for entry in entries:
    source = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
    if not source.startswith(root + "/") or source.startswith(tree + "/"):
        continue  # generated in the tree
    if only and source not in only:
        continue
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        kept.append(word)
    kept.append("-fsyntax-only")
    n += 1
    with open(os.path.join(out, "%05d.sh" % n), "w") as f:
        f.write("cd %s && %s\n" % (shlex.quote(entry["directory"]), shlex.join(kept)))
    with open(os.path.join(out, "%05d.src" % n), "w") as f:
        f.write(os.path.relpath(source, root) + "\n")
print("check-includes: %d sources" % n, file=sys.stderr)
EOF

# Each failing source leaves its diagnostics in a .fail file.
find "$commands" -name '*.sh' -print0 |
  xargs -0 -P "$jobs" -I{} sh -c 'sh "$1" > "$1.log" 2>&1 || mv "$1.log" "$1.fail"' _ {}
failed=0
for f in "$commands"/*.fail; do
  [ -e "$f" ] || continue
  failed=$((failed + 1))
  echo "== $(cat "${f%.sh.fail}.src")"
  grep -m 5 -E 'error|fatal' "$f" || head -5 "$f"
done
if [ $failed -ne 0 ]; then
  echo "check-includes: $failed sources do not compile on their own" >&2
  exit 1
fi
echo "check-includes: every source compiles on its own"
