"""Crafted .vrn streams, whose headers (checksums right) announce far more
text than their bytes can hold: every reading path refuses them with a
``VornError`` subclass, in a child process under an address-space limit, and
honest data whose text does not fit is refused the same way; small reads of
honest data of large blocks fit in the memory of a block or two."""

import json
import os
import sys

import pytest

import vorn
from vorn_testing import HERE, run_python, sanitized, v2_stream

pytestmark = pytest.mark.skipif(sanitized() or not sys.platform.startswith("linux"),
                                reason="address-space limits under sanitizers / off Linux")

BIG = vorn.MAX_BLOCK_SIZE  # the text each crafted block announces

# The child sets RLIMIT_AS this far above what it has mapped, then runs each
# case and prints the class of what was raised.  The room allows what
# libvornfile's streaming reader reserves for the blocks in flight (one
# block's text each, on one worker thread) and nothing near what the crafted
# headers announce (1 GiB and more).
ROOM = 200 << 20

CHILD = r"""
import json, resource, sys
sys.path.insert(0, sys.argv[1])
import vorn
from vorn.codec import Vorn

cases = json.loads(sys.argv[2])
with open("/proc/self/status") as f:
    mapped = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
limit = mapped + int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

def read_file(data):
    import io
    with vorn.open(io.BytesIO(data), threads=1) as f:
        while f.read(1 << 20):
            pass

paths = {"decompress": lambda data: vorn.decompress(data, threads=1),
         "codec": Vorn(threads=1).decode, "file": read_file}
results = {}
for name, path in cases:
    with open(path, "rb") as f:
        data = f.read()
    for call, function in paths.items():
        try:
            function(data)
            outcome = "accepted"
        except vorn.VornError as error:
            outcome = type(error).__name__
        except MemoryError:
            outcome = "MemoryError"
        results["%s %s" % (name, call)] = outcome
print(json.dumps(results))
"""


def crafted(blocks, form=0):
    """``blocks`` blocks of ``form``, each announcing ``BIG`` bytes of text
    behind a one-byte frame (channels: two; container and channels with the
    largest lengths their text allows)."""
    lengths = {0: (0, 0), 1: (2 * BIG, 0), 2: (2 * BIG, 2 * BIG), 3: (0, 0)}[form]
    frames = [b"\x00", b"\x00"] if form == 2 else [b"\x00"]
    return v2_stream([(form, BIG, lengths[0], lengths[1], frames)] * blocks, BIG)


def test_crafted_streams_and_texts_too_large_are_refused_in_bounded_memory(tmp_path):
    cases = {"plain x%d" % n: crafted(n) for n in (1, 4, 64, 1024)}
    for form, name in ((1, "container"), (2, "channels"), (3, "numeric")):
        for n in (1, 64):
            cases["%s x%d" % (name, n)] = crafted(n, form)
    # Honest data of an extreme ratio: 16 streams of 64 MiB of zeros, one
    # after the other, restore to 1 GiB, more than the limit allows.
    zeros = vorn.compress(bytes(64 << 20), level=1, threads=1)
    cases["honest 1 GiB"] = zeros * 16
    paths = []
    for name, data in cases.items():
        path = tmp_path / (name.replace(" ", "_") + ".vrn")
        path.write_bytes(data)
        paths.append((name, str(path)))
    result = run_python(CHILD, cwd=tmp_path, env_drop=(),
                        args=[HERE, json.dumps(paths), str(ROOM)])
    assert result.returncode == 0, result.stderr
    outcomes = json.loads(result.stdout)
    for name, _ in paths:
        for call in ("decompress", "codec"):
            expected = "TextTooLargeError" if name.startswith("honest") else "CorruptError"
            assert outcomes["%s %s" % (name, call)] == expected, (name, call, outcomes)
    # The file reader hands out text as it goes: the honest stream reads to
    # its end in bounded memory.
    for name, _ in paths:
        expected = "accepted" if name.startswith("honest") else "CorruptError"
        assert outcomes[name + " file"] == expected, (name, outcomes)


def test_crafted_stream_is_the_one_the_issue_describes():
    """The hand-written stream is byte for byte the 81-byte example of one
    plain block announcing 256 MiB: the helpers write what a reader sees,
    and what the headers announce is refused before any frame is read."""
    assert crafted(1).hex() == (
        "56524e1a020000000000001052e17e2e"
        "00000000000000100000000000000000010000000000000000000000000000003eb065cf50650a0c"
        "00"
        "ff00000001000000000000000000001000000000a0be36ef")
    # A frame of one byte cannot hold 256 MiB: the headers alone refuse it.
    with pytest.raises(vorn.CorruptError):
        vorn.info(crafted(4))


@pytest.mark.parametrize("form", [0, 1, 2, 3])
def test_crafted_blocks_of_every_form_are_refused(form):
    """One crafted block of each form, in a stream that announces no more
    than the data could honestly restore to: refused at its frame."""
    announced = 200
    lengths = {0: (0, 0), 1: (announced, 0), 2: (announced, announced), 3: (0, 0)}[form]
    frames = [b"\x00", b"\x00"] if form == 2 else [b"\x00"]
    data = v2_stream([(form, announced, lengths[0], lengths[1], frames)], 1 << 16)
    with pytest.raises(vorn.CorruptError, match="after 0 bytes of intact text"):
        vorn.decompress(data)


def test_memory_error_from_a_size_in_the_data_is_a_vorn_error(monkeypatch):
    """Whatever path restores the text, a heap that refuses it raises
    ``TextTooLargeError``, not ``MemoryError``."""
    from vorn import _contexts

    def refuse(size):
        raise MemoryError

    growing = []
    restore_growing = _contexts.Decoder.restore_growing
    monkeypatch.setattr(_contexts.Decoder, "restore_growing",
                        lambda *args: growing.append(1) or restore_growing(*args))
    ordinary = vorn.compress(os.urandom(1000).hex().encode())
    extreme = vorn.compress(bytes(4 << 20), block_size=vorn.MIN_BLOCK_SIZE)
    for data, grows in ((ordinary, False), (extreme, True)):
        del growing[:]
        with pytest.raises(vorn.TextTooLargeError) as caught:
            _contexts.restore(data, 1, None, refuse, "vorn.decompress")
        assert "vorn.decompress" in str(caught.value)
        assert not isinstance(caught.value, MemoryError)
        assert bool(growing) == grows


FIRST_READ_CHILD = r"""
import io, resource, sys
sys.path.insert(0, sys.argv[1])
import vorn

with open(sys.argv[2], "rb") as f:
    data = f.read()
with open("/proc/self/status") as f:
    mapped = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
limit = mapped + int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
with vorn.open(io.BytesIO(data), threads=8) as f:
    got = [f.read(100), f.read(100)]
    f.seek((9 << 26) + 12345)  # inside the tenth block
    got.append(f.read(100))
print(sum(map(len, got)), sum(map(sum, got)))
"""


def test_a_first_small_read_holds_one_block_not_a_window_of_eight(tmp_path):
    """Honest data of 64 MiB blocks behind 3 KB of .vrn bytes each: small
    reads from a reader that may use eight threads fit in the memory of one
    or two blocks, where a window of eight blocks read ahead would not."""
    block = vorn.compress(bytes(64 << 20), level=1, threads=1)
    path = tmp_path / "zeros.vrn"
    path.write_bytes(block * 16)
    result = run_python(FIRST_READ_CHILD, cwd=tmp_path, env_drop=(),
                        args=[HERE, str(path), str(ROOM)])
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["300", "0"]
