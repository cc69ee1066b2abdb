""".vrn files as file objects, in the manner of ``gzip.open``/``lzma.open``.

Internal module: ``vorn`` exports ``VornFile`` and ``open``.
"""

import builtins
import ctypes
import io
import os

from ._errors import TruncatedError
from ._file import CHUNK_SIZE, DEFAULT_LEVEL, VornCompressor, VornDecompressor

_READ_MODES = ("r", "rb")
_WRITE_MODES = ("w", "wb", "x", "xb", "a", "ab")


class _Reader(io.RawIOBase):
    """The restored text of a .vrn source as a raw stream, read in
    ``CHUNK_SIZE`` pieces of compressed data and written straight into the
    caller's buffer.  Seeks forward by reading, backward by starting over."""

    def __init__(self, fp, threads, max_block_size):
        self._fp = fp
        self._make = lambda: VornDecompressor(threads, max_block_size=max_block_size)
        self._decompressor = self._make()
        self._input = b""
        self._offset = 0        # bytes of _input already fed
        self._input_done = False
        self._eof = False
        self._pos = 0
        self._size = -1
        try:
            self._start = fp.tell() if fp.seekable() else 0
        except (AttributeError, OSError):
            self._start = 0

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def close(self):
        self._decompressor.close()
        super().close()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as target:
            room = len(target)
            if room == 0 or self._eof:
                return 0
            anchor = (ctypes.c_char * room).from_buffer(target)
            try:
                return self._fill(ctypes.addressof(anchor), room)
            finally:
                del anchor  # releases the export before the views close

    def _fill(self, address, room):
        decompressor = self._decompressor
        while True:
            if self._offset == len(self._input) and not self._input_done:
                chunk = self._fp.read(CHUNK_SIZE)
                self._input = chunk if isinstance(chunk, bytes) else bytes(chunk or b"")
                self._offset = 0
                if not self._input:
                    self._input_done = True
            left = len(self._input) - self._offset
            if left:
                # self._input (bytes) holds the memory while the library reads it.
                base = ctypes.cast(ctypes.c_char_p(self._input), ctypes.c_void_p).value
                written, consumed = decompressor.step(base + self._offset, left, address, room)
                self._offset += consumed
                if not written and not consumed:
                    raise RuntimeError("vornfile_decompress_stream made no progress")
            else:
                # The source has ended: collect the blocks still in flight.
                written, _ = decompressor.step(0, 0, address, room)
            if written:
                self._pos += written
                return written
            if not left:
                if not decompressor.at_stream_end:
                    raise TruncatedError("vornfile_decompress_stream: the data ends inside a "
                                         "stream", "vornfile_decompress_stream")
                self._eof = True
                self._size = self._pos
                return 0

    def _rewind(self):
        self._fp.seek(self._start)
        self._decompressor.close()
        self._decompressor = self._make()
        self._input = b""
        self._offset = 0
        self._input_done = False
        self._eof = False
        self._pos = 0

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(CHUNK_SIZE):
                    pass
            target = self._size + offset
        else:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % whence)
        if target < self._pos:
            self._rewind()
        skip = max(target, 0) - self._pos
        scratch = bytearray(min(skip, CHUNK_SIZE))
        while skip > 0:
            n = self.readinto(memoryview(scratch)[:min(skip, CHUNK_SIZE)])
            if n == 0:
                break
            skip -= n
        return self._pos

    def tell(self):
        return self._pos


