"""vorn.dask: files cut into partitions at blocks and then lines, every line
read once; CSV rows with pandas' arguments; what is refused."""

import io
import random

import pytest

import vorn

dask = pytest.importorskip("dask")
pytest.importorskip("dask.bag")
fsspec = pytest.importorskip("fsspec")
import vorn.dask  # noqa: E402 (needs Dask)

BLOCK = vorn.MIN_BLOCK_SIZE


def write(path, text, block_size=BLOCK):
    path.write_bytes(vorn.compress(text, level=1, block_size=block_size))
    return str(path)


def whole_lines(path, encoding="utf-8", errors="strict"):
    """The lines as text mode reads the whole file."""
    with vorn.open(path, "rt", encoding=encoding, errors=errors) as f:
        return list(f)


def lines_of(rng, count, ends, longest=120):
    return "".join("%d %s%s" % (i, "w" * rng.randrange(longest), rng.choice(ends))
                   for i in range(count))


def texts():
    rng = random.Random(30)
    long_line = "L" * (3 * BLOCK + 17) + "\n"
    return {
        "lf": lines_of(rng, 9000, ["\n"]),
        "crlf": lines_of(rng, 9000, ["\r\n"]),
        "no final newline": lines_of(rng, 9000, ["\n"]) + "the last line",
        "lines longer than a block": lines_of(rng, 3000, ["\n"]) + long_line * 2
        + lines_of(rng, 100, ["\n"]) + long_line + "x",
        "mixed ends and empty lines": lines_of(rng, 9000, ["\n", "\r\n", "\r", "\n\n"]),
        # Characters that str.splitlines() takes for line ends and text mode
        # does not, in ASCII stretches and others; a \r at the very end.
        "other breaks inside lines": "".join(
            "%d%s%s" % (i, rng.choice(["a\x0bb\x0cc", "\x1cd\x1de\x1e", "é\x85\u2028\u2029", "plain"])
                        * rng.randrange(3000), rng.choice(["\n", "\r\n", "\r"]))
            for i in range(400)) + "\r",
        "a newline at every block's end": ("y" * (BLOCK - 1) + "\n") * 6,
        "one line": "only one line, no end",
        "empty": "",
    }


@pytest.mark.parametrize("blocksize", [None, 1, "150KiB", 10 * BLOCK])
@pytest.mark.parametrize("name", list(texts()))
def test_partitions_hold_every_line_once(tmp_path, name, blocksize):
    text = texts()[name].encode()
    path = write(tmp_path / "t.txt.vrn", text)
    bag = vorn.dask.read_text(path, blocksize=blocksize)
    blocks = vorn.info(open(path, "rb").read()).block_count
    if blocksize is None or blocks <= 1:
        assert bag.npartitions == 1
    elif blocksize == 1:
        assert bag.npartitions == blocks  # a block at least
    else:
        assert 1 <= bag.npartitions < blocks
    parts = dask.compute(*bag.to_delayed(), scheduler="sync")
    assert [line for part in parts for line in part] == whole_lines(path)


