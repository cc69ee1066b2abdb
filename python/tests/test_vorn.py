"""Tests of the vorn Python binding against the shared library.

Run from the build tree with VORN_LIBRARY naming the built libvorn and
PYTHONPATH holding the python/ folder; VORN_CORPUS_DIR names the sample
corpus (its tests are skipped when it is absent).
"""

import array
import ctypes
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import vorn
from vorn._library import lib

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.join(os.path.dirname(HERE), "vorn")
HEADER = os.path.join(os.path.dirname(os.path.dirname(HERE)), "include", "vorn.h")
CORPUS_DIR = os.environ.get("VORN_CORPUS_DIR", "")
ZSTD_TOOL = shutil.which("zstd")


def corpus_files():
    if not CORPUS_DIR or not os.path.isdir(CORPUS_DIR):
        return []
    return sorted(os.path.join(CORPUS_DIR, name) for name in os.listdir(CORPUS_DIR)
                  if os.path.isfile(os.path.join(CORPUS_DIR, name)))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def identifier_text(rng, size):
    """Text with recurring identifiers, punctuation and some raw 0xFF bytes."""
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_ABC0123456789"[: 27 if i == 0 else 40])
                     for i in range(rng.randint(1, 12))) for _ in range(rng.randint(1, 40))]
    parts = []
    total = 0
    while total < size:
        piece = rng.choice(words) if rng.random() < 0.7 else rng.choice(
            [" ", "\n", '": "', ",", "{", "}", "\xff", "1234", "é"])
        parts.append(piece)
        total += len(piece)
    return "".join(parts).encode("latin-1", "replace")[:size]


def container_of(words, stream):
    """A container from its parts: the header with ``words`` and ``stream``."""
    header = b"STX1" + struct.pack(">H", len(words))
    for word in words:
        header += bytes([len(word)]) + word
    return header + stream


def reference_delta_transpose(data):
    """Straightforward model of the integer transform, for comparison."""
    count = len(data) // 4
    values = struct.unpack("<%dI" % count, data[: 4 * count])
    deltas = [values[0]] if count else []
    deltas += [(values[i] - values[i - 1]) & 0xFFFFFFFF for i in range(1, count)]
    planes = b"".join(bytes((d >> (8 * plane)) & 0xFF for d in deltas) for plane in range(4))
    return planes + data[4 * count:]


def zstd_frame(data, *extra):
    result = subprocess.run([ZSTD_TOOL, "-q", "-c", *extra], input=data,
                            stdout=subprocess.PIPE, check=True)
    return result.stdout


