"""``python -m vorn``: files compressed and restored as ``python -m gzip``
does them, standard input and output, and failures that leave nothing
behind."""

import os
import subprocess
import sys

import vorn


def run(*args, cwd, data=None):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "vorn", *args], cwd=cwd, input=data, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


def test_files_round_trip_and_the_input_is_kept(tmp_path):
    text = b"".join(b'{"id": %d, "name": "item"}\n' % i for i in range(50000))
    (tmp_path / "a.json").write_bytes(text)
    (tmp_path / "b.txt").write_bytes(b"")
    result = run("-l", "5", "-T", "1", "a.json", "b.txt", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "a.json").read_bytes() == text
    assert (tmp_path / "a.json.vrn").read_bytes() == vorn.compress(text, 5)
    assert vorn.decompress((tmp_path / "b.txt.vrn").read_bytes()) == b""
    (tmp_path / "a.json").unlink()
    result = run("-d", "a.json.vrn", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "a.json").read_bytes() == text
    # Standard input to standard output, both ways, and the level presets.
    for preset, level in (("--fast", -1), ([], vorn.DEFAULT_LEVEL)):
        packed = run(*([preset] if preset else []), cwd=tmp_path, data=text)
        assert packed.returncode == 0 and packed.stdout == vorn.compress(text, level)
        unpacked = run("-d", "-", cwd=tmp_path, data=packed.stdout)
        assert unpacked.returncode == 0 and unpacked.stdout == text


def test_failures_say_which_file_and_leave_no_output(tmp_path):
    data = vorn.compress(os.urandom(300000).hex().encode(), block_size=vorn.MIN_BLOCK_SIZE)
    (tmp_path / "cut.vrn").write_bytes(data[:len(data) // 2])
    (tmp_path / "plain").write_bytes(b"x")
    for args, message in [(["-d", "cut.vrn"], "cut.vrn"), (["-d", "plain"], "does not end in .vrn"),
                          (["-d", "missing.vrn"], "missing.vrn")]:
        result = run(*args, cwd=tmp_path)
        assert result.returncode == 1
        assert message in result.stderr.decode() and result.stderr.count(b"\n") == 1
    assert "TruncatedError" not in run("-d", "cut.vrn", cwd=tmp_path).stderr.decode()
    # Standard input is named once, however the failure names it.
    for args, piece in [(["-d"], b""), (["-d", "-"], data[:100])]:
        result = run(*args, cwd=tmp_path, data=piece)
        err = result.stderr.decode()
        assert result.returncode == 1 and err.count("<stdin>") == 1 and "-: " not in err, err
    assert sorted(os.listdir(tmp_path)) == ["cut.vrn", "plain"]  # "cut" was removed again
    # A level out of the library's range is a usage error that names it.
    result = run("-l", str(vorn.LEVELS[-1] + 1), "plain", cwd=tmp_path)
    assert result.returncode == 2
    assert b"%d..%d" % (vorn.LEVELS[0], vorn.LEVELS[-1]) in result.stderr


def test_an_output_whose_close_fails_is_removed(tmp_path, monkeypatch, capsys):
    # Closing is where some file systems report a write that failed.
    import builtins
    import errno
    import io

    import vorn.__main__ as cli

    class FailingClose(io.FileIO):
        def close(self):
            closed = self.closed
            super().close()
            if not closed:
                raise OSError(errno.EIO, "close failed")

    real_open = builtins.open

    def output_fails_on_close(path, mode="r", *args, **kwargs):
        if "w" in mode:
            return FailingClose(path, "w")
        return real_open(path, mode, *args, **kwargs)

    text = b'{"id": 1, "name": "item"}\n' * 1000
    (tmp_path / "a.json").write_bytes(text)
    (tmp_path / "b.json.vrn").write_bytes(vorn.compress(text))
    monkeypatch.setattr(cli.builtins, "open", output_fails_on_close)
    for args, output in (([tmp_path / "a.json"], "a.json.vrn"), (["-d", tmp_path / "b.json.vrn"], "b.json")):
        assert cli.main([str(a) for a in args]) == 1
        assert "close failed" in capsys.readouterr().err
        assert not (tmp_path / output).exists(), output
