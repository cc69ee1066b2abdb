"""``python -m vorn``: compress and decompress files, as ``python -m gzip``
does.

    python -m vorn [--fast | --best | -l LEVEL | -d] [-T THREADS] [file ...]

Each FILE is compressed to FILE.vrn, or with ``-d`` each FILE.vrn restored
to FILE; the input is kept, an existing output is replaced.  ``-`` (the
default) reads standard input and writes standard output.  A file that
fails leaves no output behind, and the command stops there with exit status
1 and one line naming the file and the fault.
"""

from __future__ import annotations

import argparse
import builtins
import os
import shutil
import sys
from typing import Any, List, Optional

from ._errors import VornError
from ._contexts import CHUNK_SIZE
from ._open import VornFile
from ._settings import DEFAULT_LEVEL, LEVEL, READ_THREADS, THREADS

SUFFIX = ".vrn"


def _setting(setting: Any) -> Any:
    """An argparse type that checks a number against the library's range."""
    def parse(text: str) -> int:
        try:
            return int(setting.check(int(text)))
        except (TypeError, ValueError) as error:
            raise argparse.ArgumentTypeError(str(error)) from None
    parse.__name__ = setting.name
    return parse


# Levels below 1 are Zstandard's fast levels; the lowest of them store
# data nearly as it is, so --fast takes the first, as the zstd tool does.
_FAST_LEVEL = -1


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m vorn",
        description="Compress each file to FILE%s, or restore it with -d, as python -m gzip "
                    "does: the input file is kept." % SUFFIX)
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--fast", action="store_true",
                       help="compress faster (level %d, Zstandard's first fast level, as zstd --fast)"
                       % _FAST_LEVEL)
    group.add_argument("--best", action="store_true",
                       help="compress best (level %d; needs far more memory)" % LEVEL.upper)
    group.add_argument("-l", "--level", type=_setting(LEVEL), default=DEFAULT_LEVEL,
                       help="compression level, %s (default %d)" % (LEVEL.range_text(),
                                                                    DEFAULT_LEVEL))
    group.add_argument("-d", "--decompress", action="store_true",
                       help="restore FILE%s to FILE" % SUFFIX)
    parser.add_argument("-T", "--threads", type=_setting(THREADS), default=THREADS.default,
                        help="worker threads, %s; 0 (the default): one per processor it may use"
                             % THREADS.range_text())
    parser.add_argument("files", nargs="*", default=["-"], metavar="file")
    return parser


def _convert(arg: str, args: argparse.Namespace, level: int) -> None:
    """Compress or restore one file (``-``: standard input to output)."""
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    output_path = None
    if args.decompress:
        if arg != "-" and not arg.endswith(SUFFIX):
            raise ValueError("the file name does not end in %s" % SUFFIX)
        threads = READ_THREADS.check(args.threads)
        source: Any = VornFile(stdin if arg == "-" else arg, "rb", threads=threads)
        if arg != "-":
            output_path = arg[:-len(SUFFIX)]
    else:
        source = stdin if arg == "-" else builtins.open(arg, "rb")
        if arg != "-":
            output_path = arg + SUFFIX
    sink: Any = None
    try:
        sink = stdout if output_path is None else builtins.open(output_path, "wb")
        if args.decompress:
            shutil.copyfileobj(source, sink, CHUNK_SIZE)
        else:
            with VornFile(sink, "wb", level=level, threads=args.threads) as target:
                shutil.copyfileobj(source, target, CHUNK_SIZE)
        sink.flush()
        # Closing may be what fails (a full disk, a network file system):
        # then the output goes too.
        if sink is not stdout:
            sink.close()
    except BaseException:
        if sink is not None and output_path is not None:
            sink.close()
            os.remove(output_path)
        raise
    finally:
        if source is not stdin:
            source.close()


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    level = _FAST_LEVEL if args.fast else LEVEL.upper if args.best else args.level
    for arg in args.files:
        try:
            _convert(arg, args, level)
        except (VornError, OSError, ValueError) as error:
            message = str(error)
            # A reader's errors name the file already (standard input as
            # "<stdin>", as Python names it).
            name = "<stdin>" if arg == "-" else arg
            if not message.startswith(name + ": "):
                message = "%s: %s" % (name, message)
            print("python -m vorn: %s" % message, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
