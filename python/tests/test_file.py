"""Whole buffers, streams and files in the .vrn format: round trips along
every path against each other, damaged data, the tool's files."""

import errno
import io
import itertools
import os
import random
import re
import struct
import subprocess

import numpy as np
import pytest

import vorn
from vorn_testing import FIXTURES_V1, Pipe, corpus_params, read, run_python, sanitized

SMALL_BLOCK = vorn.MIN_BLOCK_SIZE


def generated_text(rng, size):
    """Lines of recurring keys and numbers, with some raw bytes."""
    keys = ["timestamp", "severity", "message", "request_id", "user", "\xff\xfe"]
    parts, total = [], 0
    while total < size:
        part = '{"%s": %d, "%s": "%s"}\n' % (rng.choice(keys), rng.randrange(10 ** 6),
                                              rng.choice(keys), rng.choice(keys) * rng.randint(0, 3))
        parts.append(part)
        total += len(part)
    return "".join(parts).encode("latin-1")[:size]


def pieces(data, rng, largest):
    """``data`` cut at random places into pieces of 0..largest bytes."""
    view = memoryview(data)
    at = 0
    while at < len(data):
        n = rng.randint(0, largest)
        yield view[at:at + n]
        at += n


def stream_compress(data, pieces_of, **settings):
    with vorn.VornCompressor(**settings) as compressor:
        out = [compressor.compress(piece) for piece in pieces_of(data)]
        out.append(compressor.flush())
    return b"".join(out)


def stream_decompress(data, pieces_of, max_length=-1, **settings):
    """Every stream of ``data`` fed in pieces, as code written for lzma reads
    streams one after the other: a new decompressor for each, given the
    last one's ``unused_data``."""
    out = []
    ended = False
    decompressor = vorn.VornDecompressor(**settings)
    try:
        for piece in itertools.chain(pieces_of(data), [b""]):
            while piece or not decompressor.needs_input:
                ended = ended and not piece
                out.append(decompressor.decompress(piece, max_length))
                piece = b""
                if decompressor.eof:
                    ended = True
                    piece = decompressor.unused_data
                    decompressor.close()
                    decompressor = vorn.VornDecompressor(**settings)
    finally:
        decompressor.close()
    assert ended
    return b"".join(out)


# ---------------------------------------------------------------------------
# Round trips

@pytest.mark.parametrize("path", corpus_params())
def test_corpus_round_trip_every_path(path, tmp_path):
    text = read(path)
    data = vorn.compress(text)
    assert vorn.decompress(data) == text
    info = vorn.info(data)
    # A stream of one block takes the short framing of version 5.
    version = 5 if info.block_count <= 1 else vorn.FORMAT_VERSION
    assert (info.format_version, info.text_len, info.data_len) == (version, len(text), len(data))
    assert sum(info.form_text.values()) == len(text)

    rng = random.Random(path)
    # The stream is the same fed in pieces and on one thread.
    assert stream_compress(text, lambda d: pieces(d, rng, 300000), threads=1) == data
    assert stream_decompress(data, lambda d: pieces(d, rng, 70000), threads=1) == text

    # Files written in small and large pieces, binary and text, give the
    # same bytes; they read back through every reading call.
    target = tmp_path / "f.vrn"
    for size in (4099, 3 << 20):
        with vorn.open(target, "wb") as f:
            for at in range(0, len(text), size):
                assert f.write(text[at:at + size]) == len(text[at:at + size])
        assert target.read_bytes() == data
        with vorn.open(target, "wt", encoding="latin-1", newline="") as f:
            decoded = text.decode("latin-1")
            for at in range(0, len(decoded), size):
                f.write(decoded[at:at + size])
        assert target.read_bytes() == data
    with vorn.open(target, "rb") as f:
        assert b"".join(iter(lambda: f.read(rng.randint(1, 1 << 20)), b"")) == text
    with vorn.open(target, "rb") as f:
        assert b"".join(f) == text  # lines
    with vorn.open(target, "rt", encoding="latin-1", newline="") as f:
        assert "".join(f).encode("latin-1") == text


SIZES = [0, 1, 15, 16, SMALL_BLOCK - 1, SMALL_BLOCK, SMALL_BLOCK + 1, 3 * SMALL_BLOCK + 17]


