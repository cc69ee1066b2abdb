#!/usr/bin/env python3
"""Tests of the vorn command-line tool.

Run by ctest as:
    cli_test.py --vorn PATH/TO/vorn --samples data/samples --corpus CORPUS_DIR
The corpus parts are skipped when the folder is absent. The long tier (a
stream of more than 4 GiB through pipes, with the peak memory of both ends)
runs only with VORN_LONG_TESTS=1.
"""
import argparse
import base64
import bz2
import fcntl
import gzip
import hashlib
import lzma
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

VORN = None
SAMPLES = None
CORPUS = None
CMAKE = None      # for the install test: the cmake program and the build folder
BUILD_DIR = None
ROOT = Path(__file__).resolve().parents[2]
FIXTURES_V1 = ROOT / "tests" / "fixtures" / "v1"
MIXED_TEXT = ROOT / "scripts" / "mixed-text.py"

FORMS = ["plain", "container", "channels", "numeric", "fields"]
# The layout this build writes (format version 6, laid out as 3), for tests that damage
# chosen parts of a stream.
STREAM_HEADER, BLOCK_HEADER, INDEX_ENTRY, INDEX_FIXED, END_RECORD = 16, 56, 8, 16, 32
# What a stream of one block (version 5) adds to zstd's frame of its text: a
# header and trailer of at most 25 bytes for texts under 32 MiB, around the
# frame without zstd's 4-byte content checksum.
SINGLE_BLOCK_FRAMING = 25 - 4
MIB = 1 << 20
MEMORY_BOUND_KIB = 96 * 1024


def run(args, stdin=None, cwd=None):
    """Runs vorn with 'args'; returns (exit status, stdout bytes, stderr text)."""
    streams = {"input": stdin} if stdin is not None else {"stdin": subprocess.DEVNULL}
    result = subprocess.run([str(VORN)] + [str(a) for a in args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd, **streams)
    return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")


def sample_files():
    return sorted(p for p in SAMPLES.iterdir() if p.is_file() and p.name != "NOTICE")


def corpus_files():
    if CORPUS is None or not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.iterdir() if p.is_file() and p.name != "MANIFEST.md")


def text_folders():
    """Where mixed text comes from: the corpus when present, else the samples."""
    return [CORPUS] if corpus_files() else [SAMPLES]


def mixed_text(size):
    return subprocess.run([sys.executable, str(MIXED_TEXT), str(size)] + [str(f) for f in text_folders()],
                          stdout=subprocess.PIPE, check=True).stdout


def read_varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        value |= (byte & 0x7F) << shift
        pos, shift = pos + 1, shift + 7
        if byte < 0x80:
            return value, pos


def parse_short_stream(data, pos, parts):
    """The parts of the version 5 stream at 'pos' (its header is the stream's
    and its block's: a 'stream' part, and a 'block' part of no bytes); where
    it ends."""
    start = pos
    word, pos = read_varint(data, pos + 5)
    frames = 0
    if word:
        form = word & 7
        lengths = {1: 0, 2: 1, 3: 2, 4: 0, 5: 2}[form]
        values = []
        if form == 4:
            pos += 2  # element size and layout
        for _ in range(lengths):
            value, pos = read_varint(data, pos)
            values.append(value)
        frame_count = 2 if form == 3 or (form == 5 and values[1]) else 1
        for _ in range(frame_count):
            value, pos = read_varint(data, pos)
            frames += value
        pos += 4  # the text checksum
    pos += 4  # the header checksum
    parts.append(("stream", start, pos - start, None))
    if word:
        parts.append(("block", start, 0, FORMS[(word & 7) - 1]))
        parts.append(("frames", pos, frames, FORMS[(word & 7) - 1]))
    body = pos + frames - start
    trailer = 1
    while (body + trailer).bit_length() > 7 * trailer:
        trailer += 1
    parts.append(("end", pos + frames, trailer, None))
    return pos + frames + trailer


def parse_streams(data):
    """Splits version 2 to 6 data into its parts: a list of (kind, offset,
    length, form) with kind 'stream', 'block', 'frames', 'index' or 'end'.
    Trusts the data."""
    parts, pos = [], 0
    while pos < len(data):
        assert data[pos:pos + 4] == b"VRN\x1a" and data[pos + 4] in (2, 3, 4, 5, 6), "not a stream at %d" % pos
        version = data[pos + 4]
        if version == 5:
            pos = parse_short_stream(data, pos, parts)
            continue
        block_header = BLOCK_HEADER if version >= 3 else 40
        parts.append(("stream", pos, STREAM_HEADER, None))
        pos += STREAM_HEADER
        blocks = 0
        while data[pos] < 0xFE:
            first_frame, second_frame = struct.unpack_from("<II", data, pos + 16)
            parts.append(("block", pos, block_header, FORMS[data[pos]]))
            parts.append(("frames", pos + block_header, first_frame + second_frame, FORMS[data[pos]]))
            pos += block_header + first_frame + second_frame
            blocks += 1
        if version >= 3:
            index_len = INDEX_FIXED + INDEX_ENTRY * blocks
            parts.append(("index", pos, index_len, None))
            pos += index_len
        end_len = END_RECORD if version >= 3 else 24
        parts.append(("end", pos, end_len, None))
        pos += end_len
    return parts


def block_forms(data):
    return [form for kind, _, _, form in parse_streams(data) if kind == "block"]


def generated_text(rng, length):
    """Text of a random kind: identifiers and punctuation, 0xFF-heavy bytes,
    little-endian integers, or noise."""
    kind = rng.choice(["words", "words", "ff", "ints", "noise"])
    if kind == "words":
        words = [b"field_%d" % i for i in range(rng.randint(1, 400))] + [b"{", b"}", b"\n", b": ", b", "]
        out = bytearray()
        while len(out) < length:
            out += rng.choice(words) + b" "
        return bytes(out[:length])
    if kind == "ff":
        return bytes(rng.choice(b"\xff\xfeab_ ") for _ in range(length))
    if kind == "ints":
        value, out = rng.randrange(1 << 31), bytearray()
        while len(out) < length:
            value = (value + rng.randrange(1000)) & 0xFFFFFFFF
            out += struct.pack("<I", value)
        return bytes(out[:length])
    return rng.randbytes(length)


GNU_TIME = "/usr/bin/time"


def start(args, stdin, stdout, memory_file=None):
    """Starts vorn; with 'memory_file', under GNU time, which writes the peak
    resident memory in KiB there. (A child's own rusage would not do: Linux
    carries the high-water mark of the forking Python process across exec.)"""
    command = [str(VORN)] + [str(a) for a in args]
    if memory_file is not None:
        command = [GNU_TIME, "-f", "%M", "-o", str(memory_file)] + command
    return subprocess.Popen(command, stdin=stdin, stdout=stdout)


def peak_kib(memory_file):
    return int(Path(memory_file).read_text().split()[-1])


def pipeline(source, args_in, args_out, folder, chunk=MIB):
    """Feeds the pieces from 'source' (a callable returning the next piece,
    or None at the end) through 'vorn args_in | vorn args_out'; returns the
    SHA-256 of what went in and of what came out, and the exit status and
    peak memory (KiB) of both processes."""
    memory = [Path(folder) / "first.kib", Path(folder) / "second.kib"]
    first = start(args_in, subprocess.PIPE, subprocess.PIPE, memory[0])
    second = start(args_out, first.stdout, subprocess.PIPE, memory[1])
    first.stdout.close()
    in_hash, out_hash = hashlib.sha256(), hashlib.sha256()

    def feed():
        try:
            while True:
                piece = source()
                if piece is None:
                    break
                in_hash.update(piece)
                first.stdin.write(piece)
        except BrokenPipeError:
            pass
        finally:
            first.stdin.close()

    feeder = threading.Thread(target=feed)
    feeder.start()
    while True:
        piece = second.stdout.read(chunk)
        if not piece:
            break
        out_hash.update(piece)
    feeder.join()
    second.stdout.close()
    results = [(process.wait(), peak_kib(path)) for process, path in zip((first, second), memory)]
    return in_hash.hexdigest(), out_hash.hexdigest(), results[0], results[1]


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vorn-cli-"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        path = self.dir / name
        path.write_bytes(data)
        return path

    def pack(self, data, *options):
        code, packed, err = run(["compress", "-q", *options], stdin=data)
        self.assertEqual(code, 0, err)
        return packed

    def unpack(self, packed, *options):
        code, text, err = run(["decompress", "-q", *options], stdin=packed)
        self.assertEqual(code, 0, err)
        return text

    def assert_nothing_left(self, *outputs):
        for output in outputs:
            self.assertFalse(Path(output).exists(), "output %s left behind" % output)
        leftovers = [p.name for p in self.dir.rglob("*") if ".vorn-" in p.name]
        self.assertEqual(leftovers, [], "temporary file left behind")

    def assert_failed_cleanly(self, code, err, name, *outputs):
        self.assertEqual(code, 1, err)
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertIn(str(name), lines[0])
        self.assert_nothing_left(*outputs)


