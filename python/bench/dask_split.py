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
``MALLOC_TRIM_THRESHOLD_`` (see below in the code).  Each figure is the
fastest of ``--runs``, with the processor time and page faults it took (of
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


def usage():
    """(processor seconds, page faults) of this process and its threads."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    return own.ru_utime + own.ru_stime, own.ru_minflt + own.ru_majflt


def best(function, runs, measure=usage):
    """The fastest of ``runs`` calls: (seconds, processor seconds, page
    faults, result)."""
    runs_seen, result = [], None
    for _ in range(runs):
        start, (start_cpu, start_faults) = time.perf_counter(), measure()
        result = function()
        end_cpu, end_faults = measure()
        runs_seen.append((time.perf_counter() - start, end_cpu - start_cpu,
                          end_faults - start_faults))
    wall, used, faults = min(runs_seen)
    return wall, used, faults, result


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

    single, single_cpu, single_faults, lines = best(lambda: count_text_lines(args.path), args.runs)
    binary, binary_cpu, binary_faults, binary_lines = best(lambda: count_binary_lines(args.path),
                                                           args.runs)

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
    # The nanny sets those variables in this process's own environment to
    # start its workers and leaves them there, where the next cluster's
    # workers would inherit them: each cluster starts from this one.
    own_environment = dict(os.environ)
    rows = []
    for label, environ in (("Dask's worker environment", environments),
                           ("workers without MALLOC_TRIM_THRESHOLD_", plain)):
        os.environ.clear()
        os.environ.update(own_environment)
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
            cluster = distributed.LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=None, silence_logs=logging.ERROR)
            with cluster, distributed.Client(cluster) as client:
                def cluster_usage():
                    # This process plans (and runs the scheduler); the workers read.
                    parts = [usage()] + list(client.run(usage).values())
                    return sum(p[0] for p in parts), sum(p[1] for p in parts)

                count_bag()  # the workers import vorn once
                asked = environ.get("MALLOC_TRIM_THRESHOLD_")
                asked = None if asked is None else str(asked)
                for got in client.run(os.environ.get, "MALLOC_TRIM_THRESHOLD_").values():
                    if got != asked:
                        raise SystemExit("a worker has MALLOC_TRIM_THRESHOLD_=%s, not %s"
                                         % (got, asked))
                split, split_cpu, split_faults, bag_lines = best(count_bag, args.runs,
                                                                 cluster_usage)
        if bag_lines != lines:
            raise SystemExit("the bag counted %d lines, the single process %d" % (bag_lines, lines))
        rows.append((label, split, split_cpu, split_faults))
    shutil.rmtree(links)
    partitions = vorn.dask.read_text(args.path, blocksize=args.blocksize).npartitions

    print("lines: %d (binary iteration: %d)" % (lines, binary_lines))
    print("| reading | seconds | ratio to one process | processor seconds | page faults |")
    print("|---|---:|---:|---:|---:|")
    print("| one process, vorn.open text lines | %.2f | 1.00 | %.2f | %d |"
          % (single, single_cpu, single_faults))
    print("| one process, vorn.open binary lines | %.2f | %.2f | %.2f | %d |"
          % (binary, binary / single, binary_cpu, binary_faults))
    for label, split, split_cpu, split_faults in rows:
        print("| vorn.dask.read_text, %d partitions, %d worker processes, %s | %.2f | %.2f | %.2f "
              "| %d |" % (partitions, args.workers, label, split, split / single, split_cpu,
                          split_faults))


if __name__ == "__main__":
    main()
