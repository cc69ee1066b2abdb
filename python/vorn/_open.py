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

from ._contexts import CHUNK_SIZE, Encoder
from ._library import file_lib
from ._readers import SeekingReader, StreamReader
from ._settings import DEFAULT_LEVEL, READ_THREADS
from ._source import is_seekable

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer

__all__ = ["VornFile", "open"]

_READ_MODES = ("r", "rb")
_WRITE_MODES = ("w", "wb", "x", "xb", "a", "ab")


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
        self._encoder: Optional[Encoder] = None
        # Set while the text layer closes: its flush then only precedes the end.
        self._closing = False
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
                    raw: io.RawIOBase = SeekingReader(self._fp, threads, max_block_size, call)
                    buffer_size = SeekingReader.BUFFER_SIZE
                else:
                    raw = StreamReader(self._fp, threads, max_block_size, call)
                    buffer_size = CHUNK_SIZE
                self._buffer = io.BufferedReader(raw, buffer_size=buffer_size)
            else:
                self._encoder = Encoder(DEFAULT_LEVEL if level is None else level, threads,
                                           block_size)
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
                assert self._encoder is not None
                try:
                    self._encoder.run(b"", file_lib.VORNFILE_END, self._sink)
                finally:
                    self._encoder.close()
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
        assert self._encoder is not None
        with memoryview(data) as view:
            length = view.nbytes
        stored = length
        if self._missing or self._extra:
            data = self._first_text(data)
            stored = len(data)
        self._encoder.run(data, file_lib.VORNFILE_CONTINUE, self._sink)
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
        if not self._reading and not self._closing:
            assert self._encoder is not None
            self._encoder.run(b"", file_lib.VORNFILE_FLUSH, self._sink)
            if hasattr(self._fp, "flush"):
                self._fp.flush()


class _TextFile(io.TextIOWrapper):
    """The text layer of a .vrn file.  Closing it ends the stream without
    the flush that ``io.TextIOWrapper`` makes first: that would end a block
    where the end ends it anyway, and keep a stream of one block from its
    short framing."""

    def close(self) -> None:
        binary = self.buffer
        if not self.closed and isinstance(binary, VornFile):
            binary._closing = True
        super().close()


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
            text = _TextFile(cast(IO[bytes], binary), encoding, errors, newline)
            if not binary._reading:
                # A byte order mark where a plain file has one, and only there.
                binary._missing, binary._extra = _text_start(text.encoding, errors,
                                                             _at_start(binary._fp))
        except BaseException:
            binary.close()
            raise
        return text
    return binary
