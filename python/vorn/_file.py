"""Whole buffers and streams in the .vrn format, over libvornfile.

Internal module: ``vorn`` exports its public names.
"""

from __future__ import annotations

import collections
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple, TypeVar

from ._buffers import EMPTY, Readable, copy_out, new_bytes, raw_buffer
from ._errors import TextTooLargeError, VornError, damage_error, error_name, file_error
from ._library import ffi, file_lib
from ._settings import (BLOCK_SIZE, DEFAULT_LEVEL, ELEMENT_SIZE, FORMS, LEVEL, MAX_BLOCK_SIZE_LIMIT,
                        READ_THREADS, THREADS, Setting, optional_block_size)

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

__all__ = ["VornCompressor", "VornDecompressor", "VrnInfo", "compress", "decompress", "info"]

# Compressed and restored bytes move through buffers of this size, so that
# memory stays bounded (by the library's blocks in flight and these) however
# long the stream is: the size the library recommends for a block's text.
CHUNK_SIZE = int(file_lib.vornfile_dstream_out_size())

# Whole-buffer decompression trusts the text length that the headers
# announce up to this many times the length of the .vrn data, plus one
# block: honest data of ordinary ratios (text compresses 3 to 40 times) is
# restored straight into the object returned.  Beyond it the text is
# collected as blocks are verified, so that headers announcing huge texts
# behind tiny frames cost memory in proportion to the bytes, not to what
# they claim.
TRUSTED_RATIO = 64

_OK = file_lib.VORNFILE_OK


_Self = TypeVar("_Self", bound="_Context")


