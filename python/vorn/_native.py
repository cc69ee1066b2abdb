"""Loading libvorn and the Zstandard runtime, C prototypes, buffer access.

Internal to the ``vorn`` package; use the functions of ``vorn`` instead.
"""

import ctypes
import ctypes.util
import os
import sys

__all__ = []

StatusCode = ctypes.c_int32


class OutBuffer(ctypes.Structure):
    """Output descriptor handed to a decompress function (``VornOutBuffer``;
    the layout of Zstandard's ``ZSTD_outBuffer``)."""

    _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class InBuffer(ctypes.Structure):
    """Input descriptor handed to a decompress function (``VornInBuffer``;
    the layout of Zstandard's ``ZSTD_inBuffer``)."""

    _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


# The five caller-supplied decompression function types.
CreateFn = ctypes.CFUNCTYPE(ctypes.c_void_p)
FreeFn = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p)
InitFn = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p)
DecompressFn = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p,
                                ctypes.POINTER(OutBuffer), ctypes.POINTER(InBuffer))
IsErrorFn = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_size_t)

_p = ctypes.c_void_p
_n = ctypes.c_size_t
_PROTOTYPES = {
    "vorn_structured_text_encode": (StatusCode, [_p, _n, _n, _n, _p, _n, ctypes.POINTER(_n)]),
    "vorn_structured_text_decode": (StatusCode, [_p, _n, _p, _n]),
    "vorn_structured_text_decoder_create": (_p, [_n]),
    "vorn_structured_text_decoder_update": (StatusCode, [_p, _p, _n, _p, _n]),
    "vorn_structured_text_decoder_finish": (StatusCode, [_p]),
    "vorn_structured_text_decoder_free": (None, [_p]),
    "vorn_structured_text_split_channels": (
        StatusCode, [_p, _n, _p, _n, ctypes.POINTER(_n), _p, _n, ctypes.POINTER(_n)]),
    "vorn_structured_text_decode_channels": (StatusCode, [_p, _n, _p, _n, _p, _n]),
    "vorn_structured_text_zstd_decode": (
        StatusCode, [_p, _n, _n, _p, _n, _n, CreateFn, FreeFn, InitFn, DecompressFn, IsErrorFn]),
    "vorn_delta_transpose": (StatusCode, [_p, _n, _p]),
    "vorn_inverse_delta_transpose": (StatusCode, [_p, _n, _p]),
}

_SONAME = "libvorn.so.0"


def _candidates():
    """Where libvorn is looked for, in order: $VORN_LIBRARY, the package's
    own folder, then the system's library search path."""
    env = os.environ.get("VORN_LIBRARY")
    if env:
        # An explicit choice is final: a wrong path must not silently fall
        # back to some other installed copy.
        return [env], True
    here = os.path.dirname(os.path.abspath(__file__))
    names = ["libvorn.so", _SONAME, "libvorn.dylib", "vorn.dll"]
    found = [os.path.join(here, name) for name in names if os.path.exists(os.path.join(here, name))]
    found.append(_SONAME)
    system = ctypes.util.find_library("vorn")
    if system:
        found.append(system)
    return found, False


def _load():
    paths, explicit = _candidates()
    errors = []
    for path in paths:
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            errors.append("%s: %s" % (path, error))
            continue
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                function = getattr(lib, name)
            except AttributeError:
                raise ImportError("%s does not export %s: not a matching libvorn" % (path, name)) from None
            function.restype = restype
            function.argtypes = argtypes
        return lib, path
    where = "VORN_LIBRARY" if explicit else "the vorn package folder or the system library path"
    raise ImportError("cannot load libvorn from %s (%s)" % (where, "; ".join(errors)))


lib, library_path = _load()


# ---------------------------------------------------------------------------
# libvornfile, the .vrn file library, loaded on first use so that the
# structured-text functions work without it.

