"""The fsspec compression ``vorn``: registration without importing vorn,
fsspec.open in both directions, dask.bag read_text and to_textfiles."""

import os

import pytest

import vorn
from vorn_testing import require_installed, run_python

fsspec = pytest.importorskip("fsspec")

LINES = ["line %d of the log, key=%s\n" % (i, "abcdefgh"[i % 8] * (i % 5)) for i in range(20000)]


def test_registered_at_start_up_without_importing_vorn(tmp_path):
    """A fresh interpreter (as a Dask worker is) finds the compression
    through the .pth hook; vorn loads only when a file is opened."""
    require_installed()
    path = tmp_path / "x.txt.vrn"
    path.write_bytes(vorn.compress(b"hello\n"))
    result = run_python(
        "import sys, fsspec\n"
        "assert 'vorn' in fsspec.available_compressions()\n"
        "assert fsspec.utils.infer_compression('a/b.csv.vrn') == 'vorn'\n"
        "assert 'vorn' not in sys.modules\n"
        "with fsspec.open(%r, 'rt', compression='infer') as f:\n"
        "    print(f.read(), end='')\n" % str(path), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "hello\n"


def test_registered_when_fsspec_was_imported_first(tmp_path):
    """Importing vorn after fsspec registers at once (the path a source-tree
    run without the .pth file takes)."""
    package_parent = os.path.dirname(os.path.dirname(vorn.__file__))
    result = run_python("import sys\n"
                        "sys.path.insert(0, %r)\n"
                        "import fsspec.compression as c\n"
                        "c.compr.pop('vorn', None)\n"
                        "c.fsspec.utils.compressions.pop('vrn', None)\n"
                        "import vorn\n"
                        "print('vorn' in c.compr)\n" % package_parent, cwd=tmp_path,
                        env_drop=())
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True\n"


@pytest.mark.parametrize("compression", ["vorn", "infer"])
def test_fsspec_open_writes_and_reads_vrn(tmp_path, compression):
    path = str(tmp_path / "log.txt.vrn")
    with fsspec.open(path, "wt", compression=compression, encoding="utf-8") as f:
        f.writelines(LINES)
    with open(path, "rb") as f:
        assert vorn.decompress(f.read()) == "".join(LINES).encode()
    with fsspec.open(path, "rt", compression=compression) as f:
        assert list(f) == LINES
    with fsspec.open(path, "rb", compression=compression) as f:
        f.seek(10)
        assert f.read(5) == "".join(LINES).encode()[10:15]


def test_dask_bag_read_and_write_text(tmp_path):
    bag = pytest.importorskip("dask.bag")
    paths = []
    for i in range(3):
        path = tmp_path / ("part%d.txt.vrn" % i)
        with vorn.open(path, "wt") as f:
            f.writelines(LINES[i::3])
        paths.append(str(path))
    lines = bag.read_text(paths, compression="vorn").compute(scheduler="sync")
    assert lines == LINES[0::3] + LINES[1::3] + LINES[2::3]
    # Also in blocks of one file each, the extension inferred.
    assert bag.read_text(str(tmp_path / "*.vrn")).count().compute(scheduler="threads") == len(LINES)

    out = tmp_path / "out"
    written = bag.from_sequence([line[:-1] for line in LINES], npartitions=4).to_textfiles(
        str(out / "*.txt.vrn"), compression="vorn", last_endline=True, scheduler="threads")
    assert len(written) == 4
    restored = []
    for name in sorted(os.listdir(out)):
        restored += vorn.decompress((out / name).read_bytes()).decode().splitlines(keepends=True)
    assert restored == LINES


def test_settings_pass_through_fsspec(tmp_path):
    """fsspec hands a compression only the mode; the settings reach a .vrn
    file through the registered callback's keywords and through vorn.open
    over what fsspec.open returns."""
    import fsspec.compression

    text = "".join(LINES).encode()
    block = 2 * vorn.MIN_BLOCK_SIZE
    path = str(tmp_path / "s.txt.vrn")
    with fsspec.open(path, "wb") as raw:
        with fsspec.compression.compr["vorn"](raw, mode="wb", level=9, block_size=block) as f:
            f.write(text)
    with open(path, "rb") as f:
        assert f.read() == vorn.compress(text, 9, block_size=block)
    with vorn.open(fsspec.open(path, "rb"), max_block_size=block) as f:
        assert f.read() == text
    with pytest.raises(vorn.BlockTooLargeError):
        with vorn.open(fsspec.open(path, "rb"), max_block_size=vorn.MIN_BLOCK_SIZE) as f:
            f.read()
