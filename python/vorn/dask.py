"""Dask collections of the lines and CSV rows of .vrn files, each file cut
into partitions that workers read on their own.

``read_text`` returns a ``dask.bag`` of lines and ``read_csv`` a
``dask.dataframe``, from one or many .vrn files: a path, a glob, a list, or
any fsspec URL (``s3://...``, ``https://...``) with ``storage_options`` for
its filesystem.  Dask's own readers cannot cut a compressed file; a .vrn
file is cut at its blocks, which decode on their own::

    import vorn.dask
    lines = vorn.dask.read_text("logs/*.log.vrn", blocksize="64MiB")
    errors = lines.filter(lambda line: "ERROR" in line).count().compute()
    frame = vorn.dask.read_csv("s3://bucket/big.csv.vrn", blocksize="64MiB", sep=";")

Each file is cut into runs of whole blocks holding about ``blocksize`` bytes
of text (at least one block each), then each cut is moved to a line
boundary by the rule of Hadoop's line reader: a partition that does not
start its file skips the line its first block starts in, and every partition
reads past its last block to the end of its last line.  So every line is
read exactly once, whole, also a line longer than a block.  Planning reads
only each file's index; each partition's task reads its own blocks, and the
first line of the block after them, through the seeking reader.

Lines are cut at ``\\n``; a partition's bytes are decoded with ``encoding``
and ``errors``, and lines end as in text mode (``\\r\\n`` and ``\\r`` become
``\\n``), as ``dask.bag.read_text`` gives them.  Cutting needs an encoding in
which ``\\n`` is the byte 0x0A and no character contains that byte (UTF-8,
Latin-1, ASCII and the like, not UTF-16).  A CSV field that holds a line
break between quotes cannot be cut safely, as with ``dask.dataframe``'s
reader.
"""

from __future__ import annotations

import codecs
import contextlib
import io
import itertools
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union

import fsspec
from dask.bag.core import Bag
from dask.base import tokenize
from dask.delayed import Delayed
from dask.utils import parse_bytes

from ._library import ffi
from ._reader import SeekableReader

__all__ = ["read_text", "read_csv"]

# Bytes of text fetched at a time while looking for the end of a line: the
# first piece is smaller than any block, so that the reader keeps the block
# it restores for the reads that go on in it; then twice as much each time.
_FIRST_LINE_PIECE = 4 << 10
_LINE_PIECE = 64 << 10
# The text layer's buffer over a partition's text: small enough to come
# from the heap memory already in use, not from fresh pages.
_STREAM_BUFFER = 64 << 10

# Dask's functions that carry no annotations, as typed callables.
_token: Callable[..., str] = tokenize
_delayed_at: Callable[..., Any] = Delayed  # Delayed(key, graph)


class _Part(NamedTuple):
    """Blocks [first, stop) of one file, as planned from its index."""

    fs: Any            # the fsspec filesystem that holds the file
    path: str
    first: int
    stop: int
    blocks: int        # the file's block count and text length when planned:
    text_len: int      # a file that changed since is refused


def _check_encoding(encoding: str) -> None:
    encoder = codecs.getincrementalencoder(encoding)()
    encoder.encode("a")  # past any byte-order mark
    if encoder.encode("\n") != b"\n" or encoder.encode("\r") != b"\r":
        raise ValueError("files are cut into partitions at the byte 0x0A, which is not a line "
                         "end in %r: give blocksize=None to read each file whole" % encoding)


def _open_files(urlpath: Any, storage_options: Optional[Dict[str, Any]]) -> List[Tuple[Any, str]]:
    """(filesystem, path) of each file that ``urlpath`` names."""
    files = fsspec.open_files(urlpath, mode="rb", **(storage_options or {}))
    if not files:
        raise FileNotFoundError("no files found at %r" % (urlpath,))
    return [(file.fs, file.path) for file in files]


@contextlib.contextmanager
def _reader(fs: Any, path: str) -> Iterator[SeekableReader]:
    with fs.open(path, "rb") as fp, SeekableReader(fp, threads=1, call=path) as reader:
        yield reader


def _plan(files: List[Tuple[Any, str]], blocksize: Optional[int]) -> List[_Part]:
    """Each file's blocks in runs of about ``blocksize`` bytes of text (the
    whole file when None), from the file's index alone."""
    parts = []
    for fs, path in files:
        with _reader(fs, path) as reader:
            blocks, text_len = reader.block_count, reader.text_len
        step = blocks
        if blocksize is not None and text_len:
            step = max(1, round(blocksize * blocks / text_len))
        for first in range(0, max(blocks, 1), max(step, 1)):
            parts.append(_Part(fs, path, first, min(first + step, blocks), blocks, text_len))
    return parts


