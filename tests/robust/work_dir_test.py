#!/usr/bin/env python3
"""The test suites' working directories go, whatever ends the suite: a
suite process that makes one with nodekit.work_dir, mounts a tmpfs in it,
leaves a read-only directory and a process blocked on a FIFO in it, then is
killed (as ctest kills a suite on a time-out, with no `finally` run) or
ends normally: once its reaper has ended, the directory, the mount and the
blocked process are gone.

    work_dir_test.py
"""

import os
import select
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
import nodekit as nk  # noqa: E402

# The suite: prints its guard directory once everything is in place, then
# waits for a line on its standard input (or its end) and exits.
SUITE = r"""
import os, subprocess, sys
sys.path.insert(0, sys.argv[1])
import nodekit as nk
work = nk.work_dir("case-")
with open(os.path.join(work, "data"), "wb") as f:
    f.write(b"x" * 4096)
os.makedirs(os.path.join(work, "locked/inner"))
os.chmod(os.path.join(work, "locked"), 0o555)
mounted = os.geteuid() == 0 and subprocess.run(
    ["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", os.path.join(work, "locked/inner")]).returncode == 0
os.mkfifo(os.path.join(work, "fifo"))
blocked = subprocess.Popen(["cat", "fifo"], cwd=work, stdout=subprocess.DEVNULL)
print(os.path.dirname(work), blocked.pid, int(mounted), flush=True)
sys.stdin.readline()
"""


def mounts_under(path):
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(path + "/")]


def suite_ends(kill):
    def case():
        if not hasattr(os, "pidfd_open"):
            raise nk.Skip("no pidfd_open to wait for the reaper on")
        suite = subprocess.Popen([sys.executable, "-c", SUITE, SUPPORT], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        guard, blocked, mounted = suite.stdout.readline().decode().split()
        reaper = os.pidfd_open(nk.reaper_pid(guard))
        probs = []
        if mounted == "1" and not mounts_under(guard):
            probs.append("the tmpfs was not mounted to begin with")
        if kill:
            suite.send_signal(signal.SIGKILL)
        else:
            suite.stdin.write(b"\n")
            suite.stdin.flush()
        suite.wait()
        if not select.select([reaper], [], [], 60)[0]:
            return probs + ["the reaper did not end within a minute of the suite's end"]
        os.close(reaper)
        if os.path.exists(guard):
            probs.append("%s is still there: %s" % (guard, sorted(os.listdir(guard))))
        if mounts_under(guard):
            probs.append("still mounted: %s" % mounts_under(guard))
        try:
            if os.readlink("/proc/%s/cwd" % blocked).startswith(guard):
                probs.append("the process blocked in it still runs")
        except OSError:
            pass  # gone (or a zombie, whose working directory is gone too)
        return probs
    return case


CASES = [
    ("suite killed", suite_ends(True)),
    ("suite ends normally", suite_ends(False)),
]


def main():
    only = sys.argv[1] if len(sys.argv) > 1 else ""
    return nk.run_cases(CASES, only, lambda case: case())


if __name__ == "__main__":
    sys.exit(main())
