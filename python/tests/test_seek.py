"""Seekable files read through the streams' indexes: any range from any
source against the text, damaged and forged indexes, the file object's own
failures, and how few bytes reading near the end of a large file fetches."""

import io
import random
import struct

import pytest

import vorn
from vorn_testing import Pipe, sanitized, xxh32

fsspec = pytest.importorskip("fsspec")
from counting_fs import CountingFileSystem  # noqa: E402 (needs fsspec)

BLOCK = vorn.MIN_BLOCK_SIZE
END_RECORD = 32


def generated_lines(rng, size):
    words = [b"alpha", b"beta_key", b"gamma", b'"status": 200', b"\xc3\xa9t\xc3\xa9", b"x" * 70]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(rng.randint(0, 12)))
        out += rng.choice([b"\n", b"\n", b"\r\n"])
    return bytes(out[:size])


@pytest.fixture(scope="module")
def two_streams():
    """(text, data): two streams one after the other, of 64 and 128 KiB
    blocks, both ending inside a block."""
    rng = random.Random(21)
    first, second = generated_lines(rng, 10 * BLOCK + 999), generated_lines(rng, 3 * 2 * BLOCK + 5)
    data = vorn.compress(first, level=1, block_size=BLOCK) + \
        vorn.compress(second, level=1, block_size=2 * BLOCK)
    return first + second, data


def index_records(data):
    """(index record offset, block count) of each stream, last first, as the
    end records give them."""
    records, end = [], len(data)
    while end:
        count, _, stream_len = struct.unpack_from("<QQQ", data, end - END_RECORD + 4)
        records.append((end - END_RECORD - 16 - 8 * count, count))
        end -= stream_len
    return records


def block_ranges(data):
    """The (start, end) bytes of every block, in text order."""
    ranges = []
    for index_at, count in reversed(index_records(data)):
        stored = [struct.unpack_from("<I", data, index_at + 4 + 8 * i)[0] for i in range(count)]
        stream_start = index_at - sum(stored) - 16
        at = stream_start + 16
        for length in stored:
            ranges.append((at, at + length))
            at += length
    return ranges


def open_sources(data, tmp_path):
    """The same data as a path, an ordinary file, BytesIO, and files of
    fsspec's memory and local filesystems (the last a buffered remote file)."""
    path = tmp_path / "two.vrn"
    path.write_bytes(data)
    memory = fsspec.filesystem("memory")
    memory.pipe("/seek/two.vrn", data)
    return {"path": lambda: vorn.open(path),
            "file": lambda: vorn.open(open(path, "rb")),
            "BytesIO": lambda: vorn.open(io.BytesIO(data)),
            "memory fs": lambda: vorn.open(fsspec.open("memory://seek/two.vrn")),
            "buffered fs": lambda: vorn.open(CountingFileSystem.holding(data).open("/x.vrn"))}


def ranges(rng, length, count):
    """Ranges (offset, size) of every kind: empty, one byte, inside a block
    and across blocks, at both ends and past the end."""
    chosen = [(0, 0), (0, 1), (0, length), (length - 1, 1), (length - 1, 5), (length, 3),
              (length + 7, 1), (BLOCK - 1, 2), (BLOCK, 1), (10 * BLOCK + 998, 4)]
    while len(chosen) < count:
        offset = rng.choice([rng.randrange(length), rng.randrange(BLOCK) * rng.randint(0, 20),
                             length - rng.randrange(1, 3 * BLOCK)])
        size = rng.choice([0, 1, 2, rng.randrange(100), rng.randrange(BLOCK),
                           rng.randrange(6 * BLOCK), length])
        chosen.append((max(offset, 0), size))
    return chosen


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("source", ["path", "file", "BytesIO", "memory fs", "buffered fs"])
def test_every_range_restores_the_text(two_streams, tmp_path, source, threads):
    text, data = two_streams
    rng = random.Random("%s %d" % (source, threads))
    with open_sources(data, tmp_path)[source]() as f:
        assert f.seekable()
        for offset, size in ranges(rng, len(text), 300):
            whence = rng.choice([io.SEEK_SET, io.SEEK_CUR, io.SEEK_END])
            relative = {io.SEEK_SET: 0, io.SEEK_CUR: f.tell(), io.SEEK_END: len(text)}[whence]
            assert f.seek(offset - relative, whence) == min(offset, len(text))
            assert f.tell() == min(offset, len(text))
            assert f.read(size) == text[offset:offset + size], (offset, size)
            assert f.tell() == min(offset + size, len(text))
        f.seek(-3 * BLOCK - 17, io.SEEK_END)
        assert f.read() == text[-3 * BLOCK - 17:]
        assert f.read(5) == b""
        # Before the start stops at it, as in gzip.
        assert f.seek(-5, io.SEEK_SET) == 0
        assert f.readline() == text[:text.index(b"\n") + 1]