class VornfileInfo(ctypes.Structure):
    """``VornfileInfo`` of vornfile.h."""

    _fields_ = [("format_version", ctypes.c_uint32), ("stream_count", ctypes.c_uint32),
                ("block_size", ctypes.c_uint64), ("text_len", ctypes.c_uint64),
                ("data_len", ctypes.c_uint64), ("block_count", ctypes.c_uint64),
                ("form_blocks", ctypes.c_uint64 * 4), ("form_text", ctypes.c_uint64 * 4)]


_P_OUT = ctypes.POINTER(OutBuffer)
_P_IN = ctypes.POINTER(InBuffer)
_P_N = ctypes.POINTER(_n)
_FILE_PROTOTYPES = {
    "vornfile_error_name": (ctypes.c_char_p, [StatusCode]),
    "vornfile_cctx_create": (_p, []),
    "vornfile_cctx_free": (None, [_p]),
    "vornfile_cctx_set_parameter": (StatusCode, [_p, ctypes.c_int, ctypes.c_int64]),
    "vornfile_cctx_reset": (StatusCode, [_p]),
    "vornfile_compress_stream": (StatusCode, [_p, _P_OUT, _P_IN, ctypes.c_int, _P_N]),
    "vornfile_dctx_create": (_p, []),
    "vornfile_dctx_free": (None, [_p]),
    "vornfile_dctx_set_parameter": (StatusCode, [_p, ctypes.c_int, ctypes.c_int64]),
    "vornfile_dctx_reset": (StatusCode, [_p]),
    "vornfile_decompress_stream": (StatusCode, [_p, _P_OUT, _P_IN, _P_N]),
    "vornfile_compress_bound": (_n, [_n, _n]),
    "vornfile_cctx_compress": (StatusCode, [_p, _p, _n, _p, _n, _P_N]),
    "vornfile_dctx_decompress": (StatusCode, [_p, _p, _n, _p, _n, _P_N]),
    "vornfile_get_info": (StatusCode, [_p, _n, ctypes.POINTER(VornfileInfo)]),
}

_FILE_SONAME = "libvornfile.so.0"
_file_lib = None
file_library_path = None


def _file_candidates():
    """Where libvornfile is looked for, in order: $VORNFILE_LIBRARY, the
    folder libvorn came from (so that $VORN_LIBRARY alone picks a build), the
    package's own folder, then the system's library search path."""
    env = os.environ.get("VORNFILE_LIBRARY")
    if env:
        return [env], True
    folders = []
    if os.sep in library_path:  # a path, not a bare name the linker searched for
        folders.append(os.path.dirname(os.path.abspath(library_path)))
    folders.append(os.path.dirname(os.path.abspath(__file__)))
    found = []
    for folder in folders:
        for name in ("libvornfile.so", _FILE_SONAME, "libvornfile.dylib", "vornfile.dll"):
            path = os.path.join(folder, name)
            if os.path.exists(path) and path not in found:
                found.append(path)
    found.append(_FILE_SONAME)
    system = ctypes.util.find_library("vornfile")
    if system:
        found.append(system)
    return found, False


def file_library():
    """libvornfile with its prototypes set, loaded on first use.

    libvorn is already loaded by then, so libvornfile's dependency on
    libvorn.so.0 is met by that copy (the dynamic linker matches loaded
    objects by soname) wherever the two files lie.  Raises ``ImportError``
    when no matching library is found.
    """
    global _file_lib, file_library_path
    if _file_lib is not None:
        return _file_lib
    paths, explicit = _file_candidates()
    errors = []
    for path in paths:
        try:
            candidate = ctypes.CDLL(path)
        except OSError as error:
            errors.append("%s: %s" % (path, error))
            continue
        for name, (restype, argtypes) in _FILE_PROTOTYPES.items():
            try:
                function = getattr(candidate, name)
            except AttributeError:
                raise ImportError("%s does not export %s: not a matching libvornfile"
                                  % (path, name)) from None
            function.restype = restype
            function.argtypes = argtypes
        _file_lib, file_library_path = candidate, path
        return candidate
    where = ("VORNFILE_LIBRARY" if explicit
             else "the vorn package folder, libvorn's folder or the system library path")
    raise ImportError("cannot load libvornfile from %s (%s)" % (where, "; ".join(errors)))