def _line_start(reader: SeekableReader, offset: int) -> int:
    """Where the first line that starts after text byte ``offset``, at or
    beyond it, begins: one past the first ``\\n`` from ``offset`` on, or the
    text's end."""
    size = _FIRST_LINE_PIECE
    while offset < reader.text_len:
        piece = reader.read(offset, size)
        found = piece.find(b"\n")
        if found >= 0:
            return offset + found + 1
        offset += len(piece)
        size = min(2 * size, _LINE_PIECE)
    return reader.text_len


def _bounds(reader: SeekableReader, part: _Part) -> Optional[Tuple[int, int, bool]]:
    """The text of the lines that start in the part's blocks: from ``start``
    to ``end`` and, when the third value is true, on to the end of the line
    that holds text byte ``end`` (which the next part skips); None when no
    line starts in them.  Only the part's first block is read here: the
    line's end is found while reading, so that no block is restored twice."""
    if (reader.block_count, reader.text_len) != (part.blocks, part.text_len):
        raise OSError("%s: the file changed after it was planned (%d blocks, %d bytes of text "
                      "now, %d and %d then)" % (part.path, reader.block_count,
                                                reader.text_len, part.blocks, part.text_len))
    start = 0 if part.first == 0 else _line_start(reader, reader.block(part.first).text_offset)
    if part.stop < part.blocks:
        end = reader.block(part.stop).text_offset
        return (start, end, True) if start <= end else None
    return (start, reader.text_len, False) if start < reader.text_len else None


# Buffers of whole blocks' text that finished partitions left for the next
# ones of this process. Fresh memory for every partition costs page faults
# that cost more than decoding into it (Dask's workers hand freed memory back
# to the system at once: MALLOC_TRIM_THRESHOLD_).
_idle_buffers: List[bytearray] = []
_IDLE_BUFFERS_KEPT = 2


class _Range(io.RawIOBase):
    """``prefix``, then text[start, end) of ``reader`` and, if
    ``to_line_end``, the rest of the line that holds byte ``end`` (through
    the first ``\\n`` from there on, or the text's end), as a raw stream that
    closes the reader and ``fp`` (its file) when it closes.

    The text is restored a block at a time (the first and last pieces
    partly) into a buffer taken from those that earlier partitions left: a
    block that lies whole in a read is decoded straight into it, a
    partition's text is never held whole, and the small reads of a text
    layer (8 KiB each) are copies out of the buffer, not calls of the
    reader."""

    def __init__(self, reader: SeekableReader, fp: Any, start: int, end: int,
                 to_line_end: bool, prefix: bytes) -> None:
        super().__init__()
        self._reader, self._fp, self._pos, self._end = reader, fp, start, end
        self._to_line_end = to_line_end
        self._line_piece = _FIRST_LINE_PIECE
        self._block = reader.find(start) if start < reader.text_len else 0
        self._block_end = 0  # where the text of block ``_block`` ends, once asked
        try:
            self._buffer = _idle_buffers.pop()
        except IndexError:
            self._buffer = bytearray()
        self._pointer = ffi.from_buffer("uint8_t[]", self._buffer)
        self._ready = memoryview(prefix)  # what the next reads hand out

    def readable(self) -> bool:
        return True

    def _next_piece(self) -> int:
        """The end of the next piece to restore: the end of the block that
        holds ``_pos``, or of the range."""
        if self._block_end <= self._pos:
            if self._block_end:
                self._block += 1
            entry = self._reader.block(self._block)
            self._block_end = entry.text_offset + entry.text_len
        return min(self._block_end, self._end)

    def _restore(self, size: int) -> int:
        """Restores ``size`` bytes from ``_pos`` into the buffer."""
        if len(self._buffer) < size:
            self._ready = memoryview(b"")
            self._pointer = None
            self._buffer = bytearray(size)
            self._pointer = ffi.from_buffer("uint8_t[]", self._buffer)
        got: int = self._reader.read_into(self._pos, self._pointer, size)
        self._pos += got
        return got

    def _line_end_piece(self) -> int:
        """The next piece of the line that holds byte ``_end``, through its
        \\n: the block that holds it is restored once, by the first piece,
        and kept by the reader for the next ones."""
        got = self._restore(min(self._line_piece, self._reader.text_len - self._pos))
        self._line_piece = min(2 * self._line_piece, _LINE_PIECE)
        found = self._buffer.find(b"\n", 0, got)
        if found >= 0 or got == 0:
            self._to_line_end = False
        if found >= 0:
            self._pos -= got - (found + 1)
            got = found + 1
        return got

    def readinto(self, b: Any) -> int:
        if not self._ready:
            if self._pos < self._end:
                got = self._restore(self._next_piece() - self._pos)
            elif self._to_line_end:
                got = self._line_end_piece()
            else:
                return 0
            self._ready = memoryview(self._buffer)[:got]
        n = min(len(b), len(self._ready))
        b[:n] = self._ready[:n]
        self._ready = self._ready[n:]
        return n

    def close(self) -> None:
        if not self.closed:
            self._ready = memoryview(b"")
            self._pointer = None
            if len(_idle_buffers) < _IDLE_BUFFERS_KEPT:
                _idle_buffers.append(self._buffer)
            self._buffer = bytearray()
            try:
                self._reader.close()
            finally:
                self._fp.close()
        super().close()


