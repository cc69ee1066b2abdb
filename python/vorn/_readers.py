"""The restored text of .vrn data in a file object as raw streams, which
``VornFile`` buffers: front to back for a source that cannot seek, and
through the streams' indexes for one that can (the role ``_compression``'s
readers play for ``gzip`` and ``lzma``).

Internal to the ``vorn`` package.
"""

from __future__ import annotations

import io
from typing import Any, Optional

from ._buffers import allocate, raw_piece, writable
from ._contexts import CHUNK_SIZE, Decoder
from ._errors import TruncatedError
from ._library import ffi, file_lib
from ._reader import SeekableReader
from ._settings import MAX_BLOCK_SIZE_LIMIT, MIN_BLOCK_SIZE, READ_THREADS, thread_count

__all__ = ["StreamReader", "SeekingReader", "ReadAhead"]


class StreamReader(io.RawIOBase):
    """The restored text of a .vrn source that cannot seek (a pipe) as a raw
    stream, read in ``CHUNK_SIZE`` pieces of compressed data and written
    straight into the caller's buffer."""

    def __init__(self, fp: Any, threads: int, max_block_size: Optional[int], call: str) -> None:
        self._fp = fp
        self._decoder = Decoder(threads, max_block_size, call)
        self._input = b""
        self._view: Any = None  # the library's pointer into _input
        self._offset = 0        # bytes of _input already fed
        self._input_done = False
        self._eof = False
        self._pos = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return False

    def close(self) -> None:
        self._decoder.close()
        self._release_input()
        super().close()

    def _release_input(self) -> None:
        view, self._view = self._view, None
        if view is not None:
            ffi.release(view)

    def readinto(self, b: Any) -> int:
        if self._eof:
            return 0
        target = writable(b)
        try:
            return self._fill(target, len(target)) if len(target) else 0
        finally:
            ffi.release(target)  # the caller may resize its buffer again

    def _fill(self, target: Any, room: int) -> int:
        decoder = self._decoder
        while True:
            if self._offset == len(self._input) and not self._input_done:
                chunk = self._fp.read(CHUNK_SIZE)
                self._release_input()
                self._input = chunk if isinstance(chunk, bytes) else bytes(chunk or b"")
                self._offset = 0
                if self._input:
                    self._view = ffi.from_buffer("uint8_t[]", self._input)
                else:
                    self._input_done = True
            left = len(self._input) - self._offset
            if left:
                written, consumed = decoder.step(self._view + self._offset, left, target, room)
                self._offset += consumed
            else:
                # The source has ended: collect the blocks still in flight.
                written, _ = decoder.step(ffi.NULL, 0, target, room)
            if written:
                self._pos += written
                return written
            if not left:
                if not decoder.at_stream_end:
                    raise decoder.error(file_lib.VORNFILE_ERROR_TRUNCATED)
                self._eof = True
                return 0

    def tell(self) -> int:
        return self._pos