class RoundTripTest(unittest.TestCase):
    """Every decoder restores what the encoder was given."""

    def check_round_trip(self, text, max_entries=254, sample_budget=0, chunk=None):
        container = vorn.encode(text, max_entries, sample_budget)
        self.assertEqual(container[:4], b"STX1")
        entries = min(max_entries, vorn.MAX_DICTIONARY_ENTRIES)
        self.assertLessEqual(len(container), lib.VORN_CONTAINER_HEADER_LEN
                             + (lib.VORN_MAX_ENTRY_LEN + 1) * entries + 2 * len(text))
        self.assertEqual(vorn.decode(container, len(text)), text)
        literal, indices = vorn.split_channels(container)
        self.assertEqual(len(literal) + len(indices), len(container))
        self.assertEqual(vorn.decode_channels(literal, indices, len(text)), text)
        with vorn.Decoder(len(text)) as decoder:
            step = chunk or max(1, len(container) // 7)
            for start in range(0, len(container), step):
                decoder.update(container[start:start + step])
            self.assertEqual(decoder.finish(), text)
        return container

    def test_corpus(self):
        files = corpus_files()
        if not files:
            self.skipTest("corpus not available")
        for path in files:
            with self.subTest(file=os.path.basename(path)):
                text = read(path)
                container = self.check_round_trip(text)
                # A sampled dictionary still encodes the whole text.
                self.check_round_trip(text, 254, 64 * 1024)
                # Identifiers that recur are worth replacing in real text.
                if path.endswith((".json", ".xml", ".md")):
                    self.assertLess(len(container), len(text))

    def test_generated_texts(self):
        rng = random.Random(1234)
        for case in range(60):
            text = identifier_text(rng, rng.choice([0, 1, 2, 3, 50, 700, 5000]))
            max_entries = rng.choice([0, 1, 5, 254, 1000])
            budget = rng.choice([0, 1, 100, len(text)])
            with self.subTest(case=case, size=len(text), max_entries=max_entries):
                self.check_round_trip(text, max_entries, budget, chunk=rng.randint(1, 50))

    def test_binary_and_escape_bytes(self):
        rng = random.Random(99)
        for text in (b"\xff" * 100, bytes(range(256)) * 3,
                     bytes(rng.getrandbits(8) for _ in range(3000))):
            self.check_round_trip(text)

    def test_bytes_like_inputs_give_the_same_results(self):
        text = identifier_text(random.Random(5), 2000)
        container = vorn.encode(text)
        forms = {
            "bytearray": bytearray,
            "memoryview": memoryview,
            "memoryview slice": lambda b: memoryview(b"xyz" + b + b"\x00")[3:-1],
            "writable slice": lambda b: memoryview(bytearray(b"xyz" + b + b"\x00"))[3:-1],
            "array": lambda b: array.array("B", b),
            "strided": lambda b: memoryview(bytes(2 * len(b)))[::2] if not b else
                       memoryview(b"".join(bytes([x, 0]) for x in b))[::2],
        }
        for name, form in forms.items():
            with self.subTest(form=name):
                self.assertEqual(vorn.encode(form(text)), container)
                self.assertEqual(vorn.decode(form(container), len(text)), text)
        with self.assertRaises(TypeError):
            vorn.encode("text")
        with self.assertRaises(TypeError):
            vorn.decode(12, 3)

    def test_encode_does_not_modify_or_hold_a_bytearray(self):
        text = bytearray(identifier_text(random.Random(6), 500))
        before = bytes(text)
        vorn.encode(text)
        self.assertEqual(text, before)
        text.extend(b"more")  # resizing works again: no buffer export is left behind

    def test_encode_capacity(self):
        text = b"alpha beta alpha beta alpha beta gamma gamma gamma"
        container = vorn.encode(text)
        self.assertEqual(vorn.encode(text, output_capacity=len(container)), container)
        with self.assertRaises(vorn.OutputTooSmallError) as caught:
            vorn.encode(text, output_capacity=len(container) - 1)
        self.assertEqual(caught.exception.status, 3)
        self.assertIn("vorn_structured_text_encode", str(caught.exception))

    def test_encode_is_deterministic_and_caps_entries(self):
        text = b" ".join(b"word%03d" % (i % 300) for i in range(3000))
        self.assertEqual(vorn.encode(text), vorn.encode(bytes(text)))
        self.assertEqual(vorn.encode(text, 254), vorn.encode(text, 10 ** 6))
        self.assertEqual(struct.unpack(">H", vorn.encode(text, 7)[4:6])[0], 7)
        self.assertEqual(vorn.encode(text, 0)[4:6], b"\x00\x00")

    def test_hand_made_container(self):
        container = container_of([b"hello"], b"\xff\x00 world \xff\xfe")
        self.assertEqual(vorn.decode(container, 13), b"hello world \xff")
        self.assertEqual(vorn.split_channels(container), (container_of([b"hello"], b"\xff world \xff"),
                                                          b"\x00\xfe"))


class ErrorTest(unittest.TestCase):
    """Every status becomes its own exception with a clear message."""

    def test_hierarchy(self):
        classes = [vorn.InvalidArgumentError, vorn.InvalidDataError, vorn.OutputTooSmallError,
                   vorn.CodecCreateFailedError, vorn.CodecError]
        self.assertEqual([cls.status for cls in classes],
                         [lib.STATUS_INVALID_ARGUMENT, lib.STATUS_INVALID_DATA,
                          lib.STATUS_OUTPUT_TOO_SMALL, lib.STATUS_CODEC_CREATE_FAILED,
                          lib.STATUS_CODEC_ERROR])
        for cls in classes:
            self.assertTrue(issubclass(cls, vorn.VornError))
            self.assertTrue(cls.__doc__)

    def test_invalid_data(self):
        good = vorn.encode(b"some text some text some text")
        n = 29
        cases = {
            "decode, wrong length": lambda: vorn.decode(good, n + 1),
            "decode, shorter length": lambda: vorn.decode(good, n - 1),
            "decode, bad magic": lambda: vorn.decode(b"XTX1" + good[4:], n),
            "decode, empty": lambda: vorn.decode(b"", 0),
            "split, truncated header": lambda: vorn.split_channels(b"STX1\x00"),
            "split, dangling escape": lambda: vorn.split_channels(b"STX1\x00\x00ab\xff"),
            "channels, missing index": lambda: vorn.decode_channels(b"STX1\x00\x00a\xff", b"", 2),
            "channels, wrong length": lambda: vorn.decode_channels(*vorn.split_channels(good), n + 3),
        }
        for name, call in cases.items():
            with self.subTest(name):
                with self.assertRaises(vorn.InvalidDataError) as caught:
                    call()
                self.assertEqual(caught.exception.status, 2)
                self.assertIn("invalid data", str(caught.exception))

    def test_invalid_argument_calls_nothing(self):
        calls = []
        functions = recording_functions(calls, failing_create=True)
        for chunk_size in (0, vorn.MAX_CHUNK_SIZE + 1):
            with self.subTest(chunk_size=chunk_size):
                with self.assertRaises(vorn.InvalidArgumentError) as caught:
                    vorn.zstd_decode(b"\x00" * 8, 8, 8, chunk_size, functions=functions)
                self.assertIn(str(chunk_size), str(caught.exception))
        self.assertEqual(calls, [])

    def test_sizes_out_of_range_are_refused_before_the_call(self):
        with self.assertRaises(ValueError):
            vorn.decode(b"STX1\x00\x00", -1)
        with self.assertRaises(ValueError):
            vorn.encode(b"x", max_entries=-1)
        # Any integer type is an int (NumPy's too); a float is not.
        numpy = __import__("numpy")
        container = vorn.encode(b"okok", numpy.uint8(3), numpy.int64(0))
        self.assertEqual(vorn.decode(container, numpy.int32(4)), b"okok")
        with self.assertRaises(TypeError):
            vorn.decode(container, 4.0)


def recording_functions(calls, failing_create=False):
    """Python callables in place of the decompressor that record each call
    and pass it on to the real Zstandard functions; with ``failing_create``
    creation fails and nothing else may be called."""
    types = vorn.ZstdFunctions.types
    real = None if failing_create else vorn.zstd_functions()

    def create():
        calls.append("create")
        return real.create() if real else None

    def free(handle):
        calls.append("free")
        return real.free(handle) if real else 0

    def init(handle):
        calls.append("init")
        return real.init(handle) if real else 0

    def decompress(handle, output, source):
        calls.append("decompress")
        return real.decompress(handle, output, source)

    def is_error(code):
        calls.append("is_error")
        return real.is_error(code) if real else 0

    return vorn.ZstdFunctions(types.create(create), types.free(free), types.init(init),
                              types.decompress(decompress), types.is_error(is_error))


class StreamingTest(unittest.TestCase):
    """The streaming decoder fed in pieces down to single bytes."""

    def test_byte_by_byte(self):
        texts = [identifier_text(random.Random(7), 20000), b"", b"\xff\xff"]
        files = corpus_files()
        if files:
            texts.append(read(files[0])[:50000])
        for text in texts:
            with self.subTest(size=len(text)):
                container = vorn.encode(text)
                with vorn.Decoder(len(text)) as decoder:
                    view = memoryview(container)
                    for i in range(len(container)):
                        decoder.update(view[i:i + 1])
                        decoder.update(b"")
                    self.assertEqual(decoder.finish(), text)
                    self.assertEqual(decoder.finish(), text)  # finish changes nothing

    def test_incomplete_and_poisoned(self):
        text = b"alpha beta alpha beta alpha beta"
        container = vorn.encode(text)
        with vorn.Decoder(len(text)) as decoder:
            decoder.update(container[:-1])
            with self.assertRaises(vorn.InvalidDataError):
                decoder.finish()
            decoder.update(container[-1:])
            self.assertEqual(decoder.finish(), text)
            with self.assertRaises(vorn.InvalidDataError):
                decoder.update(b"x")  # one byte too many
            # Poisoned: even an empty update and finish now fail.
            with self.assertRaises(vorn.InvalidDataError):
                decoder.update(b"")
            with self.assertRaises(vorn.InvalidDataError):
                decoder.finish()
        with vorn.Decoder(4) as decoder:
            decoder.update(b"NOPE")  # the header is judged once all 6 bytes are in
            with self.assertRaises(vorn.InvalidDataError):
                decoder.update(b"\x00\x00")

    def test_close(self):
        decoder = vorn.Decoder(0)
        self.assertFalse(decoder.closed)
        decoder.update(b"STX1\x00\x00")
        self.assertEqual(decoder.finish(), b"")
        decoder.close()
        decoder.close()
        self.assertTrue(decoder.closed)
        with self.assertRaises(ValueError):
            decoder.update(b"")
        with self.assertRaises(ValueError):
            decoder.finish()


@unittest.skipUnless(ZSTD_TOOL, "the zstd command-line tool is not installed")
class ZstdTest(unittest.TestCase):
    """Containers compressed by the zstd tool, decoded through libzstd's own
    functions."""

    def setUp(self):
        try:
            vorn.zstd_functions()
        except OSError as error:
            self.skipTest(str(error))

    def test_frames_from_the_tool(self):
        texts = [identifier_text(random.Random(11), 30000), b"", b"\xff" * 1000]
        files = corpus_files()
        texts += [read(path) for path in files[:3]]
        for text in texts:
            container = vorn.encode(text)
            for level in ("-1", "-19"):
                frame = zstd_frame(container, level)
                for chunk_size in (1, 7, 4096, 65536, vorn.MAX_CHUNK_SIZE):
                    if chunk_size < 4096 and len(container) > 100000:
                        continue  # byte-sized chunks of a large text are slow through ctypes
                    with self.subTest(size=len(text), level=level, chunk_size=chunk_size):
                        self.assertEqual(vorn.zstd_decode(frame, len(container), len(text),
                                                          chunk_size), text)

    def test_bad_frames(self):
        text = identifier_text(random.Random(12), 5000)
        container = vorn.encode(text)
        frame = zstd_frame(container)
        c, n = len(container), len(text)
        cases = [
            ("container length too long", frame, c + 1, n, vorn.InvalidDataError),
            ("container length too short", frame, c - 1, n, vorn.InvalidDataError),
            ("text length wrong", frame, c, n + 1, vorn.InvalidDataError),
            ("frame cut short", frame[:-5], c, n, vorn.InvalidDataError),
            ("second frame follows", frame + zstd_frame(b"x"), c, n, vorn.InvalidDataError),
            ("garbage follows", frame + b"\x00", c, n, vorn.InvalidDataError),
            ("not a frame", bytes([frame[0] ^ 0xFF]) + frame[1:], c, n, vorn.CodecError),
        ]
        for name, data, container_len, length, error in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    vorn.zstd_decode(data, container_len, length, 1024)
                self.assertIn("vorn_structured_text_zstd_decode", str(caught.exception))

    def test_caller_functions(self):
        text = identifier_text(random.Random(13), 3000)
        container = vorn.encode(text)
        frame = zstd_frame(container)
        calls = []
        self.assertEqual(vorn.zstd_decode(frame, len(container), len(text), 1000,
                                          functions=recording_functions(calls)), text)
        self.assertEqual(calls[:3], ["create", "init", "is_error"])
        self.assertEqual(calls[-2:], ["free", "is_error"])
        middle = calls[3:-2]
        self.assertTrue(middle and middle == ["decompress", "is_error"] * (len(middle) // 2))

        calls = []
        with self.assertRaises(vorn.CodecCreateFailedError) as caught:
            vorn.zstd_decode(frame, len(container), len(text),
                             functions=recording_functions(calls, failing_create=True))
        self.assertEqual(caught.exception.status, 4)
        self.assertEqual(calls, ["create"])


class DeltaTransposeTest(unittest.TestCase):
    """The integer transform against a plain Python model, and its inverse."""

    def test_against_model(self):
        rng = random.Random(21)
        for size in list(range(0, 20)) + [1001, 4096, 4099]:
            data = bytes(rng.getrandbits(8) for _ in range(size))
            with self.subTest(size=size):
                planes = vorn.delta_transpose(data)
                self.assertEqual(planes, reference_delta_transpose(data))
                self.assertEqual(vorn.inverse_delta_transpose(planes), data)

    def test_known_values_and_array_input(self):
        values = array.array("I", [1, 3, 6, 2])
        if sys.byteorder != "little":
            values.byteswap()
        # Differences 1, 2, 3, 0xFFFFFFFC as four byte planes.
        self.assertEqual(vorn.delta_transpose(values),
                         bytes([1, 2, 3, 0xFC, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF]))

    def test_corpus_integer_files(self):
        files = [path for path in corpus_files() if path.endswith(".i32")]
        if not files:
            self.skipTest("corpus not available")
        for path in files:
            data = read(path)
            planes = vorn.delta_transpose(data)
            self.assertEqual(planes, reference_delta_transpose(data))
            self.assertEqual(vorn.inverse_delta_transpose(bytearray(planes)), data)


class PackageTest(unittest.TestCase):
    """Version, documentation and the search for the shared library."""

    def test_version_matches_header(self):
        if not os.path.exists(HEADER):
            self.skipTest("public header not found")
        with open(HEADER) as f:
            match = re.search(r'#define VORN_VERSION_STRING "([^"]+)"', f.read())
        self.assertEqual(vorn.__version__, match.group(1))

    def test_library_version_is_the_file_librarys(self):
        header = os.path.join(os.path.dirname(HEADER), "vornfile.h")
        if not os.path.exists(header):
            self.skipTest("public header not found")
        with open(header) as f:
            match = re.search(r'#define VORNFILE_VERSION_STRING "([^"]+)"', f.read())
        self.assertEqual(vorn.LIBRARY_VERSION, match.group(1))

    def test_public_names_are_documented(self):
        for name in vorn.__all__:
            if name.startswith("__") or name.isupper() or name.endswith("library_path"):
                continue
            with self.subTest(name):
                self.assertTrue(getattr(vorn, name).__doc__)
        for name in ("update", "finish", "close", "length"):
            self.assertTrue(getattr(vorn.Decoder, name).__doc__)

    def test_type_annotations_are_marked_for_checkers(self):
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(vorn.__file__), "py.typed")))
        self.assertIn("ReadableBuffer", str(vorn.compress.__annotations__["data"]))

    def run_python(self, code, env_changes, cwd):
        env = dict(os.environ)
        env.update(env_changes)
        for key, value in env_changes.items():
            if value is None:
                del env[key]
        return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_library_search_order(self):
        built = vorn.library_path
        if not os.path.isfile(built):
            self.skipTest("library not loaded from a file path")
        with tempfile.TemporaryDirectory() as tmp:
            package = os.path.join(tmp, "vorn")
            shutil.copytree(PACKAGE_DIR, package,
                            ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
            shutil.copy(built, os.path.join(package, "libvorn.so"))
            shutil.copy(vorn.file_library_path, os.path.join(package, "libvornfile.so"))
            code = "import vorn; print(vorn.library_path); print(vorn.decode(b'STX1\\0\\0ok', 2))"
            # Without VORN_LIBRARY: the copy next to the package is used.
            result = self.run_python(code, {"VORN_LIBRARY": None, "VORNFILE_LIBRARY": None,
                                            "PYTHONPATH": tmp}, tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.split("\n")[:2],
                             [os.path.join(package, "libvorn.so"), "b'ok'"])
            # VORN_LIBRARY comes first, and a wrong path fails loudly.
            missing = os.path.join(tmp, "missing.so")
            result = self.run_python(code, {"VORN_LIBRARY": missing, "PYTHONPATH": tmp}, tmp)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("VORN_LIBRARY", result.stderr)
            self.assertIn("missing.so", result.stderr)


if __name__ == "__main__":
    unittest.main()
