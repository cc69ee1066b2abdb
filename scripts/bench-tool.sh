#!/usr/bin/env bash
# The vorn tool against the zstd tool, in one run on the same data (a
# benchmark, not a test): builds vorn in release mode in build-tool-bench/,
# makes mixed corpus text in a temporary folder (slices of varying size taken
# in turn from the corpus text files, see scripts/mixed-text.py), warms the
# page cache, and prints, naming the processor:
#
#   1. On VORN_BENCH_SIZE (256M) of it, each tool's runs taking turns with
#      the other's (best of VORN_BENCH_RUNS, 5; -19: 2), time, peak memory
#      and page faults of
#        vorn compress -3 -T1     against  zstd -3 -T1
#        vorn decompress -T1      against  zstd -d
#        vorn decompress -T2      against  zstd -d
#        vorn compress -19 -T1    against  zstd -19 -T1
#      with each ratio beside its target, and the sizes.
#   2. On a VORN_BENCH_SLICE (20M) slice: the size-speed table of levels
#      --fast=5 .. --fast=1 (levels -5 .. -1) and 1..19 of both tools (one
#      thread; best of 3, of 2 from level 13),
#      compression and decompression speed and page faults, and for every
#      vorn level whether it lies on or beyond zstd's curve: no zstd level
#      gives a file smaller by more than 0.2 % in less time by more than 5 %.
#      The chart of size against compression and decompression speed goes
#      to docs/tool-size-speed.png.
#
#   bash scripts/bench-tool.sh [CORPUS_DIR]     (default: ../shared/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus="${1:-${VORN_CORPUS_DIR:-$root/../shared/corpus}}"
[ -d "$corpus" ] || { echo "bench-tool.sh: no corpus folder at $corpus" >&2; exit 1; }

bash scripts/install-deps.sh
# The chart needs matplotlib: Debian's python3-matplotlib serves Debian's own
# interpreter, which may not be the first python3 on the PATH.
python=python3
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c "import matplotlib" 2>/dev/null; then python=$candidate; break; fi
done
if ! "$python" -c "import matplotlib" 2>/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3-matplotlib >/dev/null 2>&1
    python=/usr/bin/python3
  else
    echo "bench-tool.sh: the chart needs python3-matplotlib (sudo apt-get install python3-matplotlib)" >&2
  fi
fi
cmake -S . -B build-tool-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build build-tool-bench -j "$(nproc)" --target vorn_tool >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/mixed-text.py "${VORN_BENCH_SIZE:-256M}" "$corpus" > "$work/mixed"
head -c "${VORN_BENCH_SLICE:-20M}" "$work/mixed" > "$work/slice"

VORN="$root/build-tool-bench/tools/vorn" WORK="$work" CHART="$root/docs/tool-size-speed.png" \
RUNS="${VORN_BENCH_RUNS:-5}" "$python" -u - <<'EOF'
import os
import subprocess
import time

VORN, WORK, CHART = os.environ["VORN"], os.environ["WORK"], os.environ["CHART"]
RUNS = int(os.environ["RUNS"])
MIXED, SLICE = os.path.join(WORK, "mixed"), os.path.join(WORK, "slice")


def processor():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown processor"


