"""vorn against zstd, xz and brotli, file by file and by kind, in one run.

Run by scripts/bench-fields.sh, which finds the tools; see there. Prints a
markdown report to standard output and exits 1 if any file does not come
back byte for byte.
"""

import concurrent.futures
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LEVELS = (3, 9, 19)
SKIPPED_NAMES = {"MANIFEST.md", "README.md", "SHA256SUMS"}


def processor():
    names = []
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                names.append(line.split(":", 1)[1].strip())
    if not names:
        return "unknown processor"
    return f"{names[0]} ({len(names)} logical cores)"


def version(command):
    done = subprocess.run(command, capture_output=True, text=True)
    text = (done.stdout or done.stderr).strip().splitlines()
    return text[0].strip("* ") if text else "?"


def kind_of(root, path):
    """The subfolder under root, or for a file at the top the extension."""
    rel = os.path.relpath(path, root)
    if os.sep in rel:
        return rel.split(os.sep, 1)[0]
    name = os.path.basename(path)
    return name.rsplit(".", 1)[1] if "." in name else "other"


def find_files(root):
    files = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name in SKIPPED_NAMES or not os.path.isfile(path) or os.path.getsize(path) == 0:
                continue
            files.append(path)
    return sorted(files, key=lambda p: (kind_of(root, p), os.path.basename(p)))


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def run(command, source, target):
    """Runs command on the file source (named, so that each tool knows its
    size, as it would from a user) with its output to target; seconds."""
    with open(target, "wb") as out:
        start = time.perf_counter()
        done = subprocess.run(command + [source], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} {source}: exit {done.returncode}: "
                           f"{done.stderr.decode(errors='replace').strip()}")
    return seconds


class Bench:
    def __init__(self, vorn, brotli, work, runs):
        self.vorn, self.brotli, self.work, self.runs = vorn, brotli, work, runs

    def out(self, index, tag):
        return os.path.join(self.work, f"{index}.{tag}")

    def sizes(self, index, path):
        """Compressed sizes of every tool, the forms vorn chose, the round trips."""
        result = {"forms": {}, "restored": True, "problems": []}
        original = sha256(path)
        for level in LEVELS:
            vrn = self.out(index, f"{level}.vrn")
            run([self.vorn, f"-{level}", "-T1", "-q", "-c"], path, vrn)
            result[f"vorn{level}"] = os.path.getsize(vrn)
            zst = self.out(index, f"{level}.zst")
            run(["zstd", f"-{level}", "-T1", "-q", "-c"], path, zst)
            result[f"zstd{level}"] = os.path.getsize(zst)
            if level != 3:
                os.remove(zst)
            result["forms"][level] = forms(self.vorn, vrn)
            back = self.out(index, f"{level}.back")
            run([self.vorn, "-d", "-T1", "-q", "-c"], vrn, back)
            if sha256(back) != original:
                result["restored"] = False
                result["problems"].append(f"level {level}: restored text differs")
            os.remove(back)
            if level != 3:
                os.remove(vrn)
        xz = self.out(index, "xz")
        run(["xz", "-9e", "-T1", "-q", "-c"], path, xz)
        result["xz"] = os.path.getsize(xz)
        os.remove(xz)
        if self.brotli:
            br = self.out(index, "br")
            run([self.brotli, "-q", "11", "-c"], path, br)
            result["brotli"] = os.path.getsize(br)
            os.remove(br)
        return result

    def times(self, index, path):
        """Best of runs, the two tools taking turns: level 3 and decompression."""
        vrn, zst, sink = self.out(index, "3.vrn"), self.out(index, "3.zst"), self.out(index, "sink")
        if not os.path.exists(vrn):  # a file that sizes() did not see
            run([self.vorn, "-3", "-T1", "-q", "-c"], path, vrn)
            run(["zstd", "-3", "-T1", "-q", "-c"], path, zst)
        best = {"vorn_c": float("inf"), "zstd_c": float("inf"),
                "vorn_d": float("inf"), "zstd_d": float("inf")}
        with open(path, "rb") as f:  # into the page cache before the first timed run
            while f.read(1 << 20):
                pass
        for _ in range(self.runs):
            best["vorn_c"] = min(best["vorn_c"], run([self.vorn, "-3", "-T1", "-q", "-c"], path, sink))
            best["zstd_c"] = min(best["zstd_c"], run(["zstd", "-3", "-T1", "-q", "-c"], path, sink))
            best["vorn_d"] = min(best["vorn_d"], run([self.vorn, "-d", "-T1", "-q", "-c"], vrn, sink))
            best["zstd_d"] = min(best["zstd_d"], run(["zstd", "-d", "-q", "-c"], zst, sink))
        for name in (vrn, zst, sink):
            os.remove(name)
        return best


