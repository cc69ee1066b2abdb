"""Generated numeric columns for the codec benchmarks: one array of 2^20
elements of each dtype that Zarr and Dask users store, made with NumPy's
``default_rng(7)`` (one generator, drawn in this order)::

    python3 python/bench/columns.py --write DIR

writes each column's bytes to ``DIR/<name>.<itemsize>.bin`` (and prints
their paths) for programs that read raw tables.
"""

import argparse
import os

import numpy as np

N = 1 << 20


def columns():
    """{name: array}, in the order of the issue's table."""
    rng = np.random.default_rng(7)
    i = np.arange(N)
    out = {}
    out["int64 timestamps"] = (1_700_000_000_000 + np.cumsum(rng.integers(900, 1100, N))).astype(np.int64)
    out["float32 random walk"] = np.cumsum(rng.normal(0, 0.01, N)).astype(np.float32)
    out["float64 prices"] = np.round(100 + np.cumsum(rng.normal(0, 0.05, N)), 2)
    out["int32 counters"] = np.cumsum(rng.poisson(3, N)).astype(np.int32)
    out["int16 audio"] = (8000 * np.sin(i / 37) + rng.normal(0, 200, N)).astype(np.int16)
    out["uint8 gradient"] = ((i % 1024) // 4 + rng.integers(0, 3, N)).astype(np.uint8)
    return out


def file_name(name, array):
    return "%s.%d.bin" % (name.replace(" ", "-"), array.dtype.itemsize)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--write", metavar="DIR", required=True)
    args = parser.parse_args()
    os.makedirs(args.write, exist_ok=True)
    for name, array in columns().items():
        path = os.path.join(args.write, file_name(name, array))
        array.tofile(path)
        print(path)


if __name__ == "__main__":
    main()
