"""The package's type annotations, as a checker sees them: the package
passes ``mypy --strict``, and code that uses it is checked against them
(through the ``py.typed`` marker when the package is installed)."""

import os
import subprocess
import sys

import pytest

import vorn
from vorn_testing import is_installed

pytest.importorskip("mypy")

USER_CODE = '''
import io
import vorn

data: bytes = vorn.compress(b"text", level=3)
text: bytes = vorn.decompress(bytearray(data), threads=1)
with vorn.open(io.BytesIO(), "wb", level=5, block_size=vorn.DEFAULT_BLOCK_SIZE) as f:
    f.write(memoryview(b"abc"))
with vorn.open(io.BytesIO(data), "rt", encoding="utf-8") as t:
    line: str = t.readline()
print(vorn.info(data).text_len + 1, vorn.FORMS[0].upper(), vorn.encode(text, 10))
'''


def mypy(tmp_path, *targets):
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    package_parent = os.path.dirname(os.path.dirname(vorn.__file__))
    if not is_installed():
        env["MYPYPATH"] = package_parent
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--ignore-missing-imports",
                           "--no-incremental", "--cache-dir", str(tmp_path / "cache"), *targets],
                          cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=600)


def test_package_and_its_users_type_check(tmp_path):
    package = os.path.dirname(vorn.__file__)
    good, bad = tmp_path / "good.py", tmp_path / "bad.py"
    good.write_text(USER_CODE)
    bad.write_text("import vorn\nvorn.compress('a str')\nvorn.decompress(b'', level=3)\n")
    result = mypy(tmp_path, package, str(good))
    assert result.returncode == 0, result.stdout
    result = mypy(tmp_path, str(bad))
    assert result.returncode == 1
    assert "bad.py:2:" in result.stdout and "bad.py:3:" in result.stdout, result.stdout
