"""The package's C declarations against the libraries' own headers.

What the libraries cannot report at run time (status, parameter and
directive numbers, the container's limits, struct layouts, prototypes) is
written once in ``vorn/_library.py``.  This test compiles a C program that
includes ``vorn.h`` and ``vornfile.h``, redeclares every prototype of the
package (C refuses a redeclaration that does not match) and prints every
constant, struct size and field offset, and compares them with what cffi
made of the package's declarations.
"""

import os
import re
import shutil
import subprocess

import pytest

from vorn._library import TYPES, VORN_FUNCTIONS, VORNFILE_FUNCTIONS, ffi, file_lib
from vorn_testing import ROOT

INCLUDE = os.path.join(ROOT, "include")


def declared_constants():
    return sorted(set(re.findall(r"#define (\w+)", TYPES) + re.findall(r"\b(\w+) = -?\d", TYPES)))


def declared_structs():
    return sorted(set(re.findall(r"typedef struct (\w+) \{", TYPES)))


def test_declarations_match_the_headers(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None or not os.path.isdir(INCLUDE):
        pytest.skip("needs a C compiler and the project's include folder")
    expected = {}
    lines = ['#include <stdio.h>', '#include <stddef.h>', '#include "vorn.h"',
             '#include "vornfile.h"', VORN_FUNCTIONS, VORNFILE_FUNCTIONS,
             "int main(void) {"]
    for name in declared_constants():
        expected[name] = getattr(file_lib, name)
        lines.append('  printf("%s %%lld\\n", (long long)(%s));' % (name, name))
    for typedef in ("StatusCode", "VornfileStatus") + tuple(declared_structs()):
        expected["sizeof " + typedef] = ffi.sizeof(typedef)
        lines.append('  printf("sizeof %s %%zu\\n", sizeof(%s));' % (typedef, typedef))
    for struct in declared_structs():
        for field, info in ffi.typeof(struct).fields:
            key = "offsetof %s.%s" % (struct, field)
            expected[key] = info.offset
            lines.append('  printf("%s %%zu\\n", offsetof(%s, %s));' % (key, struct, field))
            expected["sizeof %s.%s" % (struct, field)] = ffi.sizeof(info.type)
            lines.append('  printf("sizeof %s.%s %%zu\\n", sizeof(((%s *)0)->%s));'
                         % (struct, field, struct, field))
    lines.append("  return 0;\n}\n")
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    source = tmp_path / "declarations.c"
    source.write_text("\n".join(lines))
    program = tmp_path / "declarations"
    built = subprocess.run([compiler, "-std=c99", "-Wall", "-Werror", "-I", INCLUDE,
                            str(source), "-o", str(program)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    assert built.returncode == 0, built.stdout
    printed = subprocess.run([str(program)], stdout=subprocess.PIPE, text=True, check=True,
                             env=env).stdout
    actual = {}
    for line in printed.splitlines():
        key, value = line.rsplit(" ", 1)
        actual[key] = int(value)
    assert actual == expected
    # The list is not empty by accident: the numbers the package lives on.
    assert {"VORNFILE_C_LEVEL", "VORNFILE_ERROR_CORRUPT", "VORN_MAX_DICTIONARY_ENTRIES",
            "VORNFILE_FORMAT_VERSION", "offsetof VornfileInfo.form_text"} <= set(actual)
