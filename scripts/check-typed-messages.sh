#!/usr/bin/env bash
# Fails when a message is sent, or a method registered, by a selector written
# as a string literal: OS methods are sent and registered through their typed
# message constants (platform/runtime/Message.h). (The by-name send takes a
# Sel, not text, so a literal there does not compile; this catches the
# registrations and anything spelled around that.)
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

patterns=(
  'send(Super)?<[^>]*>\([^;]*"'               # pf::send<Sig>(receiver, "selector", ...)
  '\.(instance|class)Method(<[^>]*>)?\("'     # ClassBuilder / ProtocolBuilder by name
)

found=0
for pattern in "${patterns[@]}"; do
  while IFS= read -r hit; do
    echo "$hit"
    found=1
  done < <(grep -rnE "$pattern" --include='*.cpp' --include='*.h' platform base keys engine policy dlp network wrapper share-extension bench tests examples || true)
done

if [ "$found" -ne 0 ]; then
  echo "send or register these through a typed message (platform/runtime/Message.h)" >&2
  exit 1
fi