_zstd = None


def zstd_library():
    """The Zstandard runtime library (libzstd.so.1), loaded on first use."""
    global _zstd
    if _zstd is None:
        errors = []
        for name in ("libzstd.so.1", ctypes.util.find_library("zstd")):
            if not name:
                continue
            try:
                _zstd = ctypes.CDLL(name)
                break
            except OSError as error:
                errors.append(str(error))
        else:
            raise OSError("cannot load the Zstandard library libzstd.so.1 (%s)" % "; ".join(errors))
    return _zstd


# ---------------------------------------------------------------------------
# Bytes-like inputs without copies.
#
# On CPython the buffer protocol gives the address of any contiguous bytes-like
# object (bytes, bytearray, memoryview, array, mmap) and holds it: a bytearray
# cannot be resized while the library reads it.  Elsewhere writable buffers
# are wrapped in place and read-only ones are passed as bytes.

class _PyBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_get_buffer = _release_buffer = None
if sys.implementation.name == "cpython":
    try:
        _get_buffer = ctypes.pythonapi.PyObject_GetBuffer
        _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
        _get_buffer.restype = ctypes.c_int
        _release_buffer = ctypes.pythonapi.PyBuffer_Release
        _release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
        _release_buffer.restype = None
    except AttributeError:
        _get_buffer = _release_buffer = None

_PYBUF_SIMPLE = 0

# The library requires non-null pointers also for empty buffers.
_EMPTY = ctypes.create_string_buffer(1)
EMPTY_ADDRESS = ctypes.addressof(_EMPTY)


class InputBuffer:
    """Context manager giving ``(address, length)`` of a bytes-like object
    for the duration of a library call, without copying when possible."""

    __slots__ = ("_source", "_name", "_view", "_keep", "address", "length")

    def __init__(self, source, name="data"):
        if isinstance(source, str):
            raise TypeError("%s must be a bytes-like object, not str (encode it first)" % name)
        self._source = source
        self._view = None
        self._keep = None
        self.address = EMPTY_ADDRESS
        self.length = 0
        self._name = name

    def __enter__(self):
        source = self._source
        if _get_buffer is not None:
            view = _PyBuffer()
            try:
                _get_buffer(source, ctypes.byref(view), _PYBUF_SIMPLE)
            except BufferError:
                # Not contiguous: the only case where a copy is needed.
                return self._enter_copy(memoryview(source).tobytes())
            except TypeError:
                raise TypeError("%s must be a bytes-like object, not %s"
                                % (self._name, type(source).__name__)) from None
            self._view = view
            self.length = view.len
            if view.len:
                self.address = view.buf
            return self
        return self._enter_fallback(source)

    def _enter_fallback(self, source):
        if isinstance(source, bytes):
            return self._enter_copy(source)
        view = memoryview(source)
        if not view.c_contiguous:
            return self._enter_copy(view.tobytes())
        view = view.cast("B")
        if view.readonly:
            return self._enter_copy(view.tobytes())
        array = (ctypes.c_char * len(view)).from_buffer(view)
        self._keep = array
        self.length = len(view)
        if self.length:
            self.address = ctypes.addressof(array)
        return self

    def _enter_copy(self, data):
        # A bytes object is passed by the address of its own storage.
        self._keep = data
        self.length = len(data)
        if self.length:
            self.address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        return self

    def __exit__(self, *exc):
        if self._view is not None:
            _release_buffer(ctypes.byref(self._view))
            self._view = None
        self._keep = None
        return False
