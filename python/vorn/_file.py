"""Whole buffers and streams in the .vrn format, over libvornfile: the
public classes and functions, on the contexts of ``_contexts``.

Internal module: ``vorn`` exports its public names.
"""

from __future__ import annotations

import collections
from typing import TYPE_CHECKING, Dict, List, Optional

from ._buffers import Readable, copy_out, new_bytes
from ._contexts import CHUNK_SIZE, Decoder, Encoder, read_info, restore
from ._library import ffi, file_lib
from ._settings import DEFAULT_LEVEL, ELEMENT_SIZE, FORMS, READ_THREADS, THREADS

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

__all__ = ["VornCompressor", "VornDecompressor", "VrnInfo", "compress", "decompress", "info"]


class VornCompressor:
    """Compresses data given in pieces into one .vrn stream, in the manner
    of ``lzma.LZMACompressor``.

    ``compress(data)`` takes the next piece and returns the compressed bytes
    that are ready (often ``b""``, since a block is written once it is
    full); ``flush()`` ends the stream and returns the rest.  The stream is
    the same, byte for byte, as ``vorn.compress`` of all the pieces joined,
    and the same for every ``threads``.

    ``level`` is the Zstandard level (``vorn.LEVELS``, default
    ``vorn.DEFAULT_LEVEL``; 0 means the default, and the levels below 1 are
    Zstandard's fast levels, where no container form is tried), ``threads``
    the number of worker threads (0: one per processor that the process may
    use, by its affinity and cgroup CPU quota) and ``block_size`` the text
    bytes per block
    (``MIN_BLOCK_SIZE..MAX_BLOCK_SIZE``; by default
    ``vorn.default_block_size(level)``).  ``element_size`` (1, 2, 4 or 8;
    0, the default, for unknown) says that the data are numbers of that many
    bytes, such as the items of an array: blocks are then also tried in the
    layouts for numbers of that size.  Memory is bounded by a few blocks per
    thread whatever the stream's length.  A compressor must not be used by
    two threads at once.
    """

    def __init__(self, level: int = DEFAULT_LEVEL, threads: int = THREADS.default, *,
                 block_size: Optional[int] = None, element_size: int = ELEMENT_SIZE.default) -> None:
        self._encoder = Encoder(level, threads, block_size, element_size)

    def compress(self, data: ReadableBuffer) -> bytes:
        """Take ``data`` (bytes-like) and return the compressed bytes ready
        so far (bytes, possibly empty)."""
        pieces: List[bytes] = []
        self._encoder.run(data, file_lib.VORNFILE_CONTINUE, pieces.append)
        return b"".join(pieces)

    def flush(self, finish: bool = True) -> bytes:
        """With ``finish`` (the default), end the stream and return the rest
        of it; the compressor takes no more data afterwards.  Without it,
        close the current block early and return everything given so far
        in compressed form, so that a reader can restore it now; short
        blocks compress less well, so do this only when a reader must see
        the data at once."""
        pieces: List[bytes] = []
        self._encoder.run(b"", file_lib.VORNFILE_END if finish else file_lib.VORNFILE_FLUSH,
                          pieces.append)
        return b"".join(pieces)

    def close(self) -> None:
        """Release the native context and its threads.  Calling it again
        does nothing."""
        self._encoder.close()

    def __enter__(self) -> VornCompressor:
        self._encoder.live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class VornDecompressor:
    """Restores one .vrn stream given in pieces, in the manner of
    ``lzma.LZMADecompressor``.

    ``decompress(data)`` takes the next piece and returns the text that the
    data given so far yields (up to ``max_length`` bytes when that is not
    negative; call again, with ``b""`` or more data, for the rest).  Like
    the decompressor objects of ``lzma``, ``bz2`` and ``zlib``, it reads
    one stream and stops where it ends: ``eof`` turns True once all of the
    stream's text has been returned, the bytes given after the stream (a
    next stream, or anything else) are kept in ``unused_data``, and a
    further call raises ``EOFError``.  Streams one after the other are read
    with a new decompressor for each, fed the last one's ``unused_data``
    (``vorn.decompress`` and ``vorn.open`` read them all as one text).  A
    source that ends while ``eof`` is False was cut short.  ``needs_input``
    is False when a call can return more text without new data (a
    ``max_length`` stopped the last one short), as in ``lzma``.

    ``threads`` is the number of worker threads (0: one per usable processor);
    ``max_block_size`` the largest block text accepted (default and largest
    ``MAX_BLOCK_SIZE``), a bound on the memory that untrusted data can make
    it reserve.  Data errors name the byte of the data where the reader
    found them and the text restored intact before.  After an error every
    call raises it again.  A decompressor must not be used by two threads at
    once.
    """

    def __init__(self, threads: int = READ_THREADS.default, *,
                 max_block_size: Optional[int] = None) -> None:
        self._decoder = Decoder(threads, max_block_size, "VornDecompressor.decompress",
                                stop_at_end=True)
        self._unconsumed = b""  # data given but not yet taken, behind a max_length
        self._idle = True       # the last call returned all the text it could
        self._eof = False
        self._unused = b""

    @property
    def eof(self) -> bool:
        """True once the end of the stream was reached and all of its text
        has been returned."""
        return self._eof

    @property
    def unused_data(self) -> bytes:
        """The bytes given after the end of the stream (``b""`` before
        ``eof``)."""
        return self._unused

    @property
    def at_stream_end(self) -> bool:
        """True when the last call left the data fed so far ending exactly
        at the end of a stream, all of its text delivered."""
        return self._decoder.at_stream_end

    @property
    def needs_input(self) -> bool:
        """False when a call with ``b""`` can return more text, or at
        ``eof``."""
        return not self._eof and not self._unconsumed and self._idle

    def decompress(self, data: ReadableBuffer = b"", max_length: int = -1) -> bytes:
        """Feed ``data`` (bytes-like) and return the text it completes, at
        most ``max_length`` bytes when that is not negative.  Raises
        ``EOFError`` once the stream has ended."""
        if self._eof:
            raise EOFError("Already at end of stream")
        decoder = self._decoder
        if self._unconsumed:
            with memoryview(data) as view:
                data = self._unconsumed + view.tobytes() if view.nbytes else self._unconsumed
        pieces = []
        got = 0
        with Readable(data) as source:
            offset = 0
            self._idle = False
            while True:
                room = CHUNK_SIZE if max_length < 0 else min(CHUNK_SIZE, max_length - got)
                if room <= 0:
                    break
                left = source.length - offset
                written, consumed = decoder.step(source.pointer + offset, left, decoder.scratch,
                                                 room)
                offset += consumed
                if written:
                    pieces.append(copy_out(decoder.scratch, written))
                    got += written
                if decoder.at_stream_end:
                    # The library stopped at the stream's end with all of its
                    # text out: what follows is not this stream's.
                    self._eof = True
                    break
                if written < room and not left:
                    # A call without input stopped short of its room: every
                    # block in flight has been delivered.
                    self._idle = True
                    break
            left = source.length - offset
            rest = copy_out(source.pointer + offset, left) if left else b""
        if self._eof:
            self._unconsumed, self._unused = b"", rest
        else:
            self._unconsumed = rest
        return b"".join(pieces)

    def close(self) -> None:
        """Release the native context and its threads.  Calling it again
        does nothing."""
        self._decoder.close()

    def __enter__(self) -> VornDecompressor:
        self._decoder.live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