def test_lines_and_text_mode_after_seeking(two_streams, tmp_path):
    text, data = two_streams
    path = tmp_path / "two.vrn"
    path.write_bytes(data)
    lines = text.splitlines(keepends=True)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line))
    with vorn.open(path) as f:
        for i in random.Random(4).sample(range(len(lines)), 40):
            f.seek(starts[i])
            assert [f.readline(), next(f)] == lines[i:i + 2] + [b""] * (i + 2 - len(lines))
        f.seek(starts[len(lines) - 40])
        assert list(f) == lines[-40:]
        f.seek(7)
        assert f.peek(1)[:1] == text[7:8] and f.read1(3) == text[7:10]
    with vorn.open(path, "rt", encoding="utf-8", newline="") as t:
        expected = text.decode("utf-8").splitlines(keepends=True)
        cookies = []
        for i, line in enumerate(iter(t.readline, "")):
            assert line == expected[i]
            if i % 997 == 0:
                cookies.append((t.tell(), i + 1))
        for cookie, i in reversed(cookies):
            t.seek(cookie)
            assert t.readline() == expected[i]
        t.seek(0, io.SEEK_END)
        assert t.read() == ""


def test_a_seek_reads_only_the_index_and_the_blocks_read(two_streams):
    """Small reads far apart fetch the records at opening and then the one
    or two blocks that hold the smallest block's length of text from there;
    reads that go on from one another fetch each block once."""
    text, data = two_streams
    fs = CountingFileSystem.holding(data)
    blocks = block_ranges(data)
    counts = [count for _, count in index_records(data)]
    with vorn.open(fs.open("/x.vrn"), threads=1) as f:
        f.seek(5 * BLOCK + 3)
        assert f.read(10) == text[5 * BLOCK + 3:5 * BLOCK + 13]
        f.seek(-BLOCK, io.SEEK_END)
        assert f.read(2) == text[-BLOCK:-BLOCK + 2]
    # Each stream's end record and header, then each index record.
    assert sorted(end - start for start, end in fs.fetched[:6]) == \
        sorted([END_RECORD, END_RECORD, 16, 16] + [16 + 8 * n for n in counts])
    assert fs.fetched[6:] == [blocks[5], blocks[6], blocks[-2], blocks[-1]]
    fs.fetched.clear()
    with vorn.open(fs.open("/x.vrn"), threads=2) as f:
        while f.read(1000):
            pass
    assert sorted(fs.fetched[6:]) == blocks



# A first small read: (where, blocks fetched).  The read asks the library
# for the smallest block's length, which lies in one block or two.
FIRST_READS = {"start": (0, [0]), "end of block 0": (BLOCK - 50, [0, 1]),
               "inside block 5": (5 * BLOCK + 3, [5, 6]), "last block": (-5, [14])}


@pytest.mark.parametrize("where, expected", FIRST_READS.values(), ids=FIRST_READS.keys())
def test_a_first_small_read_decodes_one_block_or_two_on_any_thread_count(two_streams, where,
                                                                         expected):
    """However many threads may decode a window of blocks read ahead, a
    small read after opening or a seek fetches only the blocks it needs;
    reads that go on from it fetch each further block once."""
    text, data = two_streams
    fs = CountingFileSystem.holding(data)
    blocks = block_ranges(data)
    with vorn.open(fs.open("/x.vrn"), threads=8) as f:
        f.seek(where, io.SEEK_SET if where >= 0 else io.SEEK_END)
        at = f.tell()
        assert f.read(100) == text[at:at + 100]
        assert fs.fetched[6:] == [blocks[i] for i in expected]
        while f.read(1000):
            pass
    assert sorted(fs.fetched[6:]) == blocks[expected[0]:]