def run_once(command, source, target):
    """Wall seconds, peak resident KiB and minor page faults of one run."""
    with open(source, "rb") as inp, open(target, "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=inp, stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit("failed: %s" % " ".join(command))
    return elapsed, usage.ru_maxrss, usage.ru_minflt


def race(jobs, runs):
    """Best run of each (command, source, target) in 'jobs', run in turn
    'runs' times over, so that a change of load or the kernel writing back
    earlier output falls on every command alike."""
    best = [None] * len(jobs)
    for _ in range(runs):
        for i, (command, source, target) in enumerate(jobs):
            result = run_once(command, source, target)
            best[i] = result if best[i] is None or result[0] < best[i][0] else best[i]
    return best


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def out(name):
    return os.path.join(WORK, name)


mb = lambda n: n / 1e6
for path in (MIXED, SLICE):
    warm(path)
mixed_len, slice_len = os.path.getsize(MIXED), os.path.getsize(SLICE)
print("processor: %s, %d cores; vorn %s" % (processor(), os.cpu_count(),
      subprocess.run([VORN, "--version"], stdout=subprocess.PIPE, text=True).stdout.split()[-1]))

rows = []
(vc, zc) = race([([VORN, "compress", "-q", "-3", "-T1", "-c"], MIXED, out("m.vrn")),
                 (["zstd", "-q", "-3", "-T1", "-c"], MIXED, out("m.zst"))], RUNS)
rows.append(("compress -3 -T1", vc, zc, 1.2))
warm(out("m.vrn")); warm(out("m.zst"))
zd, vd1, vd2 = race([(["zstd", "-q", "-d", "-c"], out("m.zst"), "/dev/null"),
                     ([VORN, "decompress", "-q", "-T1", "-c"], out("m.vrn"), "/dev/null"),
                     ([VORN, "decompress", "-q", "-T2", "-c"], out("m.vrn"), "/dev/null")], RUNS)
rows.append(("decompress -T1 vs zstd -d", vd1, zd, 1.1))
rows.append(("decompress -T2 vs zstd -d", vd2, zd, 0.65))
(v19, z19) = race([([VORN, "compress", "-q", "-19", "-T1", "-c"], MIXED, out("m19.vrn")),
                   (["zstd", "-q", "-19", "-T1", "-c"], MIXED, out("m19.zst"))], min(RUNS, 2))
rows.append(("compress -19 -T1", v19, z19, 0.9))

print("\n%.0f MB of mixed corpus text; best of %d runs (-19: %d), the tools taking turns"
      % (mb(mixed_len), RUNS, min(RUNS, 2)))
print("%-27s %8s %8s %6s %7s %4s %9s %9s %9s %9s" % ("", "vorn s", "zstd s", "ratio", "target", "met",
                                                    "vorn MiB", "zstd MiB", "vorn pf", "zstd pf"))
for name, v, z, target in rows:
    ratio = v[0] / z[0]
    print("%-27s %8.3f %8.3f %6.2f %7s %4s %9.1f %9.1f %9d %9d" % (
        name, v[0], z[0], ratio, "<=%.2f" % target, "yes" if ratio <= target else "no",
        v[1] / 1024, z[1] / 1024, v[2], z[2]))
for level, v_path, z_path in ((3, "m.vrn", "m.zst"), (19, "m19.vrn", "m19.zst")):
    v, z = os.path.getsize(out(v_path)), os.path.getsize(out(z_path))
    print("size at -%d: vorn %d, zstd %d bytes: %.4f" % (level, v, z, v / z))

# Size against speed, the fast levels (--fast=N is level -N) and 1..19, one
# thread each, the tools taking turns.
LEVELS = list(range(-5, 0)) + list(range(1, 20))


def level_flag(level):
    return "-%d" % level if level > 0 else "--fast=%d" % -level


points = {"zstd": {}, "vorn": {}}
for level in LEVELS:
    runs = 3 if level <= 12 else 2
    z, v = race([(["zstd", "-q", level_flag(level), "-T1", "-c"], SLICE, out("c.zst")),
                 ([VORN, "compress", "-q", level_flag(level), "-T1", "-c"], SLICE, out("c.vrn"))], runs)
    zsize, vsize = os.path.getsize(out("c.zst")), os.path.getsize(out("c.vrn"))
    warm(out("c.zst")); warm(out("c.vrn"))
    zd, vd = race([(["zstd", "-q", "-d", "-c"], out("c.zst"), "/dev/null"),
                   ([VORN, "decompress", "-q", "-T1", "-c"], out("c.vrn"), "/dev/null")], runs)
    points["zstd"][level] = (zsize, z[0], zd[0], z[2])
    points["vorn"][level] = (vsize, v[0], vd[0], v[2])

print("\n%.0f MB slice, one thread; compression time is best of 3 (from level 13: 2)" % mb(slice_len))
print("%8s %10s %7s %7s %7s %10s %7s %7s %7s %6s %6s  %s" % (
    "level", "zstd B", "c s", "d s", "pf", "vorn B", "c s", "d s", "pf", "size", "time", "on zstd's curve"))
off_curve = 0
for level in LEVELS:
    zb, zt, zd, zpf = points["zstd"][level]
    vb, vt, vd, vpf = points["vorn"][level]
    better = [z for z, (b, t, _, _) in points["zstd"].items() if b < vb * 0.998 and t < vt * 0.95]
    verdict = "yes" if not better else "no: zstd %s is smaller and faster" % level_flag(min(better))
    off_curve += bool(better)
    print("%8s %10d %7.3f %7.3f %7d %10d %7.3f %7.3f %7d %6.3f %6.2f  %s" % (
        level_flag(level), zb, zt, zd, zpf, vb, vt, vd, vpf, vb / zb, vt / zt, verdict))
print("vorn levels off zstd's curve: %d of %d" % (off_curve, len(LEVELS)))
load = open("/proc/loadavg").read().split()[:3]
print("\nload average at the end: %s (machine: %d cores)" % (" ".join(load), os.cpu_count()))

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("\nno chart: python3-matplotlib is not installed")
else:
    fig, axes = plt.subplots(1, 2, figsize=(13, 6), dpi=110, sharey=True)
    for ax, which, label in ((axes[0], 1, "compression"), (axes[1], 2, "decompression")):
        for tool, style in (("zstd", "o-"), ("vorn", "s-")):
            levels = sorted(points[tool])
            speeds = [mb(slice_len) / points[tool][level][which] for level in levels]
            sizes = [points[tool][level][0] / 1e6 for level in levels]
            ax.plot(speeds, sizes, style, label="%s --fast=5 .. -19, one thread" % tool)
            for level, speed, size in zip(levels, speeds, sizes):
                if level in (-5, -1, 1, 3, 5, 9, 12, 15, 19):
                    ax.annotate(level_flag(level), (speed, size), textcoords="offset points", xytext=(4, 4),
                                fontsize=8)
        ax.set_xscale("log")
        ax.set_xlabel("%s speed, MB/s (log scale; faster to the right)" % label)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
    axes[0].set_ylabel("compressed size, MB (smaller is better)")
    fig.suptitle("%.0f MB of mixed corpus text on %s: size against speed, --fast=5 to -19"
                 % (mb(slice_len), processor()))
    fig.tight_layout()
    fig.savefig(CHART)
    print("\nchart: %s" % CHART)
EOF
