"""Python binding of vorn: .vrn files, streams and codecs, and the
structured-text transform beneath them.

.vrn data (libvornfile) -- whole buffers, streams and files, as ``gzip`` and
``lzma`` offer them::

    data = vorn.compress(text, level=3)      # bytes -> .vrn stream
    text = vorn.decompress(data)
    with vorn.open("logs.txt.vrn", "wt") as f:
        f.write("a line\n")

``VornCompressor``/``VornDecompressor`` work on pieces, ``info`` reads the
headers.  A text is cut into blocks, each stored in the form that suits it
(plain Zstandard, the vorn container, its two channels, or the delta form of
32-bit integers) and compressed on worker threads; the bytes are the same
for every thread count and the same as the ``vorn`` tool writes.  The
numcodecs codec ``vorn`` (``vorn.codec.Vorn``) and the fsspec compression
``vorn`` (extension ``.vrn``) are registered when the package is installed.

The structured-text transform (libvorn) -- ``encode`` replaces identifiers
that recur in a text by two-byte codes and returns a container; ``decode``
and the streaming ``Decoder`` turn a container back into the text.
``split_channels``/``decode_channels`` work with the container's two
channels, ``zstd_decode`` decodes a Zstandard-compressed container through
the Zstandard runtime library, and ``delta_transpose`` is the library's
reversible transform of 32-bit integer arrays.  The container does not
record the text's length: keep the length beside the data and pass it to
the decoders, which accept a container only if it decodes to exactly that
many bytes.

Every input accepts any bytes-like object (``bytes``, ``bytearray``,
``memoryview``, ``array.array``, ``mmap``, NumPy arrays); contiguous buffers
are read in place, without a copy.  Results are ``bytes``.  Failures raise a
subclass of ``VornError``.  The shared libraries are looked for in the paths
named by the environment variables ``VORN_LIBRARY`` and ``VORNFILE_LIBRARY``,
then next to this package (where ``pip install`` puts them), then on the
system's library search path.
"""

import collections
import ctypes

from . import _native
from ._errors import (VornError, InvalidArgumentError, InvalidDataError, OutputTooSmallError,
                      CodecCreateFailedError, CodecError, ParameterError, NotVrnError,
                      UnsupportedVersionError, CorruptError, TruncatedError, TrailingDataError,
                      BlockTooLargeError, CompressionFailedError, _check)
from ._native import InputBuffer as _Input
from ._file import (DEFAULT_BLOCK_SIZE, MIN_BLOCK_SIZE, MAX_BLOCK_SIZE, FORMS, VornCompressor,
                    VornDecompressor, VrnInfo, compress, decompress, info)
from ._open import VornFile, open  # noqa: A001 (as gzip.open and lzma.open)

__version__ = "0.1.0"
"""Version of this binding; equal to the library version it was made for."""

__all__ = [
    "__version__", "MAX_DICTIONARY_ENTRIES", "MAX_CHUNK_SIZE", "library_path",
    "VornError", "InvalidArgumentError", "InvalidDataError", "OutputTooSmallError",
    "CodecCreateFailedError", "CodecError",
    "encode", "decode", "Decoder", "split_channels", "decode_channels",
    "ZstdFunctions", "zstd_functions", "zstd_decode",
    "delta_transpose", "inverse_delta_transpose",
    "ParameterError", "NotVrnError", "UnsupportedVersionError", "CorruptError", "TruncatedError",
    "TrailingDataError", "BlockTooLargeError", "CompressionFailedError",
    "DEFAULT_BLOCK_SIZE", "MIN_BLOCK_SIZE", "MAX_BLOCK_SIZE", "FORMS",
    "compress", "decompress", "open", "VornFile", "VornCompressor", "VornDecompressor",
    "info", "VrnInfo",
]

MAX_DICTIONARY_ENTRIES = 254
"""Most dictionary entries a container holds; larger ``max_entries`` act as this."""

MAX_CHUNK_SIZE = 16777216
"""Largest ``chunk_size`` that ``zstd_decode`` accepts."""

library_path = _native.library_path
"""Path or name from which the shared library was loaded."""

_lib = _native.lib


