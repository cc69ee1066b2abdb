"""Shared helpers of the Python tests (conftest.py holds the fixtures).

The tests run against the installed package (``scripts/python-tests.sh``
installs it into a virtual environment and sets ``VORN_REQUIRE_INSTALLED``)
or against the source tree with ``PYTHONPATH`` and ``VORN_LIBRARY`` /
``VORNFILE_LIBRARY`` (the sanitizer build).  Tests that need the installed
package's metadata (entry points, the ``.pth`` hook, worker processes) skip
in the second case, and fail instead when ``VORN_REQUIRE_INSTALLED`` is set.
``VORN_CORPUS_DIR`` names the sample corpus (its tests skip when it is
absent); ``VORN_TOOL`` the ``vorn`` command-line tool (default:
``build/tools/vorn``); ``VORN_SANITIZED`` marks a run whose libraries carry
sanitizers, where the tests that start worker processes skip.
"""

import importlib.metadata
import io
import os
import struct
import subprocess
import sys

import pytest

import vorn

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS_DIR = os.environ.get("VORN_CORPUS_DIR", "")
FIXTURES_V1 = os.path.join(ROOT, "tests", "fixtures", "v1")


def corpus_paths():
    if not CORPUS_DIR or not os.path.isdir(CORPUS_DIR):
        return []
    return sorted(os.path.join(CORPUS_DIR, name) for name in os.listdir(CORPUS_DIR)
                  if os.path.isfile(os.path.join(CORPUS_DIR, name)) and name != "MANIFEST.md")


def corpus_params(predicate=lambda path: True):
    """Corpus files as parameters named by file; one skipped parameter when
    the corpus is absent."""
    paths = [path for path in corpus_paths() if predicate(path)]
    if not paths:
        return [pytest.param(None, marks=pytest.mark.skip(reason="corpus not available"))]
    return [pytest.param(path, id=os.path.basename(path)) for path in paths]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Pipe(io.RawIOBase):
    """``data`` as a pipe gives it: readable once, front to back, not
    seekable."""

    def __init__(self, data):
        super().__init__()
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self._data.readinto(b)


def is_installed():
    """Whether ``vorn`` is imported from an installed distribution (so that
    its entry points and .pth file exist)."""
    try:
        dist = importlib.metadata.distribution("vorn")
    except importlib.metadata.PackageNotFoundError:
        return False
    if dist.read_text("RECORD") is None:
        return False  # the build's own vorn.egg-info beside a source tree on PYTHONPATH
    location = os.path.realpath(str(dist.locate_file("vorn")))
    return os.path.realpath(os.path.dirname(vorn.__file__)) == location


def require_installed():
    if not is_installed():
        if os.environ.get("VORN_REQUIRE_INSTALLED"):
            pytest.fail("vorn is not imported from an installed package")
        pytest.skip("needs the installed package (entry points, .pth file)")


def sanitized():
    return bool(os.environ.get("VORN_SANITIZED"))


def run_python(code, cwd, env_drop=("VORN_LIBRARY", "VORNFILE_LIBRARY", "PYTHONPATH"), args=()):
    """Run ``code`` with ``args`` in a fresh interpreter of this environment
    from ``cwd``, without the variables in ``env_drop`` (by default those
    that point at the source tree)."""
    env = {key: value for key, value in os.environ.items() if key not in env_drop}
    return subprocess.run([sys.executable, "-c", code, *args], cwd=cwd, env=env, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


def find_tool():
    """The vorn tool and the .vrn format version it writes; skips when it
    is not built."""
    path = os.environ.get("VORN_TOOL") or os.path.join(ROOT, "build", "tools", "vorn")
    if not os.access(path, os.X_OK):
        pytest.skip("the vorn tool is not built (%s)" % path)
    # Several blocks, so that the version is that of a stream of blocks
    # (a stream of one block takes the short framing's).
    probe = subprocess.run([path, "compress", "-3", "--block-size", "64K", "-"], input=b"probe\n" * 30000,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        pytest.skip("the vorn tool cannot compress: %s" % probe.stderr.decode(errors="replace"))
    return path, vorn.info(probe.stdout).format_version


# ---------------------------------------------------------------------------
# Hand-written .vrn data: XXH32 and version 2 streams as docs/FILE-FORMAT.md
# describes them byte by byte, for streams the library would never write.

_P1, _P2, _P3, _P4, _P5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393
_M32 = 0xFFFFFFFF


def _rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & _M32


def _round(acc, lane):
    return (_rotl((acc + lane * _P2) & _M32, 13) * _P1) & _M32


def xxh32(data, seed=0):
    """XXH32 of ``data``, the checksum of .vrn headers and frames."""
    n, at = len(data), 0
    if n >= 16:
        v = [(seed + _P1 + _P2) & _M32, (seed + _P2) & _M32, seed, (seed - _P1) & _M32]
        while at + 16 <= n:
            lanes = struct.unpack_from("<4I", data, at)
            v = [_round(acc, lane) for acc, lane in zip(v, lanes)]
            at += 16
        h = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & _M32
    else:
        h = (seed + _P5) & _M32
    h = (h + n) & _M32
    while at + 4 <= n:
        h = (_rotl((h + struct.unpack_from("<I", data, at)[0] * _P3) & _M32, 17) * _P4) & _M32
        at += 4
    while at < n:
        h = (_rotl((h + data[at] * _P5) & _M32, 11) * _P1) & _M32
        at += 1
    h = ((h ^ (h >> 15)) * _P2) & _M32
    h = ((h ^ (h >> 13)) * _P3) & _M32
    return h ^ (h >> 16)


V2_MAGIC = b"VRN\x1a"


def v2_stream(blocks, block_size):
    """A version 2 stream of ``blocks``, each ``(form, text_len, first_len,
    second_len, frames)`` with ``frames`` a list of one or two byte strings,
    with every checksum right."""
    head = V2_MAGIC + struct.pack("<BBHI", 2, 0, 0, block_size)
    out = [head + struct.pack("<I", xxh32(head))]
    text_len = 0
    for index, (form, length, first_len, second_len, frames) in enumerate(blocks):
        body = b"".join(frames)
        second_frame = len(frames[1]) if len(frames) > 1 else 0
        header = struct.pack("<B3xIIIIIQI", form, length, first_len, second_len, len(frames[0]),
                             second_frame, index, xxh32(body))
        out.append(header + struct.pack("<I", xxh32(header)) + body)
        text_len += length
    end = struct.pack("<B3xQQ", 0xFF, len(blocks), text_len)
    out.append(end + struct.pack("<I", xxh32(end)))
    return b"".join(out)
