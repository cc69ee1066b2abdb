#!/usr/bin/env bash
# The vorn tool against the zstd tool, in one run on the same data (a
# benchmark, not a test): builds vorn in release mode in build-tool-bench/,
# makes 256 MB of mixed corpus text in a temporary folder (slices of varying
# size taken in turn from the corpus text files, see scripts/mixed-text.py),
# warms the page cache, and times the best of five runs (three at -19) of
# the following, each tool's runs taking turns with the other's:
#   vorn compress -3 -T1      against  zstd -3 -T1
#   vorn decompress -T1       against  zstd -d
#   vorn decompress -T2       against  zstd -d
#   vorn compress -19 -T1     against  zstd -19 -T1   (on a 16 MB slice)
# and compares the sizes at the same level. It prints each ratio beside its
# target, then draws compressed size against compression speed for levels
# 1..19 of both tools on the 16 MB slice into docs/tool-size-speed.png.
#
#   bash scripts/bench-tool.sh [CORPUS_DIR]     (default: ../shared/corpus)
# VORN_BENCH_SIZE (default 256M) and VORN_BENCH_SLICE (16M) change the sizes.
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
head -c "${VORN_BENCH_SLICE:-16M}" "$work/mixed" > "$work/slice"

VORN="$root/build-tool-bench/tools/vorn" WORK="$work" CHART="$root/docs/tool-size-speed.png" "$python" -u - <<'EOF'
import os
import subprocess
import time

VORN, WORK, CHART = os.environ["VORN"], os.environ["WORK"], os.environ["CHART"]
MIXED, SLICE = os.path.join(WORK, "mixed"), os.path.join(WORK, "slice")
def framing(vrn_path):
    """What the stream adds beside the frames: a 16-byte header, a 24-byte end
    record and a 36-byte header per block (counted by 'vorn list')."""
    listing = subprocess.run([VORN, "list", vrn_path], stdout=subprocess.PIPE, check=True, text=True)
    blocks = int(listing.stdout.splitlines()[1].split()[0])
    return 16 + 24 + 40 * blocks


def run_once(command, source, target):
    with open(source, "rb") as inp, open(target, "wb") as out:
        start = time.perf_counter()
        subprocess.run(command, stdin=inp, stdout=out, check=True)
        return time.perf_counter() - start


def timed(command, source, target, runs=3):
    """Best wall time of 'runs' runs of 'command' reading 'source', writing 'target'."""
    return min(run_once(command, source, target) for _ in range(runs))


def race(jobs, runs=5):
    """Best wall time of each (command, source, target) in 'jobs', run in turn
    'runs' times over, so that a change of load or the kernel writing back
    earlier output falls on every command alike."""
    best = [None] * len(jobs)
    for _ in range(runs):
        for i, (command, source, target) in enumerate(jobs):
            elapsed = run_once(command, source, target)
            best[i] = elapsed if best[i] is None else min(best[i], elapsed)
    return best


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def out(name):
    return os.path.join(WORK, name)


for path in (MIXED, SLICE):
    warm(path)
mixed_len, slice_len = os.path.getsize(MIXED), os.path.getsize(SLICE)
mb = lambda n: n / 1e6

rows = []
t_vorn, t_zstd = race([([VORN, "compress", "-q", "-3", "-T1"], MIXED, out("m.vrn")),
                       (["zstd", "-q", "-3", "-T1", "-c"], MIXED, out("m.zst"))])
rows.append(("compress -3 -T1, %.0f MB" % mb(mixed_len), t_vorn, t_zstd, 1.3))
warm(out("m.vrn")); warm(out("m.zst"))
t_zstd_d, t_vorn_1, t_vorn_2 = race([(["zstd", "-q", "-d", "-c"], out("m.zst"), "/dev/null"),
                                     ([VORN, "decompress", "-q", "-T1"], out("m.vrn"), "/dev/null"),
                                     ([VORN, "decompress", "-q", "-T2"], out("m.vrn"), "/dev/null")])
rows.append(("decompress -T1 vs zstd -d", t_vorn_1, t_zstd_d, 1.3))
rows.append(("decompress -T2 vs zstd -d", t_vorn_2, t_zstd_d, 1.0))
t_vorn, t_zstd = race([([VORN, "compress", "-q", "-19", "-T1"], SLICE, out("s.vrn")),
                       (["zstd", "-q", "-19", "-T1", "-c"], SLICE, out("s.zst"))], runs=3)
rows.append(("compress -19 -T1, %.0f MB" % mb(slice_len), t_vorn, t_zstd, 1.0))

print()
print("%-32s %10s %10s %7s %7s  %s" % ("time (best of 5, -19: 3)", "vorn s", "zstd s", "ratio", "target", "met"))
for name, v, z, target in rows:
    print("%-32s %10.3f %10.3f %7.2f %7s  %s" % (name, v, z, v / z, "<=%.1f" % target,
                                                 "yes" if v / z <= target else "no"))
print()
print("%-32s %10s %10s %7s %16s  %s" % ("size", "vorn", "zstd", "ratio", "vorn-zstd-framing", "met"))
for name, v_path, z_path in (("-3, %.0f MB" % mb(mixed_len), "m.vrn", "m.zst"),
                             ("-19, %.0f MB" % mb(slice_len), "s.vrn", "s.zst")):
    v, z = os.path.getsize(out(v_path)), os.path.getsize(out(z_path))
    excess = v - z - framing(out(v_path))
    print("%-32s %10d %10d %7.4f %16d  %s" % (name, v, z, v / z, excess, "yes" if excess <= 0 else "no"))
load = open("/proc/loadavg").read().split()[:3]
print("\nload average during the run: %s (machine: %d cores)" % (" ".join(load), os.cpu_count()))

# Compressed size against compression speed, levels 1..19, one thread each.
points = {"zstd": [], "vorn": []}
for level in range(1, 20):
    runs = 3 if level <= 12 else 1
    for tool, command in (("zstd", ["zstd", "-q", "-%d" % level, "-T1", "-c"]),
                          ("vorn", [VORN, "compress", "-q", "-%d" % level, "-T1"])):
        seconds = timed(command, SLICE, out("chart"), runs)
        points[tool].append((level, mb(slice_len) / seconds, os.path.getsize(out("chart"))))
print("\nlevel  zstd MB/s  zstd bytes  vorn MB/s  vorn bytes")
for (level, zs, zb), (_, vs, vb) in zip(points["zstd"], points["vorn"]):
    print("%5d %10.1f %11d %10.1f %11d" % (level, zs, zb, vs, vb))
try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("\nno chart: python3-matplotlib is not installed")
else:
    fig, ax = plt.subplots(figsize=(9, 6), dpi=110)
    for tool, style in (("zstd", "o-"), ("vorn", "s-")):
        speeds = [p[1] for p in points[tool]]
        sizes = [p[2] / 1e6 for p in points[tool]]
        ax.plot(speeds, sizes, style, label="%s -1 .. -19, one thread" % tool)
        for level, speed, size in points[tool]:
            if level in (1, 3, 5, 9, 12, 15, 19):
                ax.annotate(str(level), (speed, size / 1e6), textcoords="offset points", xytext=(4, 4),
                            fontsize=8)
    ax.set_xscale("log")
    ax.set_xlabel("compression speed, MB/s (log scale; faster to the right)")
    ax.set_ylabel("compressed size, MB (smaller is better)")
    ax.set_title("%.0f MB of mixed corpus text: size against speed, levels 1 to 19" % mb(slice_len))
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(CHART)
    print("\nchart: %s" % CHART)
EOF
