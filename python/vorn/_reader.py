"""Any range of the text of .vrn data in a seekable file object, restored
from only the blocks that hold it, over libvornfile's reader.

Internal to the ``vorn`` package: ``VornFile`` reads seekable files through
it, and ``vorn.dask`` cuts files into partitions with it.
"""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

from ._buffers import allocate, new_bytes
from ._contexts import Context
from ._errors import VornError, error_name, file_error, refused_block_note
from ._library import ffi, file_lib
from ._settings import FORMS, MAX_BLOCK_SIZE_LIMIT, READ_THREADS, thread_count
from ._source import FileSource

__all__ = ["BlockEntry", "SeekableReader"]

_OK = file_lib.VORNFILE_OK


class BlockEntry(NamedTuple):
    """Where one block lies: its header's first byte in the data and its
    stored length, where its text starts in the whole text and its length,
    and its form's name."""

    data_offset: int
    data_len: int
    text_offset: int
    text_len: int
    form: str


class SeekableReader(Context):
    """The text of the .vrn data in ``fp`` (a seekable file object, from
    ``start`` on, by default its position), opened at once: the streams'
    indexes are read and checked, no block is.  ``threads`` and
    ``max_block_size`` are those of ``vorn.decompress``; errors are reported
    as ``call``'s.  Must not be used by two threads at once, nor ``fp``
    meanwhile."""

    def __init__(self, fp: Any, threads: Any = READ_THREADS.default,
                 max_block_size: Any = None, call: str = "vorn.open",
                 start: Optional[int] = None) -> None:
        threads = thread_count(READ_THREADS, threads)
        if max_block_size is not None:
            max_block_size = MAX_BLOCK_SIZE_LIMIT.check(max_block_size)
        self._call = call
        self.own(file_lib.vornfile_reader_create(), file_lib.vornfile_reader_free)
        try:
            setter, name = file_lib.vornfile_reader_set_parameter, "vornfile_reader_set_parameter"
            self.set_parameter(setter, name, READ_THREADS, threads)
            if max_block_size is not None:
                self.set_parameter(setter, name, MAX_BLOCK_SIZE_LIMIT, max_block_size)
            self._source = FileSource(fp, fp.tell() if start is None else start)
            status = file_lib.vornfile_reader_open(self._handle, self._source.source)
            self._source.raise_failure()
            if status != _OK:
                raise self._error(status, "vornfile_reader_open")
        except BaseException:
            self.close()
            raise
        self.text_len: int = file_lib.vornfile_reader_text_len(self._handle)
        self.block_count: int = file_lib.vornfile_reader_block_count(self._handle)
        self._entry = ffi.new("VornfileBlockEntry *")
        self._done = ffi.new("size_t *")

    def _error(self, status: int, function: str, where: str = "") -> VornError:
        note = refused_block_note(status, file_lib.vornfile_reader_refused_block_len(self._handle))
        return file_error(status, function, "%s: %s%s%s" % (self._call, error_name(status), note, where))

    def block(self, index: int) -> BlockEntry:
        """Block ``index`` (0 .. ``block_count`` - 1, in text order); its
        header is read and checked against the index."""
        status = file_lib.vornfile_reader_get_block(self.live(), index, self._entry)
        self._source.raise_failure()
        if status != _OK:
            raise self._error(status, "vornfile_reader_get_block")
        e = self._entry
        return BlockEntry(e.data_offset, e.data_len, e.text_offset, e.text_len, FORMS[e.form])

    def read_into(self, offset: int, target: Any, size: int) -> int:
        """Restore up to ``size`` bytes of text from ``offset`` at the cffi
        pointer ``target``; returns how many (fewer only at the text's end)."""
        status = file_lib.vornfile_reader_read(self.live(), offset, target, size, self._done)
        self._source.raise_failure()
        if status != _OK:
            if status == file_lib.VORNFILE_ERROR_CORRUPT:
                raise self._error(status, "vornfile_reader_read", self._damage_place(offset, size))
            raise self._error(status, "vornfile_reader_read")
        return int(self._done[0])

    def read(self, offset: int, size: int) -> bytes:
        """``size`` bytes of text from ``offset`` as bytes, fewer at the
        text's end; restored straight into the object returned."""
        size = max(min(size, self.text_len - offset), 0)
        result, target = allocate(new_bytes, size, self._call)
        if size:
            got = self.read_into(offset, target, size)
            if got != size:
                # The text's length came from the index the reader checked.
                raise RuntimeError("vornfile_reader_read restored %d of %d bytes" % (got, size))
        data: bytes = result
        return data

    def find(self, offset: int) -> int:
        """The number of the block that holds text byte ``offset`` (which
        lies inside the text), found by its header in a few reads."""
        low, high = 0, self.block_count - 1
        while low < high:
            middle = (low + high + 1) // 2
            if self.block(middle).text_offset <= offset:
                low = middle
            else:
                high = middle - 1
        return low

    def _damage_place(self, offset: int, size: int) -> str:
        """Where in text[offset, offset + size) a failed read found damage,
        for its message: each block of the range is read on its own (only
        failures pay for this)."""
        end = min(offset + size, self.text_len)
        probe = ffi.new("uint8_t[1]")
        where = ""
        try:
            index = self.find(offset)
            while index < self.block_count:
                where = "; found in block %d" % index
                entry = self.block(index)  # a header that disagrees fails here
                if entry.text_offset >= end:
                    break
                where += ", whose header is at byte %d of the .vrn data and whose text starts " \
                         "at byte %d" % (entry.data_offset, entry.text_offset)
                status = file_lib.vornfile_reader_read(self.live(), entry.text_offset, probe, 1,
                                                       self._done)
                self._source.raise_failure()
                if status != _OK:
                    return where
                index += 1
        except VornError:
            return where
        return ""
