#!/usr/bin/env bash
# How the vorn tool scales with threads, against zstd and pzstd in the same
# run (a benchmark, not a test): builds vorn in release mode in
# build-tool-bench/ (or uses VORN_TOOL), makes mixed corpus text (see
# scripts/mixed-text.py) and prints, naming the processor and the load:
#
#   1. On VORN_SCALE_SIZE (1G) of it, for threads 1, 2, 4, 8 and all cores
#      (VORN_SCALE_THREADS), the median of VORN_SCALE_RUNS (3) runs, the
#      tools taking turns, of
#        vorn compress -3 -T N    zstd -3 -T N     pzstd -3 -p N
#        vorn decompress -T N     zstd -d -T N     pzstd -d -p N
#        vorn decompress -T N | cat   pzstd -d -p N | cat
#      (zstd decompresses on one thread whatever N says), each with its
#      time, speed-up over its own one-thread run, peak memory and system
#      time as GNU time reports them; the last pair writes into a pipe that
#      cat drains to /dev/null, the others write to /dev/null.
#   2. On a VORN_TAIL_SIZE (20M) slice, VORN_TAIL_RUNS (20) runs of
#      vorn decompress -T1 and vorn compress -3 -T1 and of zstd's like
#      commands, taking turns: median, 95th percentile and their ratio
#      (goal: p95 <= 1.25x the median), and the median against zstd's.
#      VORN_TAIL_GAP=3 waits 3 s before each run, as runs by hand are
#      spaced: back to back, a run reuses the free memory the one before
#      left, which a hypervisor that takes free memory back has not yet
#      taken (see src/file/common/bytes.cpp).
#
#   bash scripts/bench-scaling.sh [CORPUS_DIR]   (default: ../shared/corpus)
#   VORN_SCALE_SIZE=256M bash scripts/bench-scaling.sh   (a quicker table)
#   VORN_TOOL=path/to/vorn ...     (another build of vorn)
#   VORN_BEFORE=path/to/vorn ...   (an earlier build too, in every race, as
#                                   the "before" rows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus="${1:-${VORN_CORPUS_DIR:-$root/../shared/corpus}}"
[ -d "$corpus" ] || { echo "bench-scaling.sh: no corpus folder at $corpus" >&2; exit 1; }
for tool in zstd pzstd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-scaling.sh: needs $tool (apt packages zstd, time)" >&2; exit 1; }
done

vorn="${VORN_TOOL:-}"
if [ -z "$vorn" ]; then
  cmake -S . -B build-tool-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF >/dev/null
  cmake --build build-tool-bench -j "${VORN_BUILD_JOBS:-8}" --target vorn_tool >/dev/null
  vorn="$root/build-tool-bench/tools/vorn"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/mixed-text.py "${VORN_SCALE_SIZE:-1G}" "$corpus" > "$work/mixed"
head -c "${VORN_TAIL_SIZE:-20M}" "$work/mixed" > "$work/slice"

VORN="$vorn" BEFORE="${VORN_BEFORE:-}" WORK="$work" RUNS="${VORN_SCALE_RUNS:-3}" TAIL_RUNS="${VORN_TAIL_RUNS:-20}" GAP="${VORN_TAIL_GAP:-0}" \
THREADS="${VORN_SCALE_THREADS:-1 2 4 8 $(nproc)}" python3 -u - <<'EOF'
import os
import statistics
import subprocess
import time
import sys

VORN, BEFORE, WORK = os.environ["VORN"], os.environ["BEFORE"], os.environ["WORK"]
RUNS, TAIL_RUNS = int(os.environ["RUNS"]), int(os.environ["TAIL_RUNS"])
GAP = float(os.environ["GAP"])
THREADS = sorted({int(n) for n in os.environ["THREADS"].split()})
MIXED, SLICE = os.path.join(WORK, "mixed"), os.path.join(WORK, "slice")
TIMES = os.path.join(WORK, "time")


def processor():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown processor"


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def run_once(command, source, target):
    """Wall seconds, then peak resident MiB and system seconds as GNU time
    reports them."""
    with open(source, "rb") as inp, open(target, "wb") as out:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-o", TIMES, "-f", "%M %S"] + command,
                       stdin=inp, stdout=out, check=True)
        wall = time.perf_counter() - start
    peak_kib, system = open(TIMES).read().split()[-2:]
    return wall, int(peak_kib) / 1024, float(system)