@pytest.mark.parametrize("size", SIZES)
def test_generated_texts_agree_on_every_path(size):
    """One-shot, streaming in random pieces and every thread count give the
    same stream; every reader restores it, also with max_length."""
    rng = random.Random(size)
    text = generated_text(rng, size)
    data = vorn.compress(text, block_size=SMALL_BLOCK)
    assert vorn.info(data).block_count == -(-size // SMALL_BLOCK)  # none for no text
    for threads in (1, 2, 5):
        assert vorn.compress(text, threads=threads, block_size=SMALL_BLOCK) == data
        assert stream_compress(text, lambda d: pieces(d, rng, 40000), threads=threads,
                               block_size=SMALL_BLOCK) == data
        assert vorn.decompress(data, threads=threads) == text
    assert stream_decompress(data, lambda d: pieces(d, rng, 5000), max_length=777) == text
    assert stream_decompress(data, lambda d: pieces(d, rng, 1)) == text


def test_flushes_at_random_points_keep_the_text():
    """Streams cut into blocks wherever flush() is called, read back in
    pieces with every max_length, restore exactly."""
    rng = random.Random(9)
    for case in range(20):
        text = generated_text(rng, rng.randint(0, 300000))
        out = []
        with vorn.VornCompressor(level=1, threads=rng.choice([0, 1, 3]),
                                 block_size=SMALL_BLOCK) as compressor:
            for piece in pieces(text, rng, 50000):
                out.append(compressor.compress(piece))
                if rng.random() < 0.3:
                    out.append(compressor.flush(finish=False))
            out.append(compressor.flush())
        data = b"".join(out)
        assert vorn.decompress(data) == text, case
        max_length = rng.choice([-1, 997, 100000])
        assert stream_decompress(data, lambda d: pieces(d, rng, 2000), max_length) == text, case


def test_random_bytes_and_int32_tables_round_trip():
    rng = random.Random(3)
    noise = rng.randbytes(300000)
    ramp = b"".join((i * 7).to_bytes(4, "little") for i in range(100000))
    for text in (noise, ramp, noise[:5] + ramp):
        assert vorn.decompress(vorn.compress(text, level=1)) == text
    # Noise costs only the framing over its own length.
    assert len(vorn.compress(noise)) < len(noise) + 200


def test_settings_change_the_stream_and_are_checked():
    text = generated_text(random.Random(4), 200000)
    assert vorn.compress(text, level=1) != vorn.compress(text, level=19)
    # Zstandard's fast levels, below 1, and 0 for the default, as in Zstandard.
    assert vorn.LEVELS[0] < -1 < 1 < vorn.LEVELS[-1]
    fast = vorn.compress(text, level=-3)
    assert vorn.decompress(fast) == text and len(fast) > len(vorn.compress(text, level=1))
    assert vorn.compress(text, level=0) == vorn.compress(text)
    assert vorn.info(vorn.compress(text, block_size=SMALL_BLOCK)).block_size == SMALL_BLOCK
    # The defaults are the library's: a stream without settings is the one
    # at the default level and that level's block size.
    assert vorn.compress(text) == vorn.compress(text, level=vorn.DEFAULT_LEVEL,
                                                 block_size=vorn.DEFAULT_BLOCK_SIZE)
    # A stream of one block names no block size; one cut by a flush does.
    compressor = vorn.VornCompressor()
    flushed = compressor.compress(text) + compressor.flush(finish=False) + compressor.flush()
    assert vorn.info(vorn.compress(text)).block_size == 0
    assert vorn.info(flushed).block_size == vorn.DEFAULT_BLOCK_SIZE
    assert vorn.default_block_size(vorn.LEVELS[-1]) >= vorn.DEFAULT_BLOCK_SIZE
    # Any integer type is an int; the messages name the valid range.
    assert vorn.compress(text, level=np.int8(5), threads=np.uint16(2),
                         block_size=np.int64(SMALL_BLOCK)) == vorn.compress(text, 5,
                                                                            block_size=SMALL_BLOCK)
    assert vorn.decompress(vorn.compress(text), np.int32(1), max_block_size=np.int64(vorn.DEFAULT_BLOCK_SIZE)) == text
    levels = "%d..%d" % (vorn.LEVELS[0], vorn.LEVELS[-1])
    sizes = "%d..%d" % (vorn.MIN_BLOCK_SIZE, vorn.MAX_BLOCK_SIZE)
    for settings, valid in [({"level": vorn.LEVELS[0] - 1}, levels),
                            ({"level": vorn.LEVELS[-1] + 1}, levels),
                            ({"level": 2 ** 70}, levels), ({"threads": -1}, "0.."),
                            ({"block_size": vorn.MIN_BLOCK_SIZE - 1}, sizes),
                            ({"block_size": vorn.MAX_BLOCK_SIZE + 1}, sizes)]:
        for call in (lambda **s: vorn.compress(text, **s), vorn.VornCompressor,
                     lambda **s: vorn.open(io.BytesIO(), "wb", **s)):
            with pytest.raises(vorn.ParameterError) as caught:
                call(**settings)
            assert isinstance(caught.value, ValueError)
            (name, value), = settings.items()
            assert "%s=%r" % (name, value) in str(caught.value) and valid in str(caught.value)
    for wrong in (3.0, True, "3", None):
        with pytest.raises(TypeError, match="level must be an integer"):
            vorn.compress(text, level=wrong)
    with pytest.raises(TypeError):
        vorn.compress("text")
    with pytest.raises(vorn.ParameterError, match=sizes):
        vorn.decompress(vorn.compress(text), max_block_size=1)


def test_whole_buffers_restore_straight_or_block_by_block():
    """The text is restored straight into the result at ordinary ratios and
    in verified pieces at extreme ones (zeros); both give the same as the
    streaming reader, also for several streams one after the other, and a
    compressed stream larger than the first guess at its room."""
    ordinary = generated_text(random.Random(12), 3 * SMALL_BLOCK + 5)
    extreme = bytes(5 * (1 << 20) + 3)  # in small blocks: beyond the ratio trusted at once
    for text in (ordinary, extreme, ordinary + extreme):
        data = vorn.compress(text, block_size=SMALL_BLOCK) + vorn.compress(text[:100], level=1)
        expected = text + text[:100]
        assert vorn.decompress(data) == expected
        assert stream_decompress(data, lambda d: [d]) == expected
        assert vorn.decompress(bytearray(data), threads=1) == expected


def test_compress_falls_back_to_the_librarys_bound(monkeypatch):
    from vorn import _contexts

    noise = random.Random(13).randbytes(200000)
    expected = vorn.compress(noise)
    monkeypatch.setattr(_contexts, "CHUNK_SIZE", 1)  # the first guess at the room is too small
    assert vorn.compress(noise) == expected


def test_streams_one_after_another_read_as_one_text(tmp_path):
    a, b = b"first stream\n" * 1000, b"second\n" * 5000
    joined = vorn.compress(a) + vorn.compress(b, level=9)
    assert vorn.decompress(joined) == a + b
    assert vorn.info(joined).stream_count == 2
    path = tmp_path / "log.vrn"
    with vorn.open(path, "wb") as f:
        f.write(a)
    with vorn.open(path, "ab", level=9) as f:
        f.write(b)
    assert path.read_bytes() == joined
    with vorn.open(path) as f:
        assert f.read() == a + b
    with pytest.raises(FileExistsError):
        vorn.open(path, "xb")
    with vorn.open(tmp_path / "new.vrn", "xt") as f:
        f.write("x")


def test_file_objects_and_pipes(tmp_path):
    text = generated_text(random.Random(5), 500000)
    buffer = io.BytesIO()
    with vorn.open(buffer, "wb", level=5, threads=1) as f:
        f.write(memoryview(text)[:1000])
        f.write(bytearray(text[1000:]))
        assert f.tell() == len(text)
    assert not buffer.closed  # a file object passed in stays open
    assert buffer.getvalue() == vorn.compress(text, level=5)

    # A pipe: not seekable, read in whatever pieces the pipe gives.
    read_end, write_end = os.pipe()
    writer = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=write_end)
    os.close(write_end)
    writer.stdin.write(buffer.getvalue())
    writer.stdin.close()
    with open(read_end, "rb", buffering=0) as pipe, vorn.open(pipe) as f:
        assert not f.seekable()
        assert f.read() == text
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
    writer.wait()