def test_last_mib_of_1_gib_fetches_the_records_and_two_blocks():
    """The text of 1 GiB and 512 KiB, at the default block size: its last
    MiB lies in two blocks, and nothing else of the file is fetched."""
    if sanitized():
        pytest.skip("compressing 1 GiB under sanitizers takes too long")
    unit = generated_lines(random.Random(3), 64 << 10)
    piece = unit * (vorn.DEFAULT_BLOCK_SIZE // len(unit))
    out = io.BytesIO()
    with vorn.open(out, "wb", level=1) as f:
        for _ in range((1 << 30) // len(piece)):
            f.write(piece)
        f.write(piece[:512 << 10])
    data = out.getvalue()
    text_len = (1 << 30) + (512 << 10)
    fs = CountingFileSystem.holding(data)
    for opened in (lambda: vorn.open(fs.open("/x.vrn")),
                   lambda: fsspec.open("counting:///x.vrn", compression="vorn").open()):
        fs.fetched.clear()
        with opened() as f:
            assert f.seek(-(1 << 20), io.SEEK_END) == text_len - (1 << 20)
            last = f.read()
        assert last == (piece[-(512 << 10):] + piece)[-(1 << 20):]
        index_at, count = index_records(data)[0]
        records = [(len(data) - END_RECORD, len(data)), (0, 16),
                   (index_at, len(data) - END_RECORD)]
        assert count == 129 and sorted(fs.fetched) == sorted(records + block_ranges(data)[-2:])


def forged(data, change):
    """``data`` with the last stream's index entries changed by ``change``
    (a list of [stored, text] pairs, changed in place) and its checksum made
    to match."""
    index_at, count = index_records(data)[0]
    entries = [list(struct.unpack_from("<II", data, index_at + 4 + 8 * i)) for i in range(count)]
    change(entries)
    record = bytearray(data[index_at:index_at + 4]) + b"".join(struct.pack("<II", *e) for e in entries)
    record += struct.pack("<Q", count)
    record += struct.pack("<I", xxh32(bytes(record)))
    return data[:index_at] + bytes(record) + data[index_at + len(record):]


def shift(stored_or_text, first, amount):
    def change(entries):
        entries[first][stored_or_text] += amount
        entries[first + 1][stored_or_text] -= amount
    return change


def test_damaged_and_forged_indexes_never_give_wrong_text(two_streams):
    """Every byte of the last stream's index and end record flipped, and
    indexes rewritten with matching checksums to move blocks or their text:
    each range reads right or raises an InvalidDataError."""
    text, data = two_streams
    index_at, _ = index_records(data)[0]
    variants = []
    for position in range(index_at, len(data)):
        damaged = bytearray(data)
        damaged[position] ^= 0x04
        variants.append(bytes(damaged))
    variants += [forged(data, shift(1, 0, 100)), forged(data, shift(1, 1, -1)),
                 forged(data, shift(0, 0, 9)), forged(data, shift(0, 2, -60))]
    rng = random.Random(8)
    for variant in variants:
        refused = 0
        f = vorn.open(io.BytesIO(variant))
        for offset, size in ranges(rng, len(text), 12) + [(len(text) - 2 * BLOCK, BLOCK)]:
            try:
                f.seek(offset)
                got = f.read(size)
            except vorn.InvalidDataError:
                refused += 1
            else:
                assert got == text[offset:offset + size]
        f.close()
        # Damage to a record is found when the file opens; a forged entry
        # when a read needs a block it places.
        assert refused, "a damaged index went unnoticed"


class Failing(io.RawIOBase):
    """A seekable file whose reads raise ``error`` while it is set."""

    def __init__(self, data):
        super().__init__()
        self._data = io.BytesIO(data)
        self.error = None

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        return self._data.seek(offset, whence)

    def tell(self):
        return self._data.tell()

    def readinto(self, b):
        if self.error is not None:
            raise self.error
        return self._data.readinto(b)


class Interrupted(BaseException):
    pass


def test_the_file_objects_own_errors_are_raised_as_they_are(two_streams, tmp_path):
    text, data = two_streams
    source = Failing(data)
    f = vorn.open(source)
    for error in (ConnectionResetError("storage went away"), Interrupted()):
        source.error = error
        with pytest.raises(type(error)) as caught:
            f.seek(7 * BLOCK)
            f.read(10)
        assert caught.value is error
        source.error = None
    # The reader is still usable.
    f.seek(7 * BLOCK)
    assert f.read(10) == text[7 * BLOCK:7 * BLOCK + 10]
    f.close()

    # A file that shrinks under the reader: the bytes its index promised are
    # not there.
    path = tmp_path / "shrinks.vrn"
    path.write_bytes(data)
    with vorn.open(path) as f:
        f.seek(1)
        assert f.read(1) == text[1:2]
        with open(path, "r+b") as writer:
            writer.truncate(len(data) // 2)
        f.seek(len(text) - 10)
        with pytest.raises(vorn.ReadFailedError) as caught:
            f.read()
    assert isinstance(caught.value, OSError)
    assert caught.value.status == vorn.ReadFailedError.status


def test_pipes_and_seekable_files_agree(two_streams):
    text, data = two_streams
    with vorn.open(Pipe(data)) as f:
        assert not f.seekable()
        assert f.read() == text
    with vorn.open(io.BytesIO(b"junk" + data)) as f:
        with pytest.raises(vorn.InvalidDataError):
            f.read(1)
    # A file object is read from where it stands.
    source = io.BytesIO(b"junk" + data)
    source.seek(4)
    with vorn.open(source) as f:
        f.seek(-5, io.SEEK_END)
        assert f.read() == text[-5:]



def intact_text(data):
    """What the streaming reader gives of ``data`` before it ends: the text
    of each whole stream (a decompressor for each, given the last one's
    unused_data), then of the stream cut short."""
    text = b""
    while True:
        with vorn.VornDecompressor() as decompressor:
            text += decompressor.decompress(data)
            while not decompressor.eof and not decompressor.needs_input:
                text += decompressor.decompress(b"")
            if not decompressor.eof:
                return text
            data = decompressor.unused_data
            assert data  # the data is cut inside a stream, not after one


def cut_points(data):
    """Where a file of two streams may be cut short, or stop while it is
    being written (its last stream not ended): name -> length."""
    blocks = block_ranges(data)
    second = blocks[11][0] - 16  # the second stream's header
    return {"inside the first header": 9, "inside block 3": blocks[3][0] + 100,
            "after block 3": blocks[3][1], "inside the first index": blocks[10][1] + 9,
            "inside the first end record": second - 5, "inside the second header": second + 7,
            "inside block 12": blocks[12][0] + 1, "inside the last end record": len(data) - 1}


@pytest.mark.parametrize("cut", ["inside the first header", "inside block 3", "after block 3",
                                 "inside the first index", "inside the first end record",
                                 "inside the second header", "inside block 12",
                                 "inside the last end record"])
def test_files_cut_short_give_their_intact_text_first(two_streams, tmp_path, cut):
    """A file whose end (and index) is missing reads front to back, as
    gzip.open reads one: line by line and piece by piece it gives what the
    streaming reader gives, then raises TruncatedError; seeks still work."""
    text, data = two_streams
    data = data[:cut_points(data)[cut]]
    intact = intact_text(data)
    assert text.startswith(intact)
    path = tmp_path / "cut.vrn"
    path.write_bytes(data)
    for opened in (lambda: vorn.open(path), lambda: vorn.open(io.BytesIO(data), threads=2)):
        lines = []
        with pytest.raises(vorn.TruncatedError, match="after %d bytes of intact text" % len(intact)):
            for line in opened():
                lines.append(line)
        assert b"".join(lines) == intact[:len(b"".join(lines))]
        assert len(intact) - len(b"".join(lines)) <= len(intact.rsplit(b"\n", 1)[-1])
        with opened() as f:
            assert f.seekable()
            # Forward, back to the start and forward again.
            for offset in [n for n in (len(intact) // 2, 3, len(intact) - 1, 0) if 0 <= n < len(intact)]:
                assert f.seek(offset) == offset and f.tell() == offset
                assert f.read(1) == intact[offset:offset + 1]
            with pytest.raises(vorn.TruncatedError):
                f.read()
            with pytest.raises(vorn.TruncatedError):
                f.seek(0, io.SEEK_END)
