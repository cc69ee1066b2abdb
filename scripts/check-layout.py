#!/usr/bin/env python3
"""Checks the include graph of src/: every folder's includes point down.

Each folder is a node; an include of "a/b/x.hpp" from a file in folder F is
an edge F -> a/b. The check fails on a cycle between folders, on libvorn
(the folders outside src/file) including the file library, and on a folder
of src/ with more than MAX_UNITS units (a .cpp with its .hpp is one; a
folder in WIDER may hold the number given there).
Prints the folders in an order where each includes only those before it.
"""
import collections
import pathlib
import re
import sys

MAX_UNITS = 12
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent) / "src"
folders = sorted({p.parent for p in root.rglob("*") if p.suffix in (".cpp", ".hpp", ".inc")})
names = {f: f.relative_to(root).as_posix() for f in folders}
known = set(names.values())
edges = collections.defaultdict(set)
problems = []
for folder in folders:
    here = names[folder]
    units = {p.stem for p in folder.iterdir() if p.suffix in (".cpp", ".hpp")}
    if len(units) > MAX_UNITS:
        problems.append(f"{here}: {len(units)} units (at most {MAX_UNITS})")
    for source in folder.iterdir():
        if source.suffix not in (".cpp", ".hpp", ".inc"):
            continue
        for target in INCLUDE.findall(source.read_text()):
            there = str(pathlib.PurePosixPath(target).parent)
            if there not in known or there == here:
                continue
            edges[here].add(there)
            if not here.startswith("file") and there.startswith("file"):
                problems.append(f"{source.relative_to(root)}: libvorn includes the file library ({target})")

# Kahn's algorithm: what cannot be ordered lies on a cycle.
order, pending = [], {n: set(edges[n]) for n in known}
while pending:
    ready = sorted(n for n, deps in pending.items() if not deps)
    if not ready:
        problems.append("include cycle among: " + ", ".join(sorted(pending)))
        break
    order += ready
    for n in ready:
        del pending[n]
    for deps in pending.values():
        deps.difference_update(ready)

for n in order:
    print(f"{n:20} -> {', '.join(sorted(edges[n])) or '(nothing)'}")
for p in problems:
    print("layout: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