# How a file is opened, and whether it gives str lines.
ITERATED = {
    "open(path)": (lambda path, data: vorn.open(path), False),
    "VornFile(path)": (lambda path, data: vorn.VornFile(path), False),
    "open(BytesIO)": (lambda path, data: vorn.open(io.BytesIO(data)), False),
    "open(pipe)": (lambda path, data: vorn.open(Pipe(data)), False),
    "open(path, 'rt')": (lambda path, data: vorn.open(path, "rt", encoding="latin-1",
                                                      newline=""), True),
}


@pytest.mark.parametrize("opened, text_mode", ITERATED.values(), ids=ITERATED.keys())
def test_files_nobody_holds_iterate_every_line(tmp_path, opened, text_mode):
    """``for line in vorn.open(path):`` holds only the iterator, as it does
    with gzip.open: the file must be that iterator, or it is collected (and
    closed) before its first line."""
    text = generated_text(random.Random(6), 3 * SMALL_BLOCK)
    path = tmp_path / "lines.vrn"
    path.write_bytes(vorn.compress(text, block_size=SMALL_BLOCK))
    data = path.read_bytes()
    lines = text.decode("latin-1") if text_mode else text
    lines = lines.splitlines(keepends=True)
    assert [line for line in opened(path, data)] == lines
    assert sum(1 for _ in opened(path, data)) == len(lines)
    f = opened(path, data)
    assert iter(f) is f and next(f) == lines[0]
    f.close()