# ---------------------------------------------------------------------------
# Whole buffers

def compress(data: ReadableBuffer, level: int = DEFAULT_LEVEL, threads: int = THREADS.default,
             *, block_size: Optional[int] = None, element_size: int = ELEMENT_SIZE.default) -> bytes:
    """Compress ``data`` (bytes-like) into one .vrn stream and return it as
    bytes.

    ``level``, ``threads``, ``block_size`` and ``element_size`` are those of
    ``VornCompressor`` (by default the library's default level, one thread
    per usable processor, the level's block size and numbers of unknown
    size).  The result is the same
    for every ``threads``, and the same as the ``vorn`` tool writes at the
    same settings.  Raises ``ParameterError``, naming the valid range, for a
    setting out of range.
    """
    with Encoder(level, threads, block_size, element_size) as encoder, Readable(data) as source:
        return encoder.compress_whole(source)


def decompress(data: ReadableBuffer, threads: int = READ_THREADS.default, *,
               max_block_size: Optional[int] = None) -> bytes:
    """Restore the .vrn data in ``data`` (bytes-like: one stream, or several
    one after the other) and return the text as bytes.

    ``data`` must end exactly where its last stream ends.  Every header and
    checksum is checked; on any fault an ``InvalidDataError`` subclass is
    raised (``NotVrnError``, ``UnsupportedVersionError``, ``CorruptError``,
    ``TruncatedError``, ``TrailingDataError``, ``BlockTooLargeError``) that
    says where the fault was found, and no text is returned.  ``threads``
    as for ``compress``; ``max_block_size`` bounds the block text accepted
    (default and largest ``MAX_BLOCK_SIZE``).

    Memory follows the bytes: the text is restored straight into the bytes
    object returned when the headers announce an ordinary compression
    ratio, and block by block as blocks are verified when they announce
    more, so that crafted headers cannot make it reserve what they claim.
    ``TextTooLargeError`` reports a text that does not fit in memory.
    """
    text: bytes = restore(data, threads, max_block_size, new_bytes, "vorn.decompress")
    return text


VrnInfo = collections.namedtuple(
    "VrnInfo", "format_version stream_count block_size text_len data_len block_count "
               "form_blocks form_text")
VrnInfo.__doc__ = """What ``vorn.info`` finds in .vrn data.

``format_version`` and ``block_size`` (0 for versions 1 and 5) are those of the
first stream; ``stream_count`` counts the streams one after the other;
``text_len`` is the restored text's length and ``data_len`` the .vrn data's;
``block_count`` counts the blocks of every stream (a version 1 file counts
as one); ``form_blocks`` and ``form_text`` map each form name (``FORMS``) to
the blocks stored in it and the text bytes they hold.
"""


def info(data: ReadableBuffer) -> VrnInfo:
    """Walk the headers of the .vrn data in ``data`` (bytes-like) without
    decompressing anything and return a ``VrnInfo``.

    ``data`` must end exactly where its last stream ends.  Header checksums
    and end records are checked (raising the ``InvalidDataError``
    subclasses of ``decompress``); the compressed frames are not.
    """
    with Readable(data) as source:
        raw = read_info(source, "vorn.info", "vornfile_get_info")
        # Every form this library names (VornfileInfo's arrays keep four).
        counts = ffi.new("VornfileFormCount[]", len(FORMS))
        if file_lib.vornfile_get_form_counts(source.pointer, source.length, counts, len(FORMS)) != 0:
            raise RuntimeError("vornfile_get_form_counts refused data that vornfile_get_info read")
    form_blocks: Dict[str, int] = {name: int(counts[i].blocks) for i, name in enumerate(FORMS)}
    form_text: Dict[str, int] = {name: int(counts[i].text) for i, name in enumerate(FORMS)}
    return VrnInfo(raw.format_version, raw.stream_count, raw.block_size, raw.text_len,
                   raw.data_len, raw.block_count, form_blocks, form_text)
