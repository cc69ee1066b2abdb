"""Seekable Python file objects as libvornfile sources, read at any offset
through a callback.

Internal to the ``vorn`` package.
"""

from __future__ import annotations

import io
import sys
from typing import Any, Callable, Optional

from ._library import ffi

__all__ = ["FileSource", "is_seekable"]


def is_seekable(fp: Any) -> bool:
    """Whether ``fp`` says it can seek; a file object without ``seekable``,
    or whose answer fails, cannot."""
    try:
        return bool(fp.seekable())
    except (AttributeError, OSError, ValueError):
        return False


def _range_fetcher(fp: Any) -> Optional[Callable[[int, int], bytes]]:
    """For an fsspec buffered file (remote storage), the function that
    fetches one exact byte range from the storage, past the file's cache.

    Its default cache reads ahead several MiB at every request, which a
    reader that jumps to the blocks it needs does not want: each read asks
    for exactly one record or one block.  ``_fetch_range`` is the method
    that fsspec's file classes implement for their caches to call."""
    spec = sys.modules.get("fsspec.spec")
    buffered = getattr(spec, "AbstractBufferedFile", None)
    if buffered is not None and isinstance(fp, buffered) and hasattr(fp, "_fetch_range"):
        fetch: Callable[[int, int], bytes] = fp._fetch_range
        return fetch
    return None


class FileSource:
    """The bytes of a seekable file object from ``start`` to its end, as a
    ``VornfileSource`` (``self.source``) for ``vornfile_reader_open``.

    The library calls ``read`` only on the thread that called the reader and
    only inside that call, so the file object is used by one thread at a
    time.  An exception raised there cannot pass through C: it is kept, the
    callback reports a failure, and ``raise_failure`` raises it once the C
    call has returned."""

    def __init__(self, fp: Any, start: int) -> None:
        self._fp = fp
        self._fetch = _range_fetcher(fp)
        self._start = start
        end = fp.seek(0, io.SEEK_END)
        self.failure: Optional[BaseException] = None
        self._handle = ffi.new_handle(self)
        self.source = ffi.new("VornfileSource *")
        self.source.opaque = self._handle
        self.source.read = _read
        self.source.size = max(end - self._start, 0)

    def raise_failure(self) -> None:
        """Raise the exception that the last C call's reads met, if any."""
        failure, self.failure = self.failure, None
        if failure is not None:
            raise failure

    def read_at(self, offset: int, dst: Any, size: int) -> int:
        at = self._start + offset
        if self._fetch is not None:
            data = self._fetch(at, at + size)
        else:
            self._fp.seek(at)
            readinto = getattr(self._fp, "readinto", None)
            if readinto is not None:
                return int(readinto(ffi.buffer(dst, size)) or 0)
            data = self._fp.read(size)
        n = min(len(data), size)
        ffi.memmove(dst, data, n)
        return n


def _read_at(opaque: Any, offset: int, dst: Any, size: int) -> int:
    source: FileSource = ffi.from_handle(opaque)
    try:
        return source.read_at(offset, dst, size)
    except BaseException as error:  # raised again once C has returned
        source.failure = error
        return -1


# One C function for every source: 'opaque' tells them apart.
_read = ffi.callback("int64_t(void *, uint64_t, void *, size_t)", _read_at, error=-1)