class Trickle(io.RawIOBase):
    """A raw file that takes at most ``most`` bytes of each write and says
    how many, as a pipe, a socket or an unbuffered file may; ``None`` and 0
    answer as a non-blocking file and a broken one do."""

    def __init__(self, most=1000, answer=None):
        super().__init__()
        self.data = bytearray()
        self.most = most
        self.answer = answer

    def writable(self):
        return True

    def write(self, b):
        if self.answer is not None:
            return self.answer()
        taken = bytes(b[:self.most])
        self.data += taken
        return len(taken)


def test_raw_files_that_take_part_of_each_write():
    """What a raw file leaves of a write is given to it again: the stream is
    whole when the writes are reported done, and a file that takes nothing
    is an error, not a stream silently cut short."""
    text = generated_text(random.Random(8), 3 * SMALL_BLOCK + 5)
    target = Trickle()
    with vorn.open(target, "wb", block_size=SMALL_BLOCK) as f:
        f.write(text[:1000])
        f.flush()
        f.write(text[1000:])
    assert vorn.decompress(bytes(target.data)) == text
    target = Trickle()
    with vorn.open(target, "wt", encoding="utf-16") as f:
        f.write("déjà vu\n" * 1000)
    assert vorn.decompress(bytes(target.data)).decode("utf-16") == "déjà vu\n" * 1000
    for answer, error in ((lambda: None, BlockingIOError), (lambda: 0, OSError)):
        # More than a block, so that the write hands bytes out at once.
        f = vorn.open(Trickle(answer=answer), "wb", block_size=SMALL_BLOCK)
        with pytest.raises(error):
            f.write(text)
        with pytest.raises(ValueError, match="earlier error"):
            f.close()  # the stream cannot be ended
        assert f.closed


def test_files_dropped_unclosed_are_ended_and_failed_writes_raise(tmp_path):
    """A file object dropped without close() ends its stream, as gzip's
    does; a full disk is raised by the write or close() that meets it,
    never swallowed."""
    text = generated_text(random.Random(10), 2 * SMALL_BLOCK + 3)
    for mode, data in (("wb", text), ("wt", text.decode("latin-1"))):
        path = tmp_path / ("dropped-%s.vrn" % mode)
        f = vorn.open(path, mode, encoding="latin-1") if "t" in mode else vorn.open(path, mode)
        f.write(data)
        del f
        assert vorn.decompress(path.read_bytes()) == text
    if not os.path.exists("/dev/full"):
        return
    for mode, data in (("wb", text), ("wt", "a line\n")):
        with pytest.raises(OSError) as caught:
            with vorn.open("/dev/full", mode) as f:
                f.write(data)
        assert caught.value.errno == errno.ENOSPC


# The text of a file in these encodings as a plain file holds it, written and
# then appended to: io.TextIOWrapper over a file that cannot seek writes
# UTF-16 and UTF-32 without their byte order mark, and UTF-8-SIG's in the
# middle of a text.
TEXT_ENCODINGS = ["utf-16", "utf-32", "utf-8-sig", "utf-8", "utf-16-be", "latin-1"]


@pytest.mark.parametrize("encoding", TEXT_ENCODINGS)
def test_text_files_start_as_plain_files_do(tmp_path, encoding):
    plain, packed = tmp_path / "plain.txt", tmp_path / "packed.vrn"
    for mode, words in (("w", "héllo\nwörld\r\n"), ("a", "more\n"), ("a", ""), ("w", "")):
        with open(plain, mode + "t", encoding=encoding) as f:
            f.write(words)
        with vorn.open(packed, mode + "t", encoding=encoding) as f:
            f.write(words)
        assert vorn.decompress(packed.read_bytes()) == plain.read_bytes(), (mode, words)
        with vorn.open(packed, "rt", encoding=encoding) as f:
            assert f.read() == plain.read_text(encoding=encoding)
    # A file object: at its start a text begins, after other data it goes on.
    buffer = io.BytesIO()
    with vorn.open(buffer, "wt", encoding=encoding) as f:
        f.write("x")
        f.flush()
        assert f.buffer.tell() == len("x".encode(encoding))
    assert vorn.decompress(buffer.getvalue()) == "x".encode(encoding)
    with vorn.open(buffer, "at", encoding=encoding) as f:
        f.write("y")
    assert vorn.decompress(buffer.getvalue()) == "xy".encode(encoding)


