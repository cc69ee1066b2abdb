"""Passing Python buffers to C: read-only inputs in place, and new objects
that C fills.

Internal to the ``vorn`` package.
"""

from __future__ import annotations

import ctypes
import sys
from typing import Any, Callable, Optional, Tuple

from ._errors import TextTooLargeError
from ._library import ffi

__all__ = ["EMPTY", "Allocator", "Readable", "allocate", "copy_out", "new_bytes", "raw_buffer",
           "raw_piece", "writable"]

# The libraries want non-null pointers also for empty buffers.
EMPTY = ffi.new("uint8_t[1]")

# Scratch memory that C overwrites need not be cleared first.
raw_buffer = ffi.new_allocator(should_clear_after_alloc=False)


class Readable:
    """``with Readable(data, "name") as source:`` gives ``source.pointer``
    and ``source.length`` of a bytes-like object for C to read.

    Contiguous buffers (bytes, bytearray, memoryview, array, mmap, NumPy
    arrays) are read in place and held while the block runs, so that a
    bytearray cannot be resized under the library; others are copied once.
    """

    __slots__ = ("_source", "_name", "_view", "pointer", "length")

    def __init__(self, source: Any, name: str = "data") -> None:
        self._source = source
        self._name = name
        self._view: Any = None
        self.pointer: Any = EMPTY
        self.length = 0

    def __enter__(self) -> Readable:
        source = self._source
        try:
            view = ffi.from_buffer("uint8_t[]", source)
        except TypeError:
            if isinstance(source, str):
                raise TypeError("%s must be a bytes-like object, not str (encode it first)"
                                % self._name) from None
            raise TypeError("%s must be a bytes-like object, not %s"
                            % (self._name, type(source).__name__)) from None
        except (BufferError, ValueError):
            # Not contiguous: the one case that needs a copy.
            view = ffi.from_buffer("uint8_t[]", memoryview(source).tobytes())
        self._view = view
        self.length = len(view)
        if self.length:
            self.pointer = view
        return self

    def __exit__(self, *exc: object) -> None:
        view, self._view = self._view, None
        if view is not None:
            ffi.release(view)
        self.pointer = EMPTY


def copy_out(pointer: Any, size: int) -> bytes:
    """The ``size`` bytes at ``pointer`` as a new bytes object."""
    data: bytes = ffi.buffer(pointer, size)[:]
    return data


def writable(target: Any) -> Any:
    """A pointer to the memory of a writable contiguous buffer, held until
    the caller releases it with ``ffi.release``."""
    return ffi.from_buffer("uint8_t[]", target, require_writable=True)


_bytes_of_size: Optional[Any] = None
if sys.implementation.name == "cpython":
    _bytes_of_size = ctypes.pythonapi.PyBytes_FromStringAndSize
    _bytes_of_size.restype = ctypes.py_object
    _bytes_of_size.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t]


def new_bytes(size: int) -> Tuple[bytes, Any]:
    """``(result, pointer)``: a new bytes object of ``size`` bytes and a
    pointer to its content, for C to fill before the object is handed out.

    On CPython the content is left uninitialised (``PyBytes_FromStringAndSize``
    with no source), so restoring a text touches its pages once; the object
    is not shared with anything yet, so filling it breaks no promise of
    ``bytes``.  Raises ``MemoryError`` when the heap refuses.
    """
    if size == 0:
        return b"", EMPTY
    # Other interpreters get cleared bytes.
    result: bytes = _bytes_of_size(None, size) if _bytes_of_size is not None else bytes(size)
    return result, ffi.from_buffer("uint8_t[]", result)


Allocator = Callable[[int], Tuple[Any, Any]]
"""Makes the object that a text of the size given is restored into:
returns ``(object, pointer to its memory)``."""


def raw_piece(size: int) -> Tuple[Any, Any]:
    """Scratch memory of ``size`` bytes, uncleared, as an ``Allocator``."""
    return raw_buffer("uint8_t[]", size), None


def allocate(allocator: Allocator, size: int, call: str) -> Tuple[Any, Any]:
    """``allocator(size)``, a size that came from the data: an allocation
    the heap refuses is the data's fault, not an out-of-memory condition of
    the program."""
    try:
        return allocator(size)
    except MemoryError:
        raise TextTooLargeError("%s: the text of %d bytes does not fit in memory"
                                % (call, size)) from None
