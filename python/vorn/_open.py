""".vrn files as file objects, in the manner of ``gzip.open``/``lzma.open``.

Internal module: ``vorn`` exports ``VornFile`` and ``open``.
"""

from __future__ import annotations

import builtins
import codecs
import errno
import io
import os
from typing import (IO, TYPE_CHECKING, Any, Callable, Iterator, Literal, Optional, Tuple, Union,
                    cast, overload)

from ._buffers import writable
from ._errors import TruncatedError, damage_error
from ._file import CHUNK_SIZE, VornCompressor, VornDecompressor, _allocate, _raw_piece
from ._library import ffi, file_lib
from ._reader import SeekableReader
from ._settings import DEFAULT_LEVEL, MAX_BLOCK_SIZE_LIMIT, MIN_BLOCK_SIZE, READ_THREADS
from ._source import is_seekable

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer

__all__ = ["VornFile", "open"]

_READ_MODES = ("r", "rb")
_WRITE_MODES = ("w", "wb", "x", "xb", "a", "ab")


class _Reader(io.RawIOBase):
    """The restored text of a .vrn source that cannot seek (a pipe) as a raw
    stream, read in ``CHUNK_SIZE`` pieces of compressed data and written
    straight into the caller's buffer."""

    def __init__(self, fp: Any, threads: int, max_block_size: Optional[int], call: str) -> None:
        self._fp = fp
        self._decompressor = VornDecompressor._for(threads, max_block_size, call)
        self._call = call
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
        self._decompressor.close()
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
        decompressor = self._decompressor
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
                written, consumed = decompressor._step(self._view + self._offset, left, target,
                                                      room)
                self._offset += consumed
                if not written and not consumed:
                    raise RuntimeError("vornfile_decompress_stream made no progress")
            else:
                # The source has ended: collect the blocks still in flight.
                written, _ = decompressor._step(ffi.NULL, 0, target, room)
            if written:
                self._pos += written
                return written
            if not left:
                if not decompressor.at_stream_end:
                    raise damage_error(file_lib.VORNFILE_ERROR_TRUNCATED,
                                       "vornfile_decompress_stream", self._call,
                                       decompressor._consumed, decompressor._restored)
                self._eof = True
                return 0

    def tell(self) -> int:
        return self._pos


class _SeekingReader(io.RawIOBase):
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
        threads = READ_THREADS.check(threads)
        if max_block_size is not None:
            max_block_size = MAX_BLOCK_SIZE_LIMIT.check(max_block_size)
        self._fp = fp
        self._start = fp.tell()  # the data begins where the file object stands
        self._settings = (threads, max_block_size, call)
        self._reader: Optional[SeekableReader] = None
        self._forward: Optional[_Reader] = None  # the source read front to back
        self._ahead = _ReadAhead(threads or os.cpu_count() or 1, call)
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
        self._forward = _Reader(self._fp, *self._settings)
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


class _ReadAhead:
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
            self._window = _allocate(_raw_piece, span, self._call)[0]
            self._view = memoryview(ffi.buffer(self._window))
        self._end = pos + reader.read_into(pos, self._window, span)


def _write_all(fp: Any) -> Callable[[bytes], None]:
    """``fp.write`` as a sink that writes the whole of each piece.

    A raw file object (an unbuffered file, a socket's or a pipe's) may take
    fewer bytes than it is given and return how many it took; the rest is
    given again, so that no piece of the stream is dropped while the write
    is reported done.  A raw file object that returns ``None`` could take
    nothing without blocking, which is raised as ``BlockingIOError``; other
    file-like objects that return no count (as many do) are taken to have
    written everything.  A ``write`` that takes none of a piece fails."""
    write = fp.write
    raw = isinstance(fp, io.RawIOBase)

    def sink(data: bytes) -> None:
        while True:
            n = write(data)
            if n is None and raw:
                raise BlockingIOError(errno.EAGAIN, "%r cannot take the .vrn data without "
                                      "blocking" % (fp,))
            if not isinstance(n, int) or isinstance(n, bool) or n >= len(data):
                return
            if n <= 0:
                raise OSError("%r.write took none of %d bytes" % (fp, len(data)))
            data = data[n:]

    return sink


class _Unseekable(io.BytesIO):
    def seekable(self) -> bool:
        return False


