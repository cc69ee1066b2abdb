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
import os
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
    probe = subprocess.run([path, "compress", "-3", "-"], input=b"probe\n" * 100,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        pytest.skip("the vorn tool cannot compress: %s" % probe.stderr.decode(errors="replace"))
    return path, vorn.info(probe.stdout).format_version
