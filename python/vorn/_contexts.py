"""libvornfile's compression and decompression contexts, and the whole-
buffer restoring built on them: the internal API that the public classes,
the file objects and the codec share.

Internal to the ``vorn`` package.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Optional, Tuple, TypeVar

from ._buffers import (EMPTY, Allocator, Readable, allocate, copy_out, raw_buffer, raw_piece,
                       writable)
from ._errors import VornError, damage_error, error_name, file_error
from ._library import ffi, file_lib
from ._settings import (BLOCK_SIZE, ELEMENT_SIZE, LEVEL, MAX_BLOCK_SIZE_LIMIT, READ_THREADS,
                        STOP_AT_STREAM_END, THREADS, Setting, optional_block_size, thread_count)

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

__all__ = ["CHUNK_SIZE", "TRUSTED_RATIO", "Context", "Encoder", "Decoder", "read_info", "restore",
           "restore_with", "decompress_into"]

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

_Self = TypeVar("_Self", bound="Context")


class Context:
    """Owns one native context and frees it exactly once, also from
    ``__del__`` late in interpreter shutdown."""

    _handle: Any = None
    _scratch: Any = None

    @property
    def scratch(self) -> Any:
        """A scratch buffer of ``CHUNK_SIZE`` bytes for the pieces that pass
        through, made on first use (one-shot calls need none)."""
        if self._scratch is None:
            self._scratch = raw_buffer("uint8_t[]", CHUNK_SIZE)
        return self._scratch

    def own(self, handle: Any, free: Any) -> None:
        """Take ``handle``, to be released by ``free``."""
        self._free = free
        self._handle = handle

    def set_parameter(self, setter: Any, function: str, setting: Setting, value: int) -> None:
        """Set one parameter through ``setter`` (the C function named
        ``function``); ``value`` was checked against ``setting``."""
        status = setter(self._handle, setting.parameter, value)
        if status != _OK:
            raise file_error(status, function, "%s=%r is out of range: %s must lie in %s"
                             % (setting.name, value, setting.name, setting.range_text()))

    def live(self) -> Any:
        """The native handle; ``ValueError`` once closed."""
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
        self.live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if self._handle is not None:
            self.close()


class Encoder(Context):
    """A compression context with the settings of ``VornCompressor``
    (checked here), writing one stream."""

    def __init__(self, level: Any, threads: Any, block_size: Optional[Any] = None,
                 element_size: Any = ELEMENT_SIZE.default) -> None:
        level = LEVEL.check(level)
        threads = thread_count(THREADS, threads)
        block_size = optional_block_size(block_size)
        element_size = ELEMENT_SIZE.check(element_size)
        self.own(file_lib.vornfile_cctx_create(), file_lib.vornfile_cctx_free)
        try:
            setter, name = file_lib.vornfile_cctx_set_parameter, "vornfile_cctx_set_parameter"
            self.set_parameter(setter, name, LEVEL, level)
            self.set_parameter(setter, name, THREADS, threads)
            if block_size is not None:
                self.set_parameter(setter, name, BLOCK_SIZE, block_size)
            self.set_parameter(setter, name, ELEMENT_SIZE, element_size)
        except BaseException:
            self.close()
            raise
        self._block_size = block_size or 0
        # The whole stream's buffer, kept for the next whole buffer: fresh
        # pages are expensive, and a codec compresses chunk after chunk.
        self._whole: Any = None
        self._whole_len = ffi.new("size_t *")
        self._output = ffi.new("VornOutBuffer *")
        self._input = ffi.new("VornInBuffer *")
        self._pending = ffi.new("size_t *")
        self.finished = False  # the stream has ended, or failed: nothing can follow

    def run(self, data: ReadableBuffer, directive: int, sink: Callable[[bytes], Any]) -> None:
        """Feed ``data`` with ``directive`` and pass every compressed piece
        to ``sink`` as it comes out."""
        if self.finished:
            raise ValueError("the stream has ended (by flush() or an earlier error)")
        handle = self.live()
        out, feed, pending = self._output, self._input, self._pending
        out.dst, out.size = self.scratch, CHUNK_SIZE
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
                        sink(copy_out(self.scratch, out.pos))
                    if directive == file_lib.VORNFILE_CONTINUE:
                        # All input taken and nothing more ready unless the
                        # output filled up.
                        if out.pos < out.size:
                            return
                    elif pending[0] == 0:
                        if directive == file_lib.VORNFILE_END:
                            self.finished = True
                        return
        except BaseException:
            # The library abandons the stream after an error, and bytes that
            # the sink refused are lost: nothing valid can follow.
            self.finished = True
            raise
        finally:
            feed.src = ffi.NULL

    def compress_whole(self, source: Readable) -> bytes:
        """The whole stream of ``source`` in one library call, read in
        place and written into a buffer, then copied out at its length."""
        handle = self.live()
        n = source.length
        # The library's bound allows every block of the largest size in the
        # largest form (several times the text, and 32 MiB for a short one).
        # A form other than plain is kept only when it comes out smaller, so
        # a stream hardly exceeds its text: room for an eighth more is tried
        # first (reserved, not touched), and the bound only if that fails.
        size = self._whole_len
        for capacity in (n + (n >> 3) + CHUNK_SIZE,
                         file_lib.vornfile_compress_bound(n, self._block_size)):
            output = self._whole
            if output is None or len(output) < capacity:
                self._whole = None  # let go of the old one first
                output = self._whole = raw_buffer("uint8_t[]", capacity)
            status = file_lib.vornfile_cctx_compress(handle, output, len(output), source.pointer, n,
                                                     size)
            if status != file_lib.VORNFILE_ERROR_OUTPUT_TOO_SMALL:
                break
        if status != _OK:
            raise file_error(status, "vornfile_cctx_compress",
                             "vorn.compress: %s" % error_name(status))
        return copy_out(output, size[0])


class Decoder(Context):
    """A decompression context with the settings of ``VornDecompressor``
    (checked here), whose errors are reported as ``call``'s with where the
    reader was: ``consumed`` bytes of .vrn data taken and ``restored``
    bytes of text delivered.  With ``stop_at_end`` each call stops where a
    stream ends (``pending`` is then 0 with the bytes after it untaken);
    without it, streams one after the other read as one text."""

    def __init__(self, threads: Any, max_block_size: Any, call: str,
                 stop_at_end: bool = False) -> None:
        threads = thread_count(READ_THREADS, threads)
        if max_block_size is not None:
            max_block_size = MAX_BLOCK_SIZE_LIMIT.check(max_block_size)
        self.own(file_lib.vornfile_dctx_create(), file_lib.vornfile_dctx_free)
        try:
            setter, name = file_lib.vornfile_dctx_set_parameter, "vornfile_dctx_set_parameter"
            self.set_parameter(setter, name, READ_THREADS, threads)
            if max_block_size is not None:
                self.set_parameter(setter, name, MAX_BLOCK_SIZE_LIMIT, max_block_size)
            if stop_at_end:
                self.set_parameter(setter, name, STOP_AT_STREAM_END, 1)
        except BaseException:
            self.close()
            raise
        self.call = call
        self.threads = self.wanted_threads = threads
        self.max_block_size: Optional[int] = max_block_size
        self._output = ffi.new("VornOutBuffer *")
        self._input = ffi.new("VornInBuffer *")
        self._pending_count = ffi.new("size_t *")
        self.pending = 1     # the library's last '*pending': 0 at the end of a stream
        self.consumed = 0    # .vrn bytes taken so far, for error messages
        self.restored = 0    # text bytes delivered so far

    @property
    def at_stream_end(self) -> bool:
        """True when the last call left the data fed so far ending exactly
        at the end of a stream, all of its text delivered."""
        return self.pending == 0

    def fit_to(self, info: Any) -> None:
        """One thread for data of one block, which nothing could share out
        (a worker would cost its start and gain nothing); the threads asked
        for otherwise."""
        threads = 1 if info.block_count <= 1 else self.wanted_threads
        if threads != self.threads:
            self.set_parameter(file_lib.vornfile_dctx_set_parameter, "vornfile_dctx_set_parameter",
                               READ_THREADS, threads)
            self.threads = threads

    def error(self, status: int) -> VornError:
        """The data error ``status`` met where the reader stands."""
        return damage_error(status, "vornfile_decompress_stream", self.call, self.consumed,
                            self.restored, file_lib.vornfile_dctx_refused_block_len(self.live()))

    def step(self, source: Any, in_length: int, target: Any, room: int) -> Tuple[int, int]:
        """One library call: feed ``in_length`` bytes at the cffi pointer
        ``source`` (none: 0) and write up to ``room`` bytes of text at
        ``target``.  Returns ``(written, consumed)``.

        With input the call returns as soon as the input is taken (it waits
        only while every block slot is in flight), and the workers go on
        with the blocks; without input it waits for the blocks in flight
        while their text has room.
        """
        handle = self.live()
        out, feed = self._output, self._input
        out.dst, out.size, out.pos = target, room, 0
        feed.src, feed.size, feed.pos = source if in_length else EMPTY, in_length, 0
        status = file_lib.vornfile_decompress_stream(handle, out, feed, self._pending_count)
        feed.src = ffi.NULL
        written, consumed = out.pos, feed.pos
        self.consumed += consumed
        self.restored += written
        if status != _OK:
            raise self.error(status)
        self.pending = self._pending_count[0]
        if in_length and not written and not consumed and self.pending:
            # The library takes input or gives text whenever it has room,
            # short of a stream's end where it was told to stop: a call that
            # does neither would make every caller loop forever.
            raise RuntimeError("vornfile_decompress_stream made no progress")
        return written, consumed

    def fill(self, source: Readable, offset: int, target: Any, room: int) -> Tuple[int, int]:
        """Feed ``source`` from ``offset`` until ``room`` bytes of text are
        at ``target`` or the data is used up and every block delivered.
        Returns ``(filled, offset)``."""
        filled = 0
        while filled < room:
            left = source.length - offset
            written, consumed = self.step(source.pointer + offset, left, target + filled,
                                          room - filled)
            offset += consumed
            filled += written
            if not left and filled < room:
                break  # a call without input stopped short: nothing is in flight
        return filled, offset

    def restore_whole(self, source: Readable, size: int, allocator: Allocator) -> Any:
        """The text of all of ``source``, which the headers say is ``size``
        bytes, restored in one library call into ``allocator(size)``."""
        result, target = allocate(allocator, size, self.call)
        written = ffi.new("size_t *")
        status = file_lib.vornfile_dctx_decompress(self.live(), target, size, source.pointer,
                                                   source.length, written)
        if status != _OK:
            raise located(status, source, "vornfile_dctx_decompress", self.call,
                          self.max_block_size)
        if written[0] != size:
            raise damage_error(file_lib.VORNFILE_ERROR_CORRUPT, "vornfile_dctx_decompress",
                               self.call)
        return result

    def restore_growing(self, source: Readable, size: Optional[int],
                        allocator: Optional[Allocator]) -> Any:
        """The text of all of ``source`` restored in pieces that grow with
        the text already verified, then copied into ``allocator(total)``.
        ``size`` is the length the headers announce (``None``: unknown); it
        bounds the pieces but reserves nothing.  Without ``allocator`` the
        text is only checked."""
        pieces = []
        total = offset = 0
        while True:
            if allocator is None:
                piece, room = self.scratch, CHUNK_SIZE
            else:
                room = max(CHUNK_SIZE, total)
                if size is not None:
                    room = min(room, size - total + 1)  # one more, so that a longer text shows
                piece = allocate(raw_piece, room, self.call)[0]
            filled, offset = self.fill(source, offset, piece, room)
            total += filled
            if allocator is not None and filled:
                pieces.append((piece, filled))
            if filled < room:
                break
        if not self.at_stream_end:
            raise self.error(file_lib.VORNFILE_ERROR_TRUNCATED)
        if size is not None and total != size:
            raise self.error(file_lib.VORNFILE_ERROR_CORRUPT)
        if allocator is None:
            return None
        result, target = allocate(allocator, total, self.call)
        at = 0
        pieces.reverse()
        while pieces:  # each piece is let go once copied
            piece, filled = pieces.pop()
            ffi.memmove(target + at, piece, filled)
            at += filled
        return result


def located(status: int, source: Readable, function: str, call: str,
            max_block_size: Optional[int] = None) -> VornError:
    """The error ``status`` that a one-shot call (``function``) returned for
    ``source``, with where a reader in pieces (with the same limit) finds
    it, which a one-shot call cannot tell.  Only failures pay for this
    second reading."""
    with Decoder(1, max_block_size, call) as locator:
        try:
            locator.restore_growing(source, None, None)
        except VornError as error:
            if error.status == status:
                error.function = function
                return error
    return damage_error(status, function, call)


def read_info(source: Readable, call: str, function: str,
              max_block_size: Optional[int] = None) -> Any:
    """The headers' account of ``source`` (a ``VornfileInfo``); a fault is
    reported as ``call`` (through ``function``) with where it lies."""
    raw = ffi.new("VornfileInfo *")
    status = file_lib.vornfile_get_info(source.pointer, source.length, raw)
    if status != _OK:
        raise located(status, source, function, call, max_block_size)
    return raw


def restore(data: ReadableBuffer, threads: Any, max_block_size: Any, allocator: Allocator,
            call: str) -> Any:
    """The text of the .vrn data in ``data``, in the object that
    ``allocator(size)`` returns as ``(object, pointer)``.

    The headers are checked first.  A text of up to ``TRUSTED_RATIO``
    times the data's length and one block (what a reader holds for a block
    anyway) is restored in one call straight into the object; a longer one
    (as headers that lie announce) in pieces that grow only with text that
    has been verified, then copied into the object.
    """
    with Decoder(threads, max_block_size, call) as decoder:
        return restore_with(decoder, data, allocator)


def restore_with(decoder: Decoder, data: ReadableBuffer, allocator: Allocator) -> Any:
    """``restore`` on a decoder that the caller keeps (and whose settings
    and ``call`` it takes)."""
    with Readable(data) as source:
        info = read_info(source, decoder.call, "vornfile_dctx_decompress", decoder.max_block_size)
        decoder.fit_to(info)
        block = min(info.block_size, decoder.max_block_size or MAX_BLOCK_SIZE_LIMIT.upper)
        if info.text_len <= TRUSTED_RATIO * source.length + block:
            return decoder.restore_whole(source, info.text_len, allocator)
        return decoder.restore_growing(source, info.text_len, allocator)


def decompress_into(data: ReadableBuffer, out: Any, threads: Any, call: str,
                    decoder: Optional[Decoder] = None) -> None:
    """Restore the .vrn data in ``data`` into ``out``, a writable buffer of
    exactly the text's length in bytes (``ValueError`` otherwise), in one
    library call, on ``decoder`` where the caller keeps one (with ``call``
    and ``threads`` its own).  On a data error ``out`` may hold part of the
    text."""
    with memoryview(out) as view:
        if view.readonly:
            raise ValueError("out must be writable")
        room = view.nbytes
    if decoder is None:
        with Decoder(threads, None, call) as decoder:
            _decompress_into(data, out, room, decoder)
    else:
        _decompress_into(data, out, room, decoder)


def _decompress_into(data: ReadableBuffer, out: Any, room: int, decoder: Decoder) -> None:
    call = decoder.call
    with Readable(data) as source:
        info = read_info(source, call, "vornfile_dctx_decompress")
        decoder.fit_to(info)
        size = info.text_len
        if room != size:
            raise ValueError("out holds %d bytes; the data restores to %d" % (room, size))
        pointer = writable(out) if size else EMPTY
        try:
            decoder.restore_whole(source, size, lambda n: (out, pointer))
        finally:
            if size:
                ffi.release(pointer)
