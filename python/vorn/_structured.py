"""The structured-text transform of libvorn: containers, their channels,
Zstandard-fed decoding and the integer transform.

Internal module: ``vorn`` exports its public names.
"""

from __future__ import annotations

import collections
import ctypes
import ctypes.util
from typing import TYPE_CHECKING, Any, Optional, Tuple

from ._buffers import Readable, copy_out, new_bytes, raw_buffer
from ._errors import check
from ._library import ffi, lib
from ._settings import integer

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

__all__ = ["MAX_DICTIONARY_ENTRIES", "MAX_CHUNK_SIZE", "encode", "decode", "Decoder",
           "split_channels", "decode_channels", "ZstdFunctions", "zstd_functions", "zstd_decode",
           "delta_transpose", "inverse_delta_transpose"]

MAX_DICTIONARY_ENTRIES = lib.VORN_MAX_DICTIONARY_ENTRIES
"""Most dictionary entries a container holds; larger ``max_entries`` act as this."""

MAX_CHUNK_SIZE = lib.VORN_MAX_CHUNK_SIZE
"""Largest ``chunk_size`` that ``zstd_decode`` accepts."""

_SIZE_MAX = 2 ** (8 * ffi.sizeof("size_t")) - 1


def _length(value: Any, name: str) -> int:
    """A non-negative integer that fits size_t."""
    number = integer(value, name)
    if not 0 <= number <= _SIZE_MAX:
        raise ValueError("%s must be a size between 0 and %d, got %d" % (name, _SIZE_MAX, number))
    return number


def _not_decodable(length: int) -> str:
    return "not a valid container, or it does not decode to exactly %d bytes" % length


def _dictionary_bound(max_entries: int) -> int:
    """The longest container header with at most ``max_entries`` entries:
    the fixed part and a length byte and the longest word per entry."""
    entries = min(max_entries, MAX_DICTIONARY_ENTRIES)
    return int(lib.VORN_CONTAINER_HEADER_LEN + (lib.VORN_MAX_ENTRY_LEN + 1) * entries)


_ESCAPE = bytes([lib.VORN_ESCAPE_BYTE])


# ---------------------------------------------------------------------------
# Encoding

def encode(data: ReadableBuffer, max_entries: int = MAX_DICTIONARY_ENTRIES,
           sample_budget: int = 0, *, output_capacity: Optional[int] = None) -> bytes:
    """Encode ``data`` (bytes-like) into a container and return it as bytes.

    ``max_entries`` is the most dictionary entries to use (values above
    ``MAX_DICTIONARY_ENTRIES`` act as it; 0 gives a container without
    entries).  ``sample_budget`` is the number of input bytes examined when
    choosing the dictionary: 0, or a value of at least ``len(data)``, counts
    the whole text; a smaller value counts three windows from the start,
    middle and end.  The container depends only on these three arguments.

    By default room for the largest possible container is provided.  When
    ``output_capacity`` is given, a container longer than that raises
    ``OutputTooSmallError`` instead.
    """
    max_entries = _length(max_entries, "max_entries")
    sample_budget = _length(sample_budget, "sample_budget")
    header_bound = _dictionary_bound(max_entries)
    with Readable(data) as source:
        n = source.length
        if output_capacity is not None:
            capacities = [_length(output_capacity, "output_capacity")]
        else:
            # Replacing a word never lengthens the text; only a literal
            # escape byte takes two bytes.  Count those when the type offers
            # a fast count, and fall back to the documented bound otherwise.
            capacities = [header_bound + 2 * n]
            if isinstance(data, (bytes, bytearray)):
                capacities.insert(0, header_bound + n + data.count(_ESCAPE))
        size = ffi.new("size_t *")
        for attempt, capacity in enumerate(capacities):
            output = raw_buffer("uint8_t[]", max(capacity, 1))
            status = lib.vorn_structured_text_encode(source.pointer, n, max_entries, sample_budget,
                                                     output, capacity, size)
            if status == lib.STATUS_OUTPUT_TOO_SMALL and attempt + 1 < len(capacities):
                continue
            check(status, "vorn_structured_text_encode",
                  {lib.STATUS_OUTPUT_TOO_SMALL: "the container needs more than %d bytes"
                                                % capacity})
            return copy_out(output, size[0])
    raise AssertionError("unreachable")


# ---------------------------------------------------------------------------
# Decoding