def _length(value, name):
    """A non-negative integer that fits size_t."""
    value = int(value) if not isinstance(value, int) else value
    if isinstance(value, bool) or value < 0 or value > 2 ** (8 * ctypes.sizeof(ctypes.c_size_t)) - 1:
        raise ValueError("%s must be a size between 0 and SIZE_MAX, got %r" % (name, value))
    return value


def _not_decodable(length):
    return "not a valid container, or it does not decode to exactly %d bytes" % length


def _out(size):
    """A zeroed output buffer with a non-null address (also for size 0)."""
    return ctypes.create_string_buffer(max(size, 1))


def _bytes(buffer, size):
    return ctypes.string_at(buffer, size)


# ---------------------------------------------------------------------------
# Encoding

def encode(data, max_entries=MAX_DICTIONARY_ENTRIES, sample_budget=0, *, output_capacity=None):
    """Encode ``data`` (bytes-like) into a container and return it as bytes.

    ``max_entries`` is the most dictionary entries to use (values above 254
    act as 254; 0 gives a container without entries).  ``sample_budget`` is
    the number of input bytes examined when choosing the dictionary: 0, or a
    value of at least ``len(data)``, counts the whole text; a smaller value
    counts three windows from the start, middle and end.  The container
    depends only on these three arguments.

    By default room for the largest possible container is provided.  When
    ``output_capacity`` is given, a container longer than that raises
    ``OutputTooSmallError`` instead.
    """
    max_entries = _length(max_entries, "max_entries")
    sample_budget = _length(sample_budget, "sample_budget")
    header_bound = 6 + 65 * min(max_entries, MAX_DICTIONARY_ENTRIES)
    with _Input(data) as source:
        n = source.length
        if output_capacity is not None:
            capacities = [_length(output_capacity, "output_capacity")]
        else:
            # Replacing a word never lengthens the text; only a literal 0xFF
            # byte takes two bytes.  Count those when the type offers a fast
            # count, and fall back to the documented bound otherwise.
            capacities = [header_bound + 2 * n]
            if isinstance(data, (bytes, bytearray)):
                capacities.insert(0, header_bound + n + data.count(b"\xff"))
        for attempt, capacity in enumerate(capacities):
            output = _out(capacity)
            size = ctypes.c_size_t(0)
            status = _lib.vorn_structured_text_encode(source.address, n, max_entries, sample_budget,
                                                      output, capacity, ctypes.byref(size))
            if status == 3 and attempt + 1 < len(capacities):
                continue
            _check(status, "vorn_structured_text_encode",
                   {3: "the container needs more than %d bytes" % capacity})
            return _bytes(output, size.value)
    raise AssertionError("unreachable")


# ---------------------------------------------------------------------------
# Decoding

def decode(container, length):
    """Decode a whole ``container`` (bytes-like) into exactly ``length`` bytes.

    Raises ``InvalidDataError`` when the container is invalid or does not
    decode to exactly ``length`` bytes.
    """
    length = _length(length, "length")
    with _Input(container, "container") as source:
        output = _out(length)
        _check(_lib.vorn_structured_text_decode(source.address, source.length, output, length),
               "vorn_structured_text_decode", {2: _not_decodable(length)})
    return _bytes(output, length)


