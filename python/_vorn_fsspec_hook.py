"""Registers the compression ``vorn`` (extension ``.vrn``) with fsspec.

Why an import hook: fsspec (2022.11, Debian 12's) finds filesystems through
the ``fsspec.specs`` entry point group but has no such group for
compressions; its table ``fsspec.compression.compr`` is filled only by
``register_compression`` calls.  Dask's worker processes unpickle tasks that
name a compression and look it up in that table, so the registration has to
happen in every interpreter that has vorn installed, without anyone
importing vorn.  The installed package therefore puts a one-line ``.pth``
file in site-packages, which Python's ``site`` module runs at start-up, and
it imports this small module.  It loads nothing else: it only adds an import
hook that, once ``fsspec.compression`` has run for the first time, registers
``vorn`` there.  vorn itself and its libraries load when a .vrn file is first
opened.  ``import vorn`` calls ``install()`` too, which registers at once
when fsspec is already imported (and covers a vorn used from a source tree,
without the ``.pth`` file).
"""

from __future__ import annotations

import sys
from typing import Any, Optional

_MODULE = "fsspec.compression"


def _open(infile: Any, mode: str = "rb", **kwargs: Any) -> Any:
    """fsspec's compression callback: ``infile`` as a .vrn file object."""
    from vorn._open import VornFile

    return VornFile(infile, mode=mode, **kwargs)


def register(module: Any) -> None:
    """Register ``vorn`` in the fsspec compression module ``module`` unless
    it is there already."""
    if "vorn" not in module.compr:
        module.register_compression("vorn", _open, "vrn")


class _Loader:
    """Runs the real loader, then registers."""

    def __init__(self, loader: Any) -> None:
        self._loader = loader

    def create_module(self, spec: Any) -> Any:
        return self._loader.create_module(spec)

    def exec_module(self, module: Any) -> None:
        self._loader.exec_module(module)
        register(module)

    def __getattr__(self, name: str) -> Any:
        return getattr(self._loader, name)


class _Finder:
    """Finds ``fsspec.compression`` through the other finders and wraps its
    loader; every other name is left to them."""

    def find_spec(self, name: str, path: Any = None, target: Any = None) -> Optional[Any]:
        if name != _MODULE:
            return None
        for finder in sys.meta_path:
            if finder is self or not hasattr(finder, "find_spec"):
                continue
            spec = finder.find_spec(name, path, target)
            if spec is not None:
                if spec.loader is not None and hasattr(spec.loader, "exec_module"):
                    spec.loader = _Loader(spec.loader)  # type: ignore[assignment]
                return spec
        return None


def install() -> None:
    """Register now if fsspec's compressions are loaded, else watch for
    them.  Safe to call any number of times."""
    module = sys.modules.get(_MODULE)
    if module is not None:
        register(module)
    elif not any(isinstance(finder, _Finder) for finder in sys.meta_path):
        sys.meta_path.insert(0, _Finder())


install()
