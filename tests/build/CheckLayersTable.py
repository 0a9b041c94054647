#!/usr/bin/env python3
"""Fails when docs/ARCHITECTURE.md's layer table and scripts/check-layers.py's
EDGES disagree: a folder with edges but no row (or a row with no edges), or an
edge its row's "may include" cell does not name.

    CheckLayersTable.py <repository root>
"""
import importlib.util
import re
import sys

root = sys.argv[1]
spec = importlib.util.spec_from_file_location("check_layers", f"{root}/scripts/check-layers.py")
layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(layers)

rows = {}
in_table = False
for line in open(f"{root}/docs/ARCHITECTURE.md", encoding="utf-8"):
    if line.startswith("| folder | what it holds | may include |"):
        in_table = True
        continue
    if in_table and not line.startswith("|"):
        break
    if in_table and not line.startswith("| ---"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        for folder in re.findall(r"`([^`]+/)`", cells[0]):
            rows[folder] = cells[-1]
# A row that may include "as `dlp/`" names what that row names.
rows = {f: rows.get(re.fullmatch(r"as `([^`]+/)`", c).group(1), c) if re.fullmatch(r"as `([^`]+/)`", c) else c
        for f, c in rows.items()}
rows = {f: set(re.findall(r"`([^`]+/)`", c)) for f, c in rows.items()}

problems = []
for folder in sorted(set(layers.EDGES) - set(rows)):
    problems.append(f"{folder} has edges in scripts/check-layers.py but no row in the table")
for folder in sorted(set(rows) - set(layers.EDGES)):
    problems.append(f"{folder} has a row in the table but no edges in scripts/check-layers.py")
for folder, cell in sorted(rows.items()):
    for edge in layers.EDGES.get(folder, []):
        # A row's own folder goes without saying; an engine subfolder is
        # named by its last part ("the engine's `facade/`").
        if edge != folder and edge not in cell and edge.rstrip("/").split("/")[-1] + "/" not in cell:
            problems.append(f"the row of {folder} does not name {edge}, which it may include")
for problem in problems:
    print(f"CheckLayersTable: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