def _text_start(encoding: str, errors: Optional[str], at_start: bool) -> Tuple[bytes, bytes]:
    """``(missing, extra)``: how the first bytes that ``io.TextIOWrapper``
    writes in ``encoding`` over a file that cannot seek, as a .vrn file being
    written cannot, differ from what a plain file gets: a byte order mark
    that must be added (``at_start``: the text starts there) or dropped
    (the text goes on from what the file holds).

    Over a file that cannot seek the wrapper cannot tell where it is: CPython
    writes UTF-16 and UTF-32 without their mark (a text that then cannot be
    read back in the encoding it was written in), UTF-8-SIG with its mark
    also in the middle of a text.  Over a plain file it writes the mark
    exactly when the file is at its start.  The difference is found by
    writing a character through a wrapper over another file that cannot
    seek and comparing it with what the codec gives at the start of a text
    or (``setstate(0)``, as the wrapper does over a plain file) after it."""
    try:
        encoder = codecs.getincrementalencoder(encoding)(errors or "strict")
        if not at_start:
            encoder.setstate(0)
        wanted = encoder.encode("a")
        target = _Unseekable()
        probe = io.TextIOWrapper(target, encoding, errors)
        probe.write("a")
        probe.flush()
        written = target.getvalue()
    except (LookupError, UnicodeError, ValueError, TypeError):
        return b"", b""
    if written != wanted and wanted.endswith(written):
        return wanted[:len(wanted) - len(written)], b""
    if written != wanted and written.endswith(wanted):
        return b"", written[:len(written) - len(wanted)]
    return b"", b""


def _at_start(fp: Any) -> bool:
    """Whether the .vrn data written to ``fp`` starts the file's text: at
    the file's first byte, or where that cannot be told (a pipe).  Appended
    to a file that holds data already, the text goes on from its text."""
    try:
        return int(fp.tell()) == 0
    except (AttributeError, OSError, ValueError):
        return True


def _is_open_file(source: Any) -> bool:
    """Whether ``source`` is a file to be opened, such as fsspec's
    ``OpenFile`` (which has ``open()`` but no ``read``/``write``)."""
    return (callable(getattr(source, "open", None)) and not hasattr(source, "read")
            and not hasattr(source, "write"))


