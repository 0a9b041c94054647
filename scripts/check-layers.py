#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder it may not see.

The SDK is built in layers, between its top folders and inside each of them.
Each row of EDGES names the folders whose headers a top folder may include
besides its own; the longest matching folder wins. Inside a top folder, each
first-level subfolder is a unit ("." stands for the files at the top folder's
own level, a subfolder's own subfolders such as detail/ belong to it), and
INSIDE names, per unit, the units of the same top folder it may include. Every
subfolder needs a row, and the rows of a folder form no cycle; WAITING would
list an edge that still closes one, with what holds it (none does now).

Both include forms are read: `#include "..."` and `#include <...>`, for paths
below the SDK's and the platform's folders, relative to the repository root.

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
    # The developer's tools: the platform, the tests' reference client app and
    # the share extension's names, which the device tool installs it under.
    "tools/": ["tools/", "tests/support/", "share-extension/", "platform/"],
}
# Includes of these roots are checked; the tests' folder is a root so that
# nothing but the tools reaches into it.
ROOTS = tuple(EDGES) + ("tests/",)

INSIDE = {
    "platform": {
        "base": [],
        "foundation": ["base"],
        "host": ["base", "foundation"],
        "runtime": ["base", "foundation"],
        "dispatch": ["base", "foundation", "runtime"],
        # The running app's file calls, confined by the door's sandbox.
        "files": ["base", "foundation", "host"],
        "device": ["base", "dispatch", "foundation", "host"],
        "coding": ["base", "foundation", "objects", "runtime"],
        "objects": ["base", "dispatch", "files", "foundation", "host", "runtime"],
        "app": ["base", "device", "dispatch", "files", "foundation", "host", "objects", "runtime"],
        "text": ["base", "foundation", "objects", "runtime"],
        "i18n": ["app", "base", "dispatch", "foundation", "runtime", "text"],
        "coredata": ["app", "base", "files", "foundation", "objects", "runtime"],
        "security": ["app", "base", "device", "dispatch", "foundation", "host", "objects", "runtime"],
        "network": ["app", "base", "device", "dispatch", "foundation", "host", "objects", "runtime", "security"],
        "uikit": ["app", "base", "coding", "device", "dispatch", "files", "foundation", "host", "objects", "runtime"],
        "webkit": ["base", "foundation", "runtime", "uikit"],
        "extensions": ["app", "base", "device", "dispatch", "foundation", "host", "objects", "runtime", "uikit"],
    },
    "base": {},
    "keys": {
        "sensitive": [],
        "Tools": ["sensitive"],
        "keychain": ["sensitive"],
        "keymaster": ["Tools", "keychain", "sensitive"],
        "securefile": ["Tools", "keymaster", "sensitive"],
        "storage": ["Tools", "keychain", "keymaster", "sensitive"],
    },
    "policy": {
        "detail": [],
        ".": ["detail"],
        "Configurations": [".", "detail"],
        # The store and the registry that makes each configuration class.
        "store": [".", "Configurations", "detail"],
    },
    "engine": {
        "interfaces": [],
        "activity": ["interfaces"],
        "reports": ["interfaces"],
        "logging": [],
        "hooks": ["interfaces"],
        "bus": ["activity", "interfaces", "logging", "reports"],
        "core": ["activity", "bus", "hooks", "interfaces", "logging", "reports"],
        "facade": ["core", "hooks", "interfaces"],
        "credentials": ["facade"],
    },
    "dlp": {
        "blur": [],
        "detail": [],
        "pasteboard": [],
        "policy": [],
        "accesscontrol": ["pasteboard", "policy"],
        "drag": ["detail"],
        "openin": ["detail", "policy"],
        ".": ["accesscontrol", "blur", "pasteboard"],
        "links": [".", "detail"],
        "sharing": [".", "accesscontrol", "detail", "openin", "policy"],
    },
    "network": {
        "diagnostics": [],
        "spool": [],
        "detail": [],
        "protocol": ["detail", "spool"],
        "tunnel": ["detail", "diagnostics", "protocol"],
        "tls": ["detail", "diagnostics", "protocol", "tunnel"],
        "session": ["detail", "protocol"],
        "bridge": ["detail"],
        ".": ["bridge", "diagnostics", "spool", "tunnel"],
    },
    "wrapper": {
        "detail": [],
        ".": ["detail"],
        "Extension": ["."],
        "Hooks": ["."],
        "Setup": [".", "Hooks"],
        "Load": [".", "Setup"],
    },
    "share-extension": {
        "Classes": [],
        ".": ["Classes"],
    },
    "include": {},
    # The client app's program runs the device tool's installs.
    "tools": {
        "device": [],
        "client-app": ["device"],
    },
}

