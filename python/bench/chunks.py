"""Chunk-sized calls, as Zarr makes them: the codec ``vorn`` (encode and
decode) and ``vorn.decompress`` at their default settings against one
thread, and the codec against numcodecs' ``Zstd`` at the same level, on
chunks of text (cuts of the corpus's text files and of the fields data
set) and of numbers (NumPy arrays of int32, int64, float32 and float64:
sorted, random walk, sensor-like).

    python3 python/bench/chunks.py [--chunk 256K] [--level 3] [--rounds 9]
                                   [--corpus DIR] [--fields DIR]

Each call is timed over a loop of at least 20 ms; the calls compared run in
alternating rounds and every figure is the median of the rounds, printed as
a time over the reference's.  Sizes are in bytes beside.  Every decode is
checked against the original.
"""

import argparse
import glob
import os
import statistics
import sys
import time

import numpy as np
from numcodecs import Zstd

import vorn
from vorn.codec import Vorn

TEXT_SUFFIXES = (".json", ".xml", ".txt", ".log", ".csv", ".md", ".tsv")
LOOP_SECONDS = 0.02


def size_arg(text):
    units = {"K": 1 << 10, "M": 1 << 20}
    return int(text[:-1]) * units[text[-1].upper()] if text[-1].upper() in units else int(text)


def text_chunks(folders, chunk):
    """(name, bytes) of a chunk from the middle of every text file at least
    a chunk long."""
    out = []
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(folder, "**", "*"), recursive=True)):
            if not path.endswith(TEXT_SUFFIXES) or os.path.getsize(path) < chunk:
                continue
            with open(path, "rb") as f:
                data = f.read()
            at = (len(data) - chunk) // 2
            out.append((os.path.basename(path), data[at:at + chunk]))
    return out


def numeric_chunks(chunk):
    """(name, array) of every dtype in three shapes of data."""
    rng = np.random.default_rng(11)
    out = []
    for dtype in ("int32", "int64", "float32", "float64"):
        n = chunk // np.dtype(dtype).itemsize
        t = np.arange(n)
        floats = dtype.startswith("float")
        if floats:
            walk = np.cumsum(rng.normal(0, 0.01, n))
            sensor = 20 + 5 * np.sin(t / 500) + np.round(rng.normal(0, 0.1, n), 2)
            ordered = np.sort(rng.uniform(0, 1000, n))
        else:
            walk = np.cumsum(rng.integers(-50, 51, n))
            sensor = 2000 + (500 * np.sin(t / 500)).astype(np.int64) + rng.integers(-3, 4, n)
            ordered = np.sort(rng.integers(0, 1 << 30, n))
        for shape, values in (("sorted", ordered), ("random walk", walk), ("sensor", sensor)):
            out.append(("%s %s" % (dtype, shape), values.astype(dtype)))
    return out


def per_call(function):
    """Seconds per call of ``function``, over a loop of LOOP_SECONDS."""
    calls, start = 0, time.perf_counter()
    while True:
        function()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= LOOP_SECONDS:
            return elapsed / calls


def alternate(functions, rounds):
    """Median seconds per call of each of ``functions``, run in turns."""
    times = [[] for _ in functions]
    for _ in range(rounds):
        for i, function in enumerate(functions):
            times[i].append(per_call(function))
    return [statistics.median(t) for t in times]


def measure(name, chunk, level, rounds):
    """One row: the codec and vorn.decompress against their references."""
    data = chunk.tobytes() if isinstance(chunk, np.ndarray) else chunk
    codec, codec1, zstd = Vorn(level=level), Vorn(level=level, threads=1), Zstd(level=level)
    encoded, zencoded = codec.encode(chunk), zstd.encode(chunk)
    if bytes(codec.decode(encoded)) != data or bytes(zstd.decode(zencoded)) != data:
        sys.exit("%s: a decode differs from the original" % name)
    if vorn.decompress(encoded) != data:
        sys.exit("%s: vorn.decompress differs from the original" % name)
    enc, enc1, zenc = alternate([lambda: codec.encode(chunk), lambda: codec1.encode(chunk),
                                 lambda: zstd.encode(chunk)], rounds)
    dec, dec1, zdec = alternate([lambda: codec.decode(encoded), lambda: codec1.decode(encoded),
                                 lambda: zstd.decode(zencoded)], rounds)
    whole, whole1 = alternate([lambda: vorn.decompress(encoded),
                               lambda: vorn.decompress(encoded, threads=1)], rounds)
    return {"name": name, "vorn": len(encoded), "zstd": len(zencoded),
            "form": ",".join(f for f, n in vorn.info(encoded).form_blocks.items() if n),
            "enc/1": enc / enc1, "enc/z": enc / zenc, "dec/1": dec / dec1, "dec/z": dec / zdec,
            "decompress/1": whole / whole1, "decompress/z": whole / zdec,
            "zenc_us": zenc * 1e6, "zdec_us": zdec * 1e6}


COLUMNS = ["enc/1", "enc/z", "dec/1", "dec/z", "decompress/1", "decompress/z"]


def print_table(rows):
    print("| chunk | vorn bytes | Zstd bytes | form | codec encode / threads=1 | codec encode / Zstd "
          "| codec decode / threads=1 | codec decode / Zstd | vorn.decompress / threads=1 "
          "| vorn.decompress / Zstd decode | Zstd encode µs | Zstd decode µs |")
    print("|---|---:|---:|---|" + "---:|" * (len(COLUMNS) + 2))
    for r in rows:
        print("| %s | %d | %d | %s | %s | %.0f | %.0f |" % (
            r["name"], r["vorn"], r["zstd"], r["form"],
            " | ".join("%.2f" % r[c] for c in COLUMNS), r["zenc_us"], r["zdec_us"]))
    print("| median | | | | %s | | |" % " | ".join(
        "%.2f" % statistics.median(r[c] for r in rows) for c in COLUMNS))
    print("| worst | | | | %s | | |" % " | ".join(
        "%.2f" % max(r[c] for r in rows) for c in COLUMNS))
    larger = [r["name"] for r in rows if r["vorn"] > r["zstd"]]
    print("\nvorn larger than Zstd: %s" % (", ".join(larger) if larger else "none"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--chunk", type=size_arg, default=256 << 10)
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=9)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--corpus", default=os.environ.get(
        "VORN_CORPUS_DIR", os.path.join(here, "..", "..", "..", "shared", "corpus")))
    parser.add_argument("--fields", default=os.environ.get("VORN_FIELDS_DATA"))
    parser.add_argument("--only", default=None, help="rows whose name holds this")
    args = parser.parse_args()
    folders = [args.corpus] + ([args.fields] if args.fields else [])
    items = text_chunks(folders, args.chunk) + numeric_chunks(args.chunk)
    if args.only:
        items = [(n, c) for n, c in items if args.only in n]
    print("chunk %d bytes, level %d, %d rounds; load average %s" % (
        args.chunk, args.level, args.rounds, " ".join("%.2f" % x for x in os.getloadavg())))
    for kind, rows in (("text", [i for i in items if not isinstance(i[1], np.ndarray)]),
                       ("numbers", [i for i in items if isinstance(i[1], np.ndarray)])):
        if rows:
            print("\n%s\n" % kind)
            print_table([measure(n, c, args.level, args.rounds) for n, c in rows])
    print("\nload average %s" % " ".join("%.2f" % x for x in os.getloadavg()))


if __name__ == "__main__":
    main()