class VornFile(io.BufferedIOBase):
    """A .vrn file as a binary file object, like ``gzip.GzipFile`` and
    ``lzma.LZMAFile``.

    ``filename`` is a path (str, bytes or os.PathLike), a file object to
    read from or write to, or a file to be opened (such as what
    ``fsspec.open`` returns, opened here and closed with this object).
    ``mode`` is ``"r"``/``"rb"`` to read, or ``"w"``/``"wb"``,
    ``"x"``/``"xb"`` (the file must not exist) or ``"a"``/``"ab"`` (a new
    stream after the existing ones; the whole file reads as the texts
    joined) to write.

    Writing takes ``level``, ``threads`` and ``block_size`` as
    ``vorn.compress`` does; reading takes ``threads`` and ``max_block_size``
    (the largest block text accepted, a bound on the memory that an
    untrusted file can make the reader reserve) as ``vorn.decompress``
    does.  A setting of the other direction raises ``ValueError``.

    Reading gives the text in pieces, through bounded memory, and supports
    ``read``, ``read1``, ``readinto``, ``readline``, iteration and ``peek``.
    A seekable file (a path, an ordinary file, ``io.BytesIO``, an fsspec
    file) is read through the streams' indexes: ``seek`` and ``tell`` work
    with every ``whence``, and each read fetches and decodes only the blocks
    that hold its range, so that reading near the end of a large file costs
    no more than reading near its start (on fsspec's remote files, one range
    request per block, past fsspec's read-ahead cache).  ``read()`` of the
    rest decodes its blocks at once on ``threads`` threads.  A file that
    cannot seek (a pipe) is read front to back and cannot seek.  A seekable
    file whose last stream has no end (cut short, or still being written:
    what a writer has flushed) is read front to back too, giving its
    intact text before ``TruncatedError``, and seeks by reading.  Damaged
    data raises its ``InvalidDataError`` subclass where the text is first
    asked for (a seekable file's indexes when it is first read, each block
    when a read needs it), naming the file and where the fault was found; a
    source cut short raises ``TruncatedError`` (an ``EOFError``).  An
    exception raised by the file object itself is raised as it is.
    Writing compresses in blocks as they fill; ``flush()`` closes the
    current block early, and ``close()`` ends the stream.
    """

    def __init__(self, filename: Union[StrOrBytesPath, IO[bytes], Any], mode: str = "r", *,
                 level: Optional[int] = None, threads: int = READ_THREADS.default,
                 block_size: Optional[int] = None, max_block_size: Optional[int] = None) -> None:
        self._fp: Any = None
        self._own_fp = False
        self._buffer: Any = None
        self._compressor: Optional[VornCompressor] = None
        self.name: Any = None
        self.mode = "rb"
        if mode in _READ_MODES:
            reading = True
            wrong = [name for name, value in (("level", level), ("block_size", block_size))
                     if value is not None]
        elif mode in _WRITE_MODES:
            reading = False
            wrong = ["max_block_size"] if max_block_size is not None else []
        else:
            raise ValueError("invalid mode: %r" % (mode,))
        if wrong:
            raise ValueError("%s applies only when %s" % (
                " and ".join(wrong), "writing" if reading else "reading"))
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode[0] + "b")
            self._own_fp = True
        elif hasattr(filename, "read" if reading else "write"):
            self._fp = filename
        elif _is_open_file(filename):
            self._fp = cast(Any, filename).open()
            self._own_fp = True
        else:
            raise TypeError("filename must be a str, bytes or os.PathLike object, or a file")
        self.name = getattr(self._fp if self._own_fp else filename, "name", None)
        if isinstance(self.name, int):
            self.name = None  # a file opened from a descriptor
        try:
            if reading:
                # Errors begin with the file's name, as the tool's do.
                call = os.fsdecode(self.name) if self.name else "VornFile.read"
                if is_seekable(self._fp):
                    raw: io.RawIOBase = _SeekingReader(self._fp, threads, max_block_size, call)
                    buffer_size = _SeekingReader.BUFFER_SIZE
                else:
                    raw, buffer_size = _Reader(self._fp, threads, max_block_size, call), CHUNK_SIZE
                self._buffer = io.BufferedReader(raw, buffer_size=buffer_size)
            else:
                self._compressor = VornCompressor(DEFAULT_LEVEL if level is None else level,
                                                  threads, block_size=block_size)
                self._sink = _write_all(self._fp)
                self._pos = 0
                # How the first data written changes: a byte order mark that
                # a text layer leaves out or adds where it must not (open()).
                self._missing = self._extra = b""
        except BaseException:
            if self._own_fp:
                self._fp.close()
            self._fp = None
            raise
        self._reading = reading
        self.mode = "rb" if reading else "wb"

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return "<vorn.VornFile name=%r mode=%r%s>" % (self.name, self.mode, state)

    # -- state ---------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return self._fp is None

    def _check_open(self) -> None:
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self) -> None:
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("file not open for reading")

    def _check_writing(self) -> None:
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("file not open for writing")

    def close(self) -> None:
        """End the stream when writing, and close the file if this object
        opened it.  Calling it again does nothing."""
        if self._fp is None:
            return
        try:
            if self._reading:
                self._buffer.close()
            else:
                assert self._compressor is not None
                try:
                    self._compressor._run(b"", file_lib.VORNFILE_END, self._sink)
                finally:
                    self._compressor.close()
        finally:
            try:
                if self._own_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None

    def fileno(self) -> int:
        self._check_open()
        return int(self._fp.fileno())

    def readable(self) -> bool:
        self._check_open()
        return self._reading

    def writable(self) -> bool:
        self._check_open()
        return not self._reading

    def seekable(self) -> bool:
        self._check_open()
        return self._reading and bool(self._buffer.seekable())

    # -- reading -------------------------------------------------------------

    def read(self, size: Optional[int] = -1) -> bytes:
        self._check_reading()
        return bytes(self._buffer.read(size))

    def read1(self, size: int = -1) -> bytes:
        self._check_reading()
        return bytes(self._buffer.read1(size))

    def readinto(self, b: WriteableBuffer) -> int:
        self._check_reading()
        return int(self._buffer.readinto(b))

    def readinto1(self, b: WriteableBuffer) -> int:
        self._check_reading()
        return int(self._buffer.readinto1(b))

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_reading()
        return bytes(self._buffer.readline(size))

    def __iter__(self) -> Iterator[bytes]:
        # The file is its own iterator, as gzip's and lzma's are: an
        # iterator of the inner buffer would let an unreferenced file be
        # collected, and closed, while its lines are read.
        self._check_reading()
        return self

    def __next__(self) -> bytes:
        buffer = self._buffer
        if buffer is None:  # closed, or open for writing
            self._check_reading()
        line: bytes = buffer.readline()
        if line:
            return line
        raise StopIteration

    def peek(self, size: int = 0) -> bytes:
        self._check_reading()
        return bytes(self._buffer.peek(size))

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_reading()
        if not self._buffer.seekable():
            raise io.UnsupportedOperation("the underlying file is not seekable")
        return int(self._buffer.seek(offset, whence))

    def tell(self) -> int:
        self._check_open()
        return int(self._buffer.tell()) if self._reading else self._pos

    # -- writing -------------------------------------------------------------

    def write(self, data: ReadableBuffer) -> int:
        """Compress ``data`` (bytes-like) and return its length in bytes."""
        self._check_writing()
        assert self._compressor is not None
        with memoryview(data) as view:
            length = view.nbytes
        stored = length
        if self._missing or self._extra:
            data = self._first_text(data)
            stored = len(data)
        self._compressor._run(data, file_lib.VORNFILE_CONTINUE, self._sink)
        self._pos += stored
        return length

    def _first_text(self, data: ReadableBuffer) -> bytes:
        """The first bytes a text layer writes, with the start that open()
        found for its encoding: a byte order mark added or dropped."""
        with memoryview(data) as view:
            first = view.tobytes()
        missing, extra = self._missing, self._extra
        self._missing = self._extra = b""
        if extra and first.startswith(extra):
            first = first[len(extra):]
        return missing + first

    def flush(self) -> None:
        """When writing, close the current block early and write everything
        given so far, then flush the file: a reader can then restore all of
        it.  Each flush costs compression, as a short block does."""
        self._check_open()
        if not self._reading:
            assert self._compressor is not None
            self._compressor._run(b"", file_lib.VORNFILE_FLUSH, self._sink)
            if hasattr(self._fp, "flush"):
                self._fp.flush()


_BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"]
_TextMode = Literal["rt", "wt", "xt", "at"]


@overload
def open(file: Union[StrOrBytesPath, IO[bytes], Any], mode: _BinaryMode = ...,
         level: Optional[int] = ..., threads: int = ..., encoding: None = ..., errors: None = ...,
         newline: None = ..., *, block_size: Optional[int] = ...,
         max_block_size: Optional[int] = ...) -> VornFile: ...


@overload
def open(file: Union[StrOrBytesPath, IO[bytes], Any], mode: _TextMode,
         level: Optional[int] = ..., threads: int = ..., encoding: Optional[str] = ...,
         errors: Optional[str] = ..., newline: Optional[str] = ..., *,
         block_size: Optional[int] = ..., max_block_size: Optional[int] = ...
         ) -> io.TextIOWrapper: ...


@overload
def open(file: Union[StrOrBytesPath, IO[bytes], Any], mode: str,
         level: Optional[int] = ..., threads: int = ..., encoding: Optional[str] = ...,
         errors: Optional[str] = ..., newline: Optional[str] = ..., *,
         block_size: Optional[int] = ..., max_block_size: Optional[int] = ...
         ) -> Union[VornFile, io.TextIOWrapper]: ...


def open(file: Union[StrOrBytesPath, IO[bytes], Any], mode: str = "rb",
         level: Optional[int] = None, threads: int = READ_THREADS.default,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None, *, block_size: Optional[int] = None,
         max_block_size: Optional[int] = None) -> Union[VornFile, io.TextIOWrapper]:
    """Open a .vrn file in binary or text mode and return a file object, as
    ``gzip.open`` does.

    ``file`` is a path, a file object, or a file to be opened such as
    ``fsspec.open(url)`` returns.  ``mode`` is one of ``"r"``, ``"rb"``,
    ``"w"``, ``"wb"``, ``"x"``, ``"xb"``, ``"a"``, ``"ab"`` (binary) or
    ``"rt"``, ``"wt"``, ``"xt"``, ``"at"`` (text, through
    ``io.TextIOWrapper`` with ``encoding``, ``errors`` and ``newline``).
    ``level``, ``threads`` and ``block_size`` when writing, and ``threads``
    and ``max_block_size`` when reading, are those of ``VornFile``.  Text
    written in an encoding with a byte order mark (UTF-16, UTF-32,
    UTF-8-SIG) holds the mark where a plain file would: at the start of the
    file's text, not where text is appended to a file that holds some.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % (mode,))
    else:
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError("argument %r not supported in binary mode" % name)
    binary = VornFile(file, mode.replace("t", ""), level=level, threads=threads,
                      block_size=block_size, max_block_size=max_block_size)
    if "t" in mode:
        if hasattr(io, "text_encoding"):  # Python 3.10+: warns where asked to
            encoding = io.text_encoding(encoding)
        try:
            text = io.TextIOWrapper(cast(IO[bytes], binary), encoding, errors, newline)
            if not binary._reading:
                # A byte order mark where a plain file has one, and only there.
                binary._missing, binary._extra = _text_start(text.encoding, errors,
                                                             _at_start(binary._fp))
        except BaseException:
            binary.close()
            raise
        return text
    return binary
