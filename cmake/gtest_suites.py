#!/usr/bin/env python3
"""Registers a GoogleTest program's tests with CTest one suite at a time.

Each CTest test runs one suite of the program in one process, so a process
start (the libraries' relocations and the sanitizers' set-up cost about a
second under AddressSanitizer) is paid once per suite instead of once per
test; a parameterised suite runs one instance per process, since its
instances are the long sweeps. The tests that exercise threads (GoogleTest filter patterns) run apart
under the label "concurrency", which scripts/tsan.sh selects. The tests
matching a LONG pattern get a high CTest cost, so a parallel run starts them
first.

    gtest_suites.py PROGRAM OUTPUT TIMEOUT [CONCURRENCY_PATTERN ...] [--long LONG_PATTERN ...]
"""
import fnmatch
import subprocess
import sys


def cmake_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$").replace(";", "\\;") + '"'


def main():
    program, output, timeout = sys.argv[1], sys.argv[2], sys.argv[3]
    rest = sys.argv[4:]
    split = rest.index("--long") if "--long" in rest else len(rest)
    patterns, long_patterns = rest[:split], rest[split + 1:]
    listing = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True, timeout=120)
    if listing.returncode != 0:
        sys.stderr.write(listing.stdout + listing.stderr)
        sys.exit(f"gtest_suites: {program} --gtest_list_tests failed")
    suites = {}
    order = []
    suite = None
    for line in listing.stdout.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip().rstrip(".")
            if suite not in suites:
                suites[suite] = []
                order.append(suite)
        elif suite is not None:
            suites[suite].append(line.split("#")[0].strip())

    lines = []

    def add(name, test_filter, labels):
        lines.append(f"add_test({cmake_quote(name)} {cmake_quote(program)} {cmake_quote('--gtest_filter=' + test_filter)})")
        props = f"TIMEOUT {timeout}"
        if labels:
            props += f" LABELS {labels}"
        if any(fnmatch.fnmatchcase(n, p) for n in test_filter.split(":") for p in long_patterns):
            props += " COST 1000"
        lines.append(f"set_tests_properties({cmake_quote(name)} PROPERTIES {props})")

    for suite in order:
        names = [f"{suite}.{test}" for test in suites[suite]]
        # A parameterised suite runs each instance in its own process: its
        # instances are the long sweeps, which then run side by side.
        if "/" in suite:
            for name in names:
                threaded = any(fnmatch.fnmatchcase(name, p) for p in patterns)
                add(name, name, "concurrency" if threaded else "")
            continue
        threaded = [n for n in names if any(fnmatch.fnmatchcase(n, p) for p in patterns)]
        rest = [n for n in names if n not in threaded]
        if rest:
            test_filter = f"{suite}.*" if not threaded else f"{suite}.*:-" + ":".join(threaded)
            add(suite, test_filter, "")
        if threaded:
            add(suite if not rest else f"{suite}:concurrency", ":".join(threaded), "concurrency")
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
