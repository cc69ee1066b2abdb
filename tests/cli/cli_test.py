#!/usr/bin/env python3
"""Tests of the vorn command-line tool.

Run by ctest as:
    cli_test.py --vorn PATH/TO/vorn --samples data/samples --corpus CORPUS_DIR
The corpus part is skipped when the folder is absent.
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

VORN = None
SAMPLES = None
CORPUS = None

HEADER_LEN = 56
MODE_BYTE = 5
MODES = {"plain": 0, "single": 1, "channels": 2}


def run(args, stdin=None, cwd=None):
    """Runs vorn with 'args'; returns (exit status, stdout bytes, stderr text)."""
    result = subprocess.run([str(VORN)] + [str(a) for a in args], input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")


def sample_files():
    return sorted(p for p in SAMPLES.iterdir() if p.is_file() and p.name != "NOTICE")


def corpus_files():
    if CORPUS is None or not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.iterdir() if p.is_file() and p.name != "MANIFEST.md")


def delta_transpose(data):
    """Independent model of the delta transform: planes of 32-bit deltas."""
    n = len(data) // 4
    values = struct.unpack("<%dI" % n, data[:4 * n])
    deltas, prev = [], 0
    for v in values:
        deltas.append((v - prev) & 0xFFFFFFFF)
        prev = v
    planes = bytearray()
    for shift in (0, 8, 16, 24):
        planes.extend((d >> shift) & 0xFF for d in deltas)
    return bytes(planes) + data[4 * n:]


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vorn-cli-"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        path = self.dir / name
        path.write_bytes(data)
        return path

    def compress(self, source, out, *options):
        code, _, err = run(["compress", "-q", *options, "-o", out, source])
        self.assertEqual(code, 0, err)
        return out.read_bytes()

    def round_trip(self, source, *options):
        original = Path(source).read_bytes()
        packed = self.dir / "packed.vrn"
        restored = self.dir / "restored"
        for path in (packed, restored):
            if path.exists():
                path.unlink()
        image = self.compress(source, packed, *options)
        code, _, err = run(["decompress", "-q", "-o", restored, packed])
        self.assertEqual(code, 0, err)
        self.assertEqual(restored.read_bytes(), original, "%s %s" % (source, options))
        return image

    def assert_failed_cleanly(self, code, err, name, output):
        self.assertEqual(code, 1, err)
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertIn(name, lines[0])
        self.assertFalse(output.exists(), "output left behind")
        leftovers = [p.name for p in self.dir.iterdir() if ".vorn-" in p.name]
        self.assertEqual(leftovers, [], "temporary file left behind")


class RoundTripTest(ToolTest):
    def test_samples_in_every_mode_and_several_levels(self):
        for path in sample_files():
            for level in ("-1", "-3", "-9"):
                sizes = {}
                for mode in ("plain", "single", "channels"):
                    image = self.round_trip(path, level, "--" + mode)
                    self.assertEqual(image[MODE_BYTE], MODES[mode])
                    sizes[mode] = len(image)
                # The default keeps the smallest of the three.
                image = self.round_trip(path, level)
                self.assertEqual(len(image), min(sizes.values()), path)

    def test_high_level_and_dictionary_options(self):
        path = SAMPLES / "iso-639-3-languages.json"
        self.round_trip(path, "-19")
        self.round_trip(path, "--ultra", "-20", "--single")
        self.round_trip(path, "--entries", "10", "--single")
        self.round_trip(path, "--entries", "0", "--channels")
        self.round_trip(path, "--budget", "64K", "--single")

    def test_edge_inputs(self):
        rng = random.Random(7)
        cases = {
            "empty": b"",
            "one": b"x",
            "all-ff": b"\xff" * 5000,
            "random": bytes(rng.randrange(256) for _ in range(20000)),
            "words-and-ff": b"alpha_beta \xff gamma_delta \xfe\xff " * 300,
        }
        for name, data in cases.items():
            path = self.write(name, data)
            for mode in ("plain", "single", "channels", None):
                self.round_trip(path, *(["--" + mode] if mode else []))

    def test_stdin_and_stdout(self):
        data = (SAMPLES / "ieee-oui-cut.csv").read_bytes()
        for args in (["compress"], ["compress", "-"], ["compress", "--single", "-"]):
            code, packed, err = run(args, stdin=data)
            self.assertEqual(code, 0, err)
            code, restored, err = run(["decompress", "-"], stdin=packed)
            self.assertEqual(code, 0, err)
            self.assertEqual(restored, data)
        # A file to standard output and standard input to a file.
        code, packed, err = run(["compress", "-o", "-", SAMPLES / "ieee-oui-cut.csv"])
        self.assertEqual(code, 0, err)
        out = self.dir / "restored.csv"
        code, _, err = run(["decompress", "-o", out, "-"], stdin=packed)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.read_bytes(), data)

    def test_default_names(self):
        source = self.write("notes.json", b'{"name_one": 1, "name_one": 2}' * 50)
        code, _, err = run(["compress", source])
        self.assertEqual(code, 0, err)
        packed = self.dir / "notes.json.vrn"
        self.assertTrue(packed.exists())
        source.unlink()
        code, _, err = run(["decompress", packed])
        self.assertEqual(code, 0, err)
        self.assertEqual(source.read_bytes(), b'{"name_one": 1, "name_one": 2}' * 50)
        # Without the suffix the output name must be given.
        other = self.write("other.bin", packed.read_bytes())
        code, _, err = run(["decompress", other])
        self.assertEqual(code, 2, err)


class CorruptionTest(ToolTest):
    def packed_sample(self, mode):
        text = b"".join(b'{"identifier_%d": "value_text", "other_key": %d}\n' % (i % 7, i)
                        for i in range(40))
        source = self.write("small.json", text)
        return self.compress(source, self.dir / ("small-%s.vrn" % mode), "--" + mode)

    def expect_rejected(self, image, fragment=None):
        bad = self.write("bad.vrn", image)
        out = self.dir / "bad.out"
        code, _, err = run(["decompress", "-o", out, bad])
        self.assert_failed_cleanly(code, err, "bad.vrn", out)
        if fragment:
            self.assertIn(fragment, err)
        bad.unlink()

    def test_every_flipped_byte_is_detected(self):
        # Each byte of the file, header and frames, flipped in turn: the
        # header checksum and the frames' content checksums catch them all.
        for mode in ("single", "channels", "plain"):
            image = self.packed_sample(mode)
            for position in range(len(image)):
                damaged = bytearray(image)
                damaged[position] ^= 0x20 if position % 2 else 0x01
                self.expect_rejected(bytes(damaged))

    def test_truncated(self):
        for mode in ("single", "channels", "plain"):
            image = self.packed_sample(mode)
            for length in (0, 3, 20, HEADER_LEN - 1, HEADER_LEN, HEADER_LEN + 5,
                           len(image) // 2, len(image) - 4, len(image) - 1):
                self.expect_rejected(image[:length])
            self.expect_rejected(image[:len(image) - 1], "truncated")
            self.expect_rejected(image + b"\0", "unexpected bytes")

    def test_wrong_magic(self):
        image = self.packed_sample("single")
        self.expect_rejected(b"XXXX" + image[4:], "wrong magic")
        # Plain Zstandard data is not a vorn file either.
        code, zstd_data, _ = run(["compress", "--plain", "-"], stdin=b"hello" * 100)
        self.expect_rejected(zstd_data[HEADER_LEN:], "wrong magic")

    def test_header_fields_that_lie(self):
        # A header with a correct checksum but a text length that does not
        # match: every decoder must refuse it.
        for mode in ("single", "channels", "plain"):
            image = bytearray(self.packed_sample(mode))
            for text_len in (0, 1, 2 ** 40, 2 ** 63):
                image[8:16] = struct.pack("<Q", text_len)
                image[52:56] = struct.pack("<I", zlib.crc32(bytes(image[:52])))
                self.expect_rejected(bytes(image))

    def test_frame_damage_behind_valid_checksums(self):
        # Damage in the frames with both header checksums made to match: the
        # frames' own content checksums and the decoders still refuse it. The
        # last four bytes of a frame are its content checksum.
        for mode in ("single", "channels", "plain"):
            image = self.packed_sample(mode)
            for position in list(range(HEADER_LEN + 4, len(image), 7)) + [len(image) - 1]:
                damaged = bytearray(image)
                damaged[position] ^= 0x01
                damaged[48:52] = struct.pack("<I", zlib.crc32(bytes(damaged[HEADER_LEN:])))
                damaged[52:56] = struct.pack("<I", zlib.crc32(bytes(damaged[:52])))
                self.expect_rejected(bytes(damaged))

    def test_unreadable_input(self):
        out = self.dir / "x.out"
        code, _, err = run(["decompress", "-o", out, self.dir / "missing.vrn"])
        self.assert_failed_cleanly(code, err, "missing.vrn", out)
        code, _, err = run(["compress", "-o", out, self.dir])
        self.assertEqual(code, 1, err)
        self.assertFalse(out.exists())


class OverwriteTest(ToolTest):
    def test_existing_output_is_kept_without_force(self):
        source = self.write("a.txt", b"some_text some_text some_text\n" * 10)
        target = self.write("a.txt.vrn", b"precious")
        code, _, err = run(["compress", source])
        self.assertEqual(code, 1)
        self.assertIn("already exists", err)
        self.assertIn("a.txt.vrn", err)
        self.assertEqual(target.read_bytes(), b"precious")
        code, _, err = run(["compress", "-f", source])
        self.assertEqual(code, 0, err)
        packed = target.read_bytes()
        self.assertNotEqual(packed, b"precious")

        source.write_bytes(b"precious too")
        code, _, err = run(["decompress", target])
        self.assertEqual(code, 1)
        self.assertEqual(source.read_bytes(), b"precious too")
        code, _, err = run(["decompress", "--force", target])
        self.assertEqual(code, 0, err)
        self.assertEqual(source.read_bytes(), b"some_text some_text some_text\n" * 10)


class CommandLineTest(ToolTest):
    def test_help_goes_to_stdout(self):
        for args in (["--help"], ["-h"], ["compress", "--help"], ["decompress", "-h"],
                     ["bench", "--help"], ["delta", "--help"], ["undelta", "--help"]):
            code, out, err = run(args)
            self.assertEqual(code, 0, args)
            self.assertIn(b"Usage: vorn", out)
            self.assertEqual(err, "")
        code, out, _ = run(["--help"])
        self.assertIn(b"larger than memory", out)

    def test_version(self):
        header = (Path(__file__).resolve().parents[2] / "include" / "vorn.h").read_text()
        version = header.split('#define VORN_VERSION_STRING "')[1].split('"')[0]
        code, out, _ = run(["--version"])
        self.assertEqual((code, out.decode().strip()), (0, "vorn " + version))

    def test_usage_errors_exit_2(self):
        source = self.write("u.txt", b"text")
        for args in ([], ["frobnicate"], ["compress", "--bogus", source],
                     ["compress", "-20", source], ["compress", "-23", source],
                     ["compress", "--entries", "255", source],
                     ["compress", "--plain", "--channels", source],
                     ["compress", "-o"], ["bench"], ["bench", "-l", "0", source],
                     ["compress", source, source]):
            code, out, err = run(args)
            self.assertEqual(code, 2, (args, err))
            self.assertEqual(out, b"")
            self.assertTrue(err.startswith("vorn: "), err)

    def test_quiet_and_verbose(self):
        source = self.write("q.txt", b"alpha_word beta_word " * 100)
        code, _, err = run(["compress", "-q", source])
        self.assertEqual((code, err), (0, ""))
        code, _, err = run(["compress", "-f", source])
        self.assertEqual(code, 0)
        self.assertEqual(len(err.strip().splitlines()), 1)
        code, _, err = run(["compress", "-v", "-f", source])
        self.assertEqual(code, 0)
        self.assertIn("dictionary entries", err)


    def test_progress_only_on_a_terminal_for_large_inputs(self):
        import pty
        words = [b"field_%d" % i for i in range(300)]
        rng = random.Random(5)
        large = self.write("large.txt", b" ".join(rng.choice(words) for _ in range(700000)))
        small = self.write("small.txt", b"field_1 field_2 " * 1000)
        for source, expect_progress in ((large, True), (small, False)):
            leader, follower = pty.openpty()
            process = subprocess.Popen([str(VORN), "compress", "-f", str(source)],
                                       stdout=subprocess.DEVNULL, stderr=follower)
            os.close(follower)
            seen = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            os.close(leader)
            self.assertEqual(process.wait(), 0)
            # A progress line is rewritten in place with "\r" and an erase.
            self.assertEqual(b"\r\x1b[K" in seen, expect_progress, seen)
        # Not a terminal: no progress line, only the summary.
        code, _, err = run(["compress", "-f", large])
        self.assertEqual(code, 0)
        self.assertNotIn("\r", err)


class BenchTest(ToolTest):
    def test_json_parses_and_matches_compress(self):
        files = [SAMPLES / "iso-639-3-languages.json", SAMPLES / "tz-transition-times.i32"]
        code, out, err = run(["bench", "--json", "-l", "1,3", *files])
        self.assertEqual(code, 0, err)
        document = json.loads(out)
        self.assertEqual(len(document["results"]), 4)
        for row in document["results"]:
            self.assertTrue(row["round_trip"])
            level = "-%d" % row["level"]
            sizes = row["file_bytes"]
            for mode in ("plain", "single", "channels"):
                image = self.compress(row["file"], self.dir / (mode + ".vrn"), level, "--" + mode)
                self.assertEqual(len(image), sizes[mode], (row["file"], mode))
            image = self.compress(row["file"], self.dir / "auto.vrn", level)
            self.assertEqual(len(image), sizes["compress"])
            self.assertEqual(image[MODE_BYTE], MODES[row["compress_mode"]])
            self.assertEqual(row["zstd_bytes"], sizes["plain"] - HEADER_LEN)
            for name in os.listdir(self.dir):
                (self.dir / name).unlink()

    def test_table_and_csv(self):
        path = SAMPLES / "ieee-oui-cut.csv"
        code, out, err = run(["bench", path])
        self.assertEqual(code, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), 2)
        self.assertIn("ieee-oui-cut.csv", lines[1])
        self.assertTrue(lines[1].endswith("\u2713"))
        code, out, err = run(["bench", "--csv", "-l", "1-2", path])
        self.assertEqual(code, 0, err)
        rows = out.decode().splitlines()
        self.assertEqual(len(rows), 3)
        self.assertTrue(rows[0].startswith("file,level,size"))
        self.assertTrue(all(r.endswith(",true") for r in rows[1:]))


class DeltaTest(ToolTest):
    def test_matches_model_and_round_trips(self):
        rng = random.Random(3)
        cases = [b"", b"\x01\x02\x03",
                 bytes.fromhex("10000000150000000F00000000000100AABB"),
                 (SAMPLES / "tz-transition-times.i32").read_bytes(),
                 bytes(rng.randrange(256) for _ in range(4001))]
        for data in cases:
            source = self.write("values.i32", data)
            delta = self.dir / "values.i32.delta"
            restored = self.dir / "restored.i32"
            code, _, err = run(["delta", "-q", source])
            self.assertEqual(code, 0, err)
            self.assertEqual(delta.read_bytes(), delta_transpose(data))
            code, _, err = run(["undelta", "-q", "-o", restored, delta])
            self.assertEqual(code, 0, err)
            self.assertEqual(restored.read_bytes(), data)
            for path in (source, delta, restored):
                path.unlink()
        code, out, err = run(["delta", "-"], stdin=cases[2])
        self.assertEqual((code, out), (0, delta_transpose(cases[2])))


class CorpusTest(ToolTest):
    """Every corpus file: all modes round-trip and the default is never more
    than 64 bytes larger than the zstd tool at the same level."""

    def test_corpus(self):
        files = corpus_files()
        if not files:
            self.skipTest("corpus absent")
        if shutil.which("zstd") is None:
            self.skipTest("zstd tool not installed")
        for path in files:
            reference = subprocess.run(["zstd", "-3", "-q", "-c", str(path)],
                                       stdout=subprocess.PIPE, check=True).stdout
            image = self.round_trip(path, "-3")
            self.assertLessEqual(len(image), len(reference) + 64, path.name)
            # The plain frame itself must be as small as the zstd tool's: the
            # guarantee must not depend on the transform winning.
            image = self.round_trip(path, "-3", "--plain")
            self.assertLessEqual(len(image), len(reference) + 64, path.name)
            for mode in ("single", "channels"):
                self.round_trip(path, "-3", "--" + mode)

    def test_guarantee_on_samples(self):
        if shutil.which("zstd") is None:
            self.skipTest("zstd tool not installed")
        for path in sample_files():
            for level in ("-1", "-3"):
                reference = subprocess.run(["zstd", level, "-q", "-c", str(path)],
                                           stdout=subprocess.PIPE, check=True).stdout
                for mode in ([], ["--plain"]):
                    image = self.round_trip(path, level, *mode)
                    self.assertLessEqual(len(image), len(reference) + 64, path.name)


def main():
    global VORN, SAMPLES, CORPUS
    parser = argparse.ArgumentParser()
    parser.add_argument("--vorn", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--corpus", default="")
    args, rest = parser.parse_known_args()
    VORN = Path(args.vorn).resolve()
    SAMPLES = Path(args.samples).resolve()
    CORPUS = Path(args.corpus).resolve() if args.corpus else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
