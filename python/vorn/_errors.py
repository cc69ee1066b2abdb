"""The exceptions of the vorn package, one per status the libraries report.

Internal module: every exception class here is exported by ``vorn``.
"""

from __future__ import annotations

from typing import Mapping, Optional

from ._library import ffi, file_lib, lib


class VornError(Exception):
    """Base class of every error the package reports.

    ``status`` holds the status code of the library that reported it
    (``None`` for errors found by the package itself) and ``function`` the
    name of the C function that returned it.
    """

    status: Optional[int] = None

    def __init__(self, message: str, function: Optional[str] = None) -> None:
        super().__init__(message)
        self.function = function


# ---------------------------------------------------------------------------
# Statuses of libvorn (vorn.h)

class InvalidArgumentError(VornError, ValueError):
    """libvorn's ``STATUS_INVALID_ARGUMENT``: an argument was refused (for
    example a ``chunk_size`` out of range)."""

    status = lib.STATUS_INVALID_ARGUMENT


class InvalidDataError(VornError, ValueError):
    """libvorn's ``STATUS_INVALID_DATA``: the data is not a valid container,
    does not decode to exactly the length given, a streaming decoder has
    already failed, or compressed data does not match the lengths given.
    Also the base class of every .vrn data error."""

    status = lib.STATUS_INVALID_DATA


class OutputTooSmallError(VornError):
    """libvorn's ``STATUS_OUTPUT_TOO_SMALL``: the result was complete but
    longer than the capacity given for it."""

    status = lib.STATUS_OUTPUT_TOO_SMALL


class CodecCreateFailedError(VornError):
    """libvorn's ``STATUS_CODEC_CREATE_FAILED``: the decompressor's create
    function returned NULL."""

    status = lib.STATUS_CODEC_CREATE_FAILED


class CodecError(VornError):
    """libvorn's ``STATUS_CODEC_ERROR``: the decompressor reported an error
    (for example a corrupt Zstandard frame)."""

    status = lib.STATUS_CODEC_ERROR


_ERRORS = {cls.status: cls for cls in (InvalidArgumentError, InvalidDataError,
                                       OutputTooSmallError, CodecCreateFailedError, CodecError)}

_MESSAGES = {
    lib.STATUS_INVALID_ARGUMENT: "invalid argument",
    lib.STATUS_INVALID_DATA: "invalid data",
    lib.STATUS_OUTPUT_TOO_SMALL: "output too small",
    lib.STATUS_CODEC_CREATE_FAILED: "the decompressor could not be created",
    lib.STATUS_CODEC_ERROR: "the decompressor reported an error",
}


def check(status: int, function: str, details: Optional[Mapping[int, str]] = None) -> None:
    """Raise the exception for a non-zero libvorn ``status`` of
    ``function``; ``details`` maps statuses to an explanation added to the
    message."""
    if status == lib.STATUS_OK:
        return
    cls = _ERRORS.get(status)
    if cls is None:
        raise VornError("%s returned unknown status %d" % (function, status), function)
    message = "%s: %s" % (function, _MESSAGES[status])
    detail = (details or {}).get(status)
    if detail:
        message += " (%s)" % detail
    raise cls(message, function)


# ---------------------------------------------------------------------------
# Statuses of libvornfile (vornfile.h).  Its numbers differ from libvorn's:
# ``status`` holds the number the reporting library used, and ``function``
# (a ``vornfile_*`` name) tells which library that was.

class ParameterError(VornError, ValueError):
    """A setting lies outside its range (for example ``level=0``); the
    message names the range.  libvornfile's
    ``VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE``."""

    status = file_lib.VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE


class VrnDataError(InvalidDataError, OSError):
    """Base class of the errors of .vrn data that cannot be read: not .vrn,
    of an unknown version, damaged, cut short, followed by foreign bytes,
    or of blocks larger than the reader accepts.  Also an ``OSError``, as
    ``gzip.BadGzipFile`` is, so that code written for ``gzip`` catches it,
    and an ``InvalidDataError`` (a ``ValueError``)."""

    status = None


class NotVrnError(VrnDataError):
    """The data does not start with the .vrn magic;
    ``VORNFILE_ERROR_NOT_VRN``."""

    status = file_lib.VORNFILE_ERROR_NOT_VRN


class UnsupportedVersionError(VrnDataError):
    """The data is a .vrn stream of a format version this library cannot
    read; ``VORNFILE_ERROR_UNSUPPORTED_VERSION``."""

    status = file_lib.VORNFILE_ERROR_UNSUPPORTED_VERSION


class CorruptError(VrnDataError):
    """A header field or checksum is wrong, or a block does not decode to
    exactly the text its header announces; ``VORNFILE_ERROR_CORRUPT``."""

    status = file_lib.VORNFILE_ERROR_CORRUPT


