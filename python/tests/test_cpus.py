"""The default thread count follows the processors the process may use:
its affinity mask and its cgroups' CPU quota (a container's limit), not
the machine's processors."""

import os
import sys

import pytest

import vorn
from vorn._cpus import cgroup_cpu_limit
from vorn_testing import run_python, sanitized

# (/proc/self/cgroup, {file under the cgroup root: content}, limit)
CGROUPS = {
    "v2 without a quota": ("0::/user.slice/app\n", {"user.slice/app/cpu.max": "max 100000"}, None),
    "v2 two CPUs": ("0::/app\n", {"app/cpu.max": "200000 100000"}, 2),
    "v2 one and a half CPUs round up": ("0::/app\n", {"app/cpu.max": "150000 100000"}, 2),
    "v2 a tenth of a CPU": ("0::/app\n", {"app/cpu.max": "10000 100000"}, 1),
    "v2 a parent's quota holds inside": ("0::/pod/app\n", {"pod/cpu.max": "300000 100000",
                                                          "pod/app/cpu.max": "max 100000"}, 3),
    "v2 the smaller of parent and child": ("0::/pod/app\n", {"pod/cpu.max": "400000 100000",
                                                            "pod/app/cpu.max": "100000 50000"}, 2),
    "v2 a container's own root": ("0::/\n", {"cpu.max": "500000 100000"}, 5),
    "v2 no cpu controller": ("0::/app\n", {}, None),
    "v2 unreadable quota": ("0::/app\n", {"app/cpu.max": "lots 100000"}, None),
    "v1 without a quota": ("4:cpu,cpuacct:/docker/x\n3:memory:/docker/x\n",
                           {"cpu,cpuacct/docker/x/cpu.cfs_quota_us": "-1",
                            "cpu,cpuacct/docker/x/cpu.cfs_period_us": "100000"}, None),
    "v1 three CPUs": ("4:cpu,cpuacct:/docker/x\n",
                      {"cpu,cpuacct/docker/x/cpu.cfs_quota_us": "300000",
                       "cpu,cpuacct/docker/x/cpu.cfs_period_us": "100000"}, 3),
    "v1 mounted as cpu": ("4:cpuacct,cpu:/x\n", {"cpu/x/cpu.cfs_quota_us": "50000",
                                                 "cpu/x/cpu.cfs_period_us": "100000"}, 1),
    "no cgroups": (None, {}, None),
}


@pytest.mark.parametrize("own, files, limit", CGROUPS.values(), ids=CGROUPS.keys())
def test_cgroup_cpu_quota(tmp_path, own, files, limit):
    proc, root = tmp_path / "proc", tmp_path / "cgroup"
    proc.mkdir()
    root.mkdir()
    if own is not None:
        (proc / "cgroup").write_text(own)
    for name, content in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(content + "\n")
    assert cgroup_cpu_limit(str(proc), str(root)) == limit


CHILD = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(sys.argv[2])]))
import vorn

def threads():
    return len(os.listdir("/proc/self/task"))

before = threads()
data = os.urandom(1 << 16).hex().encode() * 8       # 8 blocks of 128 KiB
with vorn.VornCompressor(block_size=vorn.MIN_BLOCK_SIZE) as compressor:
    stream = compressor.compress(data) + compressor.flush()
    compressing = threads() - before
with vorn.VornDecompressor() as decompressor:
    assert decompressor.decompress(stream) == data
    decompressing = threads() - before
print(compressing, decompressing)
"""


@pytest.mark.skipif(sanitized() or not hasattr(os, "sched_setaffinity"),
                    reason="needs Linux affinity, and its own thread count")
@pytest.mark.parametrize("cpus", [1, 2])
def test_default_threads_follow_the_affinity_mask(tmp_path, cpus):
    """A process allowed ``cpus`` processors gets that many worker threads
    by default, on a machine that has more."""
    if len(os.sched_getaffinity(0)) <= cpus:
        pytest.skip("the machine has no more processors than the mask")
    here = os.path.dirname(os.path.dirname(vorn.__file__))
    result = run_python(CHILD, cwd=tmp_path, env_drop=(), args=[here, str(cpus)])
    assert result.returncode == 0, result.stderr
    compressing, decompressing = map(int, result.stdout.split())
    assert 0 < compressing <= cpus and 0 < decompressing <= cpus, result.stdout