def test_partitions_of_about_the_size_asked(tmp_path):
    text = ("z" * 99 + "\n").encode() * (40 * BLOCK // 100)
    path = write(tmp_path / "s.vrn", text)
    for blocksize, parts in ((4 * BLOCK, 10), ("256KiB", 10), (int(2.6 * BLOCK), 14),
                             (40 * BLOCK, 1), (BLOCK // 2, 40)):
        bag = vorn.dask.read_text(path, blocksize=blocksize)
        assert bag.npartitions == parts, blocksize
        sizes = [sum(map(len, part)) for part in dask.compute(*bag.to_delayed(),
                                                               scheduler="sync")]
        # Runs of equal block counts, moved to line ends; the last is the rest.
        assert max(sizes[:-1] or [0]) - min(sizes[:-1] or [0]) <= 100
        assert sizes[-1] <= max(sizes) + 100


def test_generated_files_at_random_block_sizes(tmp_path):
    rng = random.Random(31)
    for case in range(12):
        longest = rng.choice([5, 100, 3000, 70000])
        text = lines_of(rng, rng.randrange(1, (1 << 21) // (longest + 10)),
                        ["\n", "\r\n", "\r", "\n\n", "é\n"], longest)
        if rng.random() < 0.3:
            text = text.rstrip("\n")
        path = write(tmp_path / ("g%d.vrn" % case), text.encode(),
                     block_size=rng.choice([BLOCK, 2 * BLOCK]))
        blocksize = rng.choice([1, BLOCK, 3 * BLOCK, 1 << 30])
        assert vorn.dask.read_text(path, blocksize=blocksize).compute(scheduler="sync") == \
            whole_lines(path), (case, blocksize)


def test_several_files_globs_urls_and_paths(tmp_path):
    rng = random.Random(32)
    folder = tmp_path / "logs"
    folder.mkdir()
    paths = [write(folder / ("%d.log.vrn" % i), lines_of(rng, 5000 * i + 1, ["\n"]).encode())
             for i in range(3)]
    expected = [line for path in paths for line in whole_lines(path)]
    for urlpath in (paths, str(folder / "*.log.vrn"), "file://" + str(folder) + "/*.vrn"):
        bag = vorn.dask.read_text(urlpath, blocksize=BLOCK)
        assert bag.compute(scheduler="sync") == expected
    assert bag.npartitions > 3
    paired = vorn.dask.read_text(paths, blocksize=BLOCK, include_path=True).compute(
        scheduler="threads")
    assert [line for line, _ in paired] == expected
    assert {path for _, path in paired} == set(paths)
    # Any fsspec filesystem.
    memory = fsspec.filesystem("memory")
    memory.pipe("/dask/a.vrn", open(paths[2], "rb").read())
    assert vorn.dask.read_text("memory://dask/a.vrn", blocksize=BLOCK).compute(
        scheduler="sync") == whole_lines(paths[2])
    with pytest.raises(FileNotFoundError):
        vorn.dask.read_text(str(folder / "*.none"))


def test_encodings(tmp_path):
    text = "".join("ligne %d: été, %s\n" % (i, "ß" * (i % 9)) for i in range(20000))
    path = write(tmp_path / "l.vrn", text.encode("latin-1"))
    assert vorn.dask.read_text(path, blocksize=BLOCK, encoding="latin-1").compute(
        scheduler="sync") == whole_lines(path, "latin-1")
    with pytest.raises(UnicodeDecodeError):
        vorn.dask.read_text(path, blocksize=BLOCK).compute(scheduler="sync")
    assert vorn.dask.read_text(path, blocksize=BLOCK, errors="replace").compute(
        scheduler="sync") == whole_lines(path, "utf-8", "replace")
    wide = write(tmp_path / "w.vrn", text.encode("utf-16"))
    with pytest.raises(ValueError, match="0x0A"):
        vorn.dask.read_text(wide, blocksize=BLOCK, encoding="utf-16")
    assert vorn.dask.read_text(wide, encoding="utf-16").compute(scheduler="sync") == \
        whole_lines(wide, "utf-16")


def test_damaged_and_changed_files(tmp_path):
    text = lines_of(random.Random(33), 20000, ["\n"]).encode()
    path = write(tmp_path / "d.vrn", text)
    (tmp_path / "plain.txt").write_bytes(text)
    with pytest.raises(vorn.NotVrnError, match="plain.txt"):
        vorn.dask.read_text(str(tmp_path / "plain.txt"))
    # Cut where its last block ends, before the index and end records.
    whole = open(path, "rb").read()
    blocks = int.from_bytes(whole[-28:-20], "little")
    open(tmp_path / "cut.vrn", "wb").write(whole[:len(whole) - 32 - 16 - 8 * blocks])
    with pytest.raises(vorn.TruncatedError, match="cut.vrn"):
        vorn.dask.read_text(str(tmp_path / "cut.vrn"), blocksize=BLOCK)
    bag = vorn.dask.read_text(path, blocksize=BLOCK)
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0x20  # inside a block's frames
    open(path, "wb").write(data)
    with pytest.raises(vorn.CorruptError, match="d.vrn: corrupt data; found in block"):
        bag.compute(scheduler="sync")
    write(tmp_path / "d.vrn", text + text)
    with pytest.raises(OSError, match="changed after it was planned"):
        bag.compute(scheduler="sync")


def test_each_part_fetches_its_blocks_and_the_next_once(tmp_path):
    """A part fetches (and so restores) each of its blocks and the block
    after them, whose first line it ends with, once each; no other."""
    from counting_fs import CountingFileSystem
    from vorn._reader import SeekableReader

    text = lines_of(random.Random(35), 30000, ["\n"]).encode()
    data = vorn.compress(text, level=1, block_size=BLOCK)
    fs = CountingFileSystem.holding(data)
    with SeekableReader(io.BytesIO(data)) as reader:
        entries = [reader.block(i) for i in range(reader.block_count)]
    blocks = [(e.data_offset, e.data_offset + e.data_len) for e in entries]
    assert len(blocks) >= 8
    bag = vorn.dask.read_text("counting:///x.vrn", blocksize=2 * BLOCK)
    lines = []
    for part in bag.to_delayed():
        fs.fetched.clear()
        lines += part.compute(scheduler="sync")
        fetched = [r for r in fs.fetched if r in blocks]
        first = blocks.index(fetched[0])
        assert fetched == blocks[first:first + len(fetched)]
        assert len(fetched) == min(3, len(blocks) - first)
    assert "".join(lines).encode() == text


# ---------------------------------------------------------------------------
# CSV

pandas = pytest.importorskip("pandas")


def csv_text(rows, end="\n", sep=","):
    rng = random.Random(34)
    lines = [sep.join(["id", "name", "value", "day"])]
    for i in range(rows):
        value = "" if i % 11 == 0 else "%.3f" % rng.random()
        lines.append(sep.join([str(i), "n" + "z" * rng.randrange(30), value,
                               "2024-02-%02d" % (1 + i % 28)]))
    return (end.join(lines) + end).encode()


@pytest.mark.parametrize("end", ["\n", "\r\n"])
@pytest.mark.parametrize("kwargs", [
    {},
    {"sep": ";", "usecols": ["id", "value"], "dtype": {"id": "int32"}},
    {"parse_dates": ["day"]},
    {"header": None, "names": ["a", "b", "c", "d"], "skiprows": 1},
    {"header": 0, "names": ["a", "b", "c", "d"]},
    {"skiprows": 3, "header": None},
], ids=["defaults", "sep usecols dtype", "dates", "names, header skipped", "names", "skiprows"])
def test_csv_rows_as_pandas_reads_them(tmp_path, end, kwargs):
    text = csv_text(40000, end, kwargs.get("sep", ","))
    path = write(tmp_path / "t.csv.vrn", text)
    frame = vorn.dask.read_csv(path, blocksize="200KiB", **kwargs)
    assert frame.npartitions > 5
    with vorn.open(path) as f:
        expected = pandas.read_csv(f, **kwargs)
    got = frame.compute(scheduler="sync").reset_index(drop=True)
    pandas.testing.assert_frame_equal(got, expected)


def test_csv_several_files_header_given_to_every_part(tmp_path):
    first, second = csv_text(20000), csv_text(15000)
    paths = [write(tmp_path / "a.csv.vrn", first), write(tmp_path / "b.csv.vrn", second)]
    frame = vorn.dask.read_csv(str(tmp_path / "*.csv.vrn"), blocksize=BLOCK)
    expected = pandas.concat([pandas.read_csv(io.BytesIO(first)), pandas.read_csv(io.BytesIO(second))])
    assert frame.npartitions == sum(vorn.info(open(p, "rb").read()).block_count for p in paths)
    pandas.testing.assert_frame_equal(frame.compute(scheduler="threads").reset_index(drop=True),
                                      expected.reset_index(drop=True))
    assert list(frame.columns) == ["id", "name", "value", "day"]
    assert frame["value"].dtype == "float64"


def test_csv_refusals(tmp_path):
    text = csv_text(30000)
    path = write(tmp_path / "r.csv.vrn", text)
    for kwargs in ({"index_col": 0}, {"nrows": 5}, {"skipfooter": 1}, {"chunksize": 10},
                   {"compression": "gzip"}, {"skiprows": [1, 2]}, {"lineterminator": "\r"},
                   {"header": [0, 1]}, {"encoding": "utf-16"}):
        with pytest.raises(ValueError):
            vorn.dask.read_csv(path, **kwargs)
    # A column whose sample is numbers but whose later rows are not.
    bad = text + b"99999,name,not a number,2024-01-01\n"
    path = write(tmp_path / "bad.csv.vrn", bad)
    frame = vorn.dask.read_csv(path, blocksize=BLOCK)
    assert frame["value"].dtype == "float64"
    with pytest.raises(ValueError, match="column 'value' .* give its dtype"):
        frame.compute(scheduler="sync")
    assert vorn.dask.read_csv(path, blocksize=BLOCK, dtype={"value": "object"}).compute(
        scheduler="sync")["value"].iloc[-1] == "not a number"

