"""Whole buffers and streams in the .vrn format, over libvornfile.

Internal module: ``vorn`` exports its public names.
"""

import collections
import ctypes

from . import _native
from ._errors import file_error
from ._native import InBuffer, InputBuffer, OutBuffer

DEFAULT_LEVEL = 3
DEFAULT_BLOCK_SIZE = 4 << 20
MIN_BLOCK_SIZE = 64 << 10
MAX_BLOCK_SIZE = 256 << 20
FORMS = ("plain", "container", "channels", "delta")

# vornfile.h's parameter and directive numbers.
_C_LEVEL, _C_THREADS, _C_BLOCK_SIZE, _C_ELEMENT_SIZE = 1, 2, 3, 7
_D_THREADS, _D_MAX_BLOCK_SIZE = 1, 2
_CONTINUE, _FLUSH, _END = 0, 1, 2

# Compressed and restored bytes move through buffers of this size, so that
# memory stays bounded (by the library's blocks in flight and these) however
# long the stream is.
CHUNK_SIZE = 1 << 20


def _check(lib, status, function):
    if status != 0:
        raise file_error(status, function, lib.vornfile_error_name(status).decode("ascii"))


class _Context:
    """Owns one native context and frees it exactly once, also from
    ``__del__`` late in interpreter shutdown."""

    _handle = None

    def _own(self, lib, handle, free):
        self._lib = lib
        self._free = free
        self._handle = handle

    def _set(self, function, parameter, value, name):
        """Set one parameter through ``function`` (the context's
        ``*_set_parameter``), raising ``ParameterError`` naming ``name``."""
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
        # Values beyond int64 are out of range as much as any other.
        clamped = max(-2 ** 63, min(value, 2 ** 63 - 1))
        status = function(self._handle, parameter, clamped)
        if status:
            raise file_error(status, function.__name__, "%s=%r is out of range" % (name, value))

    def _live(self):
        if self._handle is None:
            raise ValueError("the %s is closed" % type(self).__name__)
        return self._handle

    def close(self):
        """Release the native context and its threads.  Calling it again
        does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            self._free(handle)

    def __enter__(self):
        self._live()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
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

    ``level`` is the Zstandard level (1..22), ``threads`` the number of
    worker threads (0: one per processor core) and ``block_size`` the text
    bytes per block (65536..268435456, default 4 MiB).  ``element_size``
    (1, 2, 4 or 8; 0, the default, for unknown) says that the data are
    numbers of that many bytes, such as the items of an array: blocks are
    then also tried in the layouts for numbers of that size.  Memory is
    bounded by about ``threads + 2`` blocks whatever the stream's length.  A
    compressor must not be used by two threads at once.
    """

    def __init__(self, level=DEFAULT_LEVEL, threads=0, *, block_size=None, element_size=0):
        lib = _native.file_library()
        self._own(lib, lib.vornfile_cctx_create(), lib.vornfile_cctx_free)
        try:
            setter = lib.vornfile_cctx_set_parameter
            self._set(setter, _C_LEVEL, level, "level")
            self._set(setter, _C_THREADS, threads, "threads")
            if block_size is not None:
                self._set(setter, _C_BLOCK_SIZE, block_size, "block_size")
            self._set(setter, _C_ELEMENT_SIZE, element_size, "element_size")
        except BaseException:
            self.close()
            raise
        self._out = ctypes.create_string_buffer(CHUNK_SIZE)
        self._finished = False

    def _run(self, data, directive, sink):
        """Feed ``data`` with ``directive`` and pass every compressed piece
        to ``sink`` as it comes out."""
        if self._finished:
            raise ValueError("the stream has ended (by flush() or an earlier error)")
        handle = self._live()
        lib = self._lib
        out = OutBuffer(ctypes.addressof(self._out), CHUNK_SIZE, 0)
        pending = ctypes.c_size_t(0)
        try:
            with InputBuffer(data) as source:
                feed = InBuffer(source.address, source.length, 0)
                while True:
                    out.pos = 0
                    status = lib.vornfile_compress_stream(handle, ctypes.byref(out),
                                                          ctypes.byref(feed), directive,
                                                          ctypes.byref(pending))
                    _check(lib, status, "vornfile_compress_stream")
                    if out.pos:
                        sink(ctypes.string_at(self._out, out.pos))
                    if directive == _CONTINUE:
                        # All input taken and nothing more ready unless the
                        # output filled up.
                        if out.pos < out.size:
                            return
                    elif pending.value == 0:
                        return
        except BaseException:
            # The library abandons the stream after an error, and bytes that
            # the sink refused are lost: nothing valid can follow.
            self._finished = True
            raise

    def compress(self, data):
        """Take ``data`` (bytes-like) and return the compressed bytes ready
        so far (bytes, possibly empty)."""
        pieces = []
        self._run(data, _CONTINUE, pieces.append)
        return b"".join(pieces)

    def flush(self, finish=True):
        """With ``finish`` (the default), end the stream and return the rest
        of it; the compressor takes no more data afterwards.  Without it,
        close the current block early and return everything given so far
        in compressed form, so that a reader can restore it now; short
        blocks compress less well, so do this only when a reader must see
        the data at once."""
        pieces = []
        self._run(b"", _END if finish else _FLUSH, pieces.append)
        if finish:
            self._finished = True
        return b"".join(pieces)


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
    ``max_block_size`` the largest block text accepted (default 256 MiB),
    a bound on the memory that untrusted data can make it reserve.  After
    an error every call raises it again.  A decompressor must not be used by
    two threads at once.
    """

    def __init__(self, threads=0, *, max_block_size=None):
        lib = _native.file_library()
        self._own(lib, lib.vornfile_dctx_create(), lib.vornfile_dctx_free)
        try:
            setter = lib.vornfile_dctx_set_parameter
            self._set(setter, _D_THREADS, threads, "threads")
            if max_block_size is not None:
                self._set(setter, _D_MAX_BLOCK_SIZE, max_block_size, "max_block_size")
        except BaseException:
            self.close()
            raise
        self._out = ctypes.create_string_buffer(CHUNK_SIZE)
        self._unconsumed = b""
        self._pending = 1
        self._idle = True

    @property
    def eof(self):
        """True when the data given so far ends exactly at the end of a
        stream and all of its text has been returned."""
        return self._pending == 0 and not self._unconsumed and self._idle

    @property
    def at_stream_end(self):
        """True when the last call left the data fed so far ending exactly
        at the end of a stream, all of its text delivered."""
        return self._pending == 0

    @property
    def needs_input(self):
        """False when a call with ``b""`` can return more text."""
        return not self._unconsumed and self._idle

    def step(self, in_address, in_length, out_address, room):
        """One library call: feed ``in_length`` bytes at ``in_address`` (0
        for no input) and write up to ``room`` bytes of text at
        ``out_address``.  Returns ``(written, consumed)``.

        With input the call returns as soon as the input is taken (it waits
        only while every block slot is in flight), and the workers go on
        with the blocks; without input it waits for the blocks in flight
        while their text has room.
        """
        handle = self._live()
        out = OutBuffer(out_address, room, 0)
        feed = InBuffer(in_address if in_length else _native.EMPTY_ADDRESS, in_length, 0)
        pending = ctypes.c_size_t(0)
        status = self._lib.vornfile_decompress_stream(handle, ctypes.byref(out), ctypes.byref(feed),
                                                      ctypes.byref(pending))
        _check(self._lib, status, "vornfile_decompress_stream")
        self._pending = pending.value
        return out.pos, feed.pos

    def decompress(self, data=b"", max_length=-1):
        """Feed ``data`` (bytes-like) and return the text it completes, at
        most ``max_length`` bytes when that is not negative."""
        if self._unconsumed:
            with memoryview(data) as view:
                data = self._unconsumed + view.tobytes() if view.nbytes else self._unconsumed
        pieces = []
        got = 0
        address = ctypes.addressof(self._out)
        with InputBuffer(data) as source:
            offset = 0
            self._idle = False
            while True:
                room = CHUNK_SIZE if max_length < 0 else min(CHUNK_SIZE, max_length - got)
                if room <= 0:
                    break
                left = source.length - offset
                written, consumed = self.step(source.address + offset, left, address, room)
                offset += consumed
                if left and not written and not consumed:
                    raise RuntimeError("vornfile_decompress_stream made no progress")
                if written:
                    pieces.append(ctypes.string_at(address, written))
                    got += written
                if written < room and not left:
                    # A call without input stopped short of its room: every
                    # block in flight has been delivered.
                    self._idle = True
                    break
            left = source.length - offset
            self._unconsumed = ctypes.string_at(source.address + offset, left) if left else b""
        return b"".join(pieces)


# ---------------------------------------------------------------------------
# Whole buffers

def compress(data, level=DEFAULT_LEVEL, threads=0, *, block_size=None, element_size=0):
    """Compress ``data`` (bytes-like) into one .vrn stream and return it as
    bytes.

    ``level`` is the Zstandard level (1..22, default 3), ``threads`` the
    number of worker threads (0, the default: one per processor core),
    ``block_size`` the text bytes per block (default 4 MiB) and
    ``element_size`` the size of the numbers the data holds, if known (1,
    2, 4 or 8; 0 for unknown).  The result is the same for every
    ``threads``, and the same as the ``vorn`` tool writes at the same
    settings.  Raises ``ParameterError`` for a setting out of range.
    """
    with VornCompressor(level, threads, block_size=block_size, element_size=element_size) as compressor:
        pieces = []
        compressor._run(data, _END, pieces.append)
        return b"".join(pieces)


def _info(source):
    lib = _native.file_library()
    info = _native.VornfileInfo()
    _check(lib, lib.vornfile_get_info(source.address, source.length, ctypes.byref(info)),
           "vornfile_get_info")
    return info


def _decompress_into(source, address, capacity, threads, max_block_size):
    """Restore the .vrn data of the entered ``source`` into ``capacity``
    bytes at ``address``, which must be the text's exact length."""
    with VornDecompressor(threads, max_block_size=max_block_size) as decompressor:
        lib = decompressor._lib
        written = ctypes.c_size_t(0)
        _check(lib, lib.vornfile_dctx_decompress(decompressor._handle, address, capacity,
                                                 source.address, source.length,
                                                 ctypes.byref(written)),
               "vornfile_dctx_decompress")
    if written.value != capacity:
        raise file_error(8, "vornfile_dctx_decompress", "the text is not the length announced")