class _Context:
    """Owns one native context and frees it exactly once, also from
    ``__del__`` late in interpreter shutdown."""

    _handle: Any = None
    _scratch: Any = None

    @property
    def _out(self) -> Any:
        """A scratch buffer of ``CHUNK_SIZE`` bytes for the pieces that pass
        through, made on first use (one-shot calls need none)."""
        if self._scratch is None:
            self._scratch = raw_buffer("uint8_t[]", CHUNK_SIZE)
        return self._scratch

    def _own(self, handle: Any, free: Any) -> None:
        self._free = free
        self._handle = handle

    def _set(self, setter: Any, function: str, setting: Setting, value: int) -> None:
        """Set one parameter through ``setter`` (the C function named
        ``function``); ``value`` was checked against ``setting``."""
        status = setter(self._handle, setting.parameter, value)
        if status != _OK:
            raise file_error(status, function, "%s=%r is out of range: %s must lie in %s"
                             % (setting.name, value, setting.name, setting.range_text()))

    def _live(self) -> Any:
        if self._handle is None:
            raise ValueError("the %s is closed" % type(self).__name__)
        return self._handle

    def close(self) -> None:
        """Release the native context and its threads.  Calling it again
        does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            self._free(handle)

    def __enter__(self: _Self) -> _Self:
        self._live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if self._handle is not None:
            self.close()


class VornCompressor(_Context):
    """Compresses data given in pieces into one .vrn stream, in the manner
    of ``lzma.LZMACompressor``.

    ``compress(data)`` takes the next piece and returns the compressed bytes
    that are ready (often ``b""``, since a block is written once it is
    full); ``flush()`` ends the stream and returns the rest.  The stream is
    the same, byte for byte, as ``vorn.compress`` of all the pieces joined,
    and the same for every ``threads``.

    ``level`` is the Zstandard level (``vorn.LEVELS``, default
    ``vorn.DEFAULT_LEVEL``; 0 means the default, and the levels below 1 are
    Zstandard's fast levels, where no container form is tried), ``threads`` the number of worker threads (0:
    one per processor core) and ``block_size`` the text bytes per block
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
        level = LEVEL.check(level)
        threads = THREADS.check(threads)
        block_size = optional_block_size(block_size)
        element_size = ELEMENT_SIZE.check(element_size)
        self._own(file_lib.vornfile_cctx_create(), file_lib.vornfile_cctx_free)
        try:
            setter, name = file_lib.vornfile_cctx_set_parameter, "vornfile_cctx_set_parameter"
            self._set(setter, name, LEVEL, level)
            self._set(setter, name, THREADS, threads)
            if block_size is not None:
                self._set(setter, name, BLOCK_SIZE, block_size)
            self._set(setter, name, ELEMENT_SIZE, element_size)
        except BaseException:
            self.close()
            raise
        self._block_size = block_size or 0
        self._output = ffi.new("VornOutBuffer *")
        self._input = ffi.new("VornInBuffer *")
        self._pending = ffi.new("size_t *")
        self._finished = False

    def _run(self, data: ReadableBuffer, directive: int, sink: Callable[[bytes], Any]) -> None:
        """Feed ``data`` with ``directive`` and pass every compressed piece
        to ``sink`` as it comes out."""
        if self._finished:
            raise ValueError("the stream has ended (by flush() or an earlier error)")
        handle = self._live()
        out, feed, pending = self._output, self._input, self._pending
        out.dst, out.size = self._out, CHUNK_SIZE
        try:
            with Readable(data) as source:
                feed.src, feed.size, feed.pos = source.pointer, source.length, 0
                while True:
                    out.pos = 0
                    status = file_lib.vornfile_compress_stream(handle, out, feed, directive,
                                                               pending)
                    if status != _OK:
                        raise file_error(status, "vornfile_compress_stream",
                                         "vornfile_compress_stream: %s" % error_name(status))
                    if out.pos:
                        sink(copy_out(self._out, out.pos))
                    if directive == file_lib.VORNFILE_CONTINUE:
                        # All input taken and nothing more ready unless the
                        # output filled up.
                        if out.pos < out.size:
                            return
                    elif pending[0] == 0:
                        return
        except BaseException:
            # The library abandons the stream after an error, and bytes that
            # the sink refused are lost: nothing valid can follow.
            self._finished = True
            raise
        finally:
            feed.src = ffi.NULL

    def compress(self, data: ReadableBuffer) -> bytes:
        """Take ``data`` (bytes-like) and return the compressed bytes ready
        so far (bytes, possibly empty)."""
        pieces: List[bytes] = []
        self._run(data, file_lib.VORNFILE_CONTINUE, pieces.append)
        return b"".join(pieces)

    def flush(self, finish: bool = True) -> bytes:
        """With ``finish`` (the default), end the stream and return the rest
        of it; the compressor takes no more data afterwards.  Without it,
        close the current block early and return everything given so far
        in compressed form, so that a reader can restore it now; short
        blocks compress less well, so do this only when a reader must see
        the data at once."""
        pieces: List[bytes] = []
        self._run(b"", file_lib.VORNFILE_END if finish else file_lib.VORNFILE_FLUSH,
                  pieces.append)
        if finish:
            self._finished = True
        return b"".join(pieces)

    def _compress_whole(self, source: Readable) -> bytes:
        """The whole stream of ``source`` in one library call, read in
        place and written into a buffer, then copied out at its length."""
        handle = self._live()
        n = source.length
        # The library's bound allows every block of the largest size in the
        # largest form (several times the text, and 32 MiB for a short one).
        # A form other than plain is kept only when it comes out smaller, so
        # a stream hardly exceeds its text: room for an eighth more is tried
        # first (reserved, not touched), and the bound only if that fails.
        size = ffi.new("size_t *")
        for capacity in (n + (n >> 3) + CHUNK_SIZE,
                         file_lib.vornfile_compress_bound(n, self._block_size)):
            output = raw_buffer("uint8_t[]", capacity)
            status = file_lib.vornfile_cctx_compress(handle, output, capacity, source.pointer, n,
                                                     size)
            if status != file_lib.VORNFILE_ERROR_OUTPUT_TOO_SMALL:
                break
        if status != _OK:
            raise file_error(status, "vornfile_cctx_compress",
                             "vorn.compress: %s" % error_name(status))
        return copy_out(output, size[0])