class Decoder:
    """Streaming decoder for a container that arrives in pieces.

    ``Decoder(length)`` prepares to decode a text of exactly ``length`` bytes
    into a buffer it owns.  Feed the container with ``update(chunk)`` in
    pieces of any size; ``finish()`` checks that the container was complete
    and returns the text.  Use it as a context manager, or call ``close()``,
    to release the native decoder promptly::

        with vorn.Decoder(len(text)) as decoder:
            for piece in pieces:
                decoder.update(piece)
            text = decoder.finish()

    The library decodes each piece straight into the text buffer but does not
    report how far it got, so the text is handed out by ``finish()`` once it
    is known to be complete and valid, never in unchecked parts.

    A data error poisons the decoder: ``update`` and ``finish`` then raise
    ``InvalidDataError`` on every call.  One decoder must not be used by two
    threads at once.
    """

    def __init__(self, length):
        """Create a decoder for a text of exactly ``length`` bytes."""
        self._length = _length(length, "length")
        self._output = _out(self._length)
        # Kept on the object so that close() still works from __del__ late in
        # interpreter shutdown, when module globals may already be gone.
        self._free = _lib.vorn_structured_text_decoder_free
        self._handle = _lib.vorn_structured_text_decoder_create(self._length)

    @property
    def length(self):
        """The exact length of the text this decoder expects."""
        return self._length

    @property
    def closed(self):
        """True once ``close()`` released the native decoder."""
        return self._handle is None

    def _live(self):
        if self._handle is None:
            raise ValueError("the decoder is closed")
        return self._handle

    def update(self, chunk):
        """Feed the next piece of the container (bytes-like, any size).

        Returns None; the whole chunk is consumed.  Raises
        ``InvalidDataError`` when the piece breaks the container format or
        the text would exceed the expected length, or when the decoder has
        already failed.
        """
        handle = self._live()
        with _Input(chunk, "chunk") as source:
            _check(_lib.vorn_structured_text_decoder_update(handle, source.address, source.length,
                                                            self._output, self._length),
                   "vorn_structured_text_decoder_update",
                   {2: "the chunk breaks the container, the text would exceed %d bytes, "
                       "or the decoder had already failed" % self._length})

    def finish(self):
        """Check that the stream fed so far is a complete container that
        decoded to exactly ``length`` bytes, and return the text as bytes.

        Raises ``InvalidDataError`` when the stream is incomplete or the
        decoder has failed.  Changes nothing: it may be called again, also
        between updates.
        """
        handle = self._live()
        _check(_lib.vorn_structured_text_decoder_finish(handle),
               "vorn_structured_text_decoder_finish",
               {2: "the container is incomplete, decoded to fewer than %d bytes, "
                   "or the decoder has failed" % self._length})
        return _bytes(self._output, self._length)

    def close(self):
        """Release the native decoder.  Calling it again does nothing."""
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
        if getattr(self, "_handle", None) is not None:
            self.close()


# ---------------------------------------------------------------------------
# Channels

def split_channels(container):
    """Split a valid ``container`` into ``(literal, indices)``, two bytes
    objects: the container with the code byte of every escape pair taken
    out, and those code bytes alone in order.

    Raises ``InvalidDataError`` when the container is invalid.
    """
    with _Input(container, "container") as source:
        n = source.length
        literal, indices = _out(n), _out(n)
        literal_len, indices_len = ctypes.c_size_t(0), ctypes.c_size_t(0)
        _check(_lib.vorn_structured_text_split_channels(
            source.address, n, literal, n, ctypes.byref(literal_len),
            indices, n, ctypes.byref(indices_len)), "vorn_structured_text_split_channels",
            {2: "not a valid container"})
    return _bytes(literal, literal_len.value), _bytes(indices, indices_len.value)


def decode_channels(literal, indices, length):
    """Decode exactly ``length`` bytes of text from a literal channel and an
    index channel made by ``split_channels``.

    Raises ``InvalidDataError`` when the channels are invalid, do not belong
    together, or do not decode to exactly ``length`` bytes.
    """
    length = _length(length, "length")
    with _Input(literal, "literal") as lit, _Input(indices, "indices") as idx:
        output = _out(length)
        _check(_lib.vorn_structured_text_decode_channels(lit.address, lit.length, idx.address,
                                                         idx.length, output, length),
               "vorn_structured_text_decode_channels",
               {2: "the channels are invalid, do not belong together, or do not decode "
                   "to exactly %d bytes" % length})
    return _bytes(output, length)


# ---------------------------------------------------------------------------
# Zstandard-fed decoding

ZstdFunctions = collections.namedtuple("ZstdFunctions",
                                       "create free init decompress is_error")
ZstdFunctions.__doc__ = """The five decompression functions ``zstd_decode`` calls.

Each field is a ctypes function pointer of the matching type:
``create() -> handle``, ``free(handle) -> size_t``, ``init(handle) -> size_t``,
``decompress(handle, OutBuffer*, InBuffer*) -> size_t`` and
``is_error(size_t) -> uint32``.  ``zstd_functions()`` gives the Zstandard
library's own; a host may substitute its own callables wrapped in
``ZstdFunctions.types``.
"""
ZstdFunctions.types = ZstdFunctions(_native.CreateFn, _native.FreeFn, _native.InitFn,
                                    _native.DecompressFn, _native.IsErrorFn)