def test_flush_makes_everything_readable_so_far(tmp_path):
    path = tmp_path / "flushed.vrn"
    with vorn.open(path, "wb") as f:
        f.write(b"one\n")
        f.flush()
        with vorn.VornDecompressor() as reader:
            assert reader.decompress(path.read_bytes()) == b"one\n"
            assert not reader.eof  # the stream has not ended yet
        # A file read while it is written has no index yet: it is read
        # front to back, to the end of what was flushed.
        with vorn.open(path) as reader:
            assert reader.readline() == b"one\n"
            with pytest.raises(vorn.TruncatedError):
                reader.readline()
        f.write(b"two\n")
    assert vorn.decompress(path.read_bytes()) == b"one\ntwo\n"


def test_seek_and_read_follow_a_bytes_reference(tmp_path):
    """Random seeks (from start, current and end) and reads against
    io.BytesIO of the same text.  As in gzip, a seek past the end stops at
    the end."""
    rng = random.Random(6)
    text = generated_text(rng, 5 * SMALL_BLOCK + 321)
    path = tmp_path / "seek.vrn"
    path.write_bytes(vorn.compress(text, block_size=SMALL_BLOCK))
    reference = io.BytesIO(text)

    def reference_seek(n, whence=io.SEEK_SET):
        return reference.seek(min(reference.seek(n, whence), len(text)))

    with vorn.open(path) as f:
        for _ in range(300):
            op = rng.choice(["seek0", "seek1", "seek2", "read", "readline", "peek"])
            if op == "seek0":
                n = rng.randint(0, len(text) + 10)
                assert f.seek(n) == reference_seek(n)
            elif op == "seek1":
                n = rng.randint(-reference.tell(), 100000)
                assert f.seek(n, io.SEEK_CUR) == reference_seek(n, io.SEEK_CUR)
            elif op == "seek2":
                n = rng.randint(-len(text), 5)
                assert f.seek(n, io.SEEK_END) == reference_seek(n, io.SEEK_END)
            elif op == "read":
                n = rng.choice([-1, 0, 1, 1000, 100000])
                assert f.read(n) == reference.read(n)
            elif op == "readline":
                assert f.readline() == reference.readline()
            else:
                got = f.peek(1)
                assert text[reference.tell():].startswith(got[:1])
            assert f.tell() == reference.tell()


@pytest.mark.skipif(sanitized(), reason="sanitizers change the heap's footprint")
def test_memory_stays_bounded_on_a_long_stream(tmp_path):
    """512 MiB written and read back through files in 1 MiB pieces: the
    process grows by a bounded amount (blocks in flight), not by the text."""
    code = (
        "import resource, sys, vorn\n"
        "piece = b''.join((b'%08d key=value status=ok' % i).ljust(31) + b'\\n'\n"
        "                 for i in range(1 << 15))\n"
        "assert len(piece) == 1 << 20\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "with vorn.open(sys.argv[1], 'wb', level=1, threads=2) as f:\n"
        "    for _ in range(512):\n"
        "        f.write(piece)\n"
        "total = 0\n"
        "with vorn.open(sys.argv[1], 'rb', threads=2) as f:\n"
        "    while True:\n"
        "        chunk = f.read(1 << 20)\n"
        "        if not chunk:\n"
        "            break\n"
        "        assert chunk == piece\n"
        "        total += len(chunk)\n"
        "grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
        "print(total, grown // 1024)\n")
    result = run_python(code, cwd=tmp_path, env_drop=(), args=[str(tmp_path / "long.vrn")])
    assert result.returncode == 0, result.stderr
    total, grown_mib = map(int, result.stdout.split())
    assert total == 512 << 20
    assert grown_mib < 160, "the process grew by %d MiB" % grown_mib


def test_closed_files_and_wrong_modes(tmp_path):
    path = tmp_path / "m.vrn"
    f = vorn.open(path, "wb")
    with pytest.raises(io.UnsupportedOperation):
        f.read()
    f.close()
    f.close()
    assert f.closed
    with pytest.raises(ValueError):
        f.write(b"x")
    with vorn.open(path) as f, pytest.raises(io.UnsupportedOperation):
        f.write(b"x")
    for mode in ("rw", "r+", "wbt", ""):
        with pytest.raises(ValueError):
            vorn.open(path, mode)
    with pytest.raises(ValueError):
        vorn.open(path, "rb", encoding="utf-8")
    with pytest.raises(TypeError):
        vorn.open(12.5)
    compressor = vorn.VornCompressor()
    compressor.flush()
    with pytest.raises(ValueError):
        compressor.compress(b"more")