class VornDecompressor(_Context):
    """Restores .vrn data given in pieces, in the manner of
    ``lzma.LZMADecompressor``.

    ``decompress(data)`` takes the next piece and returns the text that the
    data given so far yields (up to ``max_length`` bytes when that is given;
    call again with ``b""`` for the rest).  Several streams one after the
    other restore as one text.  ``eof`` is True when the data given so far
    ends exactly at the end of a stream and all of its text was returned:
    a source that ends while ``eof`` is False was cut short.

    ``threads`` is the number of worker threads (0: one per core);
    ``max_block_size`` the largest block text accepted (default and largest
    ``MAX_BLOCK_SIZE``), a bound on the memory that untrusted data can make
    it reserve.  Data errors name the byte of the data where the reader
    found them and the text restored intact before.  After an error every
    call raises it again.  A decompressor must not be used by two threads at
    once.
    """

    def __init__(self, threads: int = READ_THREADS.default, *,
                 max_block_size: Optional[int] = None) -> None:
        self._init(threads, max_block_size, "VornDecompressor.decompress")

    def _init(self, threads: Any, max_block_size: Any, call: str) -> None:
        threads = READ_THREADS.check(threads)
        if max_block_size is not None:
            max_block_size = MAX_BLOCK_SIZE_LIMIT.check(max_block_size)
        self._own(file_lib.vornfile_dctx_create(), file_lib.vornfile_dctx_free)
        try:
            setter, name = file_lib.vornfile_dctx_set_parameter, "vornfile_dctx_set_parameter"
            self._set(setter, name, READ_THREADS, threads)
            if max_block_size is not None:
                self._set(setter, name, MAX_BLOCK_SIZE_LIMIT, max_block_size)
        except BaseException:
            self.close()
            raise
        self._call = call
        self._max_block_size = max_block_size
        self._output = ffi.new("VornOutBuffer *")
        self._input = ffi.new("VornInBuffer *")
        self._pending_count = ffi.new("size_t *")
        self._unconsumed = b""
        self._pending = 1
        self._idle = True
        self._consumed = 0   # .vrn bytes taken so far, for error messages
        self._restored = 0   # text bytes delivered so far

    @classmethod
    def _for(cls, threads: Any, max_block_size: Any, call: str) -> VornDecompressor:
        """A decompressor whose errors are reported as ``call``'s."""
        self = cls.__new__(cls)
        self._init(threads, max_block_size, call)
        return self

    @property
    def eof(self) -> bool:
        """True when the data given so far ends exactly at the end of a
        stream and all of its text has been returned."""
        return self._pending == 0 and not self._unconsumed and self._idle

    @property
    def at_stream_end(self) -> bool:
        """True when the last call left the data fed so far ending exactly
        at the end of a stream, all of its text delivered."""
        return self._pending == 0

    @property
    def needs_input(self) -> bool:
        """False when a call with ``b""`` can return more text."""
        return not self._unconsumed and self._idle

    def _step(self, source: Any, in_length: int, target: Any, room: int) -> Tuple[int, int]:
        """One library call: feed ``in_length`` bytes at the cffi pointer
        ``source`` (none: 0) and write up to ``room`` bytes of text at
        ``target``.  Returns ``(written, consumed)``.

        With input the call returns as soon as the input is taken (it waits
        only while every block slot is in flight), and the workers go on
        with the blocks; without input it waits for the blocks in flight
        while their text has room.
        """
        handle = self._live()
        out, feed = self._output, self._input
        out.dst, out.size, out.pos = target, room, 0
        feed.src, feed.size, feed.pos = source if in_length else EMPTY, in_length, 0
        status = file_lib.vornfile_decompress_stream(handle, out, feed, self._pending_count)
        feed.src = ffi.NULL
        written, consumed = out.pos, feed.pos
        self._consumed += consumed
        self._restored += written
        if status != _OK:
            raise damage_error(status, "vornfile_decompress_stream", self._call, self._consumed,
                               self._restored)
        self._pending = self._pending_count[0]
        return written, consumed

    def decompress(self, data: ReadableBuffer = b"", max_length: int = -1) -> bytes:
        """Feed ``data`` (bytes-like) and return the text it completes, at
        most ``max_length`` bytes when that is not negative."""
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
                written, consumed = self._step(source.pointer + offset, left, self._out, room)
                offset += consumed
                if left and not written and not consumed:
                    raise RuntimeError("vornfile_decompress_stream made no progress")
                if written:
                    pieces.append(copy_out(self._out, written))
                    got += written
                if written < room and not left:
                    # A call without input stopped short of its room: every
                    # block in flight has been delivered.
                    self._idle = True
                    break
            left = source.length - offset
            self._unconsumed = copy_out(source.pointer + offset, left) if left else b""
        return b"".join(pieces)

    def _restore_whole(self, source: Readable, size: int, allocate: Allocator) -> Any:
        """The text of all of ``source``, which the headers say is ``size``
        bytes, restored in one library call into ``allocate(size)``."""
        result, target = _allocate(allocate, size, self._call)
        written = ffi.new("size_t *")
        status = file_lib.vornfile_dctx_decompress(self._live(), target, size, source.pointer,
                                                   source.length, written)
        if status != _OK:
            raise _located(status, source, "vornfile_dctx_decompress", self._call,
                           self._max_block_size)
        if written[0] != size:
            raise damage_error(file_lib.VORNFILE_ERROR_CORRUPT, "vornfile_dctx_decompress",
                               self._call)
        return result

    def _fill(self, source: Readable, offset: int, target: Any, room: int) -> Tuple[int, int]:
        """Feed ``source`` from ``offset`` until ``room`` bytes of text are
        at ``target`` or the data is used up and every block delivered.
        Returns ``(filled, offset)``."""
        filled = 0
        while filled < room:
            left = source.length - offset
            written, consumed = self._step(source.pointer + offset, left, target + filled,
                                          room - filled)
            offset += consumed
            filled += written
            if left and not written and not consumed:
                raise RuntimeError("vornfile_decompress_stream made no progress")
            if not left and filled < room:
                break  # a call without input stopped short: nothing is in flight
        return filled, offset

    def _restore_growing(self, source: Readable, size: Optional[int],
                         allocate: Optional[Allocator]) -> Any:
        """The text of all of ``source`` restored in pieces that grow with
        the text already verified, then copied into ``allocate(total)``.
        ``size`` is the length the headers announce (``None``: unknown); it
        bounds the pieces but reserves nothing.  Without ``allocate`` the
        text is only checked."""
        pieces: List[Tuple[Any, int]] = []
        total = offset = 0
        while True:
            if allocate is None:
                piece, room = self._out, CHUNK_SIZE
            else:
                room = max(CHUNK_SIZE, total)
                if size is not None:
                    room = min(room, size - total + 1)  # one more, so that a longer text shows
                piece = _allocate(_raw_piece, room, self._call)[0]
            filled, offset = self._fill(source, offset, piece, room)
            total += filled
            if allocate is not None and filled:
                pieces.append((piece, filled))
            if filled < room:
                break
        if self._pending != 0:
            raise damage_error(file_lib.VORNFILE_ERROR_TRUNCATED, "vornfile_decompress_stream",
                               self._call, self._consumed, self._restored)
        if size is not None and total != size:
            raise damage_error(file_lib.VORNFILE_ERROR_CORRUPT, "vornfile_decompress_stream",
                               self._call, self._consumed, self._restored)
        if allocate is None:
            return None
        result, target = _allocate(allocate, total, self._call)
        at = 0
        pieces.reverse()
        while pieces:  # each piece is let go once copied
            piece, filled = pieces.pop()
            ffi.memmove(target + at, piece, filled)
            at += filled
        return result


