"""The install commands of python/README.md, run as written with another
``python3`` first on ``PATH``: they must not depend on which one that is."""

import os
import re
import subprocess

import pytest

from vorn_testing import ROOT, sanitized

README = os.path.join(ROOT, "python", "README.md")
BUILD = os.environ.get("VORN_BUILD_DIR") or os.path.join(ROOT, "build")


def install_commands():
    with open(README, encoding="utf-8") as f:
        block = re.search(r"```sh\n(.*?)```", f.read(), re.S).group(1)
    return [line.split("#")[0].strip() for line in block.splitlines() if line.split("#")[0].strip()]


# What comes first on PATH: name -> the python3 found there.
FIRST_ON_PATH = {
    "another python3": "#!/bin/sh\necho 'not the python3 the README names' >&2\nexit 1\n",
}


@pytest.mark.skipif(sanitized() or not os.path.exists("/usr/bin/python3"),
                    reason="installs with Debian's interpreter, without sanitizers")
@pytest.mark.parametrize("shim", FIRST_ON_PATH.values(), ids=FIRST_ON_PATH.keys())
def test_readme_install_works_whichever_python3_is_first(tmp_path, shim):
    if not os.path.exists(os.path.join(BUILD, "libvornfile.so.0")):
        pytest.skip("no build folder with the libraries to install")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").write_text(shim)
    (bin_dir / "python3").chmod(0o755)
    # The commands run from the project root, which tmp_path stands in for
    # (so that the environment is made there).
    for name in ("python", "include"):
        os.symlink(os.path.join(ROOT, name), tmp_path / name)
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "VORN_LIBRARY", "VORNFILE_LIBRARY", "VIRTUAL_ENV")}
    env.update(PATH="%s:%s" % (bin_dir, env.get("PATH", "")), VORN_PREBUILT_DIR=BUILD,
               PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    for command in install_commands():
        result = subprocess.run(command, shell=True, cwd=tmp_path, env=env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        assert result.returncode == 0, (command, result.stdout[-2000:])
    check = subprocess.run([str(tmp_path / "venv" / "bin" / "python"), "-c",
                            "import sys, vorn; print(sys.base_prefix, vorn.decompress("
                            "vorn.compress(b'ok')).decode())"],
                           cwd=tmp_path, env=env, text=True, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
    assert check.returncode == 0 and check.stdout.split() == ["/usr", "ok"], check.stdout