def test_open_takes_the_file_librarys_settings(tmp_path):
    text = generated_text(random.Random(15), 3 * SMALL_BLOCK)
    path = tmp_path / "s.vrn"
    with vorn.open(path, "wb", level=np.int32(7), threads=1, block_size=2 * SMALL_BLOCK) as f:
        assert repr(f) == "<vorn.VornFile name=%r mode='wb'>" % str(path)
        f.write(text)
    assert path.read_bytes() == vorn.compress(text, 7, block_size=2 * SMALL_BLOCK)
    with vorn.open(path, "rt", max_block_size=2 * SMALL_BLOCK, encoding="latin-1") as f:
        assert f.read().encode("latin-1") == text
    with pytest.raises(vorn.BlockTooLargeError), vorn.open(path, max_block_size=SMALL_BLOCK) as f:
        f.read()
    f = vorn.open(path)
    assert repr(f) == "<vorn.VornFile name=%r mode='rb'>" % str(path)
    f.close()
    assert repr(f) == "<vorn.VornFile name=%r mode='rb' closed>" % str(path)
    assert repr(vorn.open(io.BytesIO(), "wb")) == "<vorn.VornFile name=None mode='wb'>"
    # A setting of the other direction is a mistake, not something to ignore.
    for mode, settings in [("rb", {"level": 3}), ("rb", {"block_size": SMALL_BLOCK}),
                           ("wb", {"max_block_size": SMALL_BLOCK})]:
        with pytest.raises(ValueError, match="applies only when"):
            vorn.open(tmp_path / "other.vrn", mode, **settings)
    with pytest.raises(vorn.ParameterError, match="max_block_size=1 is out of range"):
        vorn.open(path, max_block_size=1)


# ---------------------------------------------------------------------------
# Damaged and truncated data: one exception class per status, no text.

def _flip(offset):
    def damage(data):
        damaged = bytearray(data)
        damaged[offset] ^= 0x10
        return bytes(damaged)
    return damage


def _index_len(data):
    """The length of the index record of the stream ``data``, from its end
    record's block count."""
    return 16 + 8 * struct.unpack_from("<Q", data, len(data) - 32 + 4)[0]


def _first_block_end(data):
    """Where the first block of the stream ``data`` ends, by its index."""
    index_at = len(data) - 32 - _index_len(data)
    return 16 + struct.unpack_from("<I", data, index_at + 4)[0]