Allocator = Callable[[int], Tuple[Any, Any]]


def _raw_piece(size: int) -> Tuple[Any, Any]:
    return raw_buffer("uint8_t[]", size), None


def _allocate(allocate: Allocator, size: int, call: str) -> Tuple[Any, Any]:
    """``allocate(size)``, a size that came from the data: an allocation the
    heap refuses is the data's fault, not an out-of-memory condition of the
    program."""
    try:
        return allocate(size)
    except MemoryError:
        raise TextTooLargeError("%s: the text of %d bytes does not fit in memory"
                                % (call, size)) from None


def _located(status: int, source: Readable, function: str, call: str,
             max_block_size: Optional[int] = None) -> VornError:
    """The error ``status`` that a one-shot call (``function``) returned for
    ``source``, with where a reader in pieces (with the same limit) finds
    it, which a one-shot call cannot tell.  Only failures pay for this
    second reading."""
    with VornDecompressor._for(1, max_block_size, call) as locator:
        try:
            locator._restore_growing(source, None, None)
        except VornError as error:
            if error.status == status:
                error.function = function
                return error
    return damage_error(status, function, call)


# ---------------------------------------------------------------------------
# Whole buffers

def compress(data: ReadableBuffer, level: int = DEFAULT_LEVEL, threads: int = THREADS.default,
             *, block_size: Optional[int] = None, element_size: int = ELEMENT_SIZE.default) -> bytes:
    """Compress ``data`` (bytes-like) into one .vrn stream and return it as
    bytes.

    ``level``, ``threads``, ``block_size`` and ``element_size`` are those of
    ``VornCompressor`` (by default the library's default level, one thread
    per processor core, the level's block size and numbers of unknown
    size).  The result is the same
    for every ``threads``, and the same as the ``vorn`` tool writes at the
    same settings.  Raises ``ParameterError``, naming the valid range, for a
    setting out of range.
    """
    with VornCompressor(level, threads, block_size=block_size, element_size=element_size) as compressor, \
            Readable(data) as source:
        return compressor._compress_whole(source)