def text_length(data):
    """The length of the text that the .vrn data in ``data`` restores to,
    from its headers alone; raises the errors of ``info``."""
    with InputBuffer(data) as source:
        return _info(source).text_len


def decompress(data, threads=0, *, max_block_size=None):
    """Restore the .vrn data in ``data`` (bytes-like: one stream, or several
    one after the other) and return the text as bytes.

    ``data`` must end exactly where its last stream ends.  Every header and
    checksum is checked; on any fault an ``InvalidDataError`` subclass is
    raised (``NotVrnError``, ``UnsupportedVersionError``, ``CorruptError``,
    ``TruncatedError``, ``TrailingDataError``, ``BlockTooLargeError``) and
    no text is returned.  ``threads`` as for ``compress``;
    ``max_block_size`` bounds the block text accepted (default 256 MiB).
    """
    with InputBuffer(data) as source:
        # The headers give the exact length, so the text is restored in place
        # and nothing is reserved for data whose headers are wrong.
        size = _info(source).text_len
        output = ctypes.create_string_buffer(max(size, 1))
        _decompress_into(source, ctypes.addressof(output), size, threads, max_block_size)
        return ctypes.string_at(output, size)


VrnInfo = collections.namedtuple(
    "VrnInfo", "format_version stream_count block_size text_len data_len block_count "
               "form_blocks form_text")
VrnInfo.__doc__ = """What ``vorn.info`` finds in .vrn data.

``format_version`` (1 or 2) and ``block_size`` (0 for version 1) are those
of the first stream; ``stream_count`` counts the streams one after the
other; ``text_len`` is the restored text's length and ``data_len`` the .vrn
data's; ``block_count`` counts the blocks of every stream (a version 1 file
counts as one); ``form_blocks`` and ``form_text`` map each form name
(``"plain"``, ``"container"``, ``"channels"``, ``"delta"``) to the blocks
stored in it and the text bytes they hold.
"""


def info(data):
    """Walk the headers of the .vrn data in ``data`` (bytes-like) without
    decompressing anything and return a ``VrnInfo``.

    ``data`` must end exactly where its last stream ends.  Header checksums
    and end records are checked (raising the ``InvalidDataError``
    subclasses of ``decompress``); the compressed frames are not.
    """
    with InputBuffer(data) as source:
        raw = _info(source)
    return VrnInfo(raw.format_version, raw.stream_count, raw.block_size, raw.text_len,
                   raw.data_len, raw.block_count,
                   dict(zip(FORMS, raw.form_blocks)), dict(zip(FORMS, raw.form_text)))