class VornFile(io.BufferedIOBase):
    """A .vrn file as a binary file object, like ``gzip.GzipFile`` and
    ``lzma.LZMAFile``.

    ``filename`` is a path (str, bytes or os.PathLike) or a file object to
    read from or write to.  ``mode`` is ``"r"``/``"rb"`` to read, or
    ``"w"``/``"wb"``, ``"x"``/``"xb"`` (the file must not exist) or
    ``"a"``/``"ab"`` (a new stream after the existing ones; the whole file
    reads as the texts joined) to write.  ``level``, ``threads`` and
    ``block_size`` are those of ``vorn.compress``; ``max_block_size`` that of
    ``vorn.decompress``.

    Reading gives the text in pieces, through bounded memory, and supports
    ``read``, ``read1``, ``readinto``, ``readline``, iteration, ``peek`` and
    ``seek`` (forward by reading, backward by starting over; from the end
    by reading to it once).  A source that ends inside a stream raises
    ``TruncatedError`` (an ``EOFError``) when the read reaches that point.
    Writing compresses in blocks as they fill; ``flush()`` closes the
    current block early, and ``close()`` ends the stream.
    """

    def __init__(self, filename, mode="r", *, level=DEFAULT_LEVEL, threads=0, block_size=None,
                 max_block_size=None):
        self._fp = None
        self._own_fp = False
        self._buffer = None
        self._compressor = None
        if mode in _READ_MODES:
            reading = True
        elif mode in _WRITE_MODES:
            reading = False
        else:
            raise ValueError("invalid mode: %r" % (mode,))
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode[0] + "b")
            self._own_fp = True
        elif hasattr(filename, "read" if reading else "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes or os.PathLike object, or a file")
        try:
            if reading:
                self._buffer = io.BufferedReader(_Reader(self._fp, threads, max_block_size),
                                                 buffer_size=CHUNK_SIZE)
            else:
                self._compressor = VornCompressor(level, threads, block_size=block_size)
                self._pos = 0
        except BaseException:
            if self._own_fp:
                self._fp.close()
            self._fp = None
            raise
        self._reading = reading
        self.name = getattr(self._fp, "name", None) if self._own_fp else getattr(filename, "name", None)
        self.mode = "rb" if reading else "wb"

    # -- state ---------------------------------------------------------------

    @property
    def closed(self):
        return self._fp is None

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self):
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("file not open for reading")

    def _check_writing(self):
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("file not open for writing")

    def close(self):
        """End the stream when writing, and close the file if this object
        opened it.  Calling it again does nothing."""
        if self._fp is None:
            return
        try:
            if self._reading:
                self._buffer.close()
            else:
                try:
                    self._compressor._run(b"", 2, self._fp.write)
                finally:
                    self._compressor.close()
        finally:
            try:
                if self._own_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    def readable(self):
        self._check_open()
        return self._reading

    def writable(self):
        self._check_open()
        return not self._reading

    def seekable(self):
        self._check_open()
        return self._reading and self._buffer.seekable()

    # -- reading -------------------------------------------------------------

    def read(self, size=-1):
        self._check_reading()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_reading()
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_reading()
        return self._buffer.readinto(b)

    def readinto1(self, b):
        self._check_reading()
        return self._buffer.readinto1(b)

    def readline(self, size=-1):
        self._check_reading()
        return self._buffer.readline(size)

    def peek(self, size=0):
        self._check_reading()
        return self._buffer.peek(size)

    def seek(self, offset, whence=io.SEEK_SET):
        self._check_reading()
        if not self._buffer.seekable():
            raise io.UnsupportedOperation("the underlying file is not seekable")
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_open()
        return self._buffer.tell() if self._reading else self._pos

    # -- writing -------------------------------------------------------------

    def write(self, data):
        """Compress ``data`` (bytes-like) and return its length in bytes."""
        self._check_writing()
        with memoryview(data) as view:
            length = view.nbytes
        self._compressor._run(data, 0, self._fp.write)
        self._pos += length
        return length

    def flush(self):
        """When writing, close the current block early and write everything
        given so far, then flush the file: a reader can then restore all of
        it.  Each flush costs compression, as a short block does."""
        self._check_open()
        if not self._reading:
            self._compressor._run(b"", 1, self._fp.write)
            if hasattr(self._fp, "flush"):
                self._fp.flush()


def open(file, mode="rb", level=DEFAULT_LEVEL, threads=0, encoding=None, errors=None,
         newline=None):
    """Open a .vrn file in binary or text mode and return a file object, as
    ``gzip.open`` does.

    ``file`` is a path or a file object.  ``mode`` is one of ``"r"``,
    ``"rb"``, ``"w"``, ``"wb"``, ``"x"``, ``"xb"``, ``"a"``, ``"ab"`` (binary)
    or ``"rt"``, ``"wt"``, ``"xt"``, ``"at"`` (text, through
    ``io.TextIOWrapper`` with ``encoding``, ``errors`` and ``newline``).
    ``level`` and ``threads`` are those of ``vorn.compress``.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % (mode,))
    else:
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError("argument %r not supported in binary mode" % name)
    binary = VornFile(file, mode.replace("t", ""), level=level, threads=threads)
    if "t" in mode:
        if hasattr(io, "text_encoding"):  # Python 3.10+: warns where asked to
            encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