def decode(container: ReadableBuffer, length: int) -> bytes:
    """Decode a whole ``container`` (bytes-like) into exactly ``length`` bytes.

    Raises ``InvalidDataError`` when the container is invalid or does not
    decode to exactly ``length`` bytes.
    """
    length = _length(length, "length")
    with Readable(container, "container") as source:
        text, output = new_bytes(length)
        check(lib.vorn_structured_text_decode(source.pointer, source.length, output, length),
              "vorn_structured_text_decode", {lib.STATUS_INVALID_DATA: _not_decodable(length)})
    return text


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

    _handle: Any = None

    def __init__(self, length: int) -> None:
        """Create a decoder for a text of exactly ``length`` bytes."""
        self._length = _length(length, "length")
        self._output = raw_buffer("uint8_t[]", max(self._length, 1))
        # Kept on the object so that close() still works from __del__ late in
        # interpreter shutdown, when module globals may already be gone.
        self._free = lib.vorn_structured_text_decoder_free
        handle = lib.vorn_structured_text_decoder_create(self._length)
        self._handle = handle if handle != ffi.NULL else None

    @property
    def length(self) -> int:
        """The exact length of the text this decoder expects."""
        return self._length

    @property
    def closed(self) -> bool:
        """True once ``close()`` released the native decoder."""
        return self._handle is None

    def _live(self) -> Any:
        if self._handle is None:
            raise ValueError("the decoder is closed")
        return self._handle

    def update(self, chunk: ReadableBuffer) -> None:
        """Feed the next piece of the container (bytes-like, any size).

        Returns None; the whole chunk is consumed.  Raises
        ``InvalidDataError`` when the piece breaks the container format or
        the text would exceed the expected length, or when the decoder has
        already failed.
        """
        handle = self._live()
        with Readable(chunk, "chunk") as source:
            check(lib.vorn_structured_text_decoder_update(handle, source.pointer, source.length,
                                                          self._output, self._length),
                  "vorn_structured_text_decoder_update",
                  {lib.STATUS_INVALID_DATA: "the chunk breaks the container, the text would "
                                            "exceed %d bytes, or the decoder had already failed"
                                            % self._length})

    def finish(self) -> bytes:
        """Check that the stream fed so far is a complete container that
        decoded to exactly ``length`` bytes, and return the text as bytes.

        Raises ``InvalidDataError`` when the stream is incomplete or the
        decoder has failed.  Changes nothing: it may be called again, also
        between updates.
        """
        handle = self._live()
        check(lib.vorn_structured_text_decoder_finish(handle), "vorn_structured_text_decoder_finish",
              {lib.STATUS_INVALID_DATA: "the container is incomplete, decoded to fewer than %d "
                                        "bytes, or the decoder has failed" % self._length})
        return copy_out(self._output, self._length)

    def close(self) -> None:
        """Release the native decoder.  Calling it again does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            self._free(handle)

    def __enter__(self) -> Decoder:
        self._live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if self._handle is not None:
            self.close()


# ---------------------------------------------------------------------------
# Channels

def split_channels(container: ReadableBuffer) -> Tuple[bytes, bytes]:
    """Split a valid ``container`` into ``(literal, indices)``, two bytes
    objects: the container with the code byte of every escape pair taken
    out, and those code bytes alone in order.

    Raises ``InvalidDataError`` when the container is invalid.
    """
    with Readable(container, "container") as source:
        n = source.length
        literal, indices = raw_buffer("uint8_t[]", max(n, 1)), raw_buffer("uint8_t[]", max(n, 1))
        literal_len, indices_len = ffi.new("size_t *"), ffi.new("size_t *")
        check(lib.vorn_structured_text_split_channels(source.pointer, n, literal, n, literal_len,
                                                      indices, n, indices_len),
              "vorn_structured_text_split_channels",
              {lib.STATUS_INVALID_DATA: "not a valid container"})
    return copy_out(literal, literal_len[0]), copy_out(indices, indices_len[0])


def decode_channels(literal: ReadableBuffer, indices: ReadableBuffer, length: int) -> bytes:
    """Decode exactly ``length`` bytes of text from a literal channel and an
    index channel made by ``split_channels``.

    Raises ``InvalidDataError`` when the channels are invalid, do not belong
    together, or do not decode to exactly ``length`` bytes.
    """
    length = _length(length, "length")
    with Readable(literal, "literal") as lit, Readable(indices, "indices") as idx:
        text, output = new_bytes(length)
        check(lib.vorn_structured_text_decode_channels(lit.pointer, lit.length, idx.pointer,
                                                       idx.length, output, length),
              "vorn_structured_text_decode_channels",
              {lib.STATUS_INVALID_DATA: "the channels are invalid, do not belong together, or "
                                        "do not decode to exactly %d bytes" % length})
    return text


# ---------------------------------------------------------------------------
# Zstandard-fed decoding


class OutBuffer(ctypes.Structure):
    """Output descriptor handed to a decompress function (``VornOutBuffer``;
    the layout of Zstandard's ``ZSTD_outBuffer``)."""

    _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class InBuffer(ctypes.Structure):
    """Input descriptor handed to a decompress function (``VornInBuffer``;
    the layout of Zstandard's ``ZSTD_inBuffer``)."""

    _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


ZstdFunctions = collections.namedtuple("ZstdFunctions", "create free init decompress is_error")
ZstdFunctions.__doc__ = """The five decompression functions ``zstd_decode`` calls.

Each field is a ctypes function pointer of the matching type:
``create() -> handle``, ``free(handle) -> size_t``, ``init(handle) -> size_t``,
``decompress(handle, OutBuffer*, InBuffer*) -> size_t`` and
``is_error(size_t) -> uint32``.  ``zstd_functions()`` gives the Zstandard
library's own; a host may substitute its own callables wrapped in
``ZstdFunctions.types``.
"""
ZstdFunctions.types = ZstdFunctions(  # type: ignore[attr-defined]
    ctypes.CFUNCTYPE(ctypes.c_void_p),
    ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p),
    ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p),
    ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.POINTER(OutBuffer),
                     ctypes.POINTER(InBuffer)),
    ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_size_t))
