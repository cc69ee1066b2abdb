#!/usr/bin/env python3
"""Sizes and times of vorn against zstd and xz on the files of a folder, one
thread, in the same run: per file, vorn's size over zstd's at levels 3, 9
and 19 and over xz -9e's, and vorn -3's compression and decompression time
over zstd -3's and zstd -d's; then the medians, and the times of all files
taken together.

    scripts/bench-fields.py build/tools/vorn FOLDER [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import time

vorn, folder = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
files = sorted(os.path.join(folder, n) for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))


def run(command, data):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def timed(command, data):
    """The best of 'rounds' runs, in seconds."""
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        run(command, data)
        best = min(best or 1e9, time.perf_counter() - start)
    return best


rows, totals = [], [0.0, 0.0, 0.0, 0.0]
print("%-44s %7s %7s %7s %7s %7s %7s" % ("file", "/zstd3", "/zstd9", "/zstd19", "/xz9e", "c3 time", "d time"))
for path in files:
    text = open(path, "rb").read()
    ratios = []
    for level in (3, 9, 19):
        ratios.append(len(run([vorn, "-%d" % level, "-T1", "-c"], text)) /
                      len(run(["zstd", "-q", "-%d" % level, "-T1", "-c"], text)))
    ratios.append(len(run([vorn, "-19", "-T1", "-c"], text)) / len(run(["xz", "-9e", "-T1", "-c"], text)))
    packed, frame = run([vorn, "-3", "-T1", "-c"], text), run(["zstd", "-q", "-3", "-T1", "-c"], text)
    times = [timed([vorn, "-3", "-T1", "-c"], text), timed(["zstd", "-q", "-3", "-T1", "-c"], text),
             timed([vorn, "-d", "-T1", "-c"], packed), timed(["zstd", "-q", "-d", "-c"], frame)]
    totals = [a + b for a, b in zip(totals, times)]
    row = ratios + [times[0] / times[1], times[2] / times[3]]
    rows.append(row)
    print("%-44s %s" % (os.path.basename(path)[:44], " ".join("%7.3f" % v for v in row)))
print("%-44s %s" % ("median", " ".join("%7.3f" % statistics.median(c) for c in zip(*rows))))
print("taken together: compress -3 -T1 %.2fx zstd -3 -T1, decompress -T1 %.2fx zstd -d" %
      (totals[0] / totals[1], totals[2] / totals[3]))