ZstdFunctions.OutBuffer = _native.OutBuffer
ZstdFunctions.InBuffer = _native.InBuffer

_zstd_functions = None


def zstd_functions():
    """The Zstandard runtime library's streaming decompression functions
    (``ZSTD_createDStream``, ``ZSTD_freeDStream``, ``ZSTD_initDStream``,
    ``ZSTD_decompressStream``, ``ZSTD_isError`` from libzstd.so.1) as a
    ``ZstdFunctions``.  They are passed to the library as plain C function
    pointers: no Python code runs while it decompresses.

    Raises ``OSError`` when libzstd.so.1 cannot be loaded.
    """
    global _zstd_functions
    if _zstd_functions is None:
        zstd = _native.zstd_library()
        names = ("ZSTD_createDStream", "ZSTD_freeDStream", "ZSTD_initDStream",
                 "ZSTD_decompressStream", "ZSTD_isError")
        _zstd_functions = ZstdFunctions(*(kind((name, zstd))
                                          for kind, name in zip(ZstdFunctions.types, names)))
    return _zstd_functions


def zstd_decode(compressed, container_len, length, chunk_size=65536, *, functions=None):
    """Decode a Zstandard-compressed container into exactly ``length`` bytes.

    ``compressed`` (bytes-like) holds one Zstandard frame with the container,
    ``container_len`` is the container's exact length and ``length`` the
    text's.  The container is decompressed ``chunk_size`` bytes at a time
    (1..16777216) and never held whole.  ``functions`` defaults to
    ``zstd_functions()``.

    Raises ``InvalidArgumentError`` for a ``chunk_size`` out of range,
    ``CodecCreateFailedError`` when the decompressor cannot be created,
    ``CodecError`` when it reports an error (a corrupt frame), and
    ``InvalidDataError`` when the decompressed data does not match the
    lengths given or is not a valid container.
    """
    container_len = _length(container_len, "container_len")
    length = _length(length, "length")
    chunk_size = _length(chunk_size, "chunk_size")
    if functions is None:
        functions = zstd_functions()
    functions = ZstdFunctions(*functions)
    with _Input(compressed, "compressed") as source:
        output = _out(length)
        _check(_lib.vorn_structured_text_zstd_decode(source.address, source.length, container_len,
                                                     output, length, chunk_size, *functions),
               "vorn_structured_text_zstd_decode",
               {1: "chunk_size must lie in 1..%d, got %d" % (MAX_CHUNK_SIZE, chunk_size),
                2: "the frame does not hold exactly %d bytes of container, is cut short or "
                   "followed by other bytes, or the container does not decode to exactly "
                   "%d bytes" % (container_len, length)})
    return _bytes(output, length)


# ---------------------------------------------------------------------------
# Integer transform

def delta_transpose(data):
    """Treat ``data`` (bytes-like) as little-endian 32-bit integers, replace
    each by its difference from the one before (modulo 2**32) and return the
    differences as four byte planes, least significant first, followed by
    the last ``len(data) % 4`` bytes unchanged.  Same length as ``data``."""
    with _Input(data) as source:
        output = _out(source.length)
        _check(_lib.vorn_delta_transpose(source.address, source.length, output),
               "vorn_delta_transpose")
        return _bytes(output, source.length)


def inverse_delta_transpose(data):
    """Undo ``delta_transpose`` exactly; returns bytes of the same length."""
    with _Input(data) as source:
        output = _out(source.length)
        _check(_lib.vorn_inverse_delta_transpose(source.address, source.length, output),
               "vorn_inverse_delta_transpose")
        return _bytes(output, source.length)


# ---------------------------------------------------------------------------
# fsspec: register the compression "vorn" now or when fsspec loads (the
# installed package also does this at start-up; _vorn_fsspec_hook says why).

try:
    import _vorn_fsspec_hook
except ImportError:  # a copy of the package without the top-level module
    pass
else:
    _vorn_fsspec_hook.install()
