#!/usr/bin/env python3
"""Writes SIZE bytes of mixed real text to standard output, the same bytes on
every run: slices of varying length (16 KiB to 2 MiB, from varying offsets)
taken in turn from the text files of the given folders (.i32 and .bin files,
NOTICE and MANIFEST.md are left out), so the output is neither one file
repeated whole nor random.

    mixed-text.py SIZE FOLDER...      SIZE in bytes, or with a K, M or G suffix
"""
import random
import sys
from pathlib import Path

SKIP_SUFFIXES = {".i32", ".bin"}
SKIP_NAMES = {"NOTICE", "MANIFEST.md"}


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1:].upper() in units:
        return int(text[:-1]) * units[text[-1].upper()]
    return int(text)


def text_files(folders):
    files = []
    for folder in folders:
        for path in sorted(Path(folder).iterdir()):
            if path.is_file() and path.suffix not in SKIP_SUFFIXES and path.name not in SKIP_NAMES:
                files.append(path.read_bytes())
    return [f for f in files if f]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    remaining = parse_size(sys.argv[1])
    files = text_files(sys.argv[2:])
    if not files:
        sys.exit("mixed-text.py: no text files in " + " ".join(sys.argv[2:]))
    rng = random.Random(20240601)
    out = sys.stdout.buffer
    index = 0
    try:
        while remaining > 0:
            data = files[index % len(files)]
            index += 1
            length = min(rng.randint(16 << 10, 2 << 20), len(data), remaining)
            start = rng.randrange(len(data) - length + 1)
            out.write(memoryview(data)[start:start + length])
            remaining -= length
        out.flush()
    except BrokenPipeError:
        sys.exit(1)


if __name__ == "__main__":
    main()
