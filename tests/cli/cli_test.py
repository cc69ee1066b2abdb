#!/usr/bin/env python3
"""Tests of the vorn command-line tool.

Run by ctest as:
    cli_test.py --vorn PATH/TO/vorn --samples data/samples --corpus CORPUS_DIR
The corpus parts are skipped when the folder is absent. The long tier (a
stream of more than 4 GiB through pipes, with the peak memory of both ends)
runs only with VORN_LONG_TESTS=1.
"""
import argparse
import hashlib
import os
import random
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
ROOT = Path(__file__).resolve().parents[2]
FIXTURES_V1 = ROOT / "tests" / "fixtures" / "v1"
MIXED_TEXT = ROOT / "scripts" / "mixed-text.py"

FORMS = ["plain", "container", "channels", "delta"]
# The layout this build writes (format version 3), for tests that damage
# chosen parts of a stream.
STREAM_HEADER, BLOCK_HEADER, INDEX_ENTRY, INDEX_FIXED, END_RECORD = 16, 48, 8, 16, 32
# What a stream of one block adds to the Zstandard frame of its text.
SINGLE_BLOCK_FRAMING = STREAM_HEADER + BLOCK_HEADER + INDEX_FIXED + INDEX_ENTRY + END_RECORD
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


def parse_streams(data):
    """Splits version 2 or 3 data into its parts: a list of (kind, offset,
    length, form) with kind 'stream', 'block', 'frames', 'index' or 'end'.
    Trusts the data."""
    parts, pos = [], 0
    while pos < len(data):
        assert data[pos:pos + 4] == b"VRN\x1a" and data[pos + 4] in (2, 3), "not a stream at %d" % pos
        version = data[pos + 4]
        block_header = BLOCK_HEADER if version == 3 else 40
        parts.append(("stream", pos, STREAM_HEADER, None))
        pos += STREAM_HEADER
        blocks = 0
        while data[pos] < 0xFE:
            first_frame, second_frame = struct.unpack_from("<II", data, pos + 16)
            parts.append(("block", pos, block_header, FORMS[data[pos]]))
            parts.append(("frames", pos + block_header, first_frame + second_frame, FORMS[data[pos]]))
            pos += block_header + first_frame + second_frame
            blocks += 1
        if version == 3:
            index_len = INDEX_FIXED + INDEX_ENTRY * blocks
            parts.append(("index", pos, index_len, None))
            pos += index_len
        end_len = END_RECORD if version == 3 else 24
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
                rng.choice([[], ["--entries", "0"], ["--entries", "7"], ["--budget", "16K"]])
            packed = self.pack(text, "-T2", *options)
            self.assertEqual(self.unpack(packed, "-T1"), text, (case, options))

    def test_levels_and_dictionary_options(self):
        text = (SAMPLES / "iso-639-3-languages.json").read_bytes()[:200000]
        for options in (["-19"], ["--ultra", "-20", "--container"], ["--entries", "10", "--channels"],
                        ["--entries", "0"], ["--budget", "64K", "--container"], ["-1", "--exhaustive"]):
            self.assertEqual(self.unpack(self.pack(text, *options)), text, options)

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
        for form in ("container", "channels", "delta", "plain"):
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
        self.assertEqual(err.strip(), "vorn: stdin: corrupt data: a checksum or header field is wrong")
        code, _, err = run(["decompress", "-"], stdin=self.packed["container"][:-3])
        self.assertEqual(code, 1)
        self.assertIn("stdin: truncated", err)

    def test_test_and_list_name_the_damaged_files(self):
        good = self.write("good.vrn", self.packed["delta"])
        damaged = bytearray(self.packed["channels"])
        damaged[STREAM_HEADER + BLOCK_HEADER + 200] ^= 0xFF
        bad = self.write("bad.vrn", bytes(damaged))
        cut = self.write("cut.vrn", self.packed["plain"][:1000])
        code, out, err = run(["test", good, bad, cut, good])
        self.assertEqual((code, out), (1, b""))
        lines = err.strip().splitlines()
        self.assertEqual([line for line in lines if "good.vrn" not in line],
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

    def test_signals_mid_write_leave_nothing(self):
        # The tool is stopped while it waits for more input, its output half
        # written; the temporary file must go, and the exit be by the signal.
        chunk = mixed_text(2 * MIB)
        for command, data in (("compress", chunk), ("decompress", self.pack(chunk * 4, "--block-size", "64K"))):
            for signal_number in (signal.SIGTERM, signal.SIGINT):
                out = self.dir / "out"
                process = subprocess.Popen([str(VORN), command, "-T1", "-o", str(out), "-"],
                                           stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                process.stdin.write(data[:len(data) // 2])
                process.stdin.flush()
                deadline = time.time() + 30
                while not any(".vorn-" in p.name and p.stat().st_size > 0 for p in self.dir.iterdir()):
                    self.assertLess(time.time(), deadline, "no temporary output appeared")
                    time.sleep(0.02)
                process.send_signal(signal_number)
                process.stdin.close()
                self.assertEqual(process.wait(), -signal_number, process.stderr.read())
                process.stderr.close()
                self.assert_nothing_left(out)


class CommandLineTest(ToolTest):
    def test_help_goes_to_stdout(self):
        for args in (["--help"], ["-h"], ["help"], ["compress", "--help"], ["decompress", "-h"], ["test", "-h"],
                     ["list", "--help"], ["bench", "--help"], ["delta", "--help"], ["undelta", "--help"]):
            code, out, err = run(args)
            self.assertEqual((code, err), (0, ""), args)
            self.assertIn(b"Usage: vorn", out)
        code, out, _ = run(["--help"])
        self.assertIn(b"96 MiB", out)
        for command in (b"compress", b"decompress", b"test", b"list", b"bench"):
            self.assertIn(b"\n  " + command + b" ", out)

    def test_version(self):
        header = (ROOT / "include" / "vorn.h").read_text()
        version = header.split('#define VORN_VERSION_STRING "')[1].split('"')[0]
        code, out, _ = run(["--version"])
        self.assertEqual((code, out.decode().strip()), (0, "vorn " + version))

    def test_usage_errors_exit_2(self):
        source = self.write("u.txt", b"text")
        for args in ([], ["frobnicate"], ["compress", "--bogus", source],
                     ["compress", "-20", source], ["compress", "-23", source],
                     ["compress", "--entries", "255", source], ["compress", "-T", "x", source],
                     ["compress", "-T300", source], ["compress", "--block-size", "1K", source],
                     ["compress", "--block-size", "1G", source],
                     ["compress", "--plain", "--channels", source], ["compress", "--delta", "--exhaustive"],
                     ["compress", "-o"], ["compress", "-o", "x", source, source],
                     ["decompress", "-19", source], ["decompress", "--plain", source],
                     ["test", "-o", "x", source], ["test", "--rm", source],
                     ["list"], ["list", "-"], ["bench"], ["bench", "-l", "0", source]):
            code, out, err = run(args)
            self.assertEqual(code, 2, (args, err))
            self.assertEqual(out, b"")
            self.assertTrue(err.startswith("vorn: "), err)
            self.assertIn("Try 'vorn --help'", err)

    def test_compressed_data_never_goes_to_or_comes_from_a_terminal(self):
        import pty
        leader, follower = pty.openpty()
        for args, streams in ((["compress"], {"input": b"x", "stdout": follower}),
                              (["decompress"], {"stdin": follower, "stdout": subprocess.PIPE}),
                              (["test"], {"stdin": follower})):
            result = subprocess.run([str(VORN)] + args, stderr=subprocess.PIPE, **streams)
            self.assertEqual(result.returncode, 1, args)
            self.assertIn(b"is a terminal", result.stderr)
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

    def test_progress_only_on_a_terminal(self):
        import pty
        large = self.write("large.txt", mixed_text(40 * MIB))
        small = self.write("small.txt", b"field_1 field_2 " * 1000)
        for source, expect_progress in ((large, True), (small, False)):
            leader, follower = pty.openpty()
            process = subprocess.Popen([str(VORN), "compress", "-T1", "-f", str(source)],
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
            # A progress line is rewritten in place with "\r" and an erase,
            # and says how far the input is.
            self.assertEqual(b"\r\x1b[K" in seen and b"%" in seen, expect_progress, seen[-300:])
        code, _, err = run(["compress", "-f", large])
        self.assertEqual(code, 0)
        self.assertNotIn("\r", err)


class ListTest(ToolTest):
    def test_sizes_blocks_and_forms(self):
        text = mixed_text(300000)
        files = []
        for form in ("plain", "delta"):
            files.append(self.write(form + ".vrn", self.pack(text, "--block-size", "64K", "--" + form)))
        both = self.write("both.vrn", files[0].read_bytes() + files[1].read_bytes())
        code, out, err = run(["list", *files, both])
        self.assertEqual(code, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(lines[0].split(), ["blocks", "compressed", "original", "ratio", "forms", "file"])
        self.assertEqual(lines[1].split()[0], "5")
        self.assertEqual(lines[1].split()[-2:], ["plain", str(files[0])])
        self.assertEqual(lines[3].split()[-2:], ["plain,delta", str(both)])
        self.assertEqual(lines[4].split()[0], "20")
        self.assertIn("3 files", lines[4])
        code, out, err = run(["list", "-v", both])
        self.assertEqual(code, 0, err)
        out = out.decode()
        self.assertIn("format version 3, 2 streams, block size 65536; %d bytes of text in %d bytes"
                      % (2 * len(text), both.stat().st_size), out)
        self.assertIn("plain      5 blocks, %d bytes of text" % len(text), out)
        self.assertIn("delta      5 blocks, %d bytes of text" % len(text), out)
        code, out, err = run(["list", "-v", FIXTURES_V1 / "text.json.single.vrn"])
        self.assertEqual(code, 0, err)
        self.assertIn("format version 1", out.decode())
        self.assertIn("container  1 block, 20000 bytes of text", out.decode())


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
        self.assertIn("ieee-oui-cut.csv", lines[1])
        self.assertTrue(lines[1].endswith("\u2713"))
        code, out, err = run(["bench", "--csv", "-l", "1-2", path])
        self.assertEqual(code, 0, err)
        rows = out.decode().splitlines()
        self.assertEqual(len(rows), 3)
        self.assertTrue(rows[0].startswith("file,level,size"))
        self.assertTrue(all(r.endswith(",true") for r in rows[1:]))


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
        for one, two in zip(peaks["1"], peaks["2"]):
            self.assertLess(two, 2 * one, peaks)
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
    args, rest = parser.parse_known_args()
    VORN = Path(args.vorn).resolve()
    SAMPLES = Path(args.samples).resolve()
    CORPUS = Path(args.corpus).resolve() if args.corpus else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
