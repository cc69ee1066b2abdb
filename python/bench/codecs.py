"""The numcodecs codec ``vorn`` side by side with numcodecs' Blosc-zstd
(no shuffle, byte shuffle, bit shuffle) and Zstd, at the same levels, on
numeric tables (generated columns of every dtype and the corpus's integer
tables) and on the corpus's text files: sizes, and encode/decode speeds in
MB/s.

    python3 python/bench/codecs.py [--corpus DIR] [--levels 1,3,9] [--seconds S] [--no-text]

Every codec runs on one thread (Blosc's own threads are set to one, vorn's
codec has ``threads=1``), over each whole table or file as one chunk;
Blosc-zstd shuffle is timed with its default threads too.  Tables are
given as arrays of their dtype (``*.i32`` files as int32), so Blosc
shuffles items of that size and vorn announces it; text files as bytes.
Each figure is the best of repeated runs lasting at least ``--seconds``.
Every decode is checked against the original.  Prints Markdown tables; the
"vorn / best" column is vorn's size over the smallest of the four others.
"""

import argparse
import os
import statistics
import sys
import time

import numcodecs
import numcodecs.blosc
import numpy as np
from numcodecs import Blosc, Zstd

from columns import columns
from vorn.codec import Vorn

TEXT_SUFFIXES = (".json", ".xml", ".txt", ".log", ".csv", ".md")
PEERS = [
    ("Blosc-zstd noshuffle", lambda level: Blosc("zstd", clevel=level, shuffle=Blosc.NOSHUFFLE)),
    ("Blosc-zstd shuffle", lambda level: Blosc("zstd", clevel=level, shuffle=Blosc.SHUFFLE)),
    ("Blosc-zstd bitshuffle", lambda level: Blosc("zstd", clevel=level, shuffle=Blosc.BITSHUFFLE)),
    ("Zstd", lambda level: Zstd(level=level)),
]
CODECS = [("vorn", lambda level: Vorn(level=level, threads=1))] + PEERS
NAMES = [name for name, _ in CODECS]
# Blosc's own threads: timed apart, since the sizes do not change.
THREADED = "Blosc-zstd shuffle, default threads"
# What vorn's stream adds to its frames: headers, index and end record.
FRAMING = 128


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


def blosc_threads(count):
    """One thread: set and stopped from being used; None: the default."""
    if count is None:
        numcodecs.blosc.set_nthreads(DEFAULT_BLOSC_THREADS)
        numcodecs.blosc.use_threads = None
    else:
        numcodecs.blosc.set_nthreads(count)
        numcodecs.blosc.use_threads = False


def measure(items, levels, seconds):
    """{(name, codec, level): (size, encode seconds, decode seconds)}."""
    results = {}
    for name, array in items:
        original = array.tobytes()
        for level in levels:
            for codec_name, make in CODECS + [(THREADED, PEERS[1][1])]:
                blosc_threads(None if codec_name == THREADED else 1)
                codec = make(level)
                encode_time, encoded = best_time(lambda: codec.encode(array), seconds)
                decode_time, decoded = best_time(lambda: codec.decode(encoded), seconds)
                if bytes(memoryview(decoded).cast("B")) != original:
                    sys.exit("%s level %d did not restore %s" % (codec_name, level, name))
                results[name, codec_name, level] = (len(encoded), encode_time, decode_time)
                print("  %-26s %-36s -%d %10d" % (name, codec_name, level, len(encoded)), file=sys.stderr)
    blosc_threads(1)
    return results


def ratio_to_best(results, name, level):
    best = min(results[name, peer, level][0] for peer, _ in PEERS)
    return results[name, "vorn", level][0] / best, best


