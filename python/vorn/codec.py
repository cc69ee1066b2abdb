"""The numcodecs codec ``vorn``: chunks of any array or buffer as .vrn data.

Installed packages register it under the ``numcodecs.codecs`` entry point
group, so ``numcodecs.get_codec({"id": "vorn", "level": 3})`` and Zarr
arrays whose metadata name it find it without importing this module::

    import numcodecs, numpy, zarr
    codec = numcodecs.get_codec({"id": "vorn", "level": 3})
    z = zarr.array(numpy.arange(10**6, dtype="i4"), chunks=2**18, compressor=codec)

Each chunk becomes one .vrn stream, so ``vorn.decompress`` and the ``vorn``
tool restore it too.  The codec tells the library the size of the array's
numbers, and the library picks each block's form: numeric arrays take the
numeric form in the layout that suits them (differences of neighbours in
byte or bit planes, floats with few decimals as integers, ...), text the
container forms, anything else plain Zstandard.
"""

from __future__ import annotations

import math
import threading
from typing import Any, Dict, List, Optional, Tuple

import numpy
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray

from ._buffers import EMPTY, Readable, writable
from ._contexts import Decoder, Encoder, decompress_into, restore_with
from ._settings import DEFAULT_LEVEL, LEVEL, READ_THREADS, THREADS

__all__ = ["Vorn", "element_size"]

# Kinds of dtype whose items are numbers: booleans, integers, floats,
# complex numbers (pairs of floats), dates and durations, and Unicode text
# (4-byte code points).
_NUMBER_KINDS = "biufcmMU"


def _number_fields(dtype: Any, offset: int = 0) -> Optional[List[Tuple[int, int]]]:
    """(offset, size) of each number in one item of ``dtype``, or None
    when an item holds anything else (bytes, void)."""
    if dtype.fields is not None:
        fields: List[Tuple[int, int]] = []
        for field_dtype, field_offset, *_ in dtype.fields.values():
            inner = _number_fields(field_dtype, offset + field_offset)
            if inner is None:
                return None
            fields.extend(inner)
        return fields
    if dtype.subdtype is not None:
        base, shape = dtype.subdtype
        inner = _number_fields(base)
        if inner is None:
            return None
        fields = []
        for i in range(int(numpy.prod(shape))):
            fields.extend((offset + i * base.itemsize + at, size) for at, size in inner)
        return fields
    if dtype.kind not in _NUMBER_KINDS:
        return None
    size = dtype.itemsize // 2 if dtype.kind == "c" else 4 if dtype.kind == "U" else dtype.itemsize
    return [(offset + i * size, size) for i in range(dtype.itemsize // size)]


def element_size(dtype: Any) -> int:
    """The element size announced for an array of ``dtype``: the largest of
    2, 4 and 8 that divides the size and the position of every number in an
    item, so that elements never straddle two numbers; 0 where items hold
    other things than numbers (byte strings, opaque records) and where that
    size is 1: one-byte items say nothing of where numbers start, and byte
    arrays hold text as often as numbers (the library tries blocks that look
    binary at every size anyway).  A record of equal fields announces one
    field's size (the library also tries whole pairs and quadruples of
    them), a complex number the size of its parts."""
    dtype = numpy.dtype(dtype)
    fields = _number_fields(dtype)
    if not fields:
        return 0
    common = dtype.itemsize
    for offset, size in fields:
        common = math.gcd(common, math.gcd(offset, size))
    for size in (8, 4, 2):
        if common % size == 0:
            return size
    return 0


def _new_array(size: int) -> Tuple[Any, Any]:
    """An uninitialised uint8 array of ``size`` bytes and a pointer to it."""
    array = numpy.empty(size, dtype=numpy.uint8)
    return array, (writable(array) if size else EMPTY)


class Vorn(Codec):  # type: ignore[misc]  # numcodecs has no annotations
    """numcodecs codec writing each chunk as one .vrn stream.

    ``level`` is the Zstandard level (``vorn.LEVELS``, default
    ``vorn.DEFAULT_LEVEL``) and is kept in the configuration.  ``threads``
    (default 1) is the number of worker threads per chunk; it is a choice of
    the machine at hand, not of the data, so it is not stored (the encoded
    bytes are the same for every value).  Dask and Zarr work on several
    chunks at once already; more threads help only chunks larger than one
    block (``vorn.default_block_size(level)``).  Both are checked here, so a
    wrong setting fails when the codec is made, not at its first chunk.
    Each thread that uses the codec keeps its own native contexts between
    chunks (their memory and threads), so that a chunk costs what its data
    costs; they go with the codec.
    """

    codec_id = "vorn"

    def __init__(self, level: int = DEFAULT_LEVEL, threads: int = 1) -> None:
        self.level = LEVEL.check(level)
        # Encoding and decoding take the same range of threads.
        self.threads = READ_THREADS.check(THREADS.check(threads))
        self._kept = threading.local()

    # Pickled (to Dask's workers, say) by its settings alone.
    def __getstate__(self) -> Dict[str, Any]:
        return {"level": self.level, "threads": self.threads}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.level = LEVEL.check(state["level"])
        self.threads = READ_THREADS.check(THREADS.check(state["threads"]))
        self._kept = threading.local()

    def _encoder(self, element_size: int) -> Encoder:
        """This thread's compression context for numbers of
        ``element_size``."""
        encoders = getattr(self._kept, "encoders", None)
        if encoders is None:
            encoders = self._kept.encoders = {}
        encoder = encoders.get(element_size)
        if encoder is None:
            encoder = encoders[element_size] = Encoder(self.level, self.threads, None, element_size)
        return encoder

    def _decoder(self) -> Decoder:
        """This thread's decompression context."""
        decoder = getattr(self._kept, "decoder", None)
        if decoder is None:
            decoder = self._kept.decoder = Decoder(self.threads, None, "Vorn.decode")
        return decoder

    def get_config(self) -> Dict[str, Any]:
        return {"id": self.codec_id, "level": self.level}

    def __repr__(self) -> str:
        return "Vorn(level=%d)" % self.level

    def encode(self, buf: Any) -> bytes:
        """The bytes of ``buf`` (any array or buffer; arrays that are not
        contiguous are copied in C order) as one .vrn stream (bytes).  An
        array's numbers are announced to the library by their size (see
        ``element_size``)."""
        size = 0
        if isinstance(buf, numpy.ndarray):
            if buf.dtype.hasobject:
                raise TypeError("arrays of Python objects have no bytes to compress")
            size = element_size(buf.dtype)
            if not (buf.flags.c_contiguous or buf.flags.f_contiguous):
                buf = numpy.ascontiguousarray(buf)
        # Other buffers go through numcodecs as bytes (numpy.asarray would
        # make b"" a one-byte string array).
        with Readable(ensure_contiguous_ndarray(buf)) as source:
            return self._encoder(size).compress_whole(source)

    def decode(self, buf: Any, out: Optional[Any] = None) -> Any:
        """Restore a chunk.  Without ``out``, returns a new uint8 array of
        the text; with it, fills ``out`` (a writable contiguous array or
        buffer of exactly the text's length in bytes) and returns it.
        Raises the ``vorn.InvalidDataError`` subclasses for data that is not
        a whole, intact .vrn stream; on such a failure ``out`` may hold part
        of the text.  Memory follows the bytes as for ``vorn.decompress``."""
        buf = ensure_contiguous_ndarray(buf)
        if out is None:
            return restore_with(self._decoder(), buf, _new_array)
        decompress_into(buf, ensure_contiguous_ndarray(out), self.threads, "Vorn.decode",
                        self._decoder())
        return out
