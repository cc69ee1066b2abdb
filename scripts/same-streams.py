#!/usr/bin/env python3
"""Checks that two builds write the same .vrn bytes.

    python3 scripts/same-streams.py OLD_BUILD NEW_BUILD [--corpus DIR]
        [--levels -1,3,19] [--threads 1,2,8] [--block-sizes 0,128K]

Every file of the corpus, and all of them one after the other, goes through
each compression entry point of each build: the whole-buffer call
(vorn.compress), the streaming call in pieces with a flush at a third of
the text (VornCompressor), and the caller-I/O call (the build's tool with
-c). The Python package of this tree runs over each build's libraries in a
child process. Prints every case whose bytes differ, between the builds or
between the whole-buffer and caller-I/O calls of one build, and the count of
streams compared; exits 1 on a difference.
"""
import argparse
import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Run in the child: hashes of the whole-buffer and streaming results.
CHILD = r"""
import hashlib, json, sys
import vorn
cases = json.loads(sys.argv[1])
out = {}
for key, (path, level, threads, block) in cases.items():
    text = open(path, "rb").read()
    block = block or None
    out[key + " whole"] = hashlib.sha256(vorn.compress(text, level, threads, block_size=block)).hexdigest()
    compressor = vorn.VornCompressor(level, threads, block_size=block)
    third = len(text) // 3
    pieces = []
    for at in range(0, third, 100003):
        pieces.append(compressor.compress(text[at:min(at + 100003, third)]))
    pieces.append(compressor.flush(False))
    for at in range(third, len(text), 100003):
        pieces.append(compressor.compress(text[at:at + 100003]))
    pieces.append(compressor.flush())
    out[key + " stream"] = hashlib.sha256(b"".join(pieces)).hexdigest()
print(json.dumps(out))
"""


def size(text):
    text = text.strip().upper()
    scale = {"K": 1 << 10, "M": 1 << 20}.get(text[-1:], 1)
    return int(text.rstrip("KM")) * scale


def run_build(build, cases):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"),
               VORN_LIBRARY=str(build / "libvorn.so"), VORNFILE_LIBRARY=str(build / "libvornfile.so"))
    result = subprocess.run([sys.executable, "-c", CHILD, json.dumps(cases)], env=env, check=True,
                            capture_output=True, text=True)
    hashes = json.loads(result.stdout)
    tool = build / "tools" / "vorn"
    for key, (path, level, threads, block) in cases.items():
        args = [str(tool), "-c", "-q", f"--threads={threads}", f"--fast={-level}" if level < 0 else f"-{level}"]
        if block:
            args.append(f"--block-size={block}")
        data = subprocess.run(args + [path], check=True, capture_output=True).stdout
        hashes[key + " io"] = hashlib.sha256(data).hexdigest()
    return hashes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old", type=pathlib.Path)
    parser.add_argument("new", type=pathlib.Path)
    parser.add_argument("--corpus", type=pathlib.Path,
                        default=pathlib.Path(os.environ.get("VORN_CORPUS_DIR", ROOT.parent / "shared" / "corpus")))
    parser.add_argument("--levels", default="-1,3,19")
    parser.add_argument("--threads", default="1,2,8")
    parser.add_argument("--block-sizes", default="0,128K")
    args = parser.parse_args()

    files = sorted(p for p in args.corpus.iterdir() if p.is_file() and p.name != "MANIFEST.md")
    with tempfile.TemporaryDirectory() as scratch:
        joined = pathlib.Path(scratch) / "corpus-joined"
        joined.write_bytes(b"".join(p.read_bytes() for p in files))
        cases = {}
        for path in files + [joined]:
            for level in map(int, args.levels.split(",")):
                for threads in map(int, args.threads.split(",")):
                    for block in map(size, args.block_sizes.split(",")):
                        key = f"{path.name} level {level} threads {threads} block {block}"
                        cases[key] = (str(path), level, threads, block)
        old, new = run_build(args.old, cases), run_build(args.new, cases)

    differ = 0
    for key in sorted(old):
        if old[key] != new.get(key):
            print(f"differ between the builds: {key}")
            differ += 1
    for key in cases:
        if new[key + " whole"] != new[key + " io"]:
            print(f"whole-buffer and caller-I/O streams differ: {key}")
            differ += 1
    print(f"{len(old)} streams compared, {differ} differences")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