class TruncatedError(VrnDataError, EOFError):
    """The data ends inside a stream; ``VORNFILE_ERROR_TRUNCATED``.  Also an
    ``EOFError``, as a cut-short file is for ``gzip`` and ``lzma``."""

    status = file_lib.VORNFILE_ERROR_TRUNCATED


class TrailingDataError(VrnDataError):
    """Bytes follow the end of a stream that do not begin another stream;
    ``VORNFILE_ERROR_TRAILING_DATA``."""

    status = file_lib.VORNFILE_ERROR_TRAILING_DATA


class BlockTooLargeError(VrnDataError):
    """A block holds more text than the reader accepts (``max_block_size``);
    ``VORNFILE_ERROR_BLOCK_TOO_LARGE``."""

    status = file_lib.VORNFILE_ERROR_BLOCK_TOO_LARGE


class CompressionFailedError(VornError):
    """Zstandard or the encoder failed on data that should compress; not
    expected in practice; ``VORNFILE_ERROR_COMPRESSION_FAILED``."""

    status = file_lib.VORNFILE_ERROR_COMPRESSION_FAILED


class TextTooLargeError(VornError):
    """The text that the data restores to, or announces, cannot be held in
    memory.  Raised instead of ``MemoryError`` wherever the size came from
    the data, so that data from elsewhere cannot make a caller's
    out-of-memory handling run; ``status`` is
    ``VORNFILE_ERROR_OUT_OF_MEMORY`` where libvornfile found it, else
    ``None``."""

    status = file_lib.VORNFILE_ERROR_OUT_OF_MEMORY


class ReadFailedError(VornError, OSError):
    """The source of a seeking reader did not deliver the bytes it
    declared: a file that shrank or was replaced while it was open, or a
    file object whose ``read`` returned too little;
    ``VORNFILE_ERROR_READ_FAILED``.  An exception that the file object
    itself raised is raised as it is instead."""

    status = file_lib.VORNFILE_ERROR_READ_FAILED


# A NULL pointer, parameters changed mid-stream and an output too small can
# only come from a fault in this binding, which never passes such arguments;
# they raise the plain classes below.
_FILE_ERRORS = {
    file_lib.VORNFILE_ERROR_INVALID_ARGUMENT: InvalidArgumentError,
    file_lib.VORNFILE_ERROR_UNKNOWN_PARAMETER: ParameterError,
    file_lib.VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE: ParameterError,
    file_lib.VORNFILE_ERROR_WRONG_STAGE: VornError,
    file_lib.VORNFILE_ERROR_OUTPUT_TOO_SMALL: OutputTooSmallError,
}
for _cls in (NotVrnError, UnsupportedVersionError, CorruptError, TruncatedError,
             TrailingDataError, BlockTooLargeError, CompressionFailedError, TextTooLargeError,
             ReadFailedError):
    _FILE_ERRORS[_cls.status] = _cls


def error_name(status: int) -> str:
    """libvornfile's short name of ``status``, such as "corrupt data"."""
    name: bytes = ffi.string(file_lib.vornfile_error_name(status))
    return name.decode("ascii")


def file_error(status: int, function: str, message: str) -> VornError:
    """The exception for libvornfile's non-zero ``status``, returned by the
    C function ``function``, with ``message``."""
    cls = _FILE_ERRORS.get(status, VornError)
    error = cls(message, function)
    error.status = status
    return error


def refused_block_note(status: int, block_len: int) -> str:
    """What a refusal as too large adds to its message: the text that the
    block holds (``block_len``, as libvornfile reports it; 0: unknown),
    which is the ``max_block_size`` it would need."""
    if status != file_lib.VORNFILE_ERROR_BLOCK_TOO_LARGE or not block_len:
        return ""
    return " (the block holds %d bytes of text: max_block_size=%d or more reads it)" % (block_len, block_len)


def damage_error(status: int, function: str, call: str, consumed: Optional[int] = None,
                 restored: Optional[int] = None, block_len: int = 0) -> VornError:
    """The exception for a data error that ``call`` (the name the user
    called, such as ``vorn.decompress``) met, with where the reader was when
    it found it: ``consumed`` bytes of .vrn data read and ``restored`` bytes
    of intact text delivered before the faulty block; ``block_len`` is the
    text of a block refused as too large."""
    message = "%s: %s%s" % (call, error_name(status), refused_block_note(status, block_len))
    if consumed is not None:
        message += "; found at byte %d of the .vrn data" % consumed
        if restored is not None:
            message += ", after %d bytes of intact text" % restored
    return file_error(status, function, message)
