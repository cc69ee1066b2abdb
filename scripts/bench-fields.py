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
import tempfile
import time

vorn, folder = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
files = sorted(os.path.join(folder, n) for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))


def run(command, path):
    """The output of 'command' given the file 'path' by name (zstd chooses
    its parameters by the input's size, which a pipe does not tell)."""
    return subprocess.run(command + [path], stdout=subprocess.PIPE, check=True).stdout


def timed(command, path):
    """The best of 'rounds' runs, in seconds."""
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        run(command, path)
        best = min(best or 1e9, time.perf_counter() - start)
    return best


def saved(data, suffix):
    handle = tempfile.NamedTemporaryFile(suffix=suffix, delete=False)
    handle.write(data)
    handle.close()
    return handle.name


rows, totals = [], [0.0, 0.0, 0.0, 0.0]
print("%-44s %7s %7s %7s %7s %7s %7s" % ("file", "/zstd3", "/zstd9", "/zstd19", "/xz9e", "c3 time", "d time"))
for path in files:
    ratios = []
    for level in (3, 9, 19):
        ratios.append(len(run([vorn, "-%d" % level, "-T1", "-c"], path)) /
                      len(run(["zstd", "-q", "-%d" % level, "-T1", "-c"], path)))
    ratios.append(len(run([vorn, "-19", "-T1", "-c"], path)) / len(run(["xz", "-9e", "-T1", "-c"], path)))
    packed = saved(run([vorn, "-3", "-T1", "-c"], path), ".vrn")
    frame = saved(run(["zstd", "-q", "-3", "-T1", "-c"], path), ".zst")
    times = [timed([vorn, "-3", "-T1", "-c"], path), timed(["zstd", "-q", "-3", "-T1", "-c"], path),
             timed([vorn, "-d", "-T1", "-c"], packed), timed(["zstd", "-q", "-d", "-c"], frame)]
    os.unlink(packed)
    os.unlink(frame)
    totals = [a + b for a, b in zip(totals, times)]
    row = ratios + [times[0] / times[1], times[2] / times[3]]
    rows.append(row)
    print("%-44s %s" % (os.path.basename(path)[:44], " ".join("%7.3f" % v for v in row)))
print("%-44s %s" % ("median", " ".join("%7.3f" % statistics.median(c) for c in zip(*rows))))
print("taken together: compress -3 -T1 %.2fx zstd -3 -T1, decompress -T1 %.2fx zstd -d" %
      (totals[0] / totals[1], totals[2] / totals[3]))
