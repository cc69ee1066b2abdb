"""Python binding of vorn: .vrn files, streams and codecs, and the
structured-text transform beneath them.

.vrn data (libvornfile) -- whole buffers, streams and files, as ``gzip`` and
``lzma`` offer them::

    data = vorn.compress(text, level=3)      # bytes -> .vrn stream
    text = vorn.decompress(data)
    with vorn.open("logs.txt.vrn", "wt") as f:
        f.write("a line\\n")

``VornCompressor``/``VornDecompressor`` work on pieces, ``info`` reads the
headers, and ``python -m vorn`` compresses and decompresses files as
``python -m gzip`` does.  A text is cut into blocks, each stored in the form
that suits it (``FORMS``: plain Zstandard, the vorn container, its two
channels, or a transform of integer arrays) and compressed on worker
threads; the bytes are the same for every thread count and the same as the
``vorn`` tool writes.  Levels, block sizes, their defaults and ranges, and
the form names are those the library reports.  The numcodecs codec ``vorn``
(``vorn.codec.Vorn``) and the fsspec compression ``vorn`` (extension
``.vrn``) are registered when the package is installed.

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
are read in place, without a copy.  Integers may be of any integer type
(NumPy's too).  Results are ``bytes``.  Failures raise a subclass of
``VornError``; .vrn data that cannot be read raises a ``VrnDataError``,
which is also an ``OSError`` (as ``gzip.BadGzipFile`` is).  The shared libraries are looked for in the paths named by
the environment variables ``VORN_LIBRARY`` and ``VORNFILE_LIBRARY``, then
next to this package (where ``pip install`` puts them), then on the
system's library search path.
"""

from ._library import file_library_path, library_path, package_version
from ._errors import (VornError, InvalidArgumentError, InvalidDataError, OutputTooSmallError,
                      CodecCreateFailedError, CodecError, ParameterError, VrnDataError, NotVrnError,
                      UnsupportedVersionError, CorruptError, TruncatedError, TrailingDataError,
                      BlockTooLargeError, CompressionFailedError, TextTooLargeError,
                      ReadFailedError)
from ._structured import (MAX_DICTIONARY_ENTRIES, MAX_CHUNK_SIZE, encode, decode, Decoder,
                          split_channels, decode_channels, ZstdFunctions, zstd_functions,
                          zstd_decode, delta_transpose, inverse_delta_transpose)
from ._settings import (DEFAULT_LEVEL, LEVELS, DEFAULT_BLOCK_SIZE, MIN_BLOCK_SIZE, MAX_BLOCK_SIZE,
                        FORMS, FORMAT_VERSION, LIBRARY_VERSION, default_block_size)
from ._file import (VornCompressor, VornDecompressor, VrnInfo, compress, decompress, info)
from ._open import VornFile, open  # noqa: A001 (as gzip.open and lzma.open)

__version__ = package_version()
"""Version of this binding; equal to the library version it was made for."""

__all__ = [
    "__version__", "library_path", "file_library_path",
    "VornError", "InvalidArgumentError", "InvalidDataError", "OutputTooSmallError",
    "CodecCreateFailedError", "CodecError", "ParameterError", "VrnDataError", "NotVrnError",
    "UnsupportedVersionError", "CorruptError", "TruncatedError", "TrailingDataError",
    "BlockTooLargeError", "CompressionFailedError", "TextTooLargeError", "ReadFailedError",
    "MAX_DICTIONARY_ENTRIES", "MAX_CHUNK_SIZE", "encode", "decode", "Decoder",
    "split_channels", "decode_channels", "ZstdFunctions", "zstd_functions", "zstd_decode",
    "delta_transpose", "inverse_delta_transpose",
    "DEFAULT_LEVEL", "LEVELS", "DEFAULT_BLOCK_SIZE", "MIN_BLOCK_SIZE", "MAX_BLOCK_SIZE", "FORMS",
    "FORMAT_VERSION", "LIBRARY_VERSION", "default_block_size",
    "compress", "decompress", "open", "VornFile", "VornCompressor", "VornDecompressor",
    "info", "VrnInfo",
]

# fsspec: register the compression "vorn" now or when fsspec loads (the
# installed package also does this at start-up; _vorn_fsspec_hook says why).
try:
    import _vorn_fsspec_hook
except ImportError:  # a copy of the package without the top-level module
    pass
else:
    _vorn_fsspec_hook.install()
