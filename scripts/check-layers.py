#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder it may not see.

The SDK is built in layers. Each row of EDGES names the folders whose headers
a folder may include besides its own; the longest matching folder wins. Paths
are those of `#include "..."` lines, relative to the repository root.

    scripts/check-layers.py [repository root]
"""
import os
import re
import sys

EDGES = {
    "platform/": ["platform/"],
    "base/": ["base/", "platform/"],
    "keys/": ["keys/", "base/", "platform/"],
    "policy/": ["policy/", "keys/", "base/", "platform/"],
    "engine/": ["engine/", "policy/", "keys/", "base/", "platform/"],
    # The user-interface protections, networking and the wrapper see the
    # engine only through its facade, its interfaces and its hooks.
    "dlp/": ["dlp/", "engine/facade/", "engine/interfaces/", "engine/hooks/", "policy/", "keys/", "base/", "platform/"],
    "network/": ["network/", "engine/facade/", "engine/interfaces/", "engine/hooks/", "policy/", "keys/", "base/",
                 "platform/"],
    "wrapper/": ["wrapper/", "engine/facade/", "engine/interfaces/", "engine/hooks/", "policy/", "keys/", "base/",
                 "platform/"],
    "share-extension/": ["share-extension/", "platform/"],
    # The one header a host app includes gathers the public headers of every layer.
    "include/": ["engine/", "dlp/", "keys/", "base/", "platform/"],
    # The developer's tools: the platform and the tests' reference client app.
    "tools/": ["tools/", "tests/support/", "platform/"],
}
ROOTS = ("platform/", "base/", "keys/", "policy/", "engine/", "dlp/", "network/", "wrapper/", "share-extension/",
         "tools/", "tests/", "include/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.chdir(root)
    bad = []
    for folder in sorted(EDGES, key=len, reverse=True):
        allowed = EDGES[folder]
        for dirpath, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    if target.startswith(ROOTS) and not target.startswith(tuple(allowed)):
                        line = text.count("\n", 0, match.start()) + 1
                        bad.append(f"{path}:{line}: {folder.rstrip('/')} may not include {target}")
    for line in bad:
        print(line)
    if bad:
        print(f"check-layers: {len(bad)} includes cross the allowed folder edges (table in {__file__})",
              file=sys.stderr)
        return 1
    print("check-layers: every include follows the folder edges")
    return 0


if __name__ == "__main__":
    sys.exit(main())
