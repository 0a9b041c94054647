#!/usr/bin/env bash
# Fails when a message is sent, or a method registered, by a selector written
# as a string literal: OS methods are sent and registered through their typed
# message constants (platform/runtime/Message.h). The runtime files named in
# typed-messages-allowlist.txt are exempt.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

allowlist="scripts/typed-messages-allowlist.txt"
patterns=(
  'send(Super)?<[^>]*>\([^;]*"'               # pf::send<Sig>(receiver, "selector", ...)
  '\.(instance|class)Method(<[^>]*>)?\("'     # ClassBuilder / ProtocolBuilder by name
)

found=0
for pattern in "${patterns[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    grep -qxF "$file" "$allowlist" && continue
    echo "$hit"
    found=1
  done < <(grep -rnE "$pattern" --include='*.cpp' --include='*.h' platform keys engine policy bench tests || true)
done

if [ "$found" -ne 0 ]; then
  echo "send or register these through a typed message (platform/runtime/Message.h)" >&2
  exit 1
fi
