"""libvornfile's settings as the library reports them: each parameter's
range and default, the default block size of each level and the names of
the forms, asked once at import; and the checks of values given from Python.

Internal module: ``vorn`` exports the constants.
"""

from __future__ import annotations

import operator
from typing import Any, NamedTuple, Optional, Tuple

from ._cpus import usable_cpus
from ._errors import ParameterError
from ._library import ffi, file_lib

__all__ = ["Setting", "LEVEL", "THREADS", "BLOCK_SIZE", "ELEMENT_SIZE", "READ_THREADS", "MAX_BLOCK_SIZE_LIMIT",
           "DEFAULT_LEVEL", "LEVELS", "DEFAULT_BLOCK_SIZE", "MIN_BLOCK_SIZE", "MAX_BLOCK_SIZE", "FORMS",
           "FORMAT_VERSION", "integer", "default_block_size", "thread_count"]


class Setting(NamedTuple):
    """One parameter of a compression or decompression context."""

    name: str          # the keyword argument that sets it
    parameter: int     # its number in vornfile.h
    lower: int
    upper: int
    default: int
    note: str = ""     # what else the value may be, for messages
    powers_of_two: bool = False  # within the range, only 0 and powers of two

    def range_text(self) -> str:
        return "%d..%d%s" % (self.lower, self.upper, self.note)

    def check(self, value: Any) -> int:
        """``value`` as an int in range; raises ``TypeError`` for what is no
        integer and ``ParameterError`` (naming the range) for what lies
        outside it."""
        number = integer(value, self.name)
        if self.powers_of_two and number & (number - 1):
            raise ParameterError("%s=%r is out of range: %s must be 0 or a power of two up to %d"
                                 % (self.name, number, self.name, self.upper))
        if not self.lower <= number <= self.upper and not (self.note and number == 0):
            raise ParameterError("%s=%r is out of range: %s must lie in %s"
                                 % (self.name, number, self.name, self.range_text()))
        return number


def integer(value: Any, name: str) -> int:
    """``value`` as a Python int: any integer type (NumPy's too), not bool."""
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not bool" % name)
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None


def _bounds(getter: Any, parameter: int) -> Tuple[int, int, int]:
    bounds = ffi.new("VornfileParamBounds *")
    status = getter(parameter, bounds)
    if status != file_lib.VORNFILE_OK:
        raise ImportError("libvornfile does not know parameter %d: not a matching library"
                          % parameter)
    return bounds.lower, bounds.upper, bounds.default_value


def _compression(name: str, parameter: int, note: str = "") -> Setting:
    return Setting(name, parameter, *_bounds(file_lib.vornfile_cparam_get_bounds, parameter),
                   note=note)


def _decompression(name: str, parameter: int) -> Setting:
    return Setting(name, parameter, *_bounds(file_lib.vornfile_dparam_get_bounds, parameter))


LEVEL = _compression("level", file_lib.VORNFILE_C_LEVEL)
THREADS = _compression("threads", file_lib.VORNFILE_C_THREADS)
# The block size also takes 0 (or None from Python): the level's default.
BLOCK_SIZE = _compression("block_size", file_lib.VORNFILE_C_BLOCK_SIZE,
                          ", or 0 or None for the level's default")
# The size of the numbers the data holds: 0 (unknown), 1, 2, 4 or 8.
ELEMENT_SIZE = _compression("element_size", file_lib.VORNFILE_C_ELEMENT_SIZE)._replace(powers_of_two=True)
READ_THREADS = _decompression("threads", file_lib.VORNFILE_D_THREADS)
MAX_BLOCK_SIZE_LIMIT = _decompression("max_block_size", file_lib.VORNFILE_D_MAX_BLOCK_SIZE)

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


def default_block_size(level: int = DEFAULT_LEVEL) -> int:
    """The text bytes per block that a stream gets at ``level`` when no
    ``block_size`` is given (larger at the highest levels, whose Zstandard
    window is larger)."""
    return int(file_lib.vornfile_default_block_size(LEVEL.check(level)))


DEFAULT_BLOCK_SIZE = default_block_size(DEFAULT_LEVEL)
"""The block size that a stream gets at the default level."""


def _form_names() -> Tuple[str, ...]:
    count = len(ffi.new("VornfileInfo *").form_blocks)
    names = []
    for form in range(count):
        name = file_lib.vornfile_form_name(form)
        if name == ffi.NULL:
            raise ImportError("libvornfile names no form %d: not a matching library" % form)
        names.append(ffi.string(name).decode("ascii"))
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
