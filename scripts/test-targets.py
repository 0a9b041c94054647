#!/usr/bin/env python3
"""Prints the build targets the CTest tests matching a pattern need, one a line.

    test-targets.py <configured build tree> <pattern>

scripts/test.sh builds only these when it is given a pattern. A CTest test
is one GoogleTest suite of a test program (cmake/gtest_suites.py), or a
check registered with add_test. The suites a program holds are read from its
sources (the list <tree>/test-programs.txt, written at configure time) and,
for a program built before, from its registered suites; a parameterised
instance is matched up to its parameter. A test program brings what it
runs itself (add_dependencies). For a check, every file of the build tree
its command names is built (by its target's name, so any generator builds
it); a check that names the tree itself (the
installed package) needs the whole tree, and the script prints "all".
Prints nothing when the matching tests need nothing built (the source
checks); fails when no test matches.
"""
import json
import os
import re
import subprocess
import sys

MACRO = re.compile(r"\b(TEST|TEST_F|TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)")
INSTANCE = re.compile(r"\bINSTANTIATE_TEST_SUITE_P\(\s*(\w+)\s*,\s*(\w+)\s*,")
NOT_BUILT = "_NOT_BUILT"


def suites_in_sources(sources):
    """The CTest names a program's sources register, a parameterised one cut at its parameter."""
    names = set()
    parameterised = {}
    texts = []
    for source in sources:
        try:
            with open(source, encoding="utf-8", errors="replace") as f:
                texts.append(f.read())
        except OSError:
            continue
    for text in texts:
        for kind, suite, test in MACRO.findall(text):
            if kind == "TEST_P":
                parameterised.setdefault(suite, set()).add(test)
            else:
                names.update({suite, suite + ":concurrency"})
    for text in texts:
        for prefix, suite in INSTANCE.findall(text):
            for test in parameterised.get(suite, ()):
                names.add(f"{prefix}/{suite}.{test}/")
    return names


def main():
    tree, pattern = sys.argv[1], sys.argv[2]
    tree = os.path.realpath(tree)
    # ctest -R takes a CMake regular expression; Python reads its forms
    # (anchors, alternation, classes, repeats) the same way.
    matches = re.compile(pattern)
    programs = {}
    with open(os.path.join(tree, "test-programs.txt"), encoding="utf-8") as f:
        for line in f:
            if "\t" in line:
                program, source = line.rstrip("\n").split("\t", 1)
                programs.setdefault(program, []).append(source)

    # The files the tree's targets make, by their paths, written at
    # configure time whatever the generator.
    built = {}
    try:
        with open(os.path.join(tree, "built-files.txt"), encoding="utf-8") as f:
            for line in f:
                if "\t" in line:
                    target, path = line.rstrip("\n").split("\t", 1)
                    built[os.path.realpath(path)] = target
    except FileNotFoundError:
        pass

    targets = set()
    for program, sources in programs.items():
        if any(matches.search(name) for name in suites_in_sources(sources)):
            targets.add(program)

    # What CTest itself matches: the suites of programs built before, the
    # placeholder of a program not built yet, and the checks.
    shown = subprocess.run(["ctest", "--show-only=json-v1", "-R", pattern], cwd=tree, capture_output=True, text=True)
    if shown.returncode != 0:
        sys.stderr.write(shown.stderr)
        sys.exit("test-targets: ctest could not list the tests")
    tests = json.loads(shown.stdout).get("tests", [])
    if not tests and not targets:
        sys.exit(f"test-targets: no test matches {pattern}")
    for test in tests:
        name = test.get("name", "")
        if name.endswith(NOT_BUILT) and name[: -len(NOT_BUILT)] in programs:
            targets.add(name[: -len(NOT_BUILT)])
            continue
        command = test.get("command") or []
        if not command:
            continue
        head = os.path.basename(command[0])
        if head in programs:
            targets.add(head)
            continue
        for argument in command:
            path = os.path.realpath(argument) if os.path.isabs(argument) else None
            if path == tree:
                print("all")
                return
            if path in built:
                targets.add(built[path])
    for target in sorted(targets):
        print(target)


if __name__ == "__main__":
    main()