FORM_LINE = re.compile(r"^\s{4}(\S+)\s+(\d+) blocks?,")


def forms(vorn, vrn):
    """Forms of a .vrn file's blocks as 'form n, form n' from vorn -l -v."""
    done = subprocess.run([vorn, "-l", "-v", vrn], capture_output=True, text=True)
    found = []
    for line in done.stdout.splitlines():
        match = FORM_LINE.match(line)
        if match:
            found.append(f"{match.group(1)} {match.group(2)}")
    return ", ".join(found) if found else "?"


def ratio(a, b):
    return a / b if b else float("nan")


def fmt(x, digits=3):
    return "–" if x is None or x != x else f"{x:.{digits}f}"


def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else None


def report(root, files, sizes, times, brotli, runs):
    kinds = []
    for path in files:
        kind = kind_of(root, path)
        if kind not in kinds:
            kinds.append(kind)

    print("## Sizes: vorn over each peer (one thread)\n")
    head = "| kind | file | bytes | /zstd -3 | /zstd -9 | /zstd -19 | -19 /xz -9e |"
    rule = "|---|---|---:|---:|---:|---:|---:|"
    if brotli:
        head += " -19 /brotli 11 |"
        rule += "---:|"
    print(head)
    print(rule)
    for path in files:
        s = sizes[path]
        cells = [kind_of(root, path), f"`{os.path.basename(path)}`", f"{os.path.getsize(path):,}"]
        cells += [fmt(ratio(s[f"vorn{n}"], s[f"zstd{n}"])) for n in LEVELS]
        cells.append(fmt(ratio(s["vorn19"], s["xz"])))
        if brotli:
            cells.append(fmt(ratio(s["vorn19"], s["brotli"])))
        print("| " + " | ".join(cells) + " |")

    print("\n## Times at level 3: vorn over zstd (one thread, best of "
          f"{runs}, the tools taking turns)\n")
    print("| kind | file | vorn -3 ms | zstd -3 ms | compress | vorn -d ms | zstd -d ms | decompress |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for path in files:
        t = times[path]
        print(f"| {kind_of(root, path)} | `{os.path.basename(path)}` | {t['vorn_c'] * 1e3:.1f} | "
              f"{t['zstd_c'] * 1e3:.1f} | {fmt(ratio(t['vorn_c'], t['zstd_c']), 2)} | "
              f"{t['vorn_d'] * 1e3:.1f} | {t['zstd_d'] * 1e3:.1f} | "
              f"{fmt(ratio(t['vorn_d'], t['zstd_d']), 2)} |")

    print("\n## By kind: medians of the files' ratios (worst file in brackets); "
          "times also as the kind's files taken together\n")
    head = ("| kind | files | /zstd -3 | /zstd -9 | /zstd -19 | -19 /xz -9e | -19 < xz |")
    rule = "|---|---:|---:|---:|---:|---:|---:|"
    if brotli:
        head += " -19 /brotli 11 |"
        rule += "---:|"
    head += " compress -3 time: median (together) | decompress time: median (together) |"
    rule += "---:|---:|"
    print(head)
    print(rule)
    for kind in kinds:
        group = [p for p in files if kind_of(root, p) == kind]
        cells = [kind, str(len(group))]
        for n in LEVELS:
            r = [ratio(sizes[p][f"vorn{n}"], sizes[p][f"zstd{n}"]) for p in group]
            cells.append(f"{fmt(median(r))} ({fmt(max(r))})")
        r = [ratio(sizes[p]["vorn19"], sizes[p]["xz"]) for p in group]
        cells.append(f"{fmt(median(r))} ({fmt(max(r))})")
        cells.append(f"{sum(1 for x in r if x < 1)} of {len(group)}")
        if brotli:
            r = [ratio(sizes[p]["vorn19"], sizes[p]["brotli"]) for p in group]
            cells.append(f"{fmt(median(r))} ({fmt(max(r))})")
        for tool in ("c", "d"):
            r = [ratio(times[p][f"vorn_{tool}"], times[p][f"zstd_{tool}"]) for p in group]
            together = ratio(sum(times[p][f"vorn_{tool}"] for p in group),
                             sum(times[p][f"zstd_{tool}"] for p in group))
            cells.append(f"{fmt(median(r), 2)} ({fmt(together, 2)})")
        print("| " + " | ".join(cells) + " |")

    print("\n## Forms vorn chose (blocks per form, from vorn -l -v)\n")
    print("| kind | file | -3 | -9 | -19 |")
    print("|---|---|---|---|---|")
    for path in files:
        f = sizes[path]["forms"]
        print(f"| {kind_of(root, path)} | `{os.path.basename(path)}` | {f[3]} | {f[9]} | {f[19]} |")

    failed = [p for p in files if not sizes[p]["restored"]]
    print()
    if failed:
        for path in failed:
            print(f"**Round trip failed**: `{path}`: {'; '.join(sizes[path]['problems'])}")
    else:
        print(f"Round trip: all {len(files)} files restored byte for byte at levels "
              f"{', '.join(map(str, LEVELS))} (SHA-256 of vorn -d -T1 output).")
    return not failed


def main():
    root, vorn = sys.argv[1], sys.argv[2]
    brotli = shutil.which("brotli")
    runs = int(os.environ.get("VORN_BENCH_RUNS", "3"))
    jobs = int(os.environ.get("VORN_BENCH_JOBS", "4"))
    files = find_files(root)
    if not files:
        print(f"bench-fields.sh: no files under {root}", file=sys.stderr)
        return 1

    print(f"# vorn on `{root}`: {len(files)} files, "
          f"{sum(os.path.getsize(p) for p in files):,} bytes\n")
    print(f"- Processor: {processor()}")
    print(f"- {version([vorn, '-V'])}; {version(['zstd', '-V'])}; {version(['xz', '-V'])}"
          + (f"; {version([brotli, '--version'])}" if brotli else "; brotli not installed"))
    print("- Sizes: `vorn -N -T1 -c` against `zstd -N -T1 -c` (N = 3, 9, 19), `vorn -19 -T1` "
          "against `xz -9e -T1`" + (" and `brotli -q 11`" if brotli else "")
          + "; a ratio under 1 means vorn is smaller.")
    print(f"- Times: `vorn -3 -T1 -c` against `zstd -3 -T1 -c`, `vorn -d -T1 -c` against "
          f"`zstd -d -c`, output to a file, best of {runs}; a ratio under 1 means vorn is faster.")
    print(f"- Sizes were measured {jobs} files at a time (sizes do not depend on it); "
          "the times one command at a time.")

    with tempfile.TemporaryDirectory(prefix="bench-fields.") as work:
        bench = Bench(vorn, brotli, work, runs)
        sizes = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(bench.sizes, i, p): p for i, p in enumerate(files)}
            for future in concurrent.futures.as_completed(futures):
                sizes[futures[future]] = future.result()
                print(f"bench-fields.sh: sized {os.path.basename(futures[future])}",
                      file=sys.stderr)
        empty = os.path.join(work, "empty")
        open(empty, "wb").close()
        start = bench.times("empty", empty)
        print(f"- Starting up (an empty file, best of {runs}): vorn -3 {start['vorn_c'] * 1e3:.1f} ms, "
              f"zstd -3 {start['zstd_c'] * 1e3:.1f} ms, vorn -d {start['vorn_d'] * 1e3:.1f} ms, "
              f"zstd -d {start['zstd_d'] * 1e3:.1f} ms; it is in every time below, which weighs on "
              "small files: the kind's files taken together say more.\n")
        times = {}
        for i, path in enumerate(files):
            times[path] = bench.times(i, path)
        ok = report(root, files, sizes, times, brotli, runs)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