DAMAGE = [
    ("empty", lambda d: b"", vorn.TruncatedError),
    ("cut where the first block ends", lambda d: d[:_first_block_end(d)], vorn.TruncatedError),
    ("cut where the last block ends", lambda d: d[:len(d) - 32 - _index_len(d)],
     vorn.TruncatedError),
    ("cut where the index record ends", lambda d: d[:-32], vorn.TruncatedError),
    ("a second stream cut before its end record", lambda d: d + d[:-32], vorn.TruncatedError),
    ("a second stream cut where a block ends", lambda d: d + d[:_first_block_end(d)],
     vorn.TruncatedError),
    ("cut inside the magic", lambda d: d[:3], vorn.TruncatedError),
    ("cut inside the stream header", lambda d: d[:10], vorn.TruncatedError),
    ("cut inside a frame", lambda d: d[:len(d) // 2], vorn.TruncatedError),
    ("end record missing", lambda d: d[:-24], vorn.TruncatedError),
    ("another stream begun", lambda d: d + d[:7], vorn.TruncatedError),
    ("not a .vrn stream", lambda d: b"PK\x03\x04" + d[4:], vorn.NotVrnError),
    ("gzip data", lambda d: b"\x1f\x8b\x08\x00" + bytes(30), vorn.NotVrnError),
    ("an unknown format version", lambda d: d[:4] + b"\x7f" + d[5:], vorn.UnsupportedVersionError),
    ("stream header damaged", _flip(9), vorn.CorruptError),
    ("block header damaged", _flip(16 + 6), vorn.CorruptError),
    ("frame damaged", _flip(16 + 40 + 40), vorn.CorruptError),
    ("end record damaged", _flip(-5), vorn.CorruptError),
    ("a byte after the end", lambda d: d + b"\x00", vorn.TrailingDataError),
]


# A file that can seek is read from its end records: where those are intact,
# a stream header that does not match them is damage, not foreign data.
SEEKING_ERROR = {"not a .vrn stream": vorn.CorruptError,
                 "an unknown format version": vorn.CorruptError}


@pytest.fixture(scope="module")
def sample():
    text = generated_text(random.Random(7), 3 * SMALL_BLOCK)
    return text, vorn.compress(text, block_size=SMALL_BLOCK)


@pytest.mark.parametrize("name, damage, error", DAMAGE, ids=[case[0] for case in DAMAGE])
def test_damaged_data_raises_its_error_on_every_path(sample, tmp_path, name, damage, error):
    text, data = sample
    bad = damage(data)
    assert issubclass(error, vorn.InvalidDataError) and issubclass(error, vorn.VornError)
    with pytest.raises(error) as caught:
        vorn.decompress(bad)
    assert caught.value.status == error.status
    assert caught.value.function.startswith("vornfile_")

    # A file reader raises the same, whether it seeks or reads a pipe front
    # to back, and never hands out more than the text's own prefix before it.
    path = tmp_path / "bad.vrn"
    path.write_bytes(bad)
    for source, expected in [(path, SEEKING_ERROR.get(name, error)), (Pipe(bad), error)]:
        with vorn.open(source) as f:
            got = bytearray()
            with pytest.raises(expected):
                while True:
                    piece = f.read(SMALL_BLOCK // 3)
                    if not piece:
                        break
                    got += piece
            # (The text of a second stream may follow the first's.)
            assert (text + text).startswith(bytes(got))

    # The pieces-fed decompressor raises it, or, cut short, never reaches
    # eof; it stops at the first stream's end, so whatever follows an intact
    # first stream is its unused_data.
    with vorn.VornDecompressor() as decompressor:
        try:
            got = decompressor.decompress(bad)
            if not decompressor.eof:
                got += decompressor.decompress(b"")
        except error:
            pass
        else:
            if decompressor.eof:
                assert got == text and bytes(bad) == data + decompressor.unused_data
            else:
                assert error is vorn.TruncatedError


# How code written for gzip reads data.
GZIP_HABITS = {
    "decompress": lambda bad: vorn.decompress(bad),
    "open and read": lambda bad: vorn.open(io.BytesIO(bad)).read(),
    "lines from a pipe": lambda bad: list(vorn.open(Pipe(bad))),
}


@pytest.mark.parametrize("name, damage, error", DAMAGE, ids=[case[0] for case in DAMAGE])
def test_damaged_data_is_caught_as_code_for_gzip_catches_it(sample, name, damage, error):
    """gzip raises BadGzipFile, an OSError, for data that is not gzip and
    EOFError for a file cut short: the same except clauses catch vorn's
    errors, which stay InvalidDataErrors (ValueErrors) too."""
    bad = damage(sample[1])
    for habit, read in GZIP_HABITS.items():
        with pytest.raises(OSError) as caught:
            read(bad)
        assert isinstance(caught.value, vorn.VrnDataError), habit
        assert isinstance(caught.value, vorn.InvalidDataError) and isinstance(caught.value, ValueError)
        assert caught.value.errno is None and "Errno" not in str(caught.value)
    with pytest.raises(error):
        vorn.decompress(bad)


def test_damage_is_reported_as_the_callers_with_where_it_lies(tmp_path):
    """A damaged third block: every reader names the call the user made and
    says that the text before the block was intact."""
    text = generated_text(random.Random(14), 5 * SMALL_BLOCK)
    data = vorn.compress(text, block_size=SMALL_BLOCK)
    # Where the third block starts: the first byte in which the stream of
    # two blocks and the stream of all five differ.
    two = vorn.compress(text[:2 * SMALL_BLOCK], block_size=SMALL_BLOCK)
    start = next(i for i, (a, b) in enumerate(zip(two, data)) if a != b)
    bad = bytearray(data)
    bad[start + 100] ^= 1  # inside the block's frame, behind any header
    intact = "after %d bytes of intact text" % (2 * SMALL_BLOCK)
    path = tmp_path / "bad.vrn"
    path.write_bytes(bad)

    def read_pieces():
        with vorn.VornDecompressor() as decompressor:
            decompressor.decompress(bad)

    for call, name in [(lambda: vorn.decompress(bad), "vorn.decompress"),
                       (lambda: vorn.decompress(bad, threads=1), "vorn.decompress"),
                       (read_pieces, "VornDecompressor.decompress")]:
        with pytest.raises(vorn.CorruptError) as caught:
            call()
        message = str(caught.value)
        assert message.startswith(name + ": corrupt data") and intact in message, message
        assert caught.value.function.startswith("vornfile_") and "get_info" not in message
    # A file that seeks names the block, wherever the read that met it began.
    for offset in (0, SMALL_BLOCK + 5):
        with vorn.open(path) as f, pytest.raises(vorn.CorruptError) as caught:
            f.seek(offset)
            f.read()
        assert str(caught.value) == (
            "%s: corrupt data; found in block 2, whose header is at byte %d of the .vrn data "
            "and whose text starts at byte %d" % (path, start, 2 * SMALL_BLOCK))
        assert caught.value.function == "vornfile_reader_read"
    # Headers alone: info reports as itself.
    with pytest.raises(vorn.TruncatedError, match="^vorn.info: "):
        vorn.info(data[:-1])


def test_block_larger_than_the_reader_accepts(tmp_path):
    text = generated_text(random.Random(8), 300000)
    data = vorn.compress(text, block_size=256 << 10)
    named = "the block holds 262144 bytes of text: max_block_size=262144 or more reads it"
    with pytest.raises(vorn.BlockTooLargeError, match=named):
        vorn.decompress(data, max_block_size=SMALL_BLOCK)
    assert vorn.decompress(data, max_block_size=256 << 10) == text
    path = tmp_path / "big.vrn"
    path.write_bytes(data)
    for open_file in (lambda: vorn.VornFile(path, max_block_size=SMALL_BLOCK),
                      lambda: vorn.VornDecompressor(max_block_size=SMALL_BLOCK)):
        with pytest.raises(vorn.BlockTooLargeError, match=named):
            reader = open_file()
            if isinstance(reader, vorn.VornDecompressor):
                reader.decompress(data)
            else:
                with reader as f:
                    f.read()
    # Each block is judged by the text it holds, not by its stream's
    # nominal block size.
    assert vorn.decompress(vorn.compress(b"hi\n"), max_block_size=SMALL_BLOCK) == b"hi\n"
    assert vorn.decompress(vorn.compress(b"hi\n", 22), max_block_size=SMALL_BLOCK) == b"hi\n"


def test_truncated_is_also_eof_error():
    with pytest.raises(EOFError):
        vorn.decompress(vorn.compress(b"abc")[:-1])


# ---------------------------------------------------------------------------
# The vorn tool's files

def _fixture_pairs():
    if not os.path.isdir(FIXTURES_V1):
        return []
    pairs = []
    for name in sorted(os.listdir(FIXTURES_V1)):
        if name.endswith(".vrn"):
            original = re.sub(r"(\.(plain|single|channels))?\.vrn$", "", name)
            pairs.append(pytest.param(name, original, id=name))
    return pairs


@pytest.mark.parametrize("name, original", _fixture_pairs())
def test_version_1_files_of_the_old_tool(name, original):
    data = read(os.path.join(FIXTURES_V1, name))
    text = read(os.path.join(FIXTURES_V1, original))
    assert vorn.info(data).format_version == 1
    assert vorn.decompress(data) == text
    with vorn.open(os.path.join(FIXTURES_V1, name)) as f:
        assert f.read() == text


def run_tool(tool_path, *args, data=None):
    result = subprocess.run([tool_path, *args], input=data, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result.stdout


@pytest.mark.parametrize("path", corpus_params())
def test_tool_files_read_by_python(tool, path, tmp_path):
    tool_path, _ = tool
    out = tmp_path / "t.vrn"
    run_tool(tool_path, "compress", "-3", "-f", "-o", str(out), path)
    text = read(path)
    assert vorn.decompress(out.read_bytes()) == text
    with vorn.open(out) as f:
        assert f.read() == text


@pytest.mark.parametrize("path", corpus_params())
@pytest.mark.parametrize("level", [1, 3, 9])
def test_tool_and_python_write_the_same_bytes(tool, path, level, tmp_path):
    tool_path, version = tool
    if version != vorn.FORMAT_VERSION:
        pytest.skip("this build's tool writes format version %d" % version)
    text = read(path)
    data = vorn.compress(text, level=level)
    assert run_tool(tool_path, "compress", "-%d" % level, "-", data=text) == data
    python_file = tmp_path / "p.vrn"
    python_file.write_bytes(data)
    restored = tmp_path / "p"
    run_tool(tool_path, "decompress", "-f", "-o", str(restored), str(python_file))
    assert restored.read_bytes() == text


def test_libvornfile_is_found_beside_libvorn_and_can_be_overridden(tmp_path, monkeypatch):
    code = ("import os, vorn\n"
            "vorn.compress(b'x')\n"
            "print(os.path.dirname(vorn.library_path) ==\n"
            "      os.path.dirname(vorn.file_library_path))\n")
    monkeypatch.delenv("VORNFILE_LIBRARY", raising=False)
    result = run_python(code, cwd=tmp_path, env_drop=())
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True\n"
    # An explicit choice is final: a wrong path fails loudly.
    monkeypatch.setenv("VORNFILE_LIBRARY", str(tmp_path / "missing.so"))
    result = run_python(code, cwd=tmp_path, env_drop=())
    assert result.returncode != 0
    assert "VORNFILE_LIBRARY" in result.stderr and "missing.so" in result.stderr