ZstdFunctions.OutBuffer = OutBuffer  # type: ignore[attr-defined]
ZstdFunctions.InBuffer = InBuffer  # type: ignore[attr-defined]
_C_TYPES = ZstdFunctions("VornCreateFn", "VornFreeFn", "VornInitFn", "VornDecompressFn",
                         "VornIsErrorFn")

_zstd_functions: Optional[ZstdFunctions] = None


def _zstd_library() -> ctypes.CDLL:
    errors = []
    for name in ("libzstd.so.1", ctypes.util.find_library("zstd")):
        if not name:
            continue
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(str(error))
    raise OSError("cannot load the Zstandard library libzstd.so.1 (%s)" % "; ".join(errors))


def zstd_functions() -> ZstdFunctions:
    """The Zstandard runtime library's streaming decompression functions
    (``ZSTD_createDStream``, ``ZSTD_freeDStream``, ``ZSTD_initDStream``,
    ``ZSTD_decompressStream``, ``ZSTD_isError`` from libzstd.so.1) as a
    ``ZstdFunctions``.  They are passed to the library as plain C function
    pointers: no Python code runs while it decompresses.
    """
    global _zstd_functions
    if _zstd_functions is None:
        zstd = _zstd_library()
        names = ("ZSTD_createDStream", "ZSTD_freeDStream", "ZSTD_initDStream",
                 "ZSTD_decompressStream", "ZSTD_isError")
        _zstd_functions = ZstdFunctions(*(kind((name, zstd)) for kind, name in
                                          zip(ZstdFunctions.types, names)))  # type: ignore
    return _zstd_functions


def zstd_decode(compressed: ReadableBuffer, container_len: int, length: int,
                chunk_size: int = 65536, *, functions: Optional[ZstdFunctions] = None) -> bytes:
    """Decode a Zstandard-compressed container into exactly ``length`` bytes.

    ``compressed`` (bytes-like) holds one Zstandard frame with the container,
    ``container_len`` is the container's exact length and ``length`` the
    text's.  The container is decompressed ``chunk_size`` bytes at a time
    (1..``MAX_CHUNK_SIZE``) and never held whole.  ``functions`` defaults to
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
    # The ctypes function pointers (which keep any Python callables alive)
    # are handed to C by address.
    pointers = [ffi.cast(c_type, ctypes.cast(function, ctypes.c_void_p).value or 0)
                for c_type, function in zip(_C_TYPES, functions)]
    with Readable(compressed, "compressed") as source:
        text, output = new_bytes(length)
        check(lib.vorn_structured_text_zstd_decode(source.pointer, source.length, container_len,
                                                   output, length, chunk_size, *pointers),
              "vorn_structured_text_zstd_decode",
              {lib.STATUS_INVALID_ARGUMENT: "chunk_size must lie in 1..%d, got %d"
                                            % (MAX_CHUNK_SIZE, chunk_size),
               lib.STATUS_INVALID_DATA: "the frame does not hold exactly %d bytes of container, "
                                        "is cut short or followed by other bytes, or the "
                                        "container does not decode to exactly %d bytes"
                                        % (container_len, length)})
    return text


# ---------------------------------------------------------------------------
# Integer transform

def delta_transpose(data: ReadableBuffer) -> bytes:
    """Treat ``data`` (bytes-like) as little-endian 32-bit integers, replace
    each by its difference from the one before (modulo 2**32) and return the
    differences as four byte planes, least significant first, followed by
    the last ``len(data) % 4`` bytes unchanged.  Same length as ``data``."""
    with Readable(data) as source:
        result, output = new_bytes(source.length)
        check(lib.vorn_delta_transpose(source.pointer, source.length, output),
              "vorn_delta_transpose")
    return result


def inverse_delta_transpose(data: ReadableBuffer) -> bytes:
    """Undo ``delta_transpose`` exactly; returns bytes of the same length."""
    with Readable(data) as source:
        result, output = new_bytes(source.length)
        check(lib.vorn_inverse_delta_transpose(source.pointer, source.length, output),
              "vorn_inverse_delta_transpose")
    return result