# Edges inside a folder that still close a cycle, by top folder, each with a
# comment on what holds it: allowed until the shared piece moves down. Empty:
# every folder's units form layers.
WAITING = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def unit_of(path):
    """The top folder of a path and its unit inside it, or None."""
    parts = path.split("/")
    if parts[0] + "/" not in EDGES:
        return None
    return parts[0], parts[1] if len(parts) > 2 else "."


def cycle_in(rows):
    """A cycle among a folder's rows as a list of units, or None."""
    state = {}

    def visit(unit, trail):
        state[unit] = "open"
        for below in rows.get(unit, ()):
            if state.get(below) == "open":
                return trail[trail.index(below):] + [below]
            if below not in state:
                found = visit(below, trail + [below])
                if found:
                    return found
        state[unit] = "done"
        return None

    for unit in sorted(rows):
        if unit not in state:
            found = visit(unit, [unit])
            if found:
                return found
    return None


def check_table():
    bad = []
    for top, rows in sorted(INSIDE.items()):
        for unit, below in sorted(rows.items()):
            bad += [f"{__file__}: {top}/{unit} names {top}/{b}, which has no row" for b in below if b not in rows]
        cycle = cycle_in(rows)
        if cycle:
            bad.append(f"{__file__}: the rows inside {top}/ form a cycle: {' -> '.join(cycle)}")
    return bad


def allowed_inside(top, unit, target_unit, waited):
    if target_unit == unit or target_unit in INSIDE[top].get(unit, ()):
        return True
    if (unit, target_unit) in WAITING.get(top, ()):
        waited.add((top, unit, target_unit))
        return True
    return False


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.chdir(root)
    bad = check_table()
    waited = set()
    for folder in sorted(EDGES, key=len, reverse=True):
        top = folder.rstrip("/")
        allowed = tuple(EDGES[folder])
        for dirpath, dirs, names in os.walk(top):
            dirs.sort()
            if dirpath != top and os.path.relpath(dirpath, top).count("/") == 0:
                unit = os.path.basename(dirpath)
                if unit not in INSIDE[top]:
                    bad.append(f"{dirpath}: no row for {unit} inside {top}/ (INSIDE in {__file__})")
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                unit = unit_of(path)[1]
                for match in INCLUDE.finditer(text):
                    target = match.group(1) or match.group(2)
                    if not target.startswith(ROOTS):
                        continue
                    line = text.count("\n", 0, match.start()) + 1
                    if not target.startswith(allowed):
                        bad.append(f"{path}:{line}: {top} may not include {target}")
                        continue
                    target_top, target_unit = unit_of(target) or (None, None)
                    if target_top == top and not allowed_inside(top, unit, target_unit, waited):
                        bad.append(f"{path}:{line}: {top}/{unit} may not include {target}")
    bad += [f"{__file__}: no include uses the waiting edge {top}/{unit} -> {top}/{below} any more"
            for top, edges in sorted(WAITING.items()) for unit, below in sorted(edges)
            if all(os.path.isdir(os.path.normpath(os.path.join(top, u))) for u in (unit, below))
            and (top, unit, below) not in waited]
    for line in bad:
        print(line)
    if bad:
        print(f"check-layers: {len(bad)} includes or rows cross the allowed folder edges (tables in {__file__})",
              file=sys.stderr)
        return 1
    print("check-layers: every include follows the folder edges")
    return 0


if __name__ == "__main__":
    sys.exit(main())
