"""VornDecompressor at the end of a stream: eof, unused_data and
needs_input as lzma.LZMADecompressor has them, checked on the same cases
against lzma itself."""

import lzma
import random

import pytest

import vorn
from vorn_testing import Pipe

SMALL_BLOCK = vorn.MIN_BLOCK_SIZE


def text_of(rng, size):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\xff\x00"]
    return b" ".join(rng.choice(words) for _ in range(size // 4))[:size]


RNG = random.Random(34)
TEXT = text_of(RNG, 3 * SMALL_BLOCK + 77)   # several blocks in flight at the end
OTHER = text_of(RNG, 5000)

# Each format: its decompressor, its stream of TEXT, and the stream of OTHER
# that may follow.
FORMATS = {
    "vorn": (vorn.VornDecompressor, vorn.compress(TEXT, level=1, block_size=SMALL_BLOCK),
             vorn.compress(OTHER)),
    "lzma": (lzma.LZMADecompressor, lzma.compress(TEXT), lzma.compress(OTHER)),
}

# What follows the stream: (name, the bytes given a format's next stream).
FOLLOWERS = [
    ("garbage", lambda following: b"not a stream at all"),
    ("a zero byte", lambda following: b"\x00"),
    ("another stream", lambda following: following),
    ("nothing", lambda following: b""),
]

# Where the data is cut into the pieces fed, given the stream's length:
# the end inside one call, at a call's edge, in a later call, byte by byte.
CUTS = [
    ("all at once", lambda data, end: [data]),
    ("the end at a call's edge", lambda data, end: [data[:end], data[end:]]),
    ("the end inside the first call", lambda data, end: [data[:end + 3], data[end + 3:]]),
    ("the end in the second call", lambda data, end: [data[:end - 5], data[end - 5:]]),
    ("the end record in pieces", lambda data, end: [data[:end - 20]]
     + [data[i:i + 1] for i in range(end - 20, len(data))]),
]

MAX_LENGTHS = [-1, 1000, SMALL_BLOCK + 1]


def feed(decompressor, pieces, max_length):
    """As code written for lzma reads a stream: each piece, then ``b""``
    while ``needs_input`` is False, until ``eof``.  Returns the text and
    how many bytes were given."""
    text, given = b"", 0
    for piece in pieces:
        text += decompressor.decompress(piece, max_length)
        given += len(piece)
        while not decompressor.eof and not decompressor.needs_input:
            out = decompressor.decompress(b"", max_length)
            assert max_length < 0 or len(out) <= max_length
            text += out
        if decompressor.eof:
            break
    return text, given


@pytest.mark.parametrize("max_length", MAX_LENGTHS)
@pytest.mark.parametrize("cut, pieces_of", CUTS, ids=[c[0] for c in CUTS])
@pytest.mark.parametrize("follower, follow", FOLLOWERS, ids=[f[0] for f in FOLLOWERS])
@pytest.mark.parametrize("name", FORMATS)
def test_the_stream_ends_where_it_ends_and_the_rest_is_kept(name, follower, follow, cut,
                                                             pieces_of, max_length):
    make, stream, following = FORMATS[name]
    data = stream + follow(following)
    end = len(stream)
    decompressor = make()
    text, given = feed(decompressor, pieces_of(data, end), max_length)
    assert text == TEXT
    assert decompressor.eof and not decompressor.needs_input
    # Everything given after the stream, and nothing of it taken as text.
    assert decompressor.unused_data == data[end:given]
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")
    with pytest.raises(EOFError):
        decompressor.decompress(b"")
    if follower == "another stream":
        # The next stream is read by a new decompressor, as lzma's users do.
        assert make().decompress(decompressor.unused_data + data[given:]) == OTHER


@pytest.mark.parametrize("name", FORMATS)
def test_needs_input_follows_max_length_and_the_data_given(name):
    make, stream, _ = FORMATS[name]
    decompressor = make()
    start = decompressor.decompress(stream[:100])
    assert decompressor.needs_input and not decompressor.eof
    # Text held back by max_length is there without new data.
    first = decompressor.decompress(stream[100:], 10)
    assert len(first) == 10 and not decompressor.needs_input and not decompressor.eof
    assert decompressor.unused_data == b""
    rest = decompressor.decompress(b"", len(TEXT))
    assert start + first + rest == TEXT
    assert decompressor.eof and not decompressor.needs_input
    # A stream cut short never reaches eof, and then wants input.
    cut = make()
    assert TEXT.startswith(cut.decompress(stream[:-1]))
    assert cut.needs_input and not cut.eof and cut.unused_data == b""


def test_concatenated_streams_are_read_whole_elsewhere():
    """The decompressor reads one stream; the whole-buffer call, the file
    object and the tool read every stream."""
    _, stream, following = FORMATS["vorn"]
    data = stream + following
    assert vorn.decompress(data) == TEXT + OTHER
    with vorn.open(Pipe(data)) as f:
        assert f.read() == TEXT + OTHER
    with pytest.raises(vorn.TrailingDataError):
        vorn.decompress(stream + b"\x00")

