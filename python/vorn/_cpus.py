"""How many processors this process may use: those its affinity mask
allows, and no more than its cgroups' CPU quota (a container's limit).

Internal to the ``vorn`` package: a thread count of 0 ("one per
processor") becomes this number before it reaches the library, which would
count every processor of the machine.
"""

from __future__ import annotations

import functools
import math
import os
from typing import List, Optional

__all__ = ["usable_cpus", "cgroup_cpu_limit"]


def usable_cpus() -> int:
    """The processors of this process's affinity mask (asked each time: it
    may change), capped by its cgroups' quota (read once); at least 1."""
    try:
        count = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # not Linux
        count = os.cpu_count() or 1
    limit = _own_cgroup_limit()
    if limit is not None:
        count = min(count, limit)
    return max(count, 1)


@functools.lru_cache(maxsize=None)
def _own_cgroup_limit() -> Optional[int]:
    return cgroup_cpu_limit()


def cgroup_cpu_limit(proc: str = "/proc/self", cgroups: str = "/sys/fs/cgroup") -> Optional[int]:
    """The CPUs that the quotas of the process's cgroup and every cgroup
    above it allow, rounded up (a quota of 1.5 CPUs gives 2 threads);
    None where none is set or cgroups cannot be read.  ``proc`` is the
    process's folder in /proc, ``cgroups`` where the hierarchies are
    mounted."""
    try:
        with open(os.path.join(proc, "cgroup"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    limits: List[float] = []
    for line in lines:
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        _, controllers, path = parts
        if controllers == "":  # the unified hierarchy (cgroup v2)
            for folder in _folders(cgroups, path):
                limits += _quota_v2(os.path.join(folder, "cpu.max"))
        elif "cpu" in controllers.split(","):  # cgroup v1's cpu controller
            for mount in (os.path.join(cgroups, controllers), os.path.join(cgroups, "cpu")):
                if os.path.isdir(mount):
                    for folder in _folders(mount, path):
                        limits += _quota_v1(folder)
                    break
    if not limits:
        return None
    return max(1, math.ceil(min(limits) - 1e-9))


def _folders(root: str, path: str) -> List[str]:
    """The cgroup at ``path`` under ``root`` and each one above it, up to
    ``root`` (a limit set above a cgroup holds inside it too)."""
    folders = []
    parts = [part for part in path.split("/") if part and part != ".."]
    while True:
        folders.append(os.path.join(root, *parts))
        if not parts:
            return folders
        parts.pop()


def _read(path: str) -> Optional[str]:
    try:
        with open(path, encoding="ascii") as f:
            return f.read().strip()
    except (OSError, ValueError):
        return None


def _quota_v2(path: str) -> List[float]:
    """cpu.max: "QUOTA PERIOD" in microseconds, QUOTA "max" for none."""
    fields = (_read(path) or "").split()
    if len(fields) == 2 and fields[0] != "max":
        try:
            quota, period = int(fields[0]), int(fields[1])
        except ValueError:
            return []
        if quota > 0 and period > 0:
            return [quota / period]
    return []


def _quota_v1(folder: str) -> List[float]:
    """cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us."""
    try:
        quota = int(_read(os.path.join(folder, "cpu.cfs_quota_us")) or "-1")
        period = int(_read(os.path.join(folder, "cpu.cfs_period_us")) or "0")
    except ValueError:
        return []
    return [quota / period] if quota > 0 and period > 0 else []
