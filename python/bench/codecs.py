"""The numcodecs codec ``vorn`` side by side with numcodecs' Blosc-zstd
(byte shuffle and bit shuffle) and Zstd, at the same levels, on the corpus's
integer tables and text files: sizes, and encode/decode speeds in MB/s.

    python3 python/bench/codecs.py [--corpus DIR] [--levels 1,3,9] [--seconds S]

Every codec runs on one thread (Blosc's own threads are set to one, vorn's
codec has ``threads=1``), over each whole file as one buffer, as a chunk of
that size would be.  Integer tables (``*.i32``) are given as int32 arrays,
so Blosc shuffles 4-byte items; text files as bytes.  Each figure is the
best of repeated runs lasting at least ``--seconds``.  Every decode is
checked against the original.  Prints Markdown tables.
"""

import argparse
import os
import sys
import time

import numcodecs
import numcodecs.blosc
import numpy as np
from numcodecs import Blosc, Zstd

from vorn.codec import Vorn

TEXT_SUFFIXES = (".json", ".xml", ".txt", ".log", ".csv", ".md")
CODECS = [
    ("vorn", lambda level: Vorn(level=level, threads=1)),
    ("Blosc-zstd shuffle", lambda level: Blosc("zstd", clevel=level, shuffle=Blosc.SHUFFLE)),
    ("Blosc-zstd bitshuffle", lambda level: Blosc("zstd", clevel=level, shuffle=Blosc.BITSHUFFLE)),
    ("Zstd", lambda level: Zstd(level=level)),
]


def best_time(function, seconds):
    """The fastest of repeated calls, repeated for at least ``seconds`` (and
    at least three times)."""
    best, spent, runs = float("inf"), 0.0, 0
    while runs < 3 or spent < seconds:
        start = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        spent += elapsed
        runs += 1
    return best, result


def load(path):
    if path.endswith(".i32"):
        return np.fromfile(path, dtype="<i4")
    return np.fromfile(path, dtype="u1")


def measure(files, levels, seconds):
    """{(file, codec, level): (size, encode seconds, decode seconds)}."""
    results = {}
    for path in files:
        array = load(path)
        original = array.tobytes()
        for level in levels:
            for name, make in CODECS:
                codec = make(level)
                encode_time, encoded = best_time(lambda: codec.encode(array), seconds)
                decode_time, decoded = best_time(lambda: codec.decode(encoded), seconds)
                if bytes(memoryview(decoded).cast("B")) != original:
                    sys.exit("%s level %d did not restore %s" % (name, level, path))
                results[path, name, level] = (len(encoded), encode_time, decode_time)
                print("  %-28s %-22s -%d %10d" % (os.path.basename(path), name, level, len(encoded)),
                      file=sys.stderr)
    return results


def mb_per_s(size, seconds):
    return size / seconds / 1e6


def size_table(files, levels, results):
    names = [name for name, _ in CODECS]
    lines = ["| File | Bytes | Level | " + " | ".join(names) + " |",
             "|---|---:|---:|" + "---:|" * len(names)]
    for path in files:
        size = os.path.getsize(path)
        for level in levels:
            sizes = [results[path, name, level][0] for name in names]
            cells = ["**%d**" % s if s == min(sizes) else "%d" % s for s in sizes]
            lines.append("| %s | %d | %d | %s |" % (os.path.basename(path), size, level,
                                                     " | ".join(cells)))
    return "\n".join(lines)


def speed_table(groups, levels, results):
    names = [name for name, _ in CODECS]
    lines = ["| Files | Level | " + " | ".join("%s size" % n for n in names) + " | "
             + " | ".join("%s enc/dec MB/s" % n for n in names) + " |",
             "|---|---:|" + "---:|" * (2 * len(names))]
    for group, files in groups:
        if not files:
            continue
        total = sum(os.path.getsize(path) for path in files)
        for level in levels:
            sizes, speeds = [], []
            for name in names:
                rows = [results[path, name, level] for path in files]
                sizes.append(sum(row[0] for row in rows))
                speeds.append("%.0f / %.0f" % (mb_per_s(total, sum(row[1] for row in rows)),
                                               mb_per_s(total, sum(row[2] for row in rows))))
            size_cells = ["**%.3f**" % (s / total) if s == min(sizes) else "%.3f" % (s / total)
                          for s in sizes]
            lines.append("| %s (%d bytes) | %d | %s | %s |" % (group, total, level,
                                                               " | ".join(size_cells),
                                                               " | ".join(speeds)))
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_corpus = os.environ.get("VORN_CORPUS_DIR") or os.path.join(
        here, "..", "..", "..", "shared", "corpus")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=default_corpus)
    parser.add_argument("--levels", default="1,3,9")
    parser.add_argument("--seconds", type=float, default=0.2)
    args = parser.parse_args()
    levels = [int(level) for level in args.levels.split(",")]
    if not os.path.isdir(args.corpus):
        sys.exit("corpus folder not found: %s (--corpus or VORN_CORPUS_DIR)" % args.corpus)
    names = sorted(os.listdir(args.corpus))
    tables = [os.path.join(args.corpus, n) for n in names if n.endswith(".i32")]
    texts = [os.path.join(args.corpus, n) for n in names
             if n.endswith(TEXT_SUFFIXES) and n != "MANIFEST.md"]

    numcodecs.blosc.set_nthreads(1)
    numcodecs.blosc.use_threads = False
    results = measure(tables + texts, levels, args.seconds)
    print("Sizes in bytes (smallest in bold); each file compressed whole, one thread.\n")
    print(size_table(tables + texts, levels, results))
    print("\nBy group: compressed size as a fraction of the original (smallest in bold), "
          "and encode / decode speed in MB/s of original data.\n")
    print(speed_table([("integer tables", tables), ("text files", texts)], levels, results))
    print("\nnumcodecs %s, NumPy %s, Python %s." % (numcodecs.__version__, np.__version__,
                                                  sys.version.split()[0]))


if __name__ == "__main__":
    main()
