"""Dask on a local cluster of two worker processes: a Zarr array written
with the codec and read back, .vrn text files read line by line, and one
large file cut into partitions by vorn.dask, as lines and as CSV rows.

The workers are fresh interpreters that never import vorn themselves: they
find the codec through its numcodecs entry point and the compression through
the .pth hook of the installed package.  Skipped in sanitizer builds, whose
libraries need the sanitizer runtime preloaded into every process.
"""

import io
import logging
import os
import subprocess

import numpy as np
import pytest

import vorn
from vorn._library import file_lib
from vorn.codec import Vorn
from vorn_testing import corpus_paths, find_tool, read, require_installed, sanitized

INTEGER_FORM = vorn.FORMS[file_lib.VORNFILE_FORM_NUMERIC]  # the form of 32-bit integer tables

pytestmark = pytest.mark.skipif(sanitized(), reason="worker processes under sanitizers")

TEXT_SUFFIXES = (".json", ".xml", ".txt", ".log", ".csv", ".md")


@pytest.fixture(scope="module")
def client():
    require_installed()
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None,
                                       silence_logs=logging.ERROR)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_zarr_array_through_dask(client, tmp_path):
    da = pytest.importorskip("dask.array")
    pytest.importorskip("zarr")
    rng = np.random.default_rng(5)
    timestamps = (1_600_000_000 + np.cumsum(rng.integers(0, 60, 3_000_000))).astype("<i4")
    table = timestamps.reshape(1500, 2000)
    store = str(tmp_path / "t.zarr")
    da.from_array(table, chunks=(300, 1000)).to_zarr(store, compressor=Vorn(level=3))

    back = da.from_zarr(store)
    assert back.chunks == ((300,) * 5, (1000, 1000))
    np.testing.assert_array_equal(back.compute(), table)
    # The workers decoded with the codec found by entry point.
    assert all(client.run(lambda: __import__("sys").modules.get("vorn.codec") is not None).values())
    chunk = (tmp_path / "t.zarr" / "2.1").read_bytes()
    assert vorn.info(chunk).form_blocks[INTEGER_FORM] == 1
    assert vorn.decompress(chunk) == table[600:900, 1000:].tobytes()


def _text_files(tmp_path):
    """(.vrn path, original path) pairs of text files, written by the vorn
    tool when it is built, else by this package."""
    originals = [path for path in corpus_paths() if path.endswith(TEXT_SUFFIXES)]
    if not originals:
        original = tmp_path / "generated.log"
        original.write_text("".join("event %d user=u%d status=%s\r\n" % (i, i % 97, "ok" * (i % 3))
                                    for i in range(200000)))
        originals = [str(original)]
    try:
        tool_path, _ = find_tool()
    except pytest.skip.Exception:
        tool_path = None
    pairs = []
    for original in originals:
        target = str(tmp_path / (os.path.basename(original) + ".vrn"))
        if tool_path:
            subprocess.run([tool_path, "compress", "-3", "-f", "-o", target, original], check=True)
        else:
            with open(target, "wb") as f:
                f.write(vorn.compress(read(original)))
        pairs.append((target, original))
    return pairs


def test_bag_read_text_of_vrn_files(client, tmp_path):
    bag = pytest.importorskip("dask.bag")
    pairs = _text_files(tmp_path)
    expected = []
    for _, original in pairs:
        # read_text decodes as text mode does: UTF-8, universal newlines.
        with io.open(original, "r", encoding="utf-8", errors="replace") as f:
            expected.append(list(f))
    lines = bag.read_text([target for target, _ in pairs], compression="vorn", errors="replace")
    assert lines.npartitions == len(pairs)
    assert lines.compute() == [line for part in expected for line in part]

    # Written back by the workers, read again by them.
    out = tmp_path / "out"
    lines.map(str.rstrip).to_textfiles(str(out / "*.txt.vrn"), compression="vorn",
                                       last_endline=True)
    again = bag.read_text(str(out / "*.txt.vrn"))
    assert again.count().compute() == sum(len(part) for part in expected)
    assert again.map(str.rstrip).compute() == [line.rstrip() for part in expected for line in part]


def test_one_large_file_split_across_the_workers(client, tmp_path):
    """vorn.dask cuts one file of many blocks into partitions that the
    worker processes read on their own: every line once, in order."""
    pytest.importorskip("dask.bag")
    import vorn.dask

    originals = [path for path in corpus_paths() if path.endswith(TEXT_SUFFIXES)]
    text = b"".join(read(path) for path in originals) or b"".join(
        b"event %d user=u%d\r\n" % (i, i % 97) for i in range(400000))
    path = tmp_path / "one.txt.vrn"
    with vorn.open(path, "wb", level=1, block_size=1 << 20) as f:
        f.write(text)
    with vorn.open(path, "rt", encoding="utf-8", errors="replace") as f:
        expected = list(f)
    lines = vorn.dask.read_text(str(path), blocksize="2MiB", errors="replace")
    assert lines.npartitions >= len(text) // (3 << 20)
    assert lines.compute() == expected
    assert lines.count().compute() == len(expected)


def test_csv_rows_split_across_the_workers(client, tmp_path):
    pd = pytest.importorskip("pandas")
    import vorn.dask

    rows = ["id,key,value"] + ["%d,k%d,%d" % (i, i % 1000, i * 7) for i in range(500000)]
    text = ("\n".join(rows) + "\n").encode()
    path = tmp_path / "rows.csv.vrn"
    path.write_bytes(vorn.compress(text, level=1, block_size=256 << 10))
    frame = vorn.dask.read_csv(str(path), blocksize="512KiB")
    assert frame.npartitions > 8
    totals = frame.groupby("key")["value"].sum().compute()
    expected = pd.read_csv(io.BytesIO(text)).groupby("key")["value"].sum()
    pd.testing.assert_series_equal(totals.sort_index(), expected.sort_index())