class RoundTripTest(ToolTest):
    POLICIES = [[], ["--exhaustive"]] + [["--" + form] for form in FORMS]

    def test_lengths_around_the_block_size_in_every_form(self):
        # 64 KiB blocks: the empty stream, one byte, and multiples of the
        # block size and one byte either side, each form forced and chosen.
        block = 64 << 10
        text = mixed_text(3 * block + 1)
        for length in (0, 1, block - 1, block, block + 1, 2 * block, 3 * block - 1, 3 * block + 1):
            for policy in self.POLICIES:
                packed = self.pack(text[:length], "--block-size", "64K", *policy)
                self.assertEqual(self.unpack(packed), text[:length], (length, policy))
                forms = block_forms(packed)
                self.assertEqual(len(forms), -(-length // block), (length, policy))
                if policy and policy[0] != "--exhaustive":
                    self.assertEqual(set(forms), {policy[0][2:]} if length else set())

    def test_generated_inputs_with_generated_options(self):
        rng = random.Random(11)
        for case in range(40):
            text = generated_text(rng, rng.choice([1, 2, 3, 5, 100, 4096, 70000, 200000]))
            options = rng.choice(self.POLICIES) + rng.choice([[], ["-1"], ["-9"]]) + \
                rng.choice([[], ["--block-size", "64K"], ["--block-size", "100K"]]) + \
                rng.choice([[], ["--entries", "0"], ["--entries", "7"], ["--budget", "16K"]]) + \
                rng.choice([[], [], ["--element-size", "2"], ["--element-size=8"]])
            packed = self.pack(text, "-T2", *options)
            self.assertEqual(self.unpack(packed, "-T1"), text, (case, options))

    def test_levels_and_dictionary_options(self):
        text = (SAMPLES / "iso-639-3-languages.json").read_bytes()[:200000]
        for options in (["-19"], ["--ultra", "-20", "--container"], ["--entries", "10", "--channels"],
                        ["--entries", "0"], ["--budget", "64K", "--container"], ["-1", "--exhaustive"],
                        ["--fast"], ["--fast=4", "--container"]):
            self.assertEqual(self.unpack(self.pack(text, *options)), text, options)

    def test_fast_levels_trade_size_for_speed_without_containers(self):
        # Zstandard's fast levels: no container form unless asked for, and
        # larger output as N grows; the last of -N and --fast=N counts.
        text = mixed_text(1200000)
        sizes = {}
        for n in ("1", "3", "20"):
            packed = self.pack(text, "--block-size", "256K", "--fast=" + n)
            self.assertEqual(self.unpack(packed), text, n)
            self.assertFalse({FORMS[1], FORMS[2]} & set(block_forms(packed)), n)
            sizes[n] = len(packed)
        self.assertLess(sizes["1"], sizes["3"])
        self.assertLess(sizes["3"], sizes["20"])
        self.assertEqual(self.pack(text, "--fast"), self.pack(text, "--fast=1"))
        self.assertEqual(self.pack(text, "--fast=3", "-1"), self.pack(text, "-1"))
        self.assertEqual(self.pack(text, "-1", "--fast=3"), self.pack(text, "--fast=3"))

    def test_element_size_of_numbers(self):
        # 64-bit counters: given as 8-byte numbers they take the numeric
        # form; a wrong size still restores.
        numbers = b"".join((1_700_000_000_000 + 1000 * i + i % 7).to_bytes(8, "little") for i in range(60000))
        for size in ("8", "2", "0"):
            packed = self.pack(numbers, "--element-size", size)
            self.assertEqual(self.unpack(packed), numbers, size)
        self.assertEqual(set(block_forms(self.pack(numbers, "--element-size", "8"))), {FORMS[3]})

    def test_thread_counts_write_the_same_bytes(self):
        text = mixed_text(1200000)
        for options in ([], ["--exhaustive"], ["--channels", "-5"]):
            outputs = {t: self.pack(text, "--block-size", "64K", "-T" + t, *options) for t in ("1", "2", "0")}
            self.assertEqual(outputs["1"], outputs["2"], options)
            self.assertEqual(outputs["1"], outputs["0"], options)
            for threads in ("-T1", "-T2", "-T0"):
                self.assertEqual(self.unpack(outputs["1"], threads), text)

    def test_files_pipes_and_default_names(self):
        data = (SAMPLES / "ieee-oui-cut.csv").read_bytes()
        source = self.write("table.csv", data)
        source.chmod(0o640)
        code, _, err = run(["compress", "-q", source])
        self.assertEqual(code, 0, err)
        packed = self.dir / "table.csv.vrn"
        self.assertEqual(stat.S_IMODE(packed.stat().st_mode), 0o640, "permissions follow the input")
        self.assertEqual(source.read_bytes(), data, "input kept by default")
        source.unlink()
        code, _, err = run(["decompress", "-q", "-k", packed])
        self.assertEqual(code, 0, err)
        self.assertEqual(source.read_bytes(), data)
        self.assertTrue(packed.exists())
        # Standard input and output in every combination.
        for args in (["compress"], ["compress", "-"], ["compress", "-c", source], ["compress", "-o", "-", source]):
            code, out, err = run(args, stdin=data if "-c" not in args and "-o" not in args else None)
            self.assertEqual(code, 0, err)
            self.assertEqual(out, packed.read_bytes(), args)
        restored = self.dir / "restored.csv"
        code, _, err = run(["decompress", "-o", restored, "-"], stdin=packed.read_bytes())
        self.assertEqual(code, 0, err)
        self.assertEqual(restored.read_bytes(), data)

    def test_several_files_and_concatenated_streams(self):
        texts = {"a.json": (SAMPLES / "iso-639-3-languages.json").read_bytes()[:90000],
                 "b.md": (SAMPLES / "nodejs-api-docs-cut.md").read_bytes(),
                 "c.txt": b"",
                 "d.i32": (SAMPLES / "tz-transition-times.i32").read_bytes()}
        paths = [self.write(name, data) for name, data in texts.items()]
        code, _, err = run(["compress", "-q", *paths])
        self.assertEqual(code, 0, err)
        packed = [Path(str(p) + ".vrn") for p in paths]
        for path in paths:
            path.unlink()
        code, _, err = run(["decompress", "-q", *packed])
        self.assertEqual(code, 0, err)
        for path, data in zip(paths, texts.values()):
            self.assertEqual(path.read_bytes(), data, path)
        joined = b"".join(texts.values())
        # -c joins outputs: decompressing files one after the other, or the
        # streams of compress -c read as one file, gives the concatenation.
        code, out, err = run(["decompress", "-c", *packed])
        self.assertEqual((code, out), (0, joined), err)
        code, streams, err = run(["compress", "-c", *paths])
        self.assertEqual(code, 0, err)
        self.assertEqual(sum(1 for part in parse_streams(streams) if part[0] == "stream"), len(paths))
        self.assertEqual(self.unpack(streams), joined)
        self.assertEqual(streams, b"".join(p.read_bytes() for p in packed))

    def test_version_1_files_restore_byte_exactly(self):
        for packed in sorted(FIXTURES_V1.glob("*.vrn")):
            original = FIXTURES_V1 / packed.name.split(".vrn")[0].replace(".plain", "").replace(
                ".single", "").replace(".channels", "")
            code, out, err = run(["decompress", "-c", packed])
            self.assertEqual((code, out), (0, original.read_bytes()), packed.name)
            code, _, err = run(["test", "-q", packed])
            self.assertEqual(code, 0, err)
            # And damage to them is still caught.
            damaged = bytearray(packed.read_bytes())
            damaged[len(damaged) // 2] ^= 0x10
            code, _, err = run(["decompress", "-c", "-"], stdin=bytes(damaged))
            self.assertEqual(code, 1, packed.name)


class DamageTest(ToolTest):
    """Damaged, cut and foreign inputs are refused with exit 1, one line that
    names the file, and no output file left."""

    @classmethod
    def setUpClass(cls):
        # Three blocks of 64 KiB and a bit, so every kind of header occurs
        # more than once.
        cls.text = mixed_text(3 * 65536 + 500)
        cls.packed = {}
        for form in ("container", "channels", "numeric", "plain"):
            code, packed, err = run(["compress", "-q", "--block-size", "64K", "--" + form], stdin=cls.text)
            assert code == 0, err
            cls.packed[form] = packed

    def expect_refused(self, data, fragment=None):
        bad = self.write("bad.vrn", data)
        out = self.dir / "bad"
        code, _, err = run(["decompress", "-T2", bad])
        self.assert_failed_cleanly(code, err, "bad.vrn", out)
        if fragment:
            self.assertIn(fragment, err)
        bad.unlink()
        return err

    def test_crafted_headers_under_a_memory_limit(self):
        # Headers that announce far more than their bytes hold, with every
        # checksum right: refused with exit 1 and nothing written, in memory
        # that follows the bytes, not the announcements.
        import resource
        cases = [
            # 256 MiB of text behind a 1-byte frame (format version 2).
            ("56524e1a020000000000001052e17e2e00000000000000100000000000000000010000000000000000000000"
             "000000003eb065cf50650a0c00ff00000001000000000000000000001000000000a0be36ef", "corrupt data"),
            # A channels block announcing about 1 GiB of frames, none given.
            ("56524e1a020000000000001052e17e2e02000000000000108440002084400020044120200441202000000000"
             "000000000000000060820600", "truncated"),
        ]
        limit = 200 << 20

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        for data, message in cases:
            bad = self.write("crafted.vrn", bytes.fromhex(data))
            for threads in ("-T1", "-T2"):
                result = subprocess.run([str(VORN), "decompress", threads, str(bad)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=limited)
                err = result.stderr.decode()
                self.assert_failed_cleanly(result.returncode, err, "crafted.vrn", self.dir / "crafted")
                self.assertIn(message, err)
            bad.unlink()

    def test_every_header_byte(self):
        # Every byte of every stream header, block header and end record,
        # flipped in turn: the header checksums catch each one.
        for form, packed in self.packed.items():
            for kind, offset, length, _ in parse_streams(packed):
                if kind == "frames":
                    continue
                for position in range(offset, offset + length):
                    damaged = bytearray(packed)
                    damaged[position] ^= 0x01 if position % 2 else 0x40
                    self.expect_refused(bytes(damaged))

    def test_frame_bytes(self):
        # In the frames, the block's frames checksum catches every flip,
        # also in bits that Zstandard itself would ignore.
        rng = random.Random(5)
        for form, packed in self.packed.items():
            frames = [p for p in parse_streams(packed) if p[0] == "frames"]
            positions = [offset + rng.randrange(length) for _, offset, length, _ in frames for _ in range(40)]
            positions += [offset for _, offset, _, _ in frames] + [offset + length - 1 for _, offset, length, _ in frames]
            for position in positions:
                damaged = bytearray(packed)
                damaged[position] ^= 1 << rng.randrange(8)
                code, out, err = run(["decompress", "-q", "-c"], stdin=bytes(damaged))
                self.assertEqual(code, 1, (form, position, err))

    def test_cut_anywhere(self):
        packed = self.packed["channels"]
        parts = parse_streams(packed)
        cuts = {1, 4, 5, len(packed) - 1} | {offset + d for _, offset, _, _ in parts for d in (-1, 0, 1, 2)}
        cuts |= set(random.Random(3).sample(range(1, len(packed)), 40))
        for cut in sorted(c for c in cuts if 0 < c < len(packed)):
            self.expect_refused(packed[:cut], "truncated")
        self.expect_refused(b"", "empty")

    def test_foreign_and_trailing_bytes(self):
        packed = self.packed["plain"]
        self.expect_refused(b"XXXX" + packed[4:], "not a .vrn file")
        self.expect_refused(packed[:4] + b"\x09" + packed[5:], "unsupported .vrn format version")
        self.expect_refused(b"plain text, never compressed\n", "not a .vrn file")
        self.expect_refused(packed + b"\0", "unexpected bytes")
        self.expect_refused(packed + b"garbage after the end", "unexpected bytes")
        # Another whole stream after the first is not trailing data.
        code, out, err = run(["decompress", "-c", "-"], stdin=packed + packed)
        self.assertEqual((code, out), (0, self.text + self.text), err)

    def test_damage_through_a_pipe(self):
        damaged = bytearray(self.packed["container"])
        damaged[STREAM_HEADER + 10] ^= 1
        code, _, err = run(["decompress", "-"], stdin=bytes(damaged))
        self.assertEqual(code, 1)
        self.assertRegex(err.strip(), r"^vorn: stdin: corrupt data: a checksum or header field is wrong; found "
                                      r"after 0 bytes of intact text \(\d+ bytes of the input read\)$")
        code, _, err = run(["decompress", "-"], stdin=self.packed["container"][:-3])
        self.assertEqual(code, 1)
        self.assertIn("stdin: truncated", err)

    def test_damage_is_placed_in_the_text(self):
        # The text restored before the damaged block says where it lies,
        # whatever the thread count.
        text = mixed_text(3 * MIB)
        packed = self.pack(text, "--block-size", "256K")
        blocks = [offset for kind, offset, _, _ in parse_streams(packed) if kind == "frames"]
        for block in (0, 1, 5, len(blocks) - 1):
            damaged = bytearray(packed)
            damaged[blocks[block] + 20] ^= 0x40
            for threads in ("-T1", "-T4"):
                code, out, err = run(["-dc", threads, "-"], stdin=bytes(damaged))
                self.assertEqual(code, 1, err)
                self.assertIn("corrupt data: a checksum or header field is wrong; found after %d bytes of intact "
                              "text" % (block * 256 * 1024), err, (block, threads))
                self.assertEqual(out, text[:block * 256 * 1024])
        code, _, err = run(["-dc", "-"], stdin=packed[:blocks[2] + 7])
        self.assertIn("truncated: the data ends inside a stream; found after %d bytes" % (2 * 256 * 1024), err)

    def test_test_and_list_name_the_damaged_files(self):
        good = self.write("good.vrn", self.packed["numeric"])
        damaged = bytearray(self.packed["channels"])
        damaged[STREAM_HEADER + BLOCK_HEADER + 200] ^= 0xFF
        bad = self.write("bad.vrn", bytes(damaged))
        cut = self.write("cut.vrn", self.packed["plain"][:1000])
        code, out, err = run(["test", good, bad, cut, good])
        self.assertEqual((code, out), (1, b""))
        lines = err.strip().splitlines()
        self.assertEqual([line.split("; found")[0] for line in lines if "good.vrn" not in line],
                         ["vorn: %s: corrupt data: a checksum or header field is wrong" % bad,
                          "vorn: %s: truncated: the data ends inside a stream" % cut])
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.vrn", "cut.vrn", "good.vrn"])
        code, out, err = run(["list", good, cut])
        self.assertEqual(code, 1)
        self.assertIn("good.vrn", out.decode())
        self.assertIn("cut.vrn: truncated", err)

    def test_unreadable_inputs(self):
        out = self.dir / "x.out"
        code, _, err = run(["decompress", "-o", out, self.dir / "missing.vrn"])
        self.assert_failed_cleanly(code, err, "missing.vrn", out)
        code, _, err = run(["compress", "-o", out, self.dir])
        self.assert_failed_cleanly(code, err, self.dir, out)
        # Without the suffix the output name must be given; other files go on.
        other = self.write("other.bin", self.packed["plain"])
        good = self.write("good.vrn", self.packed["plain"])
        code, _, err = run(["decompress", "-q", other, good])
        self.assertEqual(code, 1)
        self.assertIn("other.bin: name does not end in .vrn", err)
        self.assertEqual((self.dir / "good").read_bytes(), self.text)


class FileSafetyTest(ToolTest):
    def test_existing_output_is_kept_without_force(self):
        source = self.write("a.txt", b"some_text some_text some_text\n" * 10)
        target = self.write("a.txt.vrn", b"precious")
        code, _, err = run(["compress", source])
        self.assertEqual(code, 1)
        self.assertIn("a.txt.vrn: already exists", err)
        self.assertEqual(target.read_bytes(), b"precious")
        code, _, err = run(["compress", "-f", source])
        self.assertEqual(code, 0, err)
        self.assertNotEqual(target.read_bytes(), b"precious")

        source.write_bytes(b"precious too")
        code, _, err = run(["decompress", target])
        self.assertEqual(code, 1)
        self.assertEqual(source.read_bytes(), b"precious too")
        code, _, err = run(["decompress", "--force", target])
        self.assertEqual(code, 0, err)
        self.assertEqual(source.read_bytes(), b"some_text some_text some_text\n" * 10)
        self.assert_nothing_left()

    def test_an_existing_output_is_asked_about_on_a_terminal(self):
        # As zstd and gzip ask; standard input must be the terminal, and
        # anything but y keeps the file.
        import pty
        source = self.write("t.txt", b"asked_text asked_text\n" * 50)
        for answer, replaced in ((b"y\n", True), (b"n\n", False), (b"\n", False), (b"yes\n", True)):
            target = self.write("t.txt.vrn", b"precious")
            leader, follower = pty.openpty()
            process = subprocess.Popen([str(VORN), source], stdin=follower, stderr=follower, stdout=subprocess.DEVNULL)
            os.close(follower)
            shown = b""
            while b"overwrite (y/n) ?" not in shown:
                piece = os.read(leader, 1024)
                self.assertTrue(piece, shown)
                shown += piece
            os.write(leader, answer)
            code = process.wait(60)
            try:
                while os.read(leader, 1024):
                    pass
            except OSError:
                pass
            os.close(leader)
            self.assertIn(b"t.txt.vrn already exists; overwrite (y/n) ?", shown)
            self.assertEqual(code, 0 if replaced else 1, answer)
            self.assertEqual(target.read_bytes() != b"precious", replaced, answer)
            if replaced:
                self.assertEqual(self.unpack(target.read_bytes()), source.read_bytes())

    def test_one_output_for_several_inputs(self):
        # -o OUT joins them as zstd does: streams one after another, or their
        # texts; nothing is left when one fails, and OUT is none of them.
        a = self.write("a.txt", b"first_text " * 300)
        b = self.write("b.txt", b"second_text " * 300)
        cases = [(["-o", "ab.vrn", a, b], "ab.vrn", None),
                 (["-o", "aa.vrn", a, a], "aa.vrn", None),
                 (["-d", "-o", "ab.txt", "ab.vrn", "aa.vrn"], "ab.txt", a.read_bytes() + b.read_bytes() + a.read_bytes() * 2),
                 (["-o", "x.vrn", a, self.dir / "missing"], None, "missing: No such file or directory"),
                 (["-f", "-o", b, a, b], None, "is the input file itself"),
                 (["-o", "-", a, b], None, None)]
        for args, made, expected in cases:
            code, out, err = run(args, cwd=self.dir)
            if made is None and expected is not None:
                self.assertEqual(code, 1, (args, err))
                self.assertIn(expected, err)
                self.assert_nothing_left(self.dir / "x.vrn")
                continue
            self.assertEqual(code, 0, (args, err))
            if made is None:
                self.assertEqual(self.unpack(out), a.read_bytes() + b.read_bytes())
            elif expected is not None:
                self.assertEqual((self.dir / made).read_bytes(), expected)
            else:
                # One stream for each input.
                kinds = [kind for kind, _, _, _ in parse_streams((self.dir / made).read_bytes())]
                self.assertEqual(kinds.count("stream"), 2, made)
        self.assertEqual(self.unpack((self.dir / "ab.vrn").read_bytes()), a.read_bytes() + b.read_bytes())
        self.assertEqual(b.read_bytes(), b"second_text " * 300)
        # --rm: the inputs go once OUT is on disk.
        code, _, err = run(["-q", "--rm", "-o", "both.vrn", a, b], cwd=self.dir)
        self.assertEqual(code, 0, err)
        self.assertFalse(a.exists() or b.exists())
        self.assertEqual(self.unpack((self.dir / "both.vrn").read_bytes()), b"first_text " * 300 + b"second_text " * 300)

    def test_rm_removes_inputs_only_after_success(self):
        data = (SAMPLES / "nodejs-api-docs-cut.md").read_bytes()
        source = self.write("doc.md", data)
        code, _, err = run(["compress", "-q", "--rm", source])
        self.assertEqual(code, 0, err)
        self.assertFalse(source.exists())
        packed = self.dir / "doc.md.vrn"
        code, _, err = run(["decompress", "-q", "--rm", packed])
        self.assertEqual(code, 0, err)
        self.assertEqual(source.read_bytes(), data)
        self.assertFalse(packed.exists())
        # A damaged input and one whose output exists are kept.
        damaged = self.write("bad.md.vrn", self.pack(data)[:-10])
        blocked = self.write("doc.md.vrn", self.pack(data))
        code, _, err = run(["decompress", "-q", "--rm", damaged, blocked])
        self.assertEqual(code, 1)
        self.assertTrue(damaged.exists() and blocked.exists())
        # Standard output: the input is kept.
        code, out, err = run(["compress", "--rm", "-c", source])
        self.assertEqual(code, 0, err)
        self.assertTrue(source.exists())

    def test_rm_keeps_an_input_that_changed_while_it_was_read(self):
        # The output is a FIFO, which the tool opens after its input and
        # waits on until it is read: meanwhile the input is appended to, or
        # its name given to a new file. Either stays.
        old_text = b"line one\n" * 1000
        for change in ("append", "replace"):
            source = self.write("live.log", old_text)
            fifo = self.dir / "out"
            os.mkfifo(fifo)
            process = subprocess.Popen([str(VORN), "-q", "--rm", "-o", str(fifo), str(source)],
                                       stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.time() + 30
            while not self.has_open(process.pid, source):
                self.assertLess(time.time(), deadline, "the tool did not open its input")
                time.sleep(0.01)
            if change == "append":
                with open(source, "ab") as log:
                    log.write(b"line two\n")
            else:
                source.rename(self.dir / "live.log.1")
                source.write_bytes(b"a new file\n")
            packed = fifo.read_bytes()
            self.assertEqual(process.wait(60), 1, change)
            err = process.stderr.read().decode()
            process.stderr.close()
            self.assertIn("live.log: changed while it was read; kept", err)
            self.assertTrue(self.unpack(packed).startswith(old_text), change)
            if change == "append":
                self.assertEqual(source.read_bytes(), old_text + b"line two\n")
            else:
                self.assertEqual(source.read_bytes(), b"a new file\n")
                self.assertEqual(self.unpack(packed), old_text)
                (self.dir / "live.log.1").unlink()
            fifo.unlink()

    def test_rm_keeps_an_input_whose_output_is_not_a_regular_file(self):
        # /dev/null keeps no copy of the data, nor does a FIFO once read.
        text = b"kept_text kept_text\n" * 300
        for command, data, name in (("compress", text, "a.txt"), ("decompress", self.pack(text), "a.txt.vrn")):
            for target in ("/dev/null", "fifo"):
                source = self.write(name, data)
                received = []
                reader = None
                if target == "fifo":
                    target = self.dir / "fifo"
                    os.mkfifo(target)
                    reader = threading.Thread(target=lambda: received.append(target.read_bytes()))
                    reader.start()
                code, _, err = run([command, "--rm", "-o", target, source])
                if reader is not None:
                    reader.join(60)
                    Path(target).unlink()
                self.assertEqual(code, 1, (command, target, err))
                self.assertIn("%s: kept, since the output %s is not a regular file" % (source, target), err)
                self.assertEqual(source.read_bytes(), data, (command, target))
                source.unlink()

    @staticmethod
    def traced_calls(args, log):
        """Runs vorn under strace; returns (exit status, stderr, the calls that
        put files in place or remove them, in order, each as (call, path)),
        or None where strace is missing or may not trace here."""
        strace = shutil.which("strace")
        if strace is None or subprocess.run([strace, "-o", os.devnull, "true"], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode != 0:
            return None
        calls = "fsync,fdatasync,link,linkat,rename,renameat,renameat2,unlink,unlinkat"
        result = subprocess.run([strace, "-f", "-y", "-qq", "-o", str(log), "-e", "trace=" + calls, str(VORN)]
                                + [str(a) for a in args], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=120)
        trace = []
        for line in Path(log).read_text().splitlines():
            match = re.search(r"\b(\w+)\((.*)\)\s+= 0", line)
            if match is None:
                continue
            call, arguments = match.groups()
            if call in ("fsync", "fdatasync"):
                trace.append(("sync", re.search(r"<(.*)>", arguments).group(1)))
            else:
                # The last path named: the target of a link or rename.
                path = re.findall(r'"([^"]*)"', arguments)[-1]
                trace.append(("remove" if call.startswith("unlink") else "place", path))
        return result.returncode, result.stderr.decode(), trace

    def test_rm_removes_an_input_only_once_its_output_is_on_disk(self):
        # Each output's data, then its folder (which holds its new name), are
        # synced before its input is removed: after a power cut either the
        # output or the input is on disk whole.
        text = b"synced_text synced_text\n" * 400
        out = self.dir / "out"
        out.mkdir()
        cases = [(["--rm"], ["a.txt"], ""),
                 (["--rm", "-f"], ["a.txt"], ".vrn"),               # replaces: a rename
                 (["--rm", "-o", out / "x.vrn"], ["a.txt"], None),  # another folder
                 (["--rm"], ["a.txt", "b.txt"], ""),
                 (["-d", "--rm"], ["a.txt.vrn"], "")]
        for options, names, existing in cases:
            sources = [self.write(name, self.pack(text) if name.endswith(".vrn") else text) for name in names]
            if existing is not None and existing:
                for source in sources:
                    self.write(source.name + existing, b"old")
            traced = self.traced_calls(options + sources, self.dir.parent / (self.dir.name + ".strace"))
            if traced is None:
                self.skipTest("strace is missing or may not trace here")
            code, err, trace = traced
            self.assertEqual(code, 0, (options, err))
            for source in sources:
                target = Path(options[-1]) if "-o" in options else \
                    source.with_name(source.name[:-4] if source.name.endswith(".vrn") else source.name + ".vrn")
                removed = trace.index(("remove", str(source)))
                placed = max(i for i, (call, path) in enumerate(trace[:removed])
                             if call == "place" and path.endswith(target.name))
                self.assertTrue(any(call == "sync" and path.startswith("%s/" % target.parent)
                                    for call, path in trace[:placed]), (options, trace))
                self.assertIn(("sync", str(target.parent)), trace[placed:removed], (options, trace))
                self.assertTrue(target.exists())
            for leftover in list(self.dir.iterdir()) + list(out.iterdir()):
                if leftover.is_file():
                    leftover.unlink()
        Path(self.dir.parent / (self.dir.name + ".strace")).unlink()

    @staticmethod
    def has_open(pid, path):
        folder = Path("/proc/%d/fd" % pid)
        try:
            names = os.listdir(folder)
        except OSError:
            return False
        for name in names:
            try:
                if os.readlink(folder / name) == str(path):
                    return True
            except OSError:
                pass
        return False

    def test_full_disk_on_stdout(self):
        data = mixed_text(3 * MIB)
        packed = self.pack(data)
        for args in (["compress", "-c", "-"], ["decompress", "-c", "-"]):
            with open("/dev/full", "wb") as full:
                result = subprocess.run([str(VORN)] + args, input=data if args[0] == "compress" else packed,
                                        stdout=full, stderr=subprocess.PIPE)
            err = result.stderr.decode()
            self.assertEqual(result.returncode, 1, err)
            self.assertEqual(err.strip(), "vorn: stdout: cannot write: no space left on device (disk full)")

    def test_full_disk_on_a_file(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mount = self.dir / "small"
        mount.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount)],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        try:
            data = os.urandom(MIB)
            source = self.write("noise.bin", data)
            target = mount / "noise.bin.vrn"
            code, _, err = run(["compress", "-o", target, source])
            self.assertEqual(code, 1, err)
            self.assertEqual(err.strip(), "vorn: %s: cannot write: no space left on device (disk full)" % target)
            self.assertEqual(os.listdir(mount), [])
            packed = self.write("noise.bin.vrn", self.pack(data, "--plain"))
            code, _, err = run(["decompress", "-o", mount / "noise.bin", packed])
            self.assertEqual(code, 1, err)
            self.assertIn("no space left on device", err)
            self.assertEqual(os.listdir(mount), [])
        finally:
            subprocess.run(["umount", str(mount)])

    def test_an_address_space_limit_fails_cleanly(self):
        # Refused in one line before anything is written where the tool can
        # tell, else the library's abort() is met: either way exit status 1,
        # nothing left behind, and the input kept even with --rm.
        prlimit = shutil.which("prlimit")
        if prlimit is None:
            self.skipTest("prlimit is missing")
        text = base64.b64encode(os.urandom(15 * MIB))
        packed = self.pack(text, "-T1")
        # Workers start as blocks come: eight blocks keep four of them busy,
        # so that the library meets the limit past the tool's own estimate.
        cases = [(["-T1"], text, 60), ([], text, 60), (["-T4", "--rm"], text * 3, 320),
                 (["-d", "-T4", "--rm"], packed, 60), (["-d"], packed, 60),
                 (["-dc", "-T8", "--offset", "1"], packed, 40)]
        for options, data, megabytes in cases:
            source = self.write("in.vrn" if "-d" in options else "in.txt", data)
            result = subprocess.run([prlimit, "--as=%d" % (megabytes * 1000 * 1000), str(VORN), "-f"] + options
                                    + [str(source)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, timeout=120)
            err = result.stderr.decode()
            lines = err.strip().splitlines()
            self.assertEqual(result.returncode, 1, (options, megabytes, err))
            # Named by the input, or where it aborted by the output.
            self.assertRegex(lines[-1], r"^vorn: %s.*(not enough memory|aborted)" % re.escape(str(self.dir / "in")),
                             err)
            # The one line more is the library's, where it aborted.
            self.assertTrue(len(lines) == 1 or (len(lines) == 2 and "memory allocation of" in lines[0]), err)
            self.assertEqual(source.read_bytes(), data)
            self.assertEqual(sorted(p.name for p in self.dir.iterdir()), [source.name], options)
            source.unlink()

    def test_names_of_the_longest_length(self):
        # The temporary name is cut to fit where the output's own name
        # leaves no room for its ending.
        source = self.write("n" * 247 + ".txt", b"long_name long_name\n" * 100)
        for args in ([source], ["-d", "-f", "--rm", str(source) + ".vrn"]):
            code, _, err = run(["-q"] + args)
            self.assertEqual(code, 0, (args, err))
        self.assertEqual(source.read_bytes(), b"long_name long_name\n" * 100)
        self.assertEqual(os.listdir(self.dir), [source.name])

    def output_size(self, pid, folder=None):
        """The size of the file in 'folder' (by default the test's) that
        process 'pid' has open, named or not; None while there is none."""
        fds = Path("/proc/%d/fd" % pid)
        try:
            names = os.listdir(fds)
        except OSError:
            return None
        for name in names:
            try:
                if os.readlink(fds / name).startswith("%s/" % (folder or self.dir)):
                    return os.stat(fds / name).st_size
            except OSError:
                pass
        return None

    def start_half_written(self, command, data, out, **user):
        """Starts vorn writing 'out' from a pipe, fed half of 'data'; returns
        once part of the output is written (compressing, in blocks small
        enough for the first to go out before the end)."""
        blocks = ["--block-size", "64K"] if command == "compress" else []
        process = subprocess.Popen([str(VORN), command, "-T1"] + blocks + ["-o", str(out), "-"],
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE, **user)
        process.stdin.write(data[:len(data) // 2])
        process.stdin.flush()
        deadline = time.time() + 30
        while not self.output_size(process.pid, out.parent):
            self.assertLess(time.time(), deadline, "no output appeared")
            time.sleep(0.02)
        return process

    def test_signals_mid_write_leave_nothing(self):
        # The tool is stopped while it waits for more input, its output half
        # written; the temporary file must go, and the exit be by the signal.
        # Even SIGKILL, which no handler sees, leaves nothing where the file
        # system has unnamed files, and elsewhere a name that says what the
        # file is.
        chunk = mixed_text(2 * MIB)
        for command, data in (("compress", chunk), ("decompress", self.pack(chunk * 4, "--block-size", "64K"))):
            for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGKILL):
                out = self.dir / "out"
                process = self.start_half_written(command, data, out)
                process.send_signal(signal_number)
                process.stdin.close()
                self.assertEqual(process.wait(), -signal_number, process.stderr.read())
                process.stderr.close()
                if signal_number == signal.SIGKILL:
                    for left in self.dir.iterdir():
                        self.assertRegex(left.name, r"^out\.vorn-partial-[A-Za-z0-9]{8}$")
                        left.unlink()
                self.assert_nothing_left(out)

    def test_a_later_run_names_what_an_interrupted_one_left(self):
        # Leftovers are known by their pattern, named and never removed.
        source = self.write("a.txt", b"left_text " * 100)
        left = [self.write(name, b"") for name in ("a.txt.vrn.vorn-partial-Ab3dE6g8", "a.txt.vrn.vorn-partial-x")]
        other = self.write("ab.txt.vrn.vorn-partial-Ab3dE6g8", b"")
        code, _, err = run([source])
        self.assertEqual(code, 0, err)
        lines = [line for line in err.splitlines() if "incomplete output" in line]
        self.assertEqual(lines, ["vorn: %s: an incomplete output that an interrupted run left; remove it once no "
                                 "vorn writes it" % left[0]])
        self.assertTrue(all(p.exists() for p in left + [other]))

    def test_a_folder_made_read_only_meanwhile(self):
        # The output cannot be given its name: the message says so, and names
        # the partial output if one is left (it cannot be removed either).
        if os.geteuid() != 0:
            self.skipTest("changing the folder of another user's run needs root")
        self.dir.chmod(0o777)
        folder = self.dir / "ro"
        folder.mkdir()
        os.chown(folder, 65534, 65534)
        as_nobody = {"user": 65534, "group": 65534, "extra_groups": []}
        if subprocess.run([str(VORN), "--version"], capture_output=True, **as_nobody).returncode != 0:
            self.skipTest("the tool cannot run as user 65534 here")
        data = mixed_text(2 * MIB)
        for command, stream in (("compress", data), ("decompress", self.pack(data * 4, "--block-size", "64K"))):
            out = folder / "out"
            folder.chmod(0o755)
            process = self.start_half_written(command, stream, out, **as_nobody)
            folder.chmod(0o555)
            process.stdin.write(stream[len(stream) // 2:])
            process.stdin.close()
            code = process.wait(60)
            err = process.stderr.read().decode()
            process.stderr.close()
            self.assertEqual(code, 1, err)
            lines = err.strip().splitlines()
            self.assertEqual(len(lines), 1, err)
            self.assertIn("%s: cannot put the output in place: Permission denied" % out, lines[0])
            for left in folder.iterdir():
                self.assertIn("the partial output %s is left behind" % left, lines[0])
                self.assertRegex(left.name, r"^out\.vorn-partial-[A-Za-z0-9]{8}$")
                folder.chmod(0o755)
                left.unlink()


class CommandLineTest(ToolTest):
    def test_help_goes_to_stdout(self):
        for args in (["--help"], ["-h"], ["help"], ["compress", "--help"], ["decompress", "-h"], ["test", "-h"],
                     ["list", "--help"], ["bench", "--help"], ["delta", "--help"], ["undelta", "--help"]):
            code, out, err = run(args)
            self.assertEqual((code, err), (0, ""), args)
            self.assertIn(b"Usage: vorn", out)
            self.assertLess(max(len(line) for line in out.decode().splitlines()), 80, args)
        code, out, _ = run(["--help"])
        self.assertIn(b"96 MiB", out)
        for command in (b"compress", b"decompress", b"test", b"list", b"bench"):
            self.assertIn(b"\n  " + command + b" ", out)

    def test_version(self):
        def version(header, name):
            return (ROOT / "include" / header).read_text().split('#define %s "' % name)[1].split('"')[0]
        code, out, _ = run(["--version"])
        expected = "vorn %s (libvornfile %s)" % (version("vorn.h", "VORN_VERSION_STRING"),
                                                  version("vornfile.h", "VORNFILE_VERSION_STRING"))
        self.assertEqual((code, out.decode().strip()), (0, expected))

    def test_usage_errors_exit_2(self):
        source = self.write("u.txt", b"text")
        for args in (["--frobnicate"], ["-x", source], ["compress", "--bogus", source],
                     ["compress", "-20", source], ["compress", "-23", source], ["compress", "-0", source],
                     ["--fast=0", source], ["--fast=x", source], ["--fast=131073", source],
                     ["compress", "--entries", "255", source], ["compress", "-T", "x", source],
                     ["compress", "-T300", source], ["compress", "--block-size", "1K", source],
                     ["compress", "--block-size", "1G", source], ["compress", "--element-size", "3", source],
                     ["compress", "--element-size=16", source],
                     ["compress", "--plain", "--channels", source], ["compress", "--delta", "--exhaustive"],
                     ["compress", "-o"],
                     ["decompress", "--offset", "5", source], ["decompress", "--length", "1", "-c", "--rm", source],
                     ["decompress", "--offset", "1Q", "-c", source],
                     ["list"], ["list", "-"], ["bench"], ["bench", "-l", "0", source],
                     ["-T"], ["--threads=2=3", source], ["--rm=yes", source], ["-S", "", source],
                     ["-M", "1K", "-d", source], ["compress", "-d", source], ["--long", source],
                     ["delta", source, source]):
            code, out, err = run(args)
            self.assertEqual(code, 2, (args, err))
            self.assertEqual(out, b"")
            self.assertTrue(err.startswith("vorn: "), err)
            # The usage of the command the error was in.
            command = args[0] if args[0] in ("compress", "decompress", "test", "list", "bench", "delta") else ""
            self.assertIn("Try 'vorn %s--help'" % (command + " " if command else ""), err, args)

    def test_zstd_options_work_or_say_why_not(self):
        text = mixed_text(300000)
        packed = self.write("p.vrn", self.pack(text))
        # (arguments, standard input, what stderr holds, what it must not hold)
        cases = [(["-l", "-f", packed], None, "", "does not apply"),
                 (["-l", "-f", "-v", packed], None, "list: option -f does not apply; ignored", None),
                 (["-z", "-M", "1M", "-c", "-v"], text, "compress: option -M does not apply; ignored", None),
                 (["-d", "-19", "-c"], self.pack(text), "", "ignored"),
                 (["-t", "--rm", "-o", "x", packed], None, "", "ignored"),
                 (["-3T2cv"], text, "level 3, 2 threads", None),
                 (["-dcM1G"], self.pack(text), "", None),
                 (["--single-thread", "-cv"], text, "1 thread,", None),
                 (["-B", "1M", "-cv"], text, "blocks of 1.00 MiB", None),
                 (["-C", "--check", "-c"], text, "", None),
                 (["--no-check", "-c"], text, "--no-check: not supported", None),
                 (["--rsyncable", "-c"], text, "--rsyncable: not supported", None),
                 (["--adapt", "-c"], text, "--adapt: not supported", None),
                 (["-dc", "--sparse"], self.pack(text), "--sparse: not supported", None),
                 (["-dc", "--no-sparse"], self.pack(text), "", "sparse"),
                 (["--size-hint=1M", "--content-size", "--no-content-size", "--auto-threads=physical", "-c"], text,
                  "", "ignored"),
                 (["--show-default-cparams", "-c", "-"], text, "stdin: level 3,", None),
                 (["--progress", "-c"], mixed_text(6 * MIB), " B -> ", None)]
        for args, data, wanted, unwanted in cases:
            code, out, err = run(args, stdin=data)
            self.assertEqual(code, 0, (args, err))
            self.assertIn(wanted, err, args)
            if unwanted is not None:
                self.assertNotIn(unwanted, err, args)
            if data is not None and "-d" not in args[0] and "-c" in "".join(args):
                self.assertEqual(self.unpack(out), data, args)
        self.assertTrue(packed.exists())
        code, out, _ = run(["-H"])
        self.assertEqual(code, 0)
        self.assertIn(b"Usage: vorn", out)
        # -q leaves the errors, -qq nothing.
        self.assertEqual(run(["-q", "-d", self.dir / "missing.vrn"])[0::2],
                         (1, "vorn: %s: No such file or directory\n" % (self.dir / "missing.vrn")))
        self.assertEqual(run(["-qq", "-d", self.dir / "missing.vrn"])[0::2], (1, ""))

    def test_output_folders_and_file_lists(self):
        (self.dir / "in" / "sub").mkdir(parents=True)
        names = ["in/a.txt", "in/sub/b.txt"]
        for name in names:
            self.write(name, name.encode() * 100)
        listing = self.write("list", ("\n".join(names) + "\n\n").encode())
        cases = [(["--output-dir-flat", "flat"], ["flat/a.txt.vrn", "flat/b.txt.vrn"]),
                 (["--output-dir-mirror=mirror"], ["mirror/in/a.txt.vrn", "mirror/in/sub/b.txt.vrn"])]
        for options, outputs in cases:
            (self.dir / options[0].split("=")[-1] if "=" in options[0] else self.dir / options[1]).mkdir()
            code, _, err = run(["-q"] + options + ["--filelist", listing], cwd=self.dir)
            self.assertEqual(code, 0, (options, err))
            for name, output in zip(names, outputs):
                self.assertEqual(self.unpack((self.dir / output).read_bytes()), name.encode() * 100, output)
        # Restored into a flat folder of their own, by name.
        (self.dir / "back").mkdir()
        code, _, err = run(["-d", "-q", "--output-dir-flat=back", "mirror/in/sub/b.txt.vrn"], cwd=self.dir)
        self.assertEqual(code, 0, err)
        self.assertEqual((self.dir / "back" / "b.txt").read_bytes(), b"in/sub/b.txt" * 100)
        code, _, err = run(["--output-dir-mirror=mirror", "../x"], cwd=self.dir / "in")
        self.assertEqual(code, 1)
        self.assertIn("the path leaves its folder", err)

    def test_messages_say_what_is_wrong(self):
        packed = self.write(".vrn", self.pack(b"text\n"))
        for size, words in ((7, "7 bytes (1 value and 3 bytes kept as they are)"), (1, "1 byte (0 values and 1 byte"),
                            (8, "8 bytes (2 values)"), (4, "4 bytes (1 value)")):
            source = self.write("n%d.i32" % size, bytes(range(size)))
            code, _, err = run(["delta", "-f", source])
            self.assertEqual(code, 0, err)
            self.assertIn(words, err)
        cases = [(["-d", packed], 1, ".vrn: the name is the suffix .vrn alone, which leaves no name for the output"),
                 (["-d", self.dir / "sub" / ".vrn"], 1, "the name is the suffix .vrn alone"),
                 (["-T", "3x", "-c"], 2, "-T: '3x' is not a whole number"),
                 (["-T", "2K", "-c"], 2, "-T: '2K' is not a whole number"),
                 (["--entries=9M", "-c"], 2, "--entries: '9M' is not a whole number")]
        (self.dir / "sub").mkdir()
        (self.dir / "sub" / ".vrn").write_bytes(packed.read_bytes())
        for args, expected_code, fragment in cases:
            code, _, err = run(args, stdin=b"")
            self.assertEqual(code, expected_code, (args, err))
            self.assertIn(fragment, err, args)

    def test_long_mode_says_what_vorn_offers(self):
        source = self.write("l.txt", b"long_word " * 100)
        code, _, err = run(["--long=27", source])
        self.assertEqual(code, 2)
        self.assertIn("--block-size", err)
        packed = self.pack(source.read_bytes())
        for args in (["-d", "--long"], ["-d", "--long=31"], ["test", "--long=27"]):
            code, out, err = run(args + ["-c", "-"] if args[0] != "test" else args + ["-"], stdin=packed)
            self.assertEqual(code, 0, (args, err))

    def test_compressed_data_never_goes_to_or_comes_from_a_terminal(self):
        import pty
        leader, follower = pty.openpty()
        for args, streams in ((["compress"], {"input": b"x", "stdout": follower}),
                              (["-c"], {"input": b"x", "stdout": follower}),
                              ([], {"stdin": follower, "stdout": subprocess.PIPE}),
                              (["decompress"], {"stdin": follower, "stdout": subprocess.PIPE}),
                              (["-d"], {"stdin": follower, "stdout": subprocess.PIPE}),
                              (["test"], {"stdin": follower})):
            result = subprocess.run([str(VORN)] + args, stderr=subprocess.PIPE, **streams)
            self.assertEqual(result.returncode, 1, args)
            self.assertIn(b"is a terminal, aborting", result.stderr)
        # -f overrides: compressed data goes to the terminal.
        result = subprocess.run([str(VORN), "-f"], input=b"x", stdout=follower, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        os.close(follower)
        os.close(leader)

    def test_quiet_and_verbose(self):
        source = self.write("q.txt", b"alpha_word beta_word " * 100)
        code, _, err = run(["compress", "-q", source])
        self.assertEqual((code, err), (0, ""))
        code, _, err = run(["compress", "-f", source])
        self.assertEqual(code, 0)
        self.assertEqual(err, "vorn: %s: 2100 -> %d bytes (%.2f%%) -> %s.vrn\n" % (
            source, Path(str(source) + ".vrn").stat().st_size,
            100 * Path(str(source) + ".vrn").stat().st_size / 2100, source))
        code, _, err = run(["compress", "-v", "-f", "-T2", "-9", source])
        self.assertEqual(code, 0)
        self.assertIn("level 9, 2 threads, blocks of ", err)

    @staticmethod
    def stderr_on_a_terminal(args):
        """Runs vorn with standard error on a pseudo-terminal; returns what it showed."""
        import pty
        leader, follower = pty.openpty()
        process = subprocess.Popen([str(VORN)] + [str(a) for a in args], stdout=subprocess.DEVNULL,
                                   stderr=follower)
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
        return process.wait(), seen

    def test_progress_only_on_a_terminal_and_counts_what_is_compressed(self):
        large = self.write("large.txt", mixed_text(40 * MIB))
        small = self.write("small.txt", b"field_1 field_2 " * 1000)
        units = {"B": 1, "KiB": 1 << 10, "MiB": MIB, "GiB": 1 << 30}
        for source, options, expect_progress in ((large, [], True), (small, [], False),
                                                 (large, ["--no-progress"], False)):
            code, seen = self.stderr_on_a_terminal(["compress", "-T1", "-f", "--block-size", "4M", *options, source])
            self.assertEqual(code, 0)
            # A progress line is rewritten in place with "\r" and an erase.
            lines = [part.decode() for part in seen.split(b"\r\x1b[K") if part.startswith(b"vorn: ")]
            updates = [line for line in lines if "%" in line and "bytes" not in line]
            self.assertEqual(bool(updates), expect_progress, seen[-300:])
            for line in updates:
                # "vorn: FILE: 30% 12.0 MiB -> 3.1 MiB": what is done is whole
                # blocks compressed, not what has been read ahead of them.
                percent, number, unit = line.split(": ")[-1].split()[:3]
                done = float(number) * units[unit]
                self.assertEqual(done % (4 * MIB), 0, line)
                self.assertEqual(int(percent.rstrip("%")), round(100 * done / (40 * MIB)), line)
        code, _, err = run(["compress", "-f", large])
        self.assertEqual(code, 0)
        self.assertNotIn("\r", err)

def needs_root(test):
    return unittest.skipUnless(os.geteuid() == 0, "device nodes are made with mknod, which needs root")(test)


class FileRulesTest(ToolTest):
    """The zstd tool's file rules: nodes written into and never replaced or
    removed, non-regular inputs and symbolic links skipped unless asked for,
    input and output never the same file, metadata kept both ways."""

    TEXT = b"field_a field_b field_c\n" * 500

    def node(self, name, kind="null"):
        """A copy of /dev/null (or a FIFO) made in the temporary folder."""
        path = self.dir / name
        if kind == "fifo":
            os.mkfifo(path)
        else:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        return path

    def run_timed(self, args, stdin=None):
        # A FIFO opened by mistake would wait for ever: bound every run.
        streams = {"input": stdin} if stdin is not None else {"stdin": subprocess.DEVNULL}
        result = subprocess.run([str(VORN)] + [str(a) for a in args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=60, **streams)
        return result.returncode, result.stdout, result.stderr.decode()

    @needs_root
    def test_a_device_as_output_is_written_into_never_replaced(self):
        source = self.write("a.txt", self.TEXT)
        packed = self.write("a.txt.vrn", self.pack(self.TEXT))
        null = self.node("mynull")
        (self.dir / "stdout-like").symlink_to(null)
        for args in (["-o", null, source], ["-f", "-o", null, source], ["-d", "-o", null, packed],
                     ["decompress", "-f", "-o", null, packed], ["-d", "-f", "-o", self.dir / "stdout-like", packed],
                     ["-f", "--rm", "-o", null, self.write("b.txt", self.TEXT)]):
            code, _, err = self.run_timed(args)
            # --rm keeps an input whose only copy went into the device.
            self.assertEqual(code, 1 if "--rm" in args else 0, (args, err))
            self.assertTrue(stat.S_ISCHR(null.lstat().st_mode), args)
            self.assertEqual(os.major(null.lstat().st_rdev), 1)
        self.assertTrue((self.dir / "stdout-like").is_symlink())
        self.assert_nothing_left()

    def test_a_fifo_as_output_is_written_into(self):
        packed = self.write("a.txt.vrn", self.pack(self.TEXT))
        fifo = self.node("pipe", "fifo")
        received = []
        reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
        reader.start()
        code, _, err = self.run_timed(["-d", "-o", fifo, packed])
        reader.join(60)
        self.assertEqual(code, 0, err)
        self.assertEqual(received, [self.TEXT])
        self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))

    @needs_root
    def test_non_regular_inputs_skipped_unless_asked_and_never_removed(self):
        null = self.node("mynull")
        fifo = self.node("pipe", "fifo")
        for node in (null, fifo):
            for args in ([node], ["--rm", node], ["compress", "--rm", node], ["-d", node]):
                code, _, err = self.run_timed(args)
                self.assertEqual(code, 1, (args, err))
                self.assertIn("not a regular file -- ignored", err)
                self.assertTrue(node.exists())
            self.assertEqual({p.name for p in self.dir.iterdir()}, {"mynull", "pipe"})
        # -f and -c read the node; it is kept even with --rm.
        code, _, err = self.run_timed(["-f", "--rm", null])
        self.assertEqual(code, 0, err)
        self.assertTrue(stat.S_ISCHR(null.lstat().st_mode))
        self.assertEqual(self.unpack((self.dir / "mynull.vrn").read_bytes()), b"")
        code, out, err = self.run_timed(["-c", "--rm", null])
        self.assertEqual(code, 0, err)
        self.assertEqual(self.unpack(out), b"")
        writer = threading.Thread(target=lambda: fifo.write_bytes(self.TEXT))
        writer.start()
        code, out, err = self.run_timed(["-c", fifo])
        writer.join(60)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.unpack(out), self.TEXT)
        self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))

    def test_input_and_output_never_the_same_file(self):
        source = self.write("a", self.TEXT)
        os.link(source, self.dir / "hard")
        (self.dir / "soft").symlink_to(source)
        packed = self.write("p.vrn", self.pack(self.TEXT))
        for args in (["-f", "-o", source, source], ["compress", "-f", "-o", self.dir / "hard", source],
                     ["-f", "-o", self.dir / "soft", source], ["-d", "-f", "-o", packed, packed]):
            code, _, err = self.run_timed(args)
            self.assertEqual(code, 1, (args, err))
            self.assertIn("is the input file itself", err)
        self.assertEqual(source.read_bytes(), self.TEXT)
        self.assertEqual(self.unpack(packed.read_bytes()), self.TEXT)
        # Standard output appending to the input.
        with open(source, "ab") as same:
            result = subprocess.run([str(VORN), "-c", str(source)], stdout=same, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(source.read_bytes(), self.TEXT)
        # A FIFO as both would be read back for ever, its output its input.
        fifo = self.node("pipe", "fifo")
        writer = threading.Thread(target=self.feed, args=(fifo,))
        writer.start()
        code, _, err = self.run_timed(["-f", "-o", fifo, fifo])
        writer.join(60)
        self.assertEqual(code, 1, err)
        self.assertIn("is the input file itself", err)
        self.assert_nothing_left()

    def feed(self, fifo):
        """Writes TEXT into 'fifo' for a reader that may leave early."""
        try:
            with open(fifo, "wb") as pipe:
                pipe.write(self.TEXT)
        except BrokenPipeError:
            pass

    @needs_root
    def test_a_block_device_is_never_its_own_output(self):
        # A loop device over a file of the test's own, so that a wrong run
        # damages that file only; reached by its name, by another node of
        # the same device, and by standard input and output.
        image = self.write("disk.img", self.TEXT * 4)
        before = image.read_bytes()
        attach = subprocess.run(["losetup", "--find", "--show", str(image)], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        if attach.returncode != 0:
            self.skipTest("cannot attach a loop device here")
        loop = Path(attach.stdout.decode().strip())
        results = []
        try:
            other = self.dir / "same-disk"
            try:
                os.mknod(other, 0o600 | stat.S_IFBLK, loop.stat().st_rdev)
            except OSError:
                other = loop
            for args in (["-f", "-o", loop, loop], ["compress", "-f", "-o", other, loop],
                         ["-f", "-k", "-o", loop, other]):
                results.append((args,) + self.run_timed(args)[::2])
            device = os.open(loop, os.O_RDWR)
            try:
                for args, stdin in ((["-f", "-c", loop], subprocess.DEVNULL), (["-f"], device)):
                    result = subprocess.run([str(VORN)] + [str(a) for a in args], stdin=stdin, stdout=device,
                                            stderr=subprocess.PIPE, timeout=60)
                    results.append((args, result.returncode, result.stderr.decode()))
            finally:
                os.close(device)
        finally:
            subprocess.run(["losetup", "-d", str(loop)])
        for args, code, err in results:
            self.assertEqual(code, 1, (args, err))
            self.assertIn("is the input file itself", err, args)
        self.assertEqual(image.read_bytes(), before)

    @needs_root
    def test_a_group_not_kept_gives_no_more_than_others(self):
        # A user who owns the input but is not in its group: the output gets
        # the user's own group, which must not read what only the input's
        # group could.
        self.dir.chmod(0o777)
        as_nobody = {"user": 65534, "group": 65534, "extra_groups": []}
        if subprocess.run([str(VORN), "--version"], capture_output=True, **as_nobody).returncode != 0:
            self.skipTest("the tool cannot run as user 65534 here")
        cases = [(0o640, 0o600), (0o664, 0o644), (0o604, 0o604), (0o754, 0o744)]
        for mode, expected in cases:
            source = self.write("g.txt", self.TEXT)
            os.chown(source, 65534, 54321)
            source.chmod(mode)
            for args, output in (([source], self.dir / "g.txt.vrn"),
                                 (["-d", "-o", self.dir / "g.out", self.dir / "g.txt.vrn"], self.dir / "g.out")):
                result = subprocess.run([str(VORN), "-q", "-f"] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, timeout=60, **as_nobody)
                self.assertEqual(result.returncode, 0, (oct(mode), args, result.stderr))
                info = output.stat()
                self.assertEqual((info.st_uid, info.st_gid), (65534, 65534), oct(mode))
                self.assertEqual(oct(stat.S_IMODE(info.st_mode)), oct(expected), (oct(mode), args))
                if output.name == "g.txt.vrn":
                    os.chown(output, 65534, 54321)
                    output.chmod(mode)

    def test_symbolic_links_skipped_unless_asked(self):
        source = self.write("a.txt", self.TEXT)
        link = self.dir / "link.txt"
        link.symlink_to(source)
        for args in ([link], ["--rm", link], ["compress", "-k", link]):
            code, _, err = self.run_timed(args)
            self.assertEqual(code, 1, (args, err))
            self.assertIn("is a symbolic link -- ignored", err)
            self.assertTrue(link.is_symlink())
            self.assertFalse((self.dir / "link.txt.vrn").exists())
        # Read to standard output, or tested: harmless, so allowed.
        code, out, err = self.run_timed(["-c", link])
        self.assertEqual((code, self.unpack(out)), (0, self.TEXT), err)
        packed_link = self.dir / "link.vrn"
        packed_link.symlink_to(self.write("real.vrn", out))
        self.assertEqual(self.run_timed(["-t", packed_link])[0], 0)
        # -f follows it; --rm then removes the link, never its target.
        code, _, err = self.run_timed(["-f", "--rm", link])
        self.assertEqual(code, 0, err)
        self.assertFalse(link.is_symlink() or link.exists())
        self.assertEqual(source.read_bytes(), self.TEXT)
        self.assertEqual(self.unpack((self.dir / "link.txt.vrn").read_bytes()), self.TEXT)

    def test_times_mode_and_owner_kept_both_ways(self):
        source = self.write("a.txt", self.TEXT)
        source.chmod(0o604)
        if os.geteuid() == 0:
            os.chown(source, 1234, 5678)
        times = (1_000_000_000_123_456_789, 1_200_000_000_987_654_321)  # atime, mtime in ns
        os.utime(source, ns=times)
        before = source.stat()
        code, _, err = self.run_timed(["--rm", source])
        self.assertEqual(code, 0, err)
        packed = self.dir / "a.txt.vrn"
        code, _, err = self.run_timed(["-d", "--rm", packed])
        self.assertEqual(code, 0, err)
        after = source.stat()
        self.assertEqual(source.read_bytes(), self.TEXT)
        self.assertEqual((after.st_atime_ns, after.st_mtime_ns), times)
        self.assertEqual(stat.S_IMODE(after.st_mode), 0o604)
        self.assertEqual((after.st_uid, after.st_gid), (before.st_uid, before.st_gid))

    def test_set_id_and_sticky_bits_are_dropped_both_ways(self):
        # zstd and xz drop them: a compressed program is no program, and a
        # restored one must not regain its privileges unasked.
        for mode in (0o4755, 0o2750, 0o1777, 0o6711, 0o7644):
            source = self.write("prog", self.TEXT)
            source.chmod(mode)
            code, _, err = self.run_timed(["-q", "-f", source])
            self.assertEqual(code, 0, err)
            packed = self.dir / "prog.vrn"
            self.assertEqual(oct(stat.S_IMODE(packed.stat().st_mode)), oct(mode & 0o777), oct(mode))
            packed.chmod(mode)
            code, _, err = self.run_timed(["-q", "-d", "-f", packed])
            self.assertEqual(code, 0, err)
            self.assertEqual(oct(stat.S_IMODE(source.stat().st_mode)), oct(mode & 0o777), oct(mode))
            self.assertEqual(source.read_bytes(), self.TEXT)

    def test_compressed_output_takes_the_metadata(self):
        source = self.write("b.txt", self.TEXT)
        source.chmod(0o640)
        os.utime(source, ns=(1_100_000_000_000_000_001, 1_300_000_000_000_000_002))
        if os.geteuid() == 0:
            os.chown(source, 4321, 8765)
        before = source.stat()
        code, _, err = self.run_timed([source])
        self.assertEqual(code, 0, err)
        packed = (self.dir / "b.txt.vrn").stat()
        self.assertEqual((packed.st_mtime_ns, stat.S_IMODE(packed.st_mode), packed.st_uid, packed.st_gid),
                         (before.st_mtime_ns, 0o640, before.st_uid, before.st_gid))
        self.assertEqual(packed.st_atime_ns, 1_100_000_000_000_000_001)


class ZstdConventionsTest(ToolTest):
    """What a zstd user types by habit."""

    TEXT = b"{\"name\": \"vorn\", \"kind\": \"tool\"}\n" * 3000

    def links(self):
        """unvorn and vorncat: links to vorn, which looks at its name."""
        for name in ("unvorn", "vorncat"):
            link = self.dir / "bin" / name
            link.parent.mkdir(exist_ok=True)
            if not link.exists():
                link.symlink_to(VORN)
        return self.dir / "bin" / "unvorn", self.dir / "bin" / "vorncat"

    def test_flag_forms_and_grouped_short_options(self):
        source = self.write("a.json", self.TEXT)
        reference = self.pack(self.TEXT)
        level9 = self.pack(self.TEXT, "-9")
        level19 = self.pack(self.TEXT, "-19")
        packed = self.write("p.json.vrn", reference)
        # (arguments, standard input, expected standard output)
        cases = [
            ([], self.TEXT, reference), (["-"], self.TEXT, reference), (["-z"], self.TEXT, reference),
            (["-c", source], None, reference), (["-zc", source], None, reference),
            (["-qc", source], None, reference), (["-9c", source], None, level9), (["-c9", source], None, level9),
            (["-19c", source], None, level19), (["-cT2", source], None, reference),
            (["-T", "2", "-c", source], None, reference), (["--threads=2", "-c", source], None, reference),
            (["-d"], reference, self.TEXT), (["-dc", packed], None, self.TEXT), (["-dcq", packed], None, self.TEXT),
            (["-dT1", "-c", packed], None, self.TEXT), (["--decompress", "--stdout", packed], None, self.TEXT),
            (["--uncompress", "-c", "--", packed], None, self.TEXT), (["-t", packed], None, b""),
            (["-tq", "-"], reference, b""),
        ]
        for args, stdin, expected in cases:
            code, out, err = run(args, stdin=stdin)
            self.assertEqual((code, out), (0, expected), (args, err))
        # The last of -z/-d counts, as in zstd.
        code, out, err = run(["-d", "-z", "-c", source])
        self.assertEqual((code, out), (0, reference), err)

    def test_default_threads_follow_the_usable_processors(self):
        # As many threads as the affinity mask allows, not the machine's.
        taskset = shutil.which("taskset")
        if taskset is None or len(os.sched_getaffinity(0)) < 2:
            self.skipTest("needs taskset and two processors")
        first, second = sorted(os.sched_getaffinity(0))[:2]

        def core(cpu):
            topology = Path("/sys/devices/system/cpu/cpu%d/topology" % cpu)
            try:
                return (topology / "physical_package_id").read_text(), (topology / "core_id").read_text()
            except OSError:
                return cpu
        cores = len({core(first), core(second)})
        cases = [("%d,%d" % (first, second), ["--auto-threads=physical"],
                  "%d thread%s (one per usable core)" % (cores, "s" if cores > 1 else "")),
                 ("%d,%d" % (first, second), ["--auto-threads=logical"], "2 threads (one per usable processor)"),
                 (str(first), [], "1 thread (one per usable processor)"),
                 ("%d,%d" % (first, second), [], "2 threads (one per usable processor)"),
                 (str(first), ["-T0"], "1 thread (one per usable processor)"),
                 ("%d,%d" % (first, second), ["-T3"], "3 threads,")]
        for cpus, options, expected in cases:
            result = subprocess.run([taskset, "-c", cpus, str(VORN), "-v", "-c"] + options, input=self.TEXT,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            err = result.stderr.decode()
            self.assertEqual(result.returncode, 0, err)
            self.assertIn(expected, err.splitlines()[0], (cpus, options))
            self.assertEqual(self.unpack(result.stdout), self.TEXT)

    def test_bare_file_compresses_and_flags_write_files(self):
        source = self.write("a.json", self.TEXT)
        target = self.dir / "a.json.vrn"
        for args in ([source], ["-kf", source], ["-fk", source], ["-q", "-f", source]):
            code, _, err = run(args)
            self.assertEqual(code, 0, (args, err))
            self.assertEqual(self.unpack(target.read_bytes()), self.TEXT)
            self.assertTrue(source.exists())
        code, _, err = run(["-dq", target])
        self.assertEqual((code, err), (1, "vorn: %s: already exists; not overwritten (use -f to overwrite)\n" % source))
        code, _, err = run(["-dfq", "--rm", target])
        self.assertEqual((code, err), (0, ""))
        self.assertFalse(target.exists())
        self.assertEqual(source.read_bytes(), self.TEXT)
        code, out, err = run(["-l", self.write("b.vrn", self.pack(self.TEXT))])
        self.assertEqual(code, 0, err)
        self.assertIn(b"b.vrn", out)
        # A first operand named like a command is a file after a flag or "--".
        word = self.write("list", self.TEXT)
        code, _, err = run(["-q", "--", "list"], cwd=self.dir)
        self.assertEqual(code, 0, err)
        self.assertTrue((self.dir / "list.vrn").exists())
        code, _, err = run(["-d", "-c", "list.vrn"], cwd=self.dir)
        self.assertEqual(word.read_bytes(), self.TEXT)

    def test_unvorn_and_vorncat(self):
        unvorn, vorncat = self.links()
        packed = self.write("a.json.vrn", self.pack(self.TEXT))
        both = self.write("both.vrn", packed.read_bytes() * 2)
        result = subprocess.run([str(vorncat), str(packed), str(both)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((result.returncode, result.stdout), (0, self.TEXT * 3), result.stderr)
        result = subprocess.run([str(unvorn), "-q", str(packed)], stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((self.dir / "a.json").read_bytes(), self.TEXT)
        # Command words are file names to them.
        result = subprocess.run([str(unvorn), "list"], stderr=subprocess.PIPE, cwd=self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"list: name does not end in .vrn", result.stderr)

    def test_zstandard_files_restored_and_others_named_or_passed_through(self):
        text = mixed_text(400000)
        plain = self.write("plain.txt", text)
        gz = self.write("t.gz", gzip.compress(text)).read_bytes()
        self.write("t.xz", lzma.compress(text))
        self.write("t.bz2", bz2.compress(text))
        _, vorncat = self.links()
        zstd = shutil.which("zstd")
        frames = None
        if zstd is not None:
            # Two frames, as zstd writes for concatenated inputs.
            frames = b"".join(subprocess.run([zstd, "-q", "-c", "-%d" % level], input=part, stdout=subprocess.PIPE,
                                             check=True).stdout for level, part in ((3, text[:1000]), (19, text[1000:])))
            self.write("t.txt.zst", frames)
        # (program, arguments, standard input, exit status, output, what stderr holds)
        cases = [(VORN, ["-dcf", plain], None, 0, text, ""),
                 (vorncat, ["-f", plain], None, 0, text, ""),
                 (VORN, ["-dcf", "-"], text, 0, text, ""),
                 (VORN, ["-dcf", self.dir / "t.gz"], None, 0, gz, ""),
                 (VORN, ["-d", "--pass-through", "-c", plain], None, 0, text, ""),
                 (VORN, ["-dcf", "--no-pass-through", plain], None, 1, b"", "not a .vrn file (unknown magic)"),
                 (VORN, ["-dc", plain], None, 1, b"", "not a .vrn file (unknown magic)"),
                 (VORN, ["-d", self.dir / "t.gz"], None, 1, b"", "t.gz: not a .vrn file: a gzip file (gzip -d"),
                 (VORN, ["-dc", self.dir / "t.xz"], None, 1, b"", "t.xz: not a .vrn file: an xz file (xz -d"),
                 (VORN, ["-t", self.dir / "t.bz2"], None, 1, b"", "t.bz2: not a .vrn file: a bzip2 file"),
                 (VORN, ["-dc", "-"], bz2.compress(text), 1, b"", "stdin: not a .vrn file: a bzip2 file")]
        if frames is not None:
            cases += [(VORN, ["-dc", self.dir / "t.txt.zst"], None, 0, text, ""),
                      (VORN, ["-dc"], frames, 0, text, ""),
                      (VORN, ["-t", self.dir / "t.txt.zst"], None, 0, b"", ""),
                      (VORN, ["-dc"], frames[:-5], 1, None, "stdin: truncated: the Zstandard data ends inside"),
                      (VORN, ["-dc"], frames[:100] + bytes(200) + frames[300:], 1, None, "corrupt Zstandard data")]
        for program, args, data, code, out, fragment in cases:
            result = subprocess.run([str(program)] + [str(a) for a in args], input=data,
                                    stdin=None if data is not None else subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=60)
            err = result.stderr.decode()
            self.assertEqual(result.returncode, code, (args, err))
            if out is not None:
                self.assertEqual(result.stdout, out, args)
            self.assertIn(fragment, err, args)
        if frames is not None:
            # 'vorn -d NAME.zst' writes NAME, as zstd does.
            code, _, err = run(["-d", "-q", self.dir / "t.txt.zst"])
            self.assertEqual(code, 0, err)
            self.assertEqual((self.dir / "t.txt").read_bytes(), text)

    def test_tar_both_ways(self):
        if not shutil.which("tar"):
            self.skipTest("tar not installed")
        tree = self.dir / "tree"
        (tree / "sub").mkdir(parents=True)
        (tree / "a.json").write_bytes(self.TEXT)
        (tree / "sub" / "b.txt").write_bytes(mixed_text(300000))
        archive = self.dir / "tree.tar.vrn"
        for creating in (True, False):
            args = ["-cf", str(archive), "tree"] if creating else ["-xf", str(archive), "-C", str(self.dir / "out")]
            if not creating:
                (self.dir / "out").mkdir()
            result = subprocess.run(["tar", "-I", str(VORN)] + args, cwd=self.dir, stderr=subprocess.PIPE)
            self.assertEqual(result.returncode, 0, result.stderr)
        code, _, err = run(["test", archive])
        self.assertEqual(code, 0, err)
        for name in ("a.json", "sub/b.txt"):
            self.assertEqual((self.dir / "out" / "tree" / name).read_bytes(), (tree / name).read_bytes())

    def test_recursive_and_excluded(self):
        tree = self.dir / "tree"
        (tree / "sub" / "deeper").mkdir(parents=True)
        files = {"a.json": self.TEXT, "sub/b.txt": b"beta_word " * 300, "sub/deeper/c.log": b"gamma_word " * 300,
                 "sub/old.gz": b"not really gzip"}
        for name, data in files.items():
            (tree / name).write_bytes(data)
        (tree / "sub" / "done.vrn").write_bytes(self.pack(b"done_word " * 10))
        (tree / "link.txt").symlink_to(tree / "a.json")
        (tree / "loop").symlink_to(tree)
        code, _, err = run(["-r", "--rm", "--exclude-compressed", tree])
        # The links were skipped, which the exit status says.
        self.assertEqual(code, 1, err)
        self.assertIn("link.txt: is a symbolic link -- ignored", err)
        found = sorted(str(p.relative_to(tree)) for p in tree.rglob("*") if p.is_file() or p.is_symlink())
        self.assertEqual(found, ["a.json.vrn", "link.txt", "loop", "sub/b.txt.vrn", "sub/deeper/c.log.vrn",
                                 "sub/done.vrn", "sub/old.gz"])
        (tree / "link.txt").unlink()
        (tree / "loop").unlink()
        # Without --exclude-compressed the .gz is compressed too; .vrn never.
        code, _, err = run(["-r", "-q", tree / "sub"])
        self.assertEqual(code, 0, err)
        self.assertTrue((tree / "sub" / "old.gz.vrn").exists())
        self.assertFalse((tree / "sub" / "done.vrn.vrn").exists())
        (tree / "sub" / "old.gz.vrn").unlink()
        code, _, err = run(["-dr", "--rm", "-q", tree])
        self.assertEqual(code, 0, err)
        for name, data in files.items():
            self.assertEqual((tree / name).read_bytes(), data, name)
        code, out, err = run(["-t", "-r", tree])
        self.assertEqual(code, 0, err)
        # A folder without -r is named and skipped.
        for args in ([tree], ["-d", tree], ["decompress", tree], ["-t", tree]):
            code, _, err = run(args)
            self.assertEqual(code, 1, args)
            self.assertIn("%s: is a directory -- ignored" % tree, err)

    def test_every_skipped_file_makes_the_status_1(self):
        tree = self.dir / "tree"
        tree.mkdir()
        self.write("tree/a.txt", self.TEXT)
        (tree / "link").symlink_to(tree / "a.txt")
        fifo = self.dir / "fifo-tree"
        fifo.mkdir()
        os.mkfifo(fifo / "pipe")
        packed = self.write("done.vrn", self.pack(self.TEXT))
        cases = [(["-r", "-k", "-f", tree], None),  # -f: the link is followed, nothing is skipped
                 (["-r", "-k", tree], "link: is a symbolic link -- ignored"),
                 (["-r", "-k", fifo], "pipe: not a regular file -- ignored"),
                 (["-k", packed], "done.vrn: already has the .vrn suffix -- ignored"),
                 (["bench", "-q", packed, self.dir / "missing"], "missing: No such file or directory")]
        for args, message in cases:
            code, _, err = run(args)
            self.assertEqual(code, 0 if message is None else 1, (args, err))
            if message is not None:
                self.assertIn(message, err)
            for made in list(tree.glob("*.vrn")) + list(fifo.glob("*.vrn")):
                made.unlink()

    def test_suffix(self):
        source = self.write("a.json", self.TEXT)
        for args in (["-S", ".vz"], ["--suffix=.vz"], ["-S.vz"]):
            code, _, err = run(args + ["-qf", source])
            self.assertEqual(code, 0, (args, err))
            self.assertEqual(self.unpack((self.dir / "a.json.vz").read_bytes()), self.TEXT)
        source.unlink()
        code, _, err = run(["-d", "-S", ".vz", self.dir / "a.json.vz"])
        self.assertEqual(code, 0, err)
        self.assertEqual(source.read_bytes(), self.TEXT)

    def test_memory_limit_refuses_larger_blocks(self):
        text = mixed_text(3 * MIB)
        packed = self.write("big.vrn", self.pack(text, "--block-size", "1M"))
        for limit, accepted in (("1M", True), ("2M", True), ("1023K", False), ("64K", False), ("1G", True)):
            for args in (["-d", "-c", "-M", limit], ["-dc", "--memory=" + limit], ["test", "-M" + limit]):
                code, out, err = run(args + [packed])
                self.assertEqual(code, 0 if accepted else 1, (args, err))
                if args[0] != "test":
                    self.assertEqual(out == text, accepted, args)
                if not accepted:
                    self.assertIn("a block holds 1M of text, more than the %s that -M allows" % limit, err)
        # Each block is judged by the text it holds, not by the stream's
        # nominal block size.
        small = self.write("small.vrn", self.pack(b"hi\n"))
        code, out, err = run(["-dc", "-M", "64K", small])
        self.assertEqual((code, out), (0, b"hi\n"), err)

    def test_broken_pipe_is_quiet(self):
        text = mixed_text(8 * MIB)
        packed = self.write("big.vrn", self.pack(text))
        for args in (["-dc", packed], ["-c", "-f", self.write("big.txt", text)], ["decompress", "-c", packed]):
            process = subprocess.Popen([str(VORN)] + [str(a) for a in args], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            process.stdout.read(10)
            process.stdout.close()
            err = process.stderr.read()
            process.stderr.close()
            self.assertEqual(process.wait(), -signal.SIGPIPE, err)
            self.assertEqual(err, b"", args)
        self.assert_nothing_left()

    def test_pipes_read_and_written_are_widened(self):
        # A 64 KiB pipe costs a switch between the two ends at each 64 KiB; the tool
        # asks for 1 MiB where the system allows that much.
        if int(Path("/proc/sys/fs/pipe-max-size").read_text()) < MIB:
            self.skipTest("pipes of 1 MiB are not allowed here")
        text = mixed_text(2 * MIB)
        packed = self.write("t.vrn", self.pack(text))
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        for args in (["-dc", packed], ["-d", "-o", fifo, packed]):
            if "-o" in args:
                process = subprocess.Popen([str(VORN)] + [str(a) for a in args])
                read_end = os.open(fifo, os.O_RDONLY)  # once the tool opens it for writing
            else:
                read_end, write_end = os.pipe()
                process = subprocess.Popen([str(VORN)] + [str(a) for a in args], stdout=write_end)
                os.close(write_end)
            with os.fdopen(read_end, "rb") as pipe:
                out = pipe.read()
                self.assertGreaterEqual(fcntl.fcntl(pipe.fileno(), fcntl.F_GETPIPE_SZ), MIB, args)
            self.assertEqual(process.wait(), 0, args)
            self.assertEqual(out, text, args)
        # And a pipe it reads from: its size once all of the input is in.
        read_end, write_end = os.pipe()
        process = subprocess.Popen([str(VORN), "-dc"], stdin=read_end, stdout=subprocess.PIPE)
        os.close(read_end)
        sizes = []

        def feed():
            with os.fdopen(write_end, "wb") as pipe:
                pipe.write(packed.read_bytes())
                sizes.append(fcntl.fcntl(pipe.fileno(), fcntl.F_GETPIPE_SZ))

        writer = threading.Thread(target=feed)
        writer.start()
        out = process.stdout.read()
        writer.join()
        process.stdout.close()
        self.assertGreaterEqual(sizes[0], MIB)
        self.assertEqual((process.wait(), out), (0, text))

    def test_unknown_option_shows_the_commands_usage(self):
        for command in ("compress", "decompress", "test", "list", "bench", "delta"):
            code, _, err = run([command, "--frobnicate"])
            self.assertEqual(code, 2)
            self.assertIn("unknown option '--frobnicate'", err)
            self.assertIn("Usage: vorn %s " % command, err)


class InstallTest(ToolTest):
    """cmake --install puts vorn, its links, the manual and the completion into
    a prefix, and the tool found on PATH there runs with the libraries
    installed beside it. Run by ctest as cli_install (needs --build-dir)."""

    def test_installed_tool_runs_from_path(self):
        if BUILD_DIR is None or CMAKE is None:
            self.skipTest("needs --cmake and --build-dir (ctest runs it as cli_install)")
        prefix = self.dir / "prefix"
        subprocess.run([CMAKE, "--install", str(BUILD_DIR), "--prefix", str(prefix)], check=True,
                       stdout=subprocess.DEVNULL)
        bindir = prefix / "bin"
        for name in ("vorn", "unvorn", "vorncat"):
            self.assertTrue(os.access(bindir / name, os.X_OK), name)
        env = {"PATH": "%s:/usr/bin:/bin" % bindir, "HOME": str(self.dir), "LC_ALL": "C"}

        def shell(command, stdin=None):
            result = subprocess.run(["bash", "-c", command], input=stdin, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=env, cwd=self.dir)
            self.assertEqual(result.returncode, 0, (command, result.stderr))
            return result.stdout

        text = b"installed_word other_word\n" * 1000
        self.write("t.txt", text)
        self.assertEqual(shell("command -v vorn").decode().strip(), str(bindir / "vorn"))
        self.assertEqual(shell("vorn | vorncat", text), text)
        shell("vorn -q --rm t.txt && unvorn -q --rm t.txt.vrn")
        self.assertEqual((self.dir / "t.txt").read_bytes(), text)
        # The libraries come from the prefix, not from the build folder.
        libraries = shell("ldd %s" % (bindir / "vorn")).decode()
        for library in ("libvornfile.so", "libvorn.so"):
            line = next(l for l in libraries.splitlines() if library in l)
            self.assertIn(str(prefix), line, libraries)
        # The manual page and the completion.
        manual = prefix / "share" / "man" / "man1"
        for name in ("vorn.1", "unvorn.1", "vorncat.1"):
            self.assertTrue((manual / name).exists(), name)
        if shutil.which("man"):
            page = shell("MANPATH=%s man vorn | cat" % (prefix / "share" / "man")).decode()
            self.assertIn("--exclude-compressed", page.replace("\u2010", "-"))
        completion = prefix / "share" / "bash-completion" / "completions" / "vorn"
        offered = shell("source %s; COMP_WORDS=(vorn --thr); COMP_CWORD=1; _vorn; echo ${COMPREPLY[*]};"
                        "COMP_WORDS=(vorn bench --cs); COMP_CWORD=2; _vorn; echo ${COMPREPLY[*]}" % completion)
        self.assertEqual(offered.decode().split(), ["--threads=", "--csv"])


class ManualTest(ToolTest):
    def test_manual_names_every_option_of_every_help(self):
        manual = (ROOT / "tools" / "vorn.1").read_text().replace("\\-", "-")
        for command in ([], ["compress"], ["decompress"], ["test"], ["list"], ["bench"], ["delta"]):
            code, out, _ = run(command + ["--help"])
            self.assertEqual(code, 0)
            for line in out.decode().splitlines():
                if not line.startswith("  -"):
                    continue
                for option in re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", line.split("  ")[1]):
                    self.assertTrue(option in manual, "vorn.1 does not name %s (%s)" % (option, line))


class CompletionTest(ToolTest):
    def complete(self, words):
        """What the bash completion offers for the last of 'words' (the word
        being typed), run in the test's folder with this build's vorn."""
        script = ('source "%s"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vorn; printf "%%s\\n" "${COMPREPLY[@]}"'
                  % (ROOT / "tools" / "vorn.bash-completion"))
        environment = dict(os.environ, PATH="%s:%s" % (VORN.parent, os.environ.get("PATH", "")))
        result = subprocess.run(["bash", "-c", script, "bash"] + words, cwd=self.dir, env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return set(result.stdout.decode().split())

    def test_vrn_files_after_every_decompressing_form(self):
        if shutil.which("bash") is None:
            self.skipTest("bash is missing")
        self.write("a.vrn", b"")
        self.write("b.txt", b"")
        cases = [(["vorn", "-d", ""], True), (["vorn", "-dc", ""], True), (["vorn", "-kt", ""], True),
                 (["vorn", "-l", ""], True), (["vorn", "--decompress", ""], True), (["vorn", "--list", ""], True),
                 (["vorn", "--test", ""], True), (["vorn", "list", ""], True), (["unvorn", ""], True),
                 (["vorncat", "-f", ""], True), (["vorn", "-k", ""], False), (["vorn", "-ofile.tld", ""], False),
                 (["vorn", "-19c", ""], False)]
        for words, only_vrn in cases:
            offered = self.complete(words)
            self.assertIn("a.vrn", offered, words)
            self.assertEqual("b.txt" not in offered, only_vrn, words)

    def test_every_long_option_of_the_manual_is_offered(self):
        if shutil.which("bash") is None:
            self.skipTest("bash is missing")
        manual = re.sub(r"\\f[BIRP]", " ", (ROOT / "tools" / "vorn.1").read_text().replace("\\-", "-"))
        listed = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", manual))
        offered = set()
        for command in ([], ["compress"], ["decompress"], ["test"], ["list"], ["bench"], ["delta"], ["undelta"]):
            offered |= {option.rstrip("=") for option in self.complete(["vorn"] + command + ["--"])}
        # Other programs' options the manual quotes, and an earlier name that
        # is understood but not offered.
        self.assertEqual(sorted(listed - offered - {"--as", "--cpus", "--delta"}), [])


class ListTest(ToolTest):
    def test_sizes_blocks_and_forms(self):
        text = mixed_text(300000)
        files = []
        for form in ("plain", "numeric"):
            files.append(self.write(form + ".vrn", self.pack(text, "--block-size", "64K", "--" + form)))
        both = self.write("both.vrn", files[0].read_bytes() + files[1].read_bytes())
        code, out, err = run(["list", *files, both])
        self.assertEqual(code, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(lines[0].split(), ["blocks", "compressed", "original", "ratio", "forms", "file"])
        self.assertEqual(lines[1].split()[0], "5")
        self.assertEqual(lines[1].split()[-2:], ["plain", str(files[0])])
        self.assertEqual(lines[3].split()[-2:], ["plain,numeric", str(both)])
        self.assertEqual(lines[4].split()[0], "20")
        self.assertIn("3 files", lines[4])
        code, out, err = run(["list", "-v", both])
        self.assertEqual(code, 0, err)
        out = out.decode()
        self.assertIn("format version 6, 2 streams, block size 65536; %d bytes of text in %d bytes"
                      % (2 * len(text), both.stat().st_size), out)
        self.assertIn("plain      5 blocks, %d bytes of text" % len(text), out)
        self.assertIn("numeric    5 blocks, %d bytes of text" % len(text), out)
        # And the index: each block where it lies in the file and in the text.
        entries = [line.split() for line in out.splitlines()
                   if re.fullmatch(r" +\d+ +\d+ +\d+ +\d+ +\d+ +[a-z]+", line)]
        data = both.read_bytes()
        blocks = [(offset, form) for kind, offset, _, form in parse_streams(data) if kind == "block"]
        frames = [length for kind, _, length, _ in parse_streams(data) if kind == "frames"]
        text_lengths = [struct.unpack_from("<I", data, offset + 4)[0] for offset, _ in blocks]
        self.assertEqual(entries, [[str(i), str(offset), str(BLOCK_HEADER + frames[i]),
                                    str(sum(text_lengths[:i])), str(text_lengths[i]), form]
                                   for i, (offset, form) in enumerate(blocks)])
        code, out, err = run(["list", both])
        self.assertEqual(len(out.decode().splitlines()), 2, "the index only with -v")
        code, out, err = run(["list", "-v", FIXTURES_V1 / "text.json.single.vrn"])
        self.assertEqual(code, 0, err)
        self.assertIn("format version 1", out.decode())
        self.assertIn("container  1 block, 20000 bytes of text", out.decode())
        self.assertEqual(out.decode().splitlines()[-1].split(), ["0", "0", "2605", "0", "20000", "container"])


class RangeTest(ToolTest):
    """decompress --offset/--length against slices of the text, from files
    (through the index) and pipes (front to back)."""

    @classmethod
    def setUpClass(cls):
        # Two streams of 64 KiB blocks, one after the other; the second
        # forced plain, so that the forms differ.
        first, second = mixed_text(11 * 65536 + 999), mixed_text(5 * 65536 + 3)[::-1]
        cls.text = first + second
        cls.packed = b""
        for part, options in ((first, []), (second, ["--plain"])):
            code, packed, err = run(["compress", "-q", "-1", "--block-size", "64K", *options], stdin=part)
            assert code == 0, err
            cls.packed += packed

    def extract(self, source, *options):
        if source is None:  # a pipe
            return run(["decompress", "-q", *options], stdin=self.packed)
        return run(["decompress", "-q", "-c", *options, source])

    def test_ranges_match_slices_of_the_text(self):
        path = self.write("two.vrn", self.packed)
        n = len(self.text)
        rng = random.Random(21)
        cases = [(0, 0), (0, 1), (0, n), (n - 1, 1), (n, 5), (n + 100, 1), (65535, 2), (65536, 65536),
                 (11 * 65536 + 998, 70000), (None, 70000), (12345, None)]
        cases += [(rng.randrange(n), rng.choice([1, 100, 65536, 300000])) for _ in range(16)]
        for offset, length in cases:
            options = ([] if offset is None else ["--offset", str(offset)]) + \
                      ([] if length is None else ["--length", str(length)])
            start = offset or 0
            expected = self.text[start:] if length is None else self.text[start:start + length]
            for source in (path, None):
                for threads in ("-T1", "-T2"):
                    code, out, err = self.extract(source, threads, *options)
                    self.assertEqual((code, err), (0, ""), (source, options))
                    self.assertEqual(out, expected, (source, options))
        # Sizes take suffixes; -o writes a file; vorncat takes them too.
        out = self.dir / "part.txt"
        code, _, err = run(["decompress", "-q", "--offset=64K", "--length", "1K", "-o", out, path])
        self.assertEqual(code, 0, err)
        self.assertEqual(out.read_bytes(), self.text[65536:65536 + 1024])
        vorncat = Path(VORN).parent / "vorncat"
        if vorncat.exists():
            result = subprocess.run([str(vorncat), "--offset", "1M", str(path)], stdout=subprocess.PIPE)
            self.assertEqual(result.stdout, self.text[MIB:])

    def test_a_file_is_read_at_the_range_only(self):
        """With -v the tool says how many bytes it read: the records of both
        streams and the blocks that hold the range, nothing else."""
        path = self.write("two.vrn", self.packed)
        parts = parse_streams(self.packed)
        records = sum(length for kind, _, length, _ in parts if kind in ("stream", "index", "end"))
        blocks = [(offset, length) for kind, offset, length, _ in parts if kind == "block"]
        frames = [length for kind, _, length, _ in parts if kind == "frames"]
        stored = [BLOCK_HEADER + f for f in frames]
        for offset, length, needed in ((3 * 65536 + 10, 100, [3]), (65536 - 1, 2, [0, 1]),
                                       (len(self.text) - 3, 3, [len(blocks) - 1])):
            code, out, err = run(["decompress", "-v", "-c", "--offset", str(offset), "--length", str(length),
                                  path])
            self.assertEqual(code, 0, err)
            self.assertEqual(out, self.text[offset:offset + length])
            read = int(re.search(r"two\.vrn: (\d+) -> %d bytes" % length, err).group(1))
            least = records + sum(stored[b] for b in needed)
            # And the header of the first block, for the stream's block size.
            self.assertTrue(least <= read <= least + BLOCK_HEADER, (offset, read, least))

    def test_damaged_index_refused_and_blocks_checked(self):
        parts = parse_streams(self.packed)
        index = [offset for kind, offset, _, _ in parts if kind == "index"]
        damaged = bytearray(self.packed)
        damaged[index[0] + 6] ^= 0x01  # an entry of the first stream's index
        path = self.write("bad.vrn", bytes(damaged))
        code, out, err = run(["decompress", "-c", "--offset", "100", "--length", "10", path])
        self.assertEqual((code, out), (1, b""))
        self.assertEqual(err.strip(), "vorn: %s: corrupt data: a checksum or header field is wrong" % path)
        # A damaged block is found when a range needs it, not otherwise.
        frames = [offset for kind, offset, _, _ in parts if kind == "frames"]
        damaged = bytearray(self.packed)
        damaged[frames[2] + 5] ^= 0x01
        path = self.write("bad.vrn", bytes(damaged))
        code, out, err = run(["decompress", "-c", "--offset", str(2 * 65536 + 7), "--length", "10", path])
        self.assertEqual((code, out), (1, b""), err)
        code, out, err = run(["decompress", "-c", "--offset", str(3 * 65536), "--length", "10", path])
        self.assertEqual((code, out), (0, self.text[3 * 65536:3 * 65536 + 10]), err)
        # A pipe is read until the range is written: a stream cut short far
        # behind it is not reached.
        code, out, err = run(["decompress", "-T1", "--length", "100"], stdin=self.packed[:-100])
        self.assertEqual((code, out), (0, self.text[:100]), err)
        code, out, err = run(["decompress", "-T1", "--offset", str(len(self.text) - 5)], stdin=self.packed[:-100])
        self.assertEqual(code, 1)
        self.assertIn("truncated", err)


class BenchTest(ToolTest):
    def test_json_matches_compress_and_zstd(self):
        files = [SAMPLES / "iso-639-3-languages.json", SAMPLES / "tz-transition-times.i32"]
        code, out, err = run(["bench", "--json", "-l", "1,3", *files])
        self.assertEqual(code, 0, err)
        import json
        document = json.loads(out)
        self.assertEqual(len(document["results"]), 4)
        for row in document["results"]:
            self.assertTrue(row["round_trip"])
            level = "-%d" % row["level"]
            data = Path(row["file"]).read_bytes()
            for form in FORMS:
                packed = self.pack(data, level, "--" + form)
                self.assertEqual(len(packed), row[form]["bytes"], (row["file"], form))
            packed = self.pack(data, level)
            self.assertEqual(len(packed), row["compress"]["bytes"])
            chosen = {form for form, count in row["compress"]["form_blocks"].items() if count}
            self.assertEqual(chosen, set(block_forms(packed)))
            if shutil.which("zstd"):
                frame = subprocess.run(["zstd", level, "-q", "-c", row["file"]], stdout=subprocess.PIPE).stdout
                self.assertEqual(row["zstd"]["bytes"], len(frame))

    def test_table_and_csv(self):
        path = SAMPLES / "ieee-oui-cut.csv"
        code, out, err = run(["bench", path])
        self.assertEqual(code, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), 2)
        # Units in the header; the forced forms and Zstandard's speeds with -v.
        for unit in ("size [B]", "zstd [B]", "vorn [B]", "enc [MB/s]", "dec [MB/s]"):
            self.assertIn(unit, lines[0])
        self.assertNotIn("zstd enc", lines[0])
        self.assertIn("ieee-oui-cut.csv", lines[1])
        self.assertTrue(lines[1].endswith("\u2713"))
        code, out, err = run(["bench", "-v", path])
        self.assertEqual(code, 0, err)
        self.assertIn("zstd enc [MB/s]", out.decode().splitlines()[0])
        self.assertIn("container [B]", out.decode().splitlines()[0])
        code, out, err = run(["bench", "--csv", "-l", "1-2", path])
        self.assertEqual(code, 0, err)
        rows = out.decode().splitlines()
        self.assertEqual(len(rows), 3)
        self.assertTrue(rows[0].startswith("file,level,size"))
        self.assertTrue(all(r.endswith(",true") for r in rows[1:]))

    def test_empty_and_bad_files_keep_the_table(self):
        empty = self.write("empty", b"")
        good = self.write("good.json", b'{"key_word": 1}\n' * 200)
        for verbose in ([], ["-v"]):
            code, out, err = run(["bench", *verbose, empty, self.dir / "missing", good, self.dir])
            self.assertEqual(code, 1, err)
            lines = out.decode().splitlines()
            self.assertEqual([line.split()[0] for line in lines[1:]], ["empty", "good.json"])
            # Columns line up: every line as long as the header.
            self.assertEqual({len(line) for line in lines}, {len(lines[0])}, lines)
            self.assertIn("missing", err)
            self.assertIn("is a directory", err)

class DeltaTest(ToolTest):
    @staticmethod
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
            self.assertEqual(delta.read_bytes(), self.delta_transpose(data))
            code, _, err = run(["undelta", "-q", "-o", restored, delta])
            self.assertEqual(code, 0, err)
            self.assertEqual(restored.read_bytes(), data)
            for path in (source, delta, restored):
                path.unlink()
        code, out, err = run(["delta", "-"], stdin=cases[2])
        self.assertEqual((code, out), (0, self.delta_transpose(cases[2])))


class MemoryTest(ToolTest):
    """Peak memory stays within the bound with one thread and grows about
    linearly with the thread count, through pipes."""

    def test_peak_memory_by_thread_count(self):
        if not os.access(GNU_TIME, os.X_OK):
            self.skipTest("GNU time (Debian package 'time') not installed")
        if b"__asan_init" in VORN.read_bytes():
            self.skipTest("AddressSanitizer build: its quarantine inflates memory")
        data = mixed_text(48 * MIB)
        view = memoryview(data)
        peaks = {}
        for threads in ("1", "2"):
            pieces = iter(range(0, len(data), MIB))

            def source():
                start = next(pieces, None)
                return None if start is None else bytes(view[start:start + MIB])
            in_hash, out_hash, (c_code, c_kib), (d_code, d_kib) = pipeline(
                source, ["compress", "-T" + threads], ["decompress", "-T" + threads], self.dir)
            self.assertEqual((c_code, d_code), (0, 0))
            self.assertEqual(in_hash, out_hash)
            peaks[threads] = (c_kib, d_kib)
        for kib in peaks["1"]:
            self.assertLess(kib, MEMORY_BOUND_KIB, peaks)
        # Each added thread adds a few tens of MiB (a block of text and its
        # compressed data for the thread's own job and one more in flight).
        for one, two in zip(peaks["1"], peaks["2"]):
            self.assertLess(two - one, 48 * 1024, peaks)
        print("\npeak KiB (compress, decompress): -T1 %s, -T2 %s" % (peaks["1"], peaks["2"]), file=sys.stderr)


class CorpusTest(ToolTest):
    """Every corpus file round-trips in every form; the stored size is never
    larger than forcing the plain form, and a one-block file is never larger
    than the zstd tool's frame plus the stream's framing."""

    def test_corpus(self):
        files = corpus_files()
        if not files:
            self.skipTest("corpus absent")
        for path in files:
            data = path.read_bytes()
            packed = self.pack(data, "-3")
            self.assertEqual(self.unpack(packed), data, path.name)
            plain = self.pack(data, "-3", "--plain")
            self.assertLessEqual(len(packed), len(plain), path.name)
            if len(block_forms(packed)) == 1 and shutil.which("zstd"):
                frame = subprocess.run(["zstd", "-3", "-q", "-c", str(path)], stdout=subprocess.PIPE).stdout
                self.assertLessEqual(len(packed), len(frame) + SINGLE_BLOCK_FRAMING, path.name)
            for form in ("container", "channels", "delta"):
                self.assertEqual(self.unpack(self.pack(data, "-3", "--" + form)), data, (path.name, form))


@unittest.skipUnless(os.environ.get("VORN_LONG_TESTS") == "1", "long tier: set VORN_LONG_TESTS=1")
class LongTest(ToolTest):
    def test_stream_over_4_gib_through_pipes_in_bounded_memory(self):
        self.assertTrue(os.access(GNU_TIME, os.X_OK), "GNU time (Debian package 'time') is needed")
        # Mixed text made on the fly, never stored: compress -T1 | decompress
        # -T1, compared by hash, with the peak memory of both ends.
        size = (4 << 30) + (300 << 20) + 12345
        generator = subprocess.Popen([sys.executable, str(MIXED_TEXT), str(size)] + [str(f) for f in text_folders()],
                                     stdout=subprocess.PIPE)

        def source():
            piece = generator.stdout.read(MIB)
            return piece or None
        started = time.time()
        in_hash, out_hash, (c_code, c_kib), (d_code, d_kib) = pipeline(
            source, ["compress", "-T1"], ["decompress", "-T1"], self.dir)
        self.assertEqual(generator.wait(), 0)
        generator.stdout.close()
        self.assertEqual((c_code, d_code), (0, 0))
        self.assertEqual(in_hash, out_hash)
        print("\n%d bytes in %.0f s; peak KiB: compress %d, decompress %d"
              % (size, time.time() - started, c_kib, d_kib), file=sys.stderr)
        self.assertLess(c_kib, MEMORY_BOUND_KIB)
        self.assertLess(d_kib, MEMORY_BOUND_KIB)


def main():
    global VORN, SAMPLES, CORPUS
    parser = argparse.ArgumentParser()
    parser.add_argument("--vorn", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--corpus", default="")
    parser.add_argument("--cmake", default="")
    parser.add_argument("--build-dir", default="")
    args, rest = parser.parse_known_args()
    global CMAKE, BUILD_DIR
    CMAKE = args.cmake or None
    BUILD_DIR = Path(args.build_dir).resolve() if args.build_dir else None
    VORN = Path(args.vorn).resolve()
    SAMPLES = Path(args.samples).resolve()
    CORPUS = Path(args.corpus).resolve() if args.corpus else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