def _info(source: Readable, call: str, function: str,
          max_block_size: Optional[int] = None) -> Any:
    """The headers' account of ``source``; a fault is reported as ``call``
    (through ``function``) with where it lies."""
    raw = ffi.new("VornfileInfo *")
    status = file_lib.vornfile_get_info(source.pointer, source.length, raw)
    if status != _OK:
        raise _located(status, source, function, call, max_block_size)
    return raw


def restore(data: ReadableBuffer, threads: Any, max_block_size: Any, allocate: Allocator,
            call: str) -> Any:
    """The text of the .vrn data in ``data``, in the object that
    ``allocate(size)`` returns as ``(object, pointer)``.

    The headers are checked first.  A text of up to ``TRUSTED_RATIO``
    times the data's length and one block (what a reader holds for a block
    anyway) is restored in one call straight into the object; a longer one
    (as headers that lie announce) in pieces that grow only with text that
    has been verified, then copied into the object.
    """
    with VornDecompressor._for(threads, max_block_size, call) as decompressor, \
            Readable(data) as source:
        info = _info(source, call, "vornfile_dctx_decompress", max_block_size)
        block = min(info.block_size, decompressor._max_block_size or MAX_BLOCK_SIZE_LIMIT.upper)
        if info.text_len <= TRUSTED_RATIO * source.length + block:
            return decompressor._restore_whole(source, info.text_len, allocate)
        return decompressor._restore_growing(source, info.text_len, allocate)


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

``format_version`` and ``block_size`` (0 for version 1) are those of the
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
        raw = _info(source, "vorn.info", "vornfile_get_info")
    form_blocks: Dict[str, int] = dict(zip(FORMS, raw.form_blocks))
    form_text: Dict[str, int] = dict(zip(FORMS, raw.form_text))
    return VrnInfo(raw.format_version, raw.stream_count, raw.block_size, raw.text_len,
                   raw.data_len, raw.block_count, form_blocks, form_text)