def size_table(items, levels, results, ratios):
    lines = ["| Table | Bytes | Level | " + " | ".join(NAMES) + " |" + (" vorn / best |" if ratios else ""),
             "|---|---:|---:|" + "---:|" * len(NAMES) + ("---:|" if ratios else "")]
    for name, array in items:
        for level in levels:
            sizes = [results[name, codec, level][0] for codec in NAMES]
            cells = ["**%d**" % s if s == min(sizes) else "%d" % s for s in sizes]
            row = "| %s | %d | %d | %s |" % (name, array.nbytes, level, " | ".join(cells))
            if ratios:
                row += " %.3f |" % ratio_to_best(results, name, level)[0]
            lines.append(row)
    return "\n".join(lines)


def summary_table(items, levels, results):
    lines = ["| Level | tables no larger than the best peer + %d bytes | median vorn / best | largest vorn / best |"
             % FRAMING, "|---:|---:|---:|---:|"]
    for level in levels:
        within, ratios = 0, []
        for name, _ in items:
            ratio, best = ratio_to_best(results, name, level)
            ratios.append(ratio)
            within += results[name, "vorn", level][0] <= best + FRAMING
        lines.append("| %d | %d of %d | %.3f | %.3f |" % (level, within, len(items), statistics.median(ratios),
                                                          max(ratios)))
    return "\n".join(lines)


def mb_per_s(size, seconds):
    return size / seconds / 1e6


def speed_table(groups, levels, results):
    names = NAMES + [THREADED]
    lines = ["| Tables | Level | " + " | ".join("%s enc / dec MB/s" % n for n in names) + " |",
             "|---|---:|" + "---:|" * len(names)]
    for group, items in groups:
        if not items:
            continue
        total = sum(array.nbytes for _, array in items)
        for level in levels:
            cells = []
            for codec in names:
                rows = [results[name, codec, level] for name, _ in items]
                cells.append("%.0f / %.0f" % (mb_per_s(total, sum(r[1] for r in rows)),
                                              mb_per_s(total, sum(r[2] for r in rows))))
            lines.append("| %s (%d bytes) | %d | %s |" % (group, total, level, " | ".join(cells)))
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_corpus = os.environ.get("VORN_CORPUS_DIR") or os.path.join(here, "..", "..", "..", "shared", "corpus")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=default_corpus)
    parser.add_argument("--levels", default="1,3,9")
    parser.add_argument("--seconds", type=float, default=0.2)
    parser.add_argument("--no-text", action="store_true", help="numeric tables only")
    args = parser.parse_args()
    levels = [int(level) for level in args.levels.split(",")]
    if not os.path.isdir(args.corpus):
        sys.exit("corpus folder not found: %s (--corpus or VORN_CORPUS_DIR)" % args.corpus)
    names = sorted(os.listdir(args.corpus))
    tables = list(columns().items())
    tables += [(n, np.fromfile(os.path.join(args.corpus, n), dtype="<i4")) for n in names if n.endswith(".i32")]
    texts = [] if args.no_text else [(n, np.fromfile(os.path.join(args.corpus, n), dtype="u1"))
                                     for n in names if n.endswith(TEXT_SUFFIXES) and n != "MANIFEST.md"]

    results = measure(tables + texts, levels, args.seconds)
    print("Numeric tables: sizes in bytes (smallest in bold); each table compressed whole, one thread.\n")
    print(size_table(tables, levels, results, True))
    print("\nvorn against the best of the four others, per level:\n")
    print(summary_table(tables, levels, results))
    if texts:
        print("\nText files: sizes in bytes (smallest in bold).\n")
        print(size_table(texts, levels, results, False))
    print("\nEncode / decode speed in MB/s of original data, one thread (and Blosc with its default "
          "threads, %d here).\n" % DEFAULT_BLOSC_THREADS)
    print(speed_table([("numeric tables", tables), ("text files", texts)], levels, results))
    print("\nnumcodecs %s, NumPy %s, Python %s." % (numcodecs.__version__, np.__version__, sys.version.split()[0]))


DEFAULT_BLOSC_THREADS = numcodecs.blosc.get_nthreads() if hasattr(numcodecs.blosc, "get_nthreads") else os.cpu_count()

if __name__ == "__main__":
    main()
