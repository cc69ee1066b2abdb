"""libvornfile's settings as the library reports them: each parameter's
range and default, the default block size of each level and the names of
the forms, asked once at import; and the checks of values given from Python,
which the library makes.

Internal module: ``vorn`` exports the constants.
"""

from __future__ import annotations

import operator
from typing import Any, List, NamedTuple, Optional, Tuple

from ._cpus import usable_cpus
from ._errors import ParameterError
from ._library import ffi, file_lib

__all__ = ["Setting", "LEVEL", "THREADS", "BLOCK_SIZE", "ELEMENT_SIZE", "READ_THREADS", "MAX_BLOCK_SIZE_LIMIT",
           "STOP_AT_STREAM_END",
           "DEFAULT_LEVEL", "LEVELS", "DEFAULT_BLOCK_SIZE", "MIN_BLOCK_SIZE", "MAX_BLOCK_SIZE", "FORMS",
           "FORMAT_VERSION", "LIBRARY_VERSION", "integer", "default_block_size", "thread_count"]


class Setting(NamedTuple):
    """One parameter of a compression or decompression context."""

    name: str          # the keyword argument that sets it
    parameter: int     # its number in vornfile.h
    lower: int
    upper: int
    default: int
    flags: int         # the library's VORNFILE_PARAM_* rules beyond the range
    compression: bool  # a compression parameter (else a decompression one)
    note: str = ""     # what else the value may be, for messages

    def range_text(self) -> str:
        return "%d..%d%s" % (self.lower, self.upper, self.note)

    def check(self, value: Any) -> int:
        """``value`` as an int that the library accepts; raises ``TypeError``
        for what is no integer and ``ParameterError`` (naming the range) for
        what the library refuses."""
        number = integer(value, self.name)
        check = file_lib.vornfile_cparam_check if self.compression else file_lib.vornfile_dparam_check
        if -(1 << 63) <= number < 1 << 63 and check(self.parameter, number) == file_lib.VORNFILE_OK:
            return number
        if self.flags & file_lib.VORNFILE_PARAM_POWERS_OF_TWO:
            raise ParameterError("%s=%r is out of range: %s must be 0 or a power of two up to %d"
                                 % (self.name, number, self.name, self.upper))
        raise ParameterError("%s=%r is out of range: %s must lie in %s"
                             % (self.name, number, self.name, self.range_text()))


def integer(value: Any, name: str) -> int:
    """``value`` as a Python int: any integer type (NumPy's too), not bool."""
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not bool" % name)
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None


def _setting(name: str, parameter: int, compression: bool, note: str = "") -> Setting:
    prefix = "vornfile_cparam_" if compression else "vornfile_dparam_"
    bounds = ffi.new("VornfileParamBounds *")
    flags = ffi.new("uint32_t *")
    if (getattr(file_lib, prefix + "get_bounds")(parameter, bounds) != file_lib.VORNFILE_OK
            or getattr(file_lib, prefix + "get_flags")(parameter, flags) != file_lib.VORNFILE_OK):
        raise ImportError("libvornfile does not know parameter %d: not a matching library"
                          % parameter)
    return Setting(name, parameter, bounds.lower, bounds.upper, bounds.default_value, flags[0],
                   compression, note)


LEVEL = _setting("level", file_lib.VORNFILE_C_LEVEL, True)
THREADS = _setting("threads", file_lib.VORNFILE_C_THREADS, True)
# The block size also takes 0 (or None from Python): the level's default.
BLOCK_SIZE = _setting("block_size", file_lib.VORNFILE_C_BLOCK_SIZE, True,
                      ", or 0 or None for the level's default")
# The size of the numbers the data holds, or 0 for unknown.
ELEMENT_SIZE = _setting("element_size", file_lib.VORNFILE_C_ELEMENT_SIZE, True)
READ_THREADS = _setting("threads", file_lib.VORNFILE_D_THREADS, False)
MAX_BLOCK_SIZE_LIMIT = _setting("max_block_size", file_lib.VORNFILE_D_MAX_BLOCK_SIZE, False)
# Whether the streaming call stops where a stream ends (1) or reads on (0).
STOP_AT_STREAM_END = _setting("stop_at_stream_end", file_lib.VORNFILE_D_STOP_AT_STREAM_END, False)

DEFAULT_LEVEL = LEVEL.default
"""The level a stream gets when none is given."""
LEVELS = range(LEVEL.lower, LEVEL.upper + 1)
"""The Zstandard levels accepted, lowest to highest."""
MIN_BLOCK_SIZE = BLOCK_SIZE.lower
"""The smallest ``block_size`` accepted."""
MAX_BLOCK_SIZE = BLOCK_SIZE.upper
"""The largest ``block_size`` accepted, and the default ``max_block_size``."""
FORMAT_VERSION = file_lib.VORNFILE_FORMAT_VERSION
"""The .vrn format version that this library writes."""
LIBRARY_VERSION: str = ffi.string(file_lib.vornfile_version_string()).decode("ascii")
"""The version of the libvornfile that was loaded, such as ``"0.1.0"``."""


def default_block_size(level: int = DEFAULT_LEVEL) -> int:
    """The text bytes per block that a stream gets at ``level`` when no
    ``block_size`` is given (larger at the highest levels, whose Zstandard
    window is larger)."""
    return int(file_lib.vornfile_default_block_size(LEVEL.check(level)))


DEFAULT_BLOCK_SIZE = default_block_size(DEFAULT_LEVEL)
"""The block size that a stream gets at the default level."""


def _form_names() -> Tuple[str, ...]:
    # The forms are numbered from 0 up; the first without a name ends them.
    names: List[str] = []
    while file_lib.vornfile_form_name(len(names)) != ffi.NULL:
        names.append(ffi.string(file_lib.vornfile_form_name(len(names))).decode("ascii"))
    if len(names) < file_lib.VORNFILE_INFO_FORMS:
        raise ImportError("libvornfile names %d forms: not a matching library" % len(names))
    return tuple(names)


FORMS = _form_names()
"""The names of the forms a block can be stored in, by form number."""


def optional_block_size(value: Optional[Any]) -> Optional[int]:
    """``block_size`` checked, ``None`` kept (the level's default)."""
    return None if value is None else BLOCK_SIZE.check(value)


def thread_count(setting: Setting, value: Any) -> int:
    """``value`` checked against ``setting`` (``THREADS`` or
    ``READ_THREADS``), with 0 made the number of processors this process
    may use (its affinity and cgroup quota), which the library is told:
    the library itself would count every processor of the machine."""
    threads = setting.check(value)
    return threads or min(usable_cpus(), setting.upper)