class SeekingReader(io.RawIOBase):
    """The restored text of a seekable .vrn source as a raw stream: each
    read restores its range from the blocks that hold it, so a seek costs
    nothing and reading from any offset costs the same.  The source is
    opened (its indexes read) at the first read or seek, so that damage is
    reported where the text is asked for.

    A source whose last stream has no end, a file cut short or still being
    written, has no index to find: it is read front to back instead, as a
    pipe is, giving its intact text and then ``TruncatedError``; a seek
    there reads forward to its target, or from the start again."""

    # What a small read after a seek asks for: no more than the smallest
    # block, so that it decodes the one or two blocks that hold it.
    BUFFER_SIZE = MIN_BLOCK_SIZE

    def __init__(self, fp: Any, threads: int, max_block_size: Optional[int], call: str) -> None:
        # Checked now: a wrong setting is the caller's mistake, not the data's.
        threads = thread_count(READ_THREADS, threads)
        if max_block_size is not None:
            max_block_size = MAX_BLOCK_SIZE_LIMIT.check(max_block_size)
        self._fp = fp
        self._start = fp.tell()  # the data begins where the file object stands
        self._settings = (threads, max_block_size, call)
        self._reader: Optional[SeekableReader] = None
        self._forward: Optional[StreamReader] = None  # the source read front to back
        self._ahead = ReadAhead(threads, call)
        self._pos = 0

    def _open(self) -> Optional[SeekableReader]:
        """The reader of the source's indexes, or None where the source is
        read front to back."""
        if self._reader is None and self._forward is None:
            try:
                self._reader = SeekableReader(self._fp, *self._settings, start=self._start)
            except TruncatedError:
                self._restart()
        return self._reader

    def _restart(self) -> None:
        """Read the source front to back from its first byte."""
        forward, self._forward = self._forward, None
        if forward is not None:
            forward.close()
        self._fp.seek(self._start)
        self._forward = StreamReader(self._fp, *self._settings)
        self._pos = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def close(self) -> None:
        reader, self._reader = self._reader, None
        forward, self._forward = self._forward, None
        self._ahead.release()
        if reader is not None:
            reader.close()
        if forward is not None:
            forward.close()
        super().close()

    def readinto(self, b: Any) -> int:
        reader = self._open()
        with memoryview(b) as view, view.cast("B") as out:
            if reader is None:
                assert self._forward is not None
                n = self._forward.readinto(out)
            else:
                n = self._ahead.read(reader, self._pos, out)
        self._pos += n
        return n

    def readall(self) -> bytes:
        """The rest of the text in one read, its blocks decoded at once on
        the reader's threads, straight into the bytes returned."""
        reader = self._open()
        if reader is None:
            assert self._forward is not None
            data = self._forward.readall()
        else:
            data = reader.read(self._pos, reader.text_len - self._pos)
        self._pos += len(data)
        return data

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        reader = self._open()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            target = self._text_len(reader) + offset
        else:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % whence)
        # As gzip does: a seek before the start stops at it, one past the
        # end at the end.
        target = max(target, 0)
        if reader is not None:
            self._pos = min(target, reader.text_len)
        else:
            self._skip_to(target)
        return self._pos

    def _text_len(self, reader: Optional[SeekableReader]) -> int:
        if reader is not None:
            return reader.text_len
        self._skip_to(-1)  # to the end, whose length only reading tells
        return self._pos

    def _skip_to(self, target: int) -> None:
        """Read the source front to back up to text byte ``target`` (-1:
        to its end)."""
        if 0 <= target < self._pos:
            self._restart()
        assert self._forward is not None
        scratch = bytearray(CHUNK_SIZE)
        with memoryview(scratch) as view:
            while target < 0 or self._pos < target:
                room = CHUNK_SIZE if target < 0 else min(CHUNK_SIZE, target - self._pos)
                n = self._forward.readinto(view[:room])
                if not n:
                    break
                self._pos += n

    def tell(self) -> int:
        return self._pos


class ReadAhead:
    """Reads of a seekable reader, served from a window of text read ahead
    when they follow one another.

    A window lets small reads (text layers read 8 KiB at a time) go on
    without a call of the library, and lets the blocks it spans be decoded
    at once on the reader's threads.  It grows with the run of reads that
    follow one another: a read after a seek reads only its own range (the
    library keeps the block it used in part, so the next small reads cost
    no decoding), and each time the window is used up the next one holds
    as much text as the run has read so far, up to one block per thread
    and never more than ``MAX_WINDOW_BLOCKS`` blocks.  So a small first
    read decodes the block it needs and at most one more, and memory
    follows text that has been verified rather than what an index claims."""

    # The window holds at most this many blocks, whatever the thread count
    # (the library holds about threads + 2 blocks while a read runs).
    MAX_WINDOW_BLOCKS = 8

    def __init__(self, threads: int, call: str) -> None:
        self._blocks = min(threads, self.MAX_WINDOW_BLOCKS)
        self._call = call
        self._window: Any = None
        self._view: Any = None
        self._start = 0   # the window holds text[_start, _end)
        self._end = 0
        self._run = 0     # where the reads that follow one another began
        self._next = 0    # where the last read ended: a read from there goes on

    def release(self) -> None:
        self._window = self._view = None
        self._start = self._end = 0

    def read(self, reader: SeekableReader, pos: int, out: memoryview) -> int:
        """Restore text from ``pos`` into ``out``; returns how many bytes."""
        size = len(out)
        if not size:
            return 0
        if pos != self._next:
            self._run = pos
        if not self._start <= pos < self._end and pos == self._next:
            self._fill(reader, pos, size)
        if self._start <= pos < self._end:
            n = min(size, self._end - pos)
            at = pos - self._start
            out[:n] = self._view[at:at + n]
        else:
            target = writable(out)
            try:
                n = reader.read_into(pos, target, size)
            finally:
                ffi.release(target)  # the caller may resize its buffer again
        self._next = pos + n
        return n

    def _fill(self, reader: SeekableReader, pos: int, size: int) -> None:
        """Read ahead from ``pos`` as much as the run has read, unless a
        read of ``size`` covers as much."""
        block = -(-reader.text_len // max(reader.block_count, 1))
        span = min(pos - self._run, block * self._blocks, reader.text_len - pos)
        if size >= span:
            return
        self._start = self._end = pos
        if self._window is None or len(self._window) < span:
            # The old window goes before the new one is taken.
            self._window = self._view = None
            self._window = allocate(raw_piece, span, self._call)[0]
            self._view = memoryview(ffi.buffer(self._window))
        self._end = pos + reader.read_into(pos, self._window, span)
