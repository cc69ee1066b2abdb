"""Build of the vorn Python package: the project's libraries go inside it.

``pip install --no-build-isolation python/`` (from the project root) runs
CMake on the project, builds the shared libraries libvorn and libvornfile
only (no tests, tool or install rules), and copies them into the package,
where ``vorn`` loads them: libvorn first, so that libvornfile's dependency
on libvorn.so.0 is met by that copy.  The libraries are also linked with an
``$ORIGIN`` run path, so libvornfile finds its neighbour for any other host.

``VORN_PREBUILT_DIR`` names a CMake build folder of the project whose
libraries are taken as they are instead (``scripts/test.sh`` passes the one
it has just built); a relative path is taken from the project root.  ``VORN_CMAKE_ARGS`` adds arguments to the CMake
configuration, ``CMAKE_BUILD_PARALLEL_LEVEL`` sets the build's jobs.

The package also installs ``vorn-fsspec.pth`` at the top of site-packages;
``_vorn_fsspec_hook.py`` explains why.
"""

import os
import re
import shlex
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LIBRARIES = ("libvorn.so.0", "libvornfile.so.0")
PTH_NAME = "vorn-fsspec.pth"
PTH_LINE = "import _vorn_fsspec_hook\n"


def project_version():
    """The version from the public header, the project's one source of it."""
    with open(os.path.join(ROOT, "include", "vorn.h"), encoding="utf-8") as header:
        match = re.search(r'#define VORN_VERSION_STRING "([^"]+)"', header.read())
    if not match:
        raise RuntimeError("VORN_VERSION_STRING not found in include/vorn.h")
    return match.group(1)


def cmake_build(build_temp):
    """Configure and build the two libraries in ``build_temp``; return the
    folder that holds them."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("building vorn needs CMake (Debian: apt-get install cmake g++ "
                           "libzstd-dev zlib1g-dev libxxhash-dev)")
    folder = os.path.join(os.path.abspath(build_temp), "cmake")
    configure = [cmake, "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                 "-DVORN_BUILD_TESTS=OFF", "-DVORN_BUILD_TOOLS=OFF", "-DVORN_BUILD_BENCH=OFF",
                 "-DVORN_INSTALL=OFF", "-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON"]
    configure += shlex.split(os.environ.get("VORN_CMAKE_ARGS", ""))
    subprocess.run(configure, check=True)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    subprocess.run([cmake, "--build", folder, "-j", jobs, "--target", "vorn", "vornfile"],
                   check=True)
    return folder


class BuildWithLibraries(build_py):
    """build_py that also puts the native libraries and the .pth file into
    the build folder, from which the wheel is made."""

    def run(self):
        super().run()
        prebuilt = os.environ.get("VORN_PREBUILT_DIR")
        if prebuilt:
            # pip runs this from python/: a relative folder means one in the
            # project root, as `VORN_PREBUILT_DIR=build` from there reads.
            folder = os.path.join(ROOT, os.path.expanduser(prebuilt))
        else:
            folder = cmake_build(self.get_finalized_command("build").build_temp)
        package = os.path.join(self.build_lib, "vorn")
        for name in LIBRARIES:
            source = os.path.join(folder, name)
            if not os.path.exists(source):
                raise RuntimeError("%s not found in %s%s" % (
                    name, folder, " (VORN_PREBUILT_DIR)" if prebuilt else ""))
            # Follows the soname link: the package holds one real file each.
            shutil.copyfile(source, os.path.join(package, name))
            os.chmod(os.path.join(package, name), 0o755)
        with open(os.path.join(self.build_lib, PTH_NAME), "w", encoding="ascii") as pth:
            pth.write(PTH_LINE)


class BinaryDistribution(Distribution):
    """The wheel holds native code: tag it for this platform."""

    def has_ext_modules(self):
        return True


setup(version=project_version(), cmdclass={"build_py": BuildWithLibraries},
      distclass=BinaryDistribution)