def _part_stream(part: _Part, prefix: bytes = b"") -> Optional[io.BufferedReader]:
    """The text of the lines that start in the part's blocks, after
    ``prefix``, as a binary stream that closes the file when it is closed or
    dropped; None when the part holds no line."""
    # A file object of its own each time: several tasks may read one file at
    # once on threads, which an fsspec OpenFile shared by them cannot allow.
    fp = part.fs.open(part.path, "rb")
    try:
        reader = SeekableReader(fp, threads=1, call=part.path)
        try:
            bounds = _bounds(reader, part)
            if bounds is not None:
                return io.BufferedReader(_Range(reader, fp, *bounds, prefix), _STREAM_BUFFER)
        except BaseException:
            reader.close()
            raise
        reader.close()
    except BaseException:
        fp.close()
        raise
    fp.close()
    return None


def _lines(part: _Part, encoding: str, errors: str, include_path: bool) -> Iterator[Any]:
    """The part's lines, decoded and cut as text mode reads a file.  A
    partition's task makes a list of them (Dask's convention); where the
    next step consumes them in the same task, as ``count`` does, Dask's
    optimizer drops the list and the lines are never all held at once."""
    stream = _part_stream(part)
    if stream is None:
        return iter(())
    lines = io.TextIOWrapper(stream, encoding, errors, newline=None)
    return zip(lines, itertools.repeat(part.path)) if include_path else lines


def _bytesize(blocksize: Union[None, int, str]) -> Optional[int]:
    if blocksize is None:
        return None
    size = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    if size <= 0:
        raise ValueError("blocksize must be positive, not %r" % (blocksize,))
    return size


def _name(prefix: str, parts: List[_Part], *settings: Any) -> str:
    """A key that changes with the files' contents and the settings."""
    keys = [(p.path, p.fs.ukey(p.path), p.first, p.stop) for p in parts]
    return "%s-%s" % (prefix, _token(keys, *settings))


def read_text(urlpath: Any, blocksize: Union[None, int, str] = None, encoding: str = "utf-8",
              errors: str = "strict", include_path: bool = False,
              storage_options: Optional[Dict[str, Any]] = None) -> Bag:
    """The lines of the .vrn files at ``urlpath`` as a ``dask.bag``, in file
    order, each line with its end, as ``dask.bag.read_text`` gives them.

    ``blocksize`` (bytes, or a string such as ``"64MiB"``) cuts each file
    into partitions of about that much text, at block and then line
    boundaries; ``None`` (the default, as in Dask) makes one partition of
    each file.  ``include_path`` gives ``(line, path)`` pairs.
    ``storage_options`` go to the fsspec filesystem.  Each file's index is
    read here, and refused as ``vorn.open`` refuses it; each partition reads
    only its own blocks and the next block's first line.
    """
    size = _bytesize(blocksize)
    if size is not None:
        _check_encoding(encoding)
    parts = _plan(_open_files(urlpath, storage_options), size)
    name = _name("vorn-read-text", parts, encoding, errors, include_path)
    graph = {(name, i): (list, (_lines, part, encoding, errors, include_path))
             for i, part in enumerate(parts)}
    return Bag(graph, name, len(parts))


# ---------------------------------------------------------------------------
# CSV

# pandas.read_csv arguments that need the whole file in one piece.
_WHOLE_FILE_ONLY = ("index_col", "iterator", "chunksize", "nrows", "skipfooter")


