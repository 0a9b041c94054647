#!/usr/bin/env python3
"""The layer check reports every include of its fixture marked "crosses" and
the fixture's folder without a row, nothing else; and once those are gone
from a copy of the fixture, it passes.

    check-layers-catches.py <check-layers.py> <fixture root>
"""
import os
import shutil
import subprocess
import sys
import tempfile


def run(check, root):
    done = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
    return done.returncode, [line for line in done.stdout.splitlines() if not line.startswith("check-layers:")]


def marked(root):
    """path:line of every include marked as crossing an edge."""
    found = set()
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as f:
                for number, text in enumerate(f, 1):
                    if "// crosses" in text:
                        found.add(f"{os.path.relpath(path, root)}:{number}")
    return found


def main():
    check, fixture = sys.argv[1], sys.argv[2]
    status, lines = run(check, fixture)
    reported = {line.split(": ", 1)[0] for line in lines}
    expected = marked(fixture) | {"engine/unlisted"}
    if status == 0 or reported != expected or len(lines) != len(expected):
        print(f"exit {status}; missed {sorted(expected - reported)}; also reported {sorted(reported - expected)}")
        print("\n".join(lines))
        return 1
    with tempfile.TemporaryDirectory() as copy:
        mended = os.path.join(copy, "tree")
        shutil.copytree(fixture, mended)
        shutil.rmtree(os.path.join(mended, "engine", "unlisted"))
        for where in marked(mended):
            path = os.path.join(mended, where.rsplit(":", 1)[0])
            with open(path, encoding="utf-8") as f:
                kept = [text for text in f if "// crosses" not in text]
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(kept)
        status, lines = run(check, mended)
        if status != 0:
            print("the fixture without its crossing includes fails:")
            print("\n".join(lines))
            return 1
    print(f"all {len(expected)} crossings reported, nothing else; the mended fixture passes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
