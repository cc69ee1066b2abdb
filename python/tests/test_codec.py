"""The numcodecs codec ``vorn``: discovery by entry point, configuration,
arrays of many kinds, the element size it announces, the numeric form
for tables of numbers, Zarr."""

import json
import pickle

import numcodecs
import numpy as np
import pytest

import vorn
from vorn._library import file_lib
from vorn.codec import Vorn, element_size
from vorn_testing import corpus_params, is_installed, require_installed, run_python

INTEGER_FORM = vorn.FORMS[file_lib.VORNFILE_FORM_NUMERIC]  # the form of 32-bit integer tables


@pytest.fixture(scope="module", autouse=True)
def registered():
    """Source-tree runs have no entry points: register by hand there (the
    installed package's discovery is tested on its own below)."""
    if not is_installed():
        numcodecs.register_codec(Vorn)


def test_found_by_entry_point_in_a_fresh_interpreter(tmp_path):
    require_installed()
    result = run_python(
        "import sys, numcodecs\n"
        "codec = numcodecs.get_codec({'id': 'vorn', 'level': 7})\n"
        "assert 'vorn.codec' in sys.modules\n"
        "print(type(codec).__module__, codec.get_config())\n", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split(None, 1) == ["vorn.codec", "{'id': 'vorn', 'level': 7}\n"]


def test_config_round_trip():
    codec = numcodecs.get_codec({"id": "vorn", "level": 9})
    assert isinstance(codec, Vorn) and codec.codec_id == "vorn"
    config = codec.get_config()
    assert config == {"id": "vorn", "level": 9}
    assert json.loads(json.dumps(config)) == config
    assert numcodecs.get_codec(config) == codec
    assert Vorn.from_config({"level": 9}) == codec
    assert numcodecs.get_codec({"id": "vorn"}).level == 3
    assert Vorn(3, threads=4) == Vorn(3)  # threads are not part of the data
    assert Vorn(np.int64(9), threads=np.uint8(2)).get_config() == config  # plain ints kept
    assert type(Vorn(np.int64(9)).get_config()["level"]) is int


def test_settings_are_checked_when_the_codec_is_made():
    low, high = vorn.LEVELS[0], vorn.LEVELS[-1]
    for settings in ({"level": low - 1}, {"level": high + 1}, {"threads": -1},
                     {"threads": 1 << 20}):
        with pytest.raises(vorn.ParameterError, match=r"\d+\.\.\d+"):
            Vorn(**settings)
    for settings in ({"level": 2.5}, {"level": True}, {"threads": "2"}):
        with pytest.raises(TypeError):
            Vorn(**settings)


rng = np.random.default_rng(12)
ARRAYS = {
    "int32 ramp": np.arange(-50000, 250000, 3, dtype="<i4"),
    "uint8 empty": np.zeros(0, dtype="u1"),
    "uint8 one": np.array([255], dtype="u1"),
    "int16 2-d": rng.integers(-300, 300, size=(301, 257)).astype("i2"),
    "float64 3-d": rng.normal(size=(20, 30, 40)),
    "float32 Fortran": np.asfortranarray(rng.random((500, 300), dtype="f4")),
    "bool": rng.random(100001) < 0.1,
    "complex128": (rng.normal(size=5000) + 1j).astype("c16"),
    "datetime64": np.arange("2020-01-01", "2021-01-01", dtype="datetime64[s]")[::97],
    "big-endian int64": np.arange(70000, dtype=">i8") ** 2,
    "strided view": np.arange(400000, dtype="i4")[::3],
    "fixed strings": np.array(["alpha", "beta", "gamma"] * 5000, dtype="S8"),
}


@pytest.mark.parametrize("name", list(ARRAYS))
def test_arrays_round_trip(name):
    array = ARRAYS[name]
    codec = Vorn(level=1)
    encoded = codec.encode(array)
    assert isinstance(encoded, bytes)
    expected = np.ascontiguousarray(array) if not array.flags.f_contiguous else array
    # The stream is the array's memory, as vorn.compress sees it.
    assert vorn.decompress(encoded) == expected.tobytes(order="A")

    decoded = codec.decode(encoded)
    restored = np.frombuffer(decoded, dtype=array.dtype).reshape(array.shape,
                                                                 order="F" if array.flags.f_contiguous
                                                                 and not array.flags.c_contiguous else "C")
    np.testing.assert_array_equal(restored, array)

    out = np.empty_like(expected)
    assert codec.decode(encoded, out=out) is out
    np.testing.assert_array_equal(out, array)
    # Any writable buffer of the right size works as out.
    raw = bytearray(expected.nbytes)
    codec.decode(memoryview(encoded), out=raw)
    assert bytes(raw) == expected.tobytes(order="A")


@pytest.mark.parametrize("dtype, size", [
    ("u1", 0), ("<i2", 2), (">i4", 4), ("<f8", 8), ("f2", 2), ("?", 0), ("c8", 4), ("c16", 8),
    ("M8[ns]", 8), ("m8[s]", 8), ("U3", 4), ("S4", 0), ("V8", 0),
    # Records: the largest size that no number straddles.
    ([("start", "<i4"), ("end", "<i4")], 4), ([("t", "<f8"), ("v", "<f8")], 8),
    ([("t", "<f8"), ("v", "<i4")], 4), ([("xyz", "<f4", (3,))], 4), ([("a", "u1"), ("b", "<i2")], 0),
    ([("name", "S3"), ("id", "<i4")], 0),
])
def test_element_size_announced_for_a_dtype(dtype, size):
    assert element_size(np.dtype(dtype)) == size


def test_the_element_size_reaches_the_library():
    """The codec's bytes are vorn.compress's with the array's element size,
    which the library takes as the smallest size of the numbers: counters
    of 4 bytes announced as 8-byte numbers come out otherwise. Structured
    and strided arrays round-trip with the size of their fields."""
    counters = np.cumsum(rng.poisson(3, 300_000)).astype("<i4")
    codec = Vorn(level=3)
    encoded = codec.encode(counters)
    assert encoded == vorn.compress(counters.tobytes(), 3, 1, element_size=4)
    assert encoded != vorn.compress(counters.tobytes(), 3, 1, element_size=8)
    assert vorn.info(encoded).form_blocks[INTEGER_FORM] == 1
    column = 1_700_000_000_000 + np.cumsum(rng.integers(900, 1100, 300_000))
    pairs = np.zeros(100_000, dtype=[("start", "<i4"), ("end", "<i4")])
    pairs["start"] = np.arange(100_000) * 16
    pairs["end"] = pairs["start"] + rng.integers(1, 9, 100_000)
    for array in (pairs, column.reshape(600, 500)[:, ::3]):
        decoded = np.frombuffer(codec.decode(codec.encode(array)), dtype=array.dtype)
        np.testing.assert_array_equal(decoded, np.ascontiguousarray(array).ravel())
    for wrong in (3, 16, -1):
        with pytest.raises(vorn.ParameterError):
            vorn.compress(b"abc", element_size=wrong)


def test_bytes_like_inputs():
    text = b'{"k": 1}\n' * 10000
    codec = Vorn()
    for form in (text, bytearray(text), memoryview(text), np.frombuffer(text, "u1")):
        assert codec.encode(form) == vorn.compress(text)
    for short in (b"", b"\x00", b"ab\x00\x00"):
        assert vorn.decompress(codec.encode(short)) == short
    with pytest.raises(TypeError):
        codec.encode(np.array([object()]))


def test_kept_contexts_carry_nothing_from_chunk_to_chunk():
    """A codec keeps its contexts from chunk to chunk: every chunk's stream
    is still the one vorn.compress makes of it alone, whatever came before,
    and a pickled codec starts afresh with the same settings."""
    codec = Vorn(level=3, threads=2)
    chunks = [np.arange(50000, dtype="<i8"), b'{"a": 1, "b": "x"}\n' * 20000,
              np.linspace(0, 1, 70000, dtype="<f4"), b"plain words of text " * 9000,
              np.arange(50000, dtype="<i8")[::-1].copy(), b""]
    for _ in range(2):
        for chunk in chunks:
            numbers = isinstance(chunk, np.ndarray)
            data = chunk.tobytes() if numbers else chunk
            encoded = codec.encode(chunk)
            assert encoded == vorn.compress(data, 3, 1, element_size=element_size(chunk.dtype)
                                            if numbers else 0)
            assert codec.decode(encoded).tobytes() == data
    copy = pickle.loads(pickle.dumps(codec))
    assert (copy.get_config(), copy.threads) == (codec.get_config(), codec.threads)
    assert copy.encode(chunks[1]) == codec.encode(chunks[1])


def test_decode_refuses_wrong_out_and_bad_data():
    codec = Vorn()
    encoded = codec.encode(np.arange(1000, dtype="i4"))
    with pytest.raises(ValueError, match="4000"):
        codec.decode(encoded, out=np.empty(999, dtype="i4"))
    with pytest.raises(ValueError):
        codec.decode(encoded, out=np.empty(1001, dtype="i4"))
    readonly = np.empty(1000, dtype="i4")
    readonly.flags.writeable = False
    with pytest.raises(ValueError):
        codec.decode(encoded, out=readonly)
    with pytest.raises(vorn.TruncatedError):
        codec.decode(encoded[:-1])
    with pytest.raises(vorn.NotVrnError):
        codec.decode(b"\x28\xb5\x2f\xfd" + encoded[4:])  # a Zstandard frame's magic
    damaged = bytearray(encoded)
    damaged[-30] ^= 1
    with pytest.raises(vorn.InvalidDataError):
        codec.decode(bytes(damaged))


@pytest.mark.parametrize("name, values", [
    ("ramp", np.arange(3_000_000, dtype="<i4") * 3),
    ("sorted timestamps", 1_600_000_000 + np.cumsum(rng.integers(0, 90, 3_000_000)).astype("<i4")),
    ("sorted pairs", np.stack([np.arange(0, 32_000_000, 16), np.arange(0, 16_000_000, 8) + 7],
                              axis=1).astype("<i4")),
])
def test_int32_tables_take_the_numeric_form(name, values):
    """The library's form choice gives every block of a table of close
    32-bit integers the integer form (several blocks: the tables pass the
    default block size)."""
    assert values.nbytes > vorn.DEFAULT_BLOCK_SIZE
    encoded = Vorn(level=3).encode(values)
    info = vorn.info(encoded)
    assert info.block_count >= 2
    assert info.form_blocks[INTEGER_FORM] == info.block_count, info
    assert len(encoded) < values.nbytes // 4


@pytest.mark.parametrize("path", corpus_params(lambda p: p.endswith(".i32")))
def test_corpus_integer_tables(path):
    values = np.fromfile(path, dtype="<i4")
    codec = Vorn()
    encoded = codec.encode(values)
    np.testing.assert_array_equal(np.frombuffer(codec.decode(encoded), "<i4"), values)
    assert vorn.info(encoded).form_text[INTEGER_FORM] > 0


def test_zarr_array_with_the_codec(tmp_path):
    zarr = pytest.importorskip("zarr")
    data = (np.arange(600 * 500, dtype="<i4").reshape(600, 500) * 11) % 100003
    store = str(tmp_path / "a.zarr")
    z = zarr.open(store, mode="w", shape=data.shape, chunks=(128, 500), dtype=data.dtype,
                  compressor=Vorn(level=5))
    z[:] = data
    with open(tmp_path / "a.zarr" / ".zarray") as f:
        assert json.load(f)["compressor"] == {"id": "vorn", "level": 5}
    reopened = zarr.open(store, mode="r")
    assert reopened.compressor == Vorn(level=5)
    np.testing.assert_array_equal(reopened[:], data)
    np.testing.assert_array_equal(reopened[130:140, 7:9], data[130:140, 7:9])
    # Every chunk file is a .vrn stream that vorn restores on its own.
    chunk = (tmp_path / "a.zarr" / "1.0").read_bytes()
    assert vorn.decompress(chunk) == data[128:256].tobytes()


def test_one_codec_on_many_threads_at_once():
    """Dask's threaded scheduler calls one codec object from several
    threads; every result equals the one made alone."""
    from concurrent.futures import ThreadPoolExecutor

    codec = Vorn(level=1, threads=2)
    chunks = [np.arange(i * 1000, i * 1000 + 300000, dtype="<i4") if i % 2 else
              np.frombuffer((b'{"id": %d, "name": "x"}\n' % i) * 20000, "u1") for i in range(16)]
    alone = [codec.encode(chunk) for chunk in chunks]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(codec.encode, chunks))
        restored = list(pool.map(codec.decode, together))
    assert together == alone
    for chunk, back in zip(chunks, restored):
        assert back.tobytes() == chunk.tobytes()
