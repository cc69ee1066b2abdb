#!/usr/bin/env python3
"""Checks that no function of the file library (src/file) takes more than six
parameters: more belong in a small struct. Declarations and definitions are
found by a plain pattern over the sources, comments left out.
Usage: check-params.py [ROOT]"""
import glob
import os
import re
import sys

MAX_PARAMETERS = 6
root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
FUNCTION = re.compile(r'\b([A-Za-z_][\w:]*)\s*\(([^;{}()]*(?:\([^()]*\)[^;{}()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?[{;]')
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "static_assert", "catch"}
found = []
for path in sorted(glob.glob(os.path.join(root, "src", "file", "**", "*.[ch]pp"), recursive=True)):
    with open(path, encoding="utf-8") as source:
        text = re.sub(r"//.*", "", source.read())
    for match in FUNCTION.finditer(text):
        name, arguments = match.group(1), match.group(2).strip()
        if name in KEYWORDS or not arguments or arguments == "void":
            continue
        depth, count = 0, 1
        for c in arguments:
            if c in "(<[":
                depth += 1
            elif c in ")>]":
                depth -= 1
            elif c == "," and depth == 0:
                count += 1
        if count > MAX_PARAMETERS and re.search(r"[A-Za-z_]\w*\s+[&*]*\s*[A-Za-z_]\w*", arguments):
            found.append("%s: %s takes %d parameters" % (os.path.relpath(path, root), name, count))
for line in found:
    print(line, file=sys.stderr)
sys.exit(1 if found else 0)
