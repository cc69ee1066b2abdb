"""Whole-buffer ``vorn.compress``/``vorn.decompress`` against the C calls
they stand for, in the same run: what the Python layer costs on top.

    python3 python/bench/whole_buffers.py [--size 200M] [--level 3] [--threads 0] [--runs 3]

The text is mixed real text from the corpus (``scripts/mixed-text.py``).
The reference is libvornfile called directly through ctypes, as a C
program would call it: ``vornfile_cctx_compress`` into a buffer of
``vornfile_compress_bound`` bytes and ``vornfile_dctx_decompress`` into a
buffer of the text's length, each buffer taken fresh from ``malloc`` (and
freed) inside the timed region, as a C caller pays for its pages too.  Each
figure is the best of ``--runs``; the ratios are Python time / C time.
"""

import argparse
import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

import vorn
from vorn._library import file_lib  # the parameter numbers of vornfile.h

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def best(function, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


class Reference:
    """libvornfile's whole-buffer calls through ctypes, with malloc'd
    output, on contexts that are made once."""

    def __init__(self, level, threads):
        path = os.environ.get("VORNFILE_LIBRARY") or os.path.join(ROOT, "build", "libvornfile.so")
        lib = ctypes.CDLL(path)
        libc = ctypes.CDLL(ctypes.util.find_library("c"))
        p, n = ctypes.c_void_p, ctypes.c_size_t
        for name, restype, argtypes in [
                ("vornfile_cctx_create", p, []), ("vornfile_dctx_create", p, []),
                ("vornfile_cctx_set_parameter", ctypes.c_int32, [p, ctypes.c_int, ctypes.c_int64]),
                ("vornfile_dctx_set_parameter", ctypes.c_int32, [p, ctypes.c_int, ctypes.c_int64]),
                ("vornfile_compress_bound", n, [n, n]),
                ("vornfile_cctx_compress", ctypes.c_int32, [p, p, n, p, n, ctypes.POINTER(n)]),
                ("vornfile_dctx_decompress", ctypes.c_int32, [p, p, n, p, n, ctypes.POINTER(n)])]:
            function = getattr(lib, name)
            function.restype, function.argtypes = restype, argtypes
        libc.malloc.restype, libc.malloc.argtypes = p, [n]
        libc.free.restype, libc.free.argtypes = None, [p]
        self.lib, self.libc = lib, libc
        self.cctx = lib.vornfile_cctx_create()
        self.dctx = lib.vornfile_dctx_create()
        assert lib.vornfile_cctx_set_parameter(self.cctx, file_lib.VORNFILE_C_LEVEL, level) == 0
        assert lib.vornfile_cctx_set_parameter(self.cctx, file_lib.VORNFILE_C_THREADS, threads) == 0
        assert lib.vornfile_dctx_set_parameter(self.dctx, file_lib.VORNFILE_D_THREADS, threads) == 0

    def compress(self, text):
        lib, libc = self.lib, self.libc
        capacity = lib.vornfile_compress_bound(len(text), 0)
        out = libc.malloc(capacity)
        size = ctypes.c_size_t(0)
        status = lib.vornfile_cctx_compress(self.cctx, out, capacity, text, len(text),
                                            ctypes.byref(size))
        libc.free(out)
        assert status == 0, status
        return size.value

    def decompress(self, data, text_len):
        lib, libc = self.lib, self.libc
        out = libc.malloc(max(text_len, 1))
        size = ctypes.c_size_t(0)
        status = lib.vornfile_dctx_decompress(self.dctx, out, text_len, data, len(data),
                                              ctypes.byref(size))
        libc.free(out)
        assert status == 0 and size.value == text_len, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="200M")
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--corpus", default=os.environ.get("VORN_CORPUS_DIR")
                        or os.path.join(ROOT, "..", "shared", "corpus"))
    args = parser.parse_args()
    if not os.path.isdir(args.corpus):
        sys.exit("corpus folder not found: %s (--corpus or VORN_CORPUS_DIR)" % args.corpus)
    text = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "mixed-text.py"),
                           args.size, args.corpus], stdout=subprocess.PIPE, check=True).stdout
    reference = Reference(args.level, args.threads)
    data = vorn.compress(text, args.level, args.threads)
    assert vorn.decompress(data, args.threads) == text

    # The two sides take turns, so that the machine's load falls on both.
    rows = []
    for name, python_call, c_call in [
            ("compress", lambda: vorn.compress(text, args.level, args.threads),
             lambda: reference.compress(text)),
            ("decompress", lambda: vorn.decompress(data, args.threads),
             lambda: reference.decompress(data, len(text)))]:
        python_time = c_time = float("inf")
        for _ in range(args.runs):
            python_time = min(python_time, best(python_call, 1))
            c_time = min(c_time, best(c_call, 1))
        rows.append((name, python_time, c_time))

    print("Whole buffers: %d bytes of mixed text, level %d, threads %d, best of %d.\n"
          % (len(text), args.level, args.threads, args.runs))
    print("| Call | Python s | C s | Python / C |")
    print("|---|---:|---:|---:|")
    for name, python_time, c_time in rows:
        print("| vorn.%s | %.3f | %.3f | %.2f |" % (name, python_time, c_time, python_time / c_time))


if __name__ == "__main__":
    main()
