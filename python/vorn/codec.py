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

import ctypes
import math

import numpy
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray

from . import _file
from ._native import InputBuffer

__all__ = ["Vorn"]


class Vorn(Codec):
    """numcodecs codec writing each chunk as one .vrn stream.

    ``level`` is the Zstandard level (1..22, default 3) and is kept in the
    configuration.  ``threads`` (default 1) is the number of worker threads
    per chunk; it is a choice of the machine at hand, not of the data, so it
    is not stored (the encoded bytes are the same for every value).  Dask
    and Zarr work on several chunks at once already; more threads help only
    chunks larger than the 4 MiB blocks.
    """

    codec_id = "vorn"

    def __init__(self, level=_file.DEFAULT_LEVEL, threads=1):
        if isinstance(level, bool) or not isinstance(level, int) or not 1 <= level <= 22:
            raise ValueError("level must be an int in 1..22, got %r" % (level,))
        self.level = level
        self.threads = threads

    def get_config(self):
        return {"id": self.codec_id, "level": self.level}

    def __repr__(self):
        return "Vorn(level=%d)" % self.level

    def encode(self, buf):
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
        return _file.compress(ensure_contiguous_ndarray(buf), self.level, self.threads,
                              element_size=size)

    def decode(self, buf, out=None):
        """Restore a chunk.  Without ``out``, returns a new uint8 array of
        the text; with it, fills ``out`` (a writable contiguous array or
        buffer of exactly the text's length in bytes) and returns it.
        Raises the ``vorn.InvalidDataError`` subclasses for data that is not
        a whole, intact .vrn stream; on such a failure ``out`` may hold part
        of the text."""
        buf = ensure_contiguous_ndarray(buf)
        with InputBuffer(buf) as source:
            size = _file._info(source).text_len
            if out is None:
                target = numpy.empty(size, dtype=numpy.uint8)
                result = target
            else:
                target = ensure_contiguous_ndarray(out)
                if not target.flags.writeable:
                    raise ValueError("out must be writable")
                if target.nbytes != size:
                    raise ValueError("out holds %d bytes; the data restores to %d"
                                     % (target.nbytes, size))
                result = out
            address = target.ctypes.data if size else ctypes.addressof(_EMPTY)
            _file._decompress_into(source, address, size, self.threads, None)
        return result


_EMPTY = ctypes.create_string_buffer(1)

# Kinds of dtype whose items are numbers: booleans, integers, floats,
# complex numbers (pairs of floats), dates and durations, and Unicode text
# (4-byte code points).
_NUMBER_KINDS = "biufcmMU"


def _number_fields(dtype, offset=0):
    """(offset, size) of each number in one item of ``dtype``, or None
    when an item holds anything else (bytes, void)."""
    if dtype.fields is not None:
        fields = []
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
    count = dtype.itemsize // size
    return [(offset + i * size, size) for i in range(count)]


def element_size(dtype):
    """The element size announced for an array of ``dtype``: the largest of
    1, 2, 4 and 8 that divides the size and the position of every number in
    an item, so that elements never straddle two numbers; 0 where items hold
    other things than numbers (byte strings, opaque records).  A record of
    equal fields announces one field's size (the library also tries whole
    pairs and quadruples of them), a complex number the size of its parts."""
    fields = _number_fields(numpy.dtype(dtype))
    if not fields:
        return 0
    common = numpy.dtype(dtype).itemsize
    for offset, size in fields:
        common = math.gcd(common, math.gcd(offset, size))
    for size in (8, 4, 2, 1):
        if common % size == 0:
            return size
    return 0