def run_short(command, source, target):
    """Wall and system seconds from the kernel's own figures: GNU time
    rounds system time to 10 ms, as long as a short run's whole tail. (The
    peak memory of a forked child counts Python's, so it is left out.)"""
    time.sleep(GAP)
    with open(source, "rb") as inp, open(target, "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=inp, stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit("failed: %s" % " ".join(command))
    return wall, 0.0, usage.ru_stime


def race(jobs, runs, run=run_once):
    """Every run of each (command, source, target), the commands taking
    turns so that a change of load falls on each alike."""
    results = [[] for _ in jobs]
    for _ in range(runs):
        for i, (command, source, target) in enumerate(jobs):
            results[i].append(run(command, source, target))
    return results


def median_run(results):
    """The run of median time (its memory and system time beside it)."""
    ordered = sorted(results)
    return ordered[(len(ordered) - 1) // 2]


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def out(name):
    return os.path.join(WORK, name)


warm(MIXED)
size_mb = os.path.getsize(MIXED) / 1e6
print("processor: %s, %d cores; load average at the start: %s" % (processor(), os.cpu_count(), load()))

# The inputs of decompression, one per format (pzstd writes independent
# frames that it can decode in parallel).
for command, target in (([VORN, "compress", "-q", "-3", "-c"], "m.vrn"), (["zstd", "-q", "-3", "-T0", "-c"], "m.zst"),
                        (["pzstd", "-q", "-3", "-c"], "m.pzst")):
    run_once(command, MIXED, out(target))
    warm(out(target))

TOOLS = {
    "compress -3": [
        ("vorn", lambda n: [VORN, "compress", "-q", "-3", "-T%d" % n, "-c"], MIXED, "c.vrn"),
        ("zstd", lambda n: ["zstd", "-q", "-3", "-T%d" % n, "-c"], MIXED, "c.zst"),
        ("pzstd", lambda n: ["pzstd", "-q", "-3", "-p", str(n), "-c"], MIXED, "c.pzst"),
    ],
    "decompress": [
        ("vorn", lambda n: [VORN, "decompress", "-q", "-T%d" % n, "-c"], out("m.vrn"), "/dev/null"),
        ("zstd", lambda n: ["zstd", "-q", "-d", "-T%d" % n, "-c"], out("m.zst"), "/dev/null"),
        ("pzstd", lambda n: ["pzstd", "-q", "-d", "-p", str(n), "-c"], out("m.pzst"), "/dev/null"),
    ],
    "decompress | cat": [
        ("vorn", lambda n: ["sh", "-c", '"$0" decompress -q -T%d -c | cat' % n, VORN], out("m.vrn"), "/dev/null"),
        ("pzstd", lambda n: ["sh", "-c", 'pzstd -q -d -p %d -c | cat' % n], out("m.pzst"), "/dev/null"),
    ],
}

if BEFORE:
    TOOLS["decompress | cat"].append(("before", lambda n: ["sh", "-c", '"$0" decompress -q -T%d -c | cat' % n,
                                                           BEFORE], out("m.vrn"), "/dev/null"))
    TOOLS["compress -3"].append(("before", lambda n: [BEFORE, "compress", "-q", "-3", "-T%d" % n, "-c"], MIXED,
                                 "b.vrn"))
    TOOLS["decompress"].append(("before", lambda n: [BEFORE, "decompress", "-q", "-T%d" % n, "-c"], out("m.vrn"),
                                "/dev/null"))

for what, tools in TOOLS.items():
    table = {}
    for n in THREADS:
        jobs = [(make(n), source, target if target == "/dev/null" else out(target)) for _, make, source, target in tools]
        for (name, _, _, _), results in zip(tools, race(jobs, RUNS)):
            table[name, n] = median_run(results)
    print("\n%s, %.0f MB of mixed text: median of %d runs, the tools taking turns" % (what, size_mb, RUNS))
    print("%-8s %3s %8s %8s %9s %8s  %s" % ("tool", "N", "s", "speed-up", "peak MiB", "sys s", "vorn/tool time"))
    for n in THREADS:
        for name, _, _, _ in tools:
            wall, peak, system = table[name, n]
            versus = "" if name == "vorn" else "%.2f" % (table["vorn", n][0] / wall)  # "before": after/before
            print("%-8s %3d %8.3f %7.2fx %9.1f %8.2f  %s" % (name, n, wall, table[name, 1][0] / wall, peak, system,
                                                            versus))

# Short runs: the tail beside the median.
warm(SLICE)
run_once([VORN, "compress", "-q", "-3", "-T1", "-c"], SLICE, out("s.vrn"))
run_once(["zstd", "-q", "-3", "-T1", "-c"], SLICE, out("s.zst"))
warm(out("s.vrn"))
warm(out("s.zst"))
short = [
    ("vorn decompress -T1", [VORN, "decompress", "-q", "-T1", "-c"], out("s.vrn"), "/dev/null"),
    ("zstd -d", ["zstd", "-q", "-d", "-c"], out("s.zst"), "/dev/null"),
    ("vorn compress -3 -T1", [VORN, "compress", "-q", "-3", "-T1", "-c"], SLICE, out("t.vrn")),
    ("zstd -3 -T1", ["zstd", "-q", "-3", "-T1", "-c"], SLICE, out("t.zst")),
]
if BEFORE:
    short += [("before decompress -T1", [BEFORE, "decompress", "-q", "-T1", "-c"], out("s.vrn"), "/dev/null"),
              ("before compress -3 -T1", [BEFORE, "compress", "-q", "-3", "-T1", "-c"], SLICE, out("u.vrn"))]
if TAIL_RUNS == 0:  # VORN_TAIL_RUNS=0: the scaling table alone
    sys.exit(0)
results = race([(command, source, target) for _, command, source, target in short], TAIL_RUNS, run_short)
print("\n%.0f MB slice, %d runs each, taking turns, %g s apart (goal: p95 <= 1.25x the median)"
      % (os.path.getsize(SLICE) / 1e6, TAIL_RUNS, GAP))
print("%-22s %9s %9s %9s %10s %10s" % ("", "median s", "p95 s", "p95/med", "max sys s", "median sys"))
medians = {}
for (name, _, _, _), runs in zip(short, results):
    walls = sorted(r[0] for r in runs)
    median = statistics.median(walls)
    p95 = walls[min(len(walls) - 1, round(0.95 * (len(walls) - 1)))]
    medians[name] = median
    print("%-22s %9.4f %9.4f %9.2f %10.3f %10.3f" % (
        name, median, p95, p95 / median, max(r[2] for r in runs), statistics.median(r[2] for r in runs)))
print("median against zstd's: decompress %.2f, compress %.2f" % (
    medians["vorn decompress -T1"] / medians["zstd -d"], medians["vorn compress -3 -T1"] / medians["zstd -3 -T1"]))
print("\nload average at the end: %s" % load())
EOF
