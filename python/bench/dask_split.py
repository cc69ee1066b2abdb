"""Counting the lines of one large .vrn file: vorn.dask.read_text on a local
cluster of worker processes against one process reading the file front to
back with vorn.open, in the same run.

    python3 python/bench/dask_split.py FILE.vrn [--workers 2] [--blocksize 64MiB] [--runs 3]

The single process iterates over the file's lines in text mode (UTF-8,
errors replaced, universal newlines), the work that the bag's partitions
do; ``vorn.open`` decodes its blocks on one thread per core.  The bag's
count includes planning (reading the file's index) and runs on a
``distributed.LocalCluster`` of ``--workers`` processes of one thread each
on 127.0.0.1, started (and warmed up with one count) before timing: once
with the environment Dask gives its workers, once without its
``MALLOC_TRIM_THRESHOLD_`` (see below in the code).  Each
figure is the fastest of ``--runs``, with the processor time it took (of
this process and its threads, and for the bag of the workers too); both
counts must agree.  Also shown, for reference: binary line iteration in one
process.
"""

import argparse
import io
import itertools
import logging
import os
import resource
import shutil
import tempfile
import time

import dask
import distributed

import vorn
import vorn.dask


def count_text_lines(path):
    with vorn.open(path, "rt", encoding="utf-8", errors="replace") as f:
        return sum(1 for _ in f)


def count_binary_lines(path):
    with vorn.open(path) as f:
        return sum(1 for _ in f)


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def best(function, runs, cpu=cpu_seconds):
    """The fastest of ``runs`` calls: (seconds, processor seconds, result)."""
    runs_seen, result = [], None
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), cpu()
        result = function()
        runs_seen.append((time.perf_counter() - start, cpu() - start_cpu))
    wall, used = min(runs_seen)
    return wall, used, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("path")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--blocksize", default="64MiB")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    size = os.path.getsize(args.path)
    with vorn.open(args.path) as f:
        text_len = f.seek(0, io.SEEK_END)
    print("file: %s, %.0f MiB of .vrn data, %.0f MiB of text"
          % (args.path, size / 2 ** 20, text_len / 2 ** 20))

    single, single_cpu, lines = best(lambda: count_text_lines(args.path), args.runs)
    binary, binary_cpu, binary_lines = best(lambda: count_binary_lines(args.path), args.runs)

    # Each count reads the file by another name (a link to it): equal names
    # would give equal keys, whose results the scheduler may still hold.
    links = tempfile.mkdtemp()
    names = ("%s/%d.vrn" % (links, i) for i in itertools.count())

    def count_bag():
        name = next(names)
        os.symlink(os.path.abspath(args.path), name)
        return vorn.dask.read_text(name, blocksize=args.blocksize, errors="replace").count().compute()

    # Dask's nanny starts its workers with MALLOC_TRIM_THRESHOLD_=65536, so
    # that they hand memory back to the system at once; where page faults
    # are dear, that costs Python's line objects dearly. Both ways:
    environments = dask.config.get("distributed.nanny.pre-spawn-environ")
    plain = {k: v for k, v in environments.items() if k != "MALLOC_TRIM_THRESHOLD_"}
    rows = []
    for label, environ in (("Dask's worker environment", environments),
                           ("workers without MALLOC_TRIM_THRESHOLD_", plain)):
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
            cluster = distributed.LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=None, silence_logs=logging.ERROR)
            with cluster, distributed.Client(cluster) as client:
                def cluster_cpu():
                    # This process plans (and runs the scheduler); the workers read.
                    return cpu_seconds() + sum(client.run(cpu_seconds).values())

                count_bag()  # the workers import vorn once
                split, split_cpu, bag_lines = best(count_bag, args.runs, cluster_cpu)
        if bag_lines != lines:
            raise SystemExit("the bag counted %d lines, the single process %d" % (bag_lines, lines))
        rows.append((label, split, split_cpu))
    shutil.rmtree(links)
    partitions = vorn.dask.read_text(args.path, blocksize=args.blocksize).npartitions

    print("lines: %d (binary iteration: %d)" % (lines, binary_lines))
    print("| reading | seconds | ratio to one process | processor seconds |")
    print("|---|---:|---:|---:|")
    print("| one process, vorn.open text lines | %.2f | 1.00 | %.2f |" % (single, single_cpu))
    print("| one process, vorn.open binary lines | %.2f | %.2f | %.2f |"
          % (binary, binary / single, binary_cpu))
    for label, split, split_cpu in rows:
        print("| vorn.dask.read_text, %d partitions, %d worker processes, %s | %.2f | %.2f | %.2f |"
              % (partitions, args.workers, label, split, split / single, split_cpu))


if __name__ == "__main__":
    main()
