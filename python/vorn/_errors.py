"""The exceptions of the vorn package, one per status the libraries report.

Internal module: every name here is exported by ``vorn``.
"""


class VornError(Exception):
    """Base class of every error the library reports.

    ``status`` holds the library's status code and ``function`` the name of
    the C function that returned it.
    """

    status = None

    def __init__(self, message, function=None):
        super().__init__(message)
        self.function = function


class InvalidArgumentError(VornError, ValueError):
    """Status 1: an argument was refused (for example ``chunk_size`` outside
    1..16777216)."""

    status = 1


class InvalidDataError(VornError, ValueError):
    """Status 2: the data is not a valid container, does not decode to exactly
    the length given, a streaming decoder has already failed, or compressed
    data does not match the lengths given."""

    status = 2


class OutputTooSmallError(VornError):
    """Status 3: the result was complete but longer than the capacity given
    for it."""

    status = 3


class CodecCreateFailedError(VornError):
    """Status 4: the decompressor's create function returned NULL."""

    status = 4


class CodecError(VornError):
    """Status 5: the decompressor reported an error (for example a corrupt
    Zstandard frame)."""

    status = 5


_ERRORS = {cls.status: cls for cls in (InvalidArgumentError, InvalidDataError,
                                       OutputTooSmallError, CodecCreateFailedError, CodecError)}

_MESSAGES = {
    1: "invalid argument",
    2: "invalid data",
    3: "output too small",
    4: "the decompressor could not be created",
    5: "the decompressor reported an error",
}


def _check(status, function, details=None):
    """Raise the exception for a non-zero status of ``function``; ``details``
    maps statuses to an explanation added to the message."""
    if status == 0:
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
    """A setting lies outside its range (for example ``level=0`` or
    ``threads=1000``); libvornfile status 3 (or 2, a parameter it does not
    know)."""

    status = 3


class NotVrnError(InvalidDataError):
    """The data does not start with the .vrn magic; libvornfile status 6."""

    status = 6


class UnsupportedVersionError(InvalidDataError):
    """The data is a .vrn stream of a format version this library cannot
    read; libvornfile status 7."""

    status = 7


class CorruptError(InvalidDataError):
    """A header field or checksum is wrong, or a block does not decode to
    exactly the text its header announces; libvornfile status 8."""

    status = 8


class TruncatedError(InvalidDataError, EOFError):
    """The data ends inside a stream; libvornfile status 9.  Also an
    ``EOFError``, as a cut-short file is for ``gzip`` and ``lzma``."""

    status = 9


class TrailingDataError(InvalidDataError):
    """Bytes follow the end of a stream that do not begin another stream;
    libvornfile status 10."""

    status = 10


class BlockTooLargeError(InvalidDataError):
    """A block holds more text than the reader accepts (``max_block_size``);
    libvornfile status 11."""

    status = 11


class CompressionFailedError(VornError):
    """Zstandard or the encoder failed on data that should compress; not
    expected in practice; libvornfile status 12."""

    status = 12


# Statuses 1 (a NULL pointer), 4 (parameters changed mid-stream) and 5 (an
# output buffer too small) can only come from a fault in this binding, which
# never passes such arguments; they raise the plain classes below.
_FILE_ERRORS = {1: InvalidArgumentError, 2: ParameterError, 3: ParameterError,
                4: VornError, 5: OutputTooSmallError, 6: NotVrnError,
                7: UnsupportedVersionError, 8: CorruptError, 9: TruncatedError,
                10: TrailingDataError, 11: BlockTooLargeError, 12: CompressionFailedError}


def file_error(status, function, name):
    """The exception for libvornfile's non-zero ``status`` returned by
    ``function``; ``name`` is ``vornfile_error_name(status)``."""
    cls = _FILE_ERRORS.get(status, VornError)
    error = cls("%s: %s" % (function, name), function)
    error.status = status
    return error