def _csv_part(part: _Part, header_line: bytes, kwargs: Dict[str, Any], meta: Any) -> Any:
    """The rows of one part as a pandas DataFrame with the columns and
    dtypes of ``meta``."""
    import pandas

    kwargs = dict(kwargs)
    prefix = b""
    if part.first != 0:
        # Rows to skip and the header are at the start of the file: the
        # header row read there is given to every other part.
        kwargs.pop("skiprows", None)
        if kwargs.get("header", 0) is not None:
            kwargs.pop("header", None)
            if kwargs.get("names") is None:
                prefix = header_line
    stream = _part_stream(part, prefix)
    if stream is None:
        return meta.copy()
    with stream:
        frame = pandas.read_csv(stream, **kwargs)
    if list(frame.columns) != list(meta.columns):
        raise ValueError("%s: the columns %r of blocks %d..%d are not those of the sample, %r"
                         % (part.path, list(frame.columns), part.first, part.stop - 1,
                            list(meta.columns)))
    for column, dtype in meta.dtypes.items():
        if frame[column].dtype != dtype:
            try:
                frame[column] = frame[column].astype(dtype)
            except (TypeError, ValueError) as error:
                raise ValueError(
                    "%s: column %r of blocks %d..%d does not fit the dtype %s found in the "
                    "sample (%s); give its dtype in dtype=, or a larger sample="
                    % (part.path, column, part.first, part.stop - 1, dtype, error)) from None
    return frame


def read_csv(urlpath: Any, blocksize: Union[None, int, str] = "64MiB", sample: int = 256000,
             storage_options: Optional[Dict[str, Any]] = None, **kwargs: Any) -> Any:
    """The rows of the .vrn-compressed CSV files at ``urlpath`` as a
    ``dask.dataframe``, parsed by ``pandas.read_csv`` with ``kwargs`` (``sep``,
    ``usecols``, ``dtype``, ``names``, ``header``, ``skiprows`` as a count,
    ``parse_dates``, ``encoding`` ...).

    Files are cut as ``read_text`` cuts them (``blocksize``, default 64 MiB
    of text).  The header row is read once, from the first file, and given to
    every partition that does not start a file; the column names and dtypes
    come from the first ``sample`` bytes of the first file, and each
    partition's columns are converted to them (a column that does not fit
    raises ``ValueError``: give its dtype).  Arguments that need the whole
    file in one piece (``index_col``, ``nrows``, ``skipfooter``,
    ``chunksize``, ``iterator``), a ``skiprows`` that is not a count, a
    ``lineterminator`` other than ``\\n`` and ``compression`` are refused.
    """
    # pandas, which read_text does not need.
    import pandas
    from dask.dataframe.io.io import from_delayed

    for name in _WHOLE_FILE_ONLY + ("compression",):
        if kwargs.get(name) is not None:
            raise ValueError("read_csv: %s= is not supported when files are read in parts"
                             % name)
    if kwargs.get("lineterminator") not in (None, "\n"):
        raise ValueError("read_csv: files are cut at \\n; lineterminator=%r is not supported"
                         % kwargs["lineterminator"])
    skiprows = kwargs.get("skiprows") or 0
    if not isinstance(skiprows, int):
        raise ValueError("read_csv: skiprows= must be a count of rows when files are read in "
                         "parts, not %r" % (skiprows,))
    header = kwargs.get("header", "infer" if kwargs.get("names") is None else None)
    if header is not None and header != "infer" and not isinstance(header, int):
        raise ValueError("read_csv: header= must be a row number or None, not %r" % (header,))
    size = _bytesize(blocksize)
    _check_encoding(kwargs.get("encoding") or "utf-8")
    files = _open_files(urlpath, storage_options)
    parts = _plan(files, size)

    # The header row and the sample, from the first file's first lines.
    header_row = skiprows + (header if isinstance(header, int) else 0)
    with _reader(*files[0]) as reader:
        head = reader.read(0, sample)
        while head.count(b"\n") <= header_row + 1 and len(head) < reader.text_len:
            head = reader.read(0, 2 * len(head))
        if len(head) < reader.text_len:
            head = head[:head.rfind(b"\n") + 1]  # whole rows only
    lines = head.split(b"\n")
    if header is not None and len(lines) <= header_row:
        raise ValueError("read_csv: %s has no header row %d" % (files[0][1], header_row))
    header_line = lines[header_row] + b"\n" if header is not None else b""
    meta = pandas.read_csv(io.BytesIO(head), **kwargs).iloc[:0]

    name = _name("vorn-read-csv", parts, header_line, sorted(kwargs.items(), key=str), sample)
    pieces = [_delayed_at((name, i), {(name, i): (_csv_part, part, header_line, kwargs, meta)})
              for i, part in enumerate(parts)]
    return from_delayed(pieces, meta=meta, verify_meta=False)
