#!/usr/bin/env python3
"""Cuts the power under `truvel -I -E` at many points and checks that the next
run repairs what the cut left: nothing lost, nothing doubled.

The node (netmail, four echo areas of which two share a board, records
waiting on every board, file requests, an outbound) lives on a small ext4
image attached to a loop device and mounted with commit=1 (data=ordered and
auto_da_alloc as by default). Each state starts from a fresh copy of that
image, on one of a few lanes (an image, a loop device and a canary each)
that cut states side by side; truvel runs on it and is killed after the
k-th console line (the kill points of the crash test, from the shared
support), or, with --kill-shim,
at the n-th call of a write, flush, rename or removal (the crash test's
preloaded kill library), or runs to its end.
Once it is dead, half of the states first write back a random part of what
is dirty (fsync of a random subset of the node's files and directories), so
that more than one order of writeback is tried. Then the image is copied as
the device holds it: the loop device's backing file, whose page cache holds
exactly what ext4 has written to the device and nothing it still keeps in
its own cache. A power cut at that moment leaves the same bytes.

A copy torn by a late write is ruled out like this: the device's write
counters (/sys/block/<loop>/stat: write requests, sectors, requests in
flight) and the journal's transaction count (/proc/fs/jbd2/<loop>-8/info)
are polled until none has moved for two and a half commit intervals, so the
running transaction, if any, has been committed (jbd2 rounds its commit
timer up to a whole second, so with commit=1 a commit comes up to two
seconds after the transaction began); the backing file is read twice and
the counters read again, and the copy is kept only when both reads are
equal and no counter moved across them (otherwise it starts again).

The copy is attached to a second loop device and mounted (ext4 replays its
journal), `truvel -I -E` runs once more on it, and then:
  - every message to toss is on its board exactly once;
  - every stored message in the message directories is an original or a
    whole export (no n.msg empty or cut), every waiting record is marked
    sent and exported once (--max-doubled allows more, for a trial);
  - every record's text lies inside MBase, no file meant to stay changed;
  - every request line is there once, and only with its message exported.
With --kill-shim, a few states more are killed at the first toss batch's
records (their write, their flush) and, once the copy is mounted (the
machine rebooted), the board takes posts from its users before the next
run: the posts must stay where they are and go out with the export once,
and the batch must still be on the board exactly once.

Prints the figures (points, states tried, lost, doubled) and one line of
totals starting "power-cut totals:". Exit status 0 when all holds, 1
otherwise; as a non-root user or without loop devices it prints
"SKIPPED: <reason>" and exits 0. --cleanup unmounts and detaches whatever
a killed earlier run left under --root and removes it (ctest's cleanup
fixture).

What reaches the device besides truvel's own flushes (the commit of its
metadata, the chosen fsyncs, a sync(2) by any other program on the machine,
background writeback when the machine's dirty pages pass their limit) is
what a cut a moment later would find; each state says how much reached the
device during the run and after it, so a state that a stranger's sync saved
shows as such. A stranger's writeback is told apart by a canary: a page
left dirty on a second small ext4 image that nothing but a sync(2) or the
kernel's background writeback would write; a state during which it reached
its device is tried once more on a fresh image while the run is young
(RETRY_FOR seconds, which keeps a busy machine's run bounded), then kept
either way and marked "written back by another program": it is still a
real cut state.
"""

import argparse
import json
import os
import queue
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import Future, ThreadPoolExecutor

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import nodekit as nk  # noqa: E402

COMMIT_INTERVAL = 1.0            # seconds, the commit= mount option
IMAGE_SIZE = 40 << 20
MOUNT_OPTIONS = "commit=%d" % COMMIT_INTERVAL
QUIET = 2.5 * COMMIT_INTERVAL    # seconds of no device activity before a copy
POLL = 0.05
RETRY_FOR = 90.0                 # seconds from the start in which a state may be tried again
IDLE_TIMEOUT = 60.0


# ------------------------------------------------------------- devices

def command(*args):
    """Runs a system command; returns its standard output, raises on failure."""
    r = subprocess.run(list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), r.stderr.strip() or "status %d" % r.returncode))
    return r.stdout


def unavailable(root):
    """Why the test cannot run here (None when it can)."""
    if os.geteuid() != 0:
        return "needs root for loop devices and mounting"
    for tool in ("losetup", "mount", "umount", "mkfs.ext4"):
        if shutil.which(tool) is None:
            return "%s is not installed" % tool
    probe = os.path.join(root, "probe")
    image = os.path.join(root, "probe.img")
    os.makedirs(probe, exist_ok=True)
    try:
        with open(image, "wb") as f:
            f.truncate(IMAGE_SIZE)
        command("mkfs.ext4", "-q", "-F", image)
        with Attached(image) as dev:
            mount(dev, probe)
            command("umount", probe)
    except (RuntimeError, OSError) as e:
        return "loop device or mount unavailable: %s" % str(e).splitlines()[0]
    finally:
        if os.path.exists(image):
            os.unlink(image)
        os.rmdir(probe)
    return None


class Attached:
    """An image attached to a free loop device for the time of a with block;
    detached (after unmounting what is mounted from it) at its end."""

    def __init__(self, image):
        self.image = image
        self.dev = None

    # Lanes attach side by side: one free device found and taken at a time.
    finding = threading.Lock()

    def __enter__(self):
        with Attached.finding:
            self.dev = command("losetup", "--find", "--show", self.image).strip()
        return self.dev

    def __exit__(self, *exc):
        for target in mounts_of(self.dev):
            subprocess.run(["umount", target], capture_output=True)
        subprocess.run(["losetup", "-d", self.dev], capture_output=True)


def mount(dev, target):
    """Mounts ext4 from dev on target with the test's options."""
    command("mount", "-t", "ext4", "-o", MOUNT_OPTIONS, dev, target)


def mounts_of(source=None, under=None):
    """Mount points of a device, or below a directory; deepest first."""
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            target = fields[4].encode().decode("unicode_escape")
            dev = fields[fields.index("-") + 2]
            if (source is not None and dev == source) or \
               (under is not None and (target + "/").startswith(under.rstrip("/") + "/")):
                found.append(target)
    return sorted(found, key=len, reverse=True)


def cleanup(root):
    """Unmounts everything below root, detaches every loop device whose
    backing file lies below it and removes root."""
    root = os.path.abspath(root)
    if shutil.which("umount"):
        for target in mounts_of(under=root):
            subprocess.run(["umount", "-l", target], capture_output=True)
    if shutil.which("losetup"):
        listing = subprocess.run(["losetup", "-l", "-J"], capture_output=True, text=True)
        for dev in json.loads(listing.stdout or "{}").get("loopdevices", []):
            if (dev.get("back-file") or "").startswith(root + "/"):
                subprocess.run(["losetup", "-d", dev["name"]], capture_output=True)
    shutil.rmtree(root, ignore_errors=True)


def activity(dev):
    """What has reached the device so far: its write counters and requests
    in flight, and the journal's transaction count."""
    name = os.path.basename(dev)
    with open("/sys/block/%s/stat" % name) as f:
        stat = f.read().split()
    with open("/proc/fs/jbd2/%s-8/info" % name) as f:
        transactions = f.readline().split()[0]
    return (stat[4], stat[6], stat[8], transactions)


def copy_when_idle(dev, image, dest):
    """Copies image (the backing file of dev) to dest once the device has
    been idle for QUIET seconds and stayed idle across
    two equal reads of it. Returns the seconds waited and the device's
    activity at the copy; raises on a device that never settles."""
    started = time.monotonic()
    while time.monotonic() - started < IDLE_TIMEOUT:
        last, quiet_since = activity(dev), time.monotonic()
        while time.monotonic() - quiet_since < QUIET:
            time.sleep(POLL)      # polling for the idle device, not a hand-over
            now = activity(dev)
            if now != last:
                last, quiet_since = now, time.monotonic()
        with open(image, "rb") as f:
            first = f.read()
        with open(image, "rb") as f:
            second = f.read()
        if first == second and activity(dev) == last:
            with open(dest, "wb") as f:
                f.write(second)
            return time.monotonic() - started, last
    raise RuntimeError("%s did not settle within %d s" % (dev, IDLE_TIMEOUT))


class Canary:
    """A dirty page on a file system of its own that only a writeback by
    someone else (a sync(2), background writeback) would write to its
    device: truvel's own flushes never reach it."""

    def __init__(self, root):
        self.image = os.path.join(root, "canary.img")
        self.mnt = os.path.join(root, "canary")
        self.marker = b""
        os.makedirs(self.mnt)
        with open(self.image, "wb") as f:
            f.truncate(8 << 20)
        command("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", self.image)
        self.attached = Attached(self.image)
        mount(self.attached.__enter__(), self.mnt)
        self.path = os.path.join(self.mnt, "page")
        with open(self.path, "wb") as f:
            f.write(bytes(4096))
            f.flush()
            os.fsync(f.fileno())  # allocated now, so a later write is a plain dirty page

    def arm(self, rng):
        """Dirties the page with a new marker."""
        self.marker = bytes(rng.getrandbits(8) for _ in range(4096))
        fd = os.open(self.path, os.O_WRONLY)
        try:
            os.pwrite(fd, self.marker, 0)
        finally:
            os.close(fd)

    def fired(self):
        """True when the marker has reached the canary's device."""
        with open(self.image, "rb") as f:
            return self.marker in f.read()

    def close(self):
        self.attached.__exit__(None, None, None)


def write_back_some(node, rng):
    """fsyncs a random third of the node's files and directories; returns
    how many."""
    paths = []
    for dirpath, dirnames, filenames in os.walk(node):
        paths += [dirpath] + [os.path.join(dirpath, n) for n in filenames]
    chosen = [p for p in paths if rng.random() < 1 / 3]
    for p in chosen:
        try:
            fd = os.open(p, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            continue              # removed by the run meanwhile
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    return len(chosen)


# ------------------------------------------------------------- checking

class Figures:
    """Totals over every state."""

    def __init__(self):
        self.points = self.states = self.failed_states = 0
        self.lost = self.doubled = self.bad = 0
        self.retried = self.stranger = 0    # states written back by another program
        self.started = time.monotonic()


def request_owners(template, manifest):
    """Request list name -> word -> the waiting records whose subject asks for it."""
    owners = {}
    boards = {}
    for w in manifest["waiting"]:
        if w["board"] not in boards:
            boards[w["board"]] = nk.read_board(os.path.join(template, "base"), w["board"])[0]
        rec = boards[w["board"]][w["number"] - 1]
        if rec.attribute_flags & nk.A_FILE_REQUEST:
            name = "%04X%04X.REQ" % (rec.dest_net & 0xFFFF, rec.dest_node & 0xFFFF)
            for word in nk.request_words(rec.subject):
                owners.setdefault(name, {}).setdefault(word, []).append((w["board"], w["number"]))
    return owners


POST = b"A POST THE BOARD TOOK AFTER THE REBOOT %d\r"
POSTS = 2


def post_problems(node, posts, t):
    """Lost, doubled and faults of the board's posts (number, text) on the
    netmail board; their exports are taken out of t.bad_files."""
    recs, mbase, _ = nk.read_board(os.path.join(node, "base"), nk.NET_BOARD)
    exports = {}
    for rel, size in list(t.bad_files):
        data = nk.read(node, rel) or b""
        for _, text in posts:
            if text.rstrip(b"\r") in data:
                exports[text] = exports.get(text, 0) + 1
                t.bad_files.remove((rel, size))
    lost, faults = nk.post_faults(recs, mbase, posts, exports)
    doubled = sum(max(0, exports.get(text, 0) - 1) for _, text in posts)
    return lost, doubled, faults


def check_state(node, template, manifest, owners, max_doubled, posts=()):
    """Lost, doubled and faults of a node after its recovering run; `posts`
    (number, text) are the board's own, taken after the cut."""
    t = nk.tally_run(node, template, manifest)
    lost, doubled, faults = post_problems(node, posts, t)
    faults += list(t.base) + ["%s was to stay but is changed or gone" % p for p in t.stay_changed]
    for rel, (board, n) in t.tossed.items():
        if n == 0:
            lost += 1
        elif n > 1:
            doubled += n - 1
            faults.append("%s is on board %d %d times" % (rel, board, n))
    faults += ["%s (%d bytes) is neither an original nor a whole export (empty or cut)" % bad
               for bad in t.bad_files]
    faults += ["board %d record %d still waits" % owner for owner in t.unsent]
    faults += ["%s left behind" % rel for rel in t.leftovers]
    export_doubles = 0
    for (b, n), copies in t.exported.items():
        if copies == 0 and (b, n) not in t.unsent:
            lost += 1             # marked sent, but no whole stored message of it
        export_doubles += max(0, copies - 1)
    doubled += export_doubles
    if export_doubles > max_doubled:
        faults.append("%d records exported twice, more than the %d allowed"
                      % (export_doubles, max_doubled))
    for name, words in owners.items():
        content = nk.read(node, "out/" + name) or b""
        lines = content.split(b"\r\n")
        if lines[-1]:
            faults.append("out/%s ends in a partial line" % name)
        for word, recs in words.items():
            got = lines[:-1].count(word)
            lost += max(0, len(recs) - got)
            doubled += max(0, got - len(recs))
            if got != len(recs):
                faults.append("out/%s holds %r %d times, not %d" % (name, word, got, len(recs)))
            if got and not all(t.exported[r] for r in recs):
                faults.append("out/%s holds %r but its message was not exported" % (name, word))
    if lost:
        faults.insert(0, "%d messages lost" % lost)
    return lost, doubled, faults


# ------------------------------------------------------------- states

class Bench:
    """The template: the node, its image and what it is checked against."""

    def __init__(self, root, binary, scale, seed):
        self.root = root
        self.binary = binary
        self.template_dir = os.path.join(root, "template")
        self.template_image = os.path.join(root, "template.img")
        s = scale
        self.manifest = nk.generate_node(self.template_dir, seed=seed, netmail=int(160 * s),
                                         others=int(30 * s), area_msgs=int(120 * s),
                                         waiting_net=int(60 * s), waiting_echo=int(30 * s))
        self.owners = request_owners(self.template_dir, self.manifest)
        with open(self.template_image, "wb") as f:
            f.truncate(IMAGE_SIZE)
        # Inode tables and journal written now, so no background
        # initialisation writes to the device while a copy waits for quiet.
        command("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                self.template_image)
        mnt = os.path.join(root, "template-mnt")
        os.makedirs(mnt)
        with Attached(self.template_image) as dev:
            mount(dev, mnt)
            shutil.copytree(self.template_dir, os.path.join(mnt, "node"))
            command("umount", mnt)
        os.rmdir(mnt)


class Lane:
    """Where one state at a time is cut and recovered: its own image, copy,
    mount points and canary, so that lanes cut states side by side (each
    copy waits for its own device to be idle, most of a state's time)."""

    def __init__(self, bench, number):
        self.bench = bench
        self.root = os.path.join(bench.root, "lane%d" % number)
        self.work_image = os.path.join(self.root, "work.img")
        self.cut_image = os.path.join(self.root, "cut.img")
        self.mnt = os.path.join(self.root, "mnt")
        self.cut_mnt = os.path.join(self.root, "cut")
        os.makedirs(self.mnt)
        os.makedirs(self.cut_mnt)
        self.canary = Canary(self.root)

    def cut(self, rng, writeback, kill_after=None, env=None):
        """Runs truvel on a fresh image, killed after kill_after console
        lines or by the kill shim that env sets up (neither: to its end),
        optionally writes back some of what is dirty, and copies the image
        once idle. Returns the run."""
        bench = self.bench
        shutil.copyfile(bench.template_image, self.work_image)
        with Attached(self.work_image) as dev:
            mount(dev, self.mnt)
            node = os.path.join(self.mnt, "node")
            self.canary.arm(rng)
            begun = activity(dev)
            run = nk.run_until_line(bench.binary, node, nk.truvel_args(), kill_after=kill_after,
                                    rng=rng, env=env)
            run.killed = run.killed or run.returncode == -signal.SIGKILL
            stopped = activity(dev)
            run.synced = write_back_some(node, rng) if writeback else 0
            run.waited, copied = copy_when_idle(dev, self.work_image, self.cut_image)
            run.stranger = self.canary.fired()
            # Sectors of 512 bytes written to the device during the run and after it.
            run.written_kib = ((int(stopped[1]) - int(begun[1])) // 2, (int(copied[1]) - int(stopped[1])) // 2)
            run.faults = []
            if not run.killed:
                # The run that was not cut must itself be right.
                run.faults = nk.complete_run_problems(node, bench.template_dir, bench.manifest)
            command("umount", self.mnt)
        os.unlink(self.work_image)
        return run

    def recover(self, max_doubled, posts=0):
        """Mounts the copy, lets the board take `posts` posts, runs truvel
        once more on it and checks it. Returns (status, lost, doubled,
        faults)."""
        bench = self.bench
        try:
            with Attached(self.cut_image) as dev:
                mount(dev, self.cut_mnt)
                node = os.path.join(self.cut_mnt, "node")
                base = os.path.join(node, "base")
                taken = [(nk.append_waiting(base, nk.NET_BOARD, POST % k, subject=b"Post %d" % k), POST % k)
                         for k in range(posts)]
                result = nk.run(bench.binary, node, nk.truvel_args(), timeout=nk.STOPPED_RUN_TIMEOUT)
                lost, doubled, faults = check_state(node, bench.template_dir, bench.manifest,
                                                    bench.owners, max_doubled, taken)
                if result.hung or result.status != 0:
                    faults.insert(0, "the run after the cut ended with status %s%s: %s" % (
                        result.status, " (hung)" if result.hung else "", result.lines()[-1:]))
                command("umount", self.cut_mnt)
        finally:
            os.unlink(self.cut_image)
        return result.status, lost, doubled, faults

    def close(self):
        self.canary.close()


def describe(run, aim, marks):
    """One line on how a state was reached."""
    if run.killed:
        phase = [name for start, name in marks if start <= len(run.lines)] or ["start-up"]
        what = "killed %s (line %d, %s)" % (aim, len(run.lines), phase[-1])
    else:
        what = "ended with status %s" % run.returncode
    return "%s, %d files written back%s, KiB on the device during/after %d/%d, copied after %.1f s" % (
        (what, run.synced, " (and written back by another program)" if run.stranger else "")
        + run.written_kib + (run.waited,))


# Where a kill timed by console lines rarely lands, and where a cut matters
# most: just before a flush, a rename or a removal.
KILL_CALLS = ("fdatasync", "fsync", "renameat2", "unlinkat", "pwrite")


def call_plans(totals, count, rng, shim):
    """count kill points at the n-th call of KILL_CALLS (through the kill
    shim), spread over each call's total in the uncut run; calls the run
    never made are left out."""
    made = [c for c in KILL_CALLS if totals.get(c, 0)]
    plans = []
    for i in range(count if made else 0):
        call = made[i % len(made)]
        per_call = (count + len(made) - 1) // len(made)
        at = min(totals[call], 1 + int((i // len(made) + rng.random()) * totals[call] / per_call))
        plans.append(("at %s %d of %d" % (call, at, totals[call]),
                      dict(kill_after=None, env=dict(shim, KILL_AT="%s:%d" % (call, at)))))
    return plans


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--truvel", help="the truvel binary")
    ap.add_argument("--points", type=int, default=20, help="kill points to try")
    ap.add_argument("--seed", type=int, default=19)
    ap.add_argument("--scale", type=float, default=1.0, help="size of the node")
    ap.add_argument("--max-doubled", type=int, default=0,
                    help="records a state may export twice (default: none)")
    ap.add_argument("--root", default="/dev/shm/truvel-powercut",
                    help="working directory: images and mount points, removed at the end")
    ap.add_argument("--kill-shim", help="the preloaded library that kills truvel at its n-th call")
    ap.add_argument("--call-points", type=int, default=10, help="kill points at exact calls (with --kill-shim)")
    ap.add_argument("--lanes", type=int, default=4, help="states cut side by side")
    ap.add_argument("--cleanup", action="store_true", help="only remove what an earlier run left")
    ap.add_argument("--expect-losses", action="store_true",
                    help="for a build without flushes (-DTRUVEL_NO_FLUSH=ON): only cuts after the run's "
                         "end, before its data is written back, until three that no other program wrote "
                         "back (at most ten); fails unless each of those loses mail")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    if args.cleanup:
        cleanup(root)
        return 0
    if not args.truvel:
        ap.error("--truvel is needed")
    binary = os.path.abspath(args.truvel)
    rng = random.Random(args.seed)
    # A SIGTERM (a time-out) still runs the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    cleanup(root)
    os.makedirs(root)
    try:
        reason = unavailable(root)
        if reason:
            print("SKIPPED: " + reason)
            return 0
        return cut_and_check(Bench(root, binary, args.scale, args.seed), args, rng)
    finally:
        cleanup(root)


def cut_state(lane, rng, started, writeback, **how):
    """lane.cut, tried once more when another program's writeback reached
    the devices during it, within RETRY_FOR of the start (`started`)."""
    for attempt in range(2):
        run = lane.cut(rng, writeback, **how)
        run.retried = attempt
        if not run.stranger or attempt == 1 or time.monotonic() - started > RETRY_FOR:
            break
    return run


class Lanes:
    """The lanes, each lent to one state at a time."""

    def __init__(self, bench, count):
        self.all = []
        self.free = queue.Queue()
        for k in range(count):
            self.all.append(Lane(bench, k))
            self.free.put(self.all[-1])

    def state(self, rng, started, max_doubled, writeback, posts, how):
        """Cuts one state on a free lane and recovers it. Returns (run,
        (status, lost, doubled, faults))."""
        lane = self.free.get()
        try:
            run = cut_state(lane, rng, started, writeback, **how)
            return run, lane.recover(max_doubled, posts)
        finally:
            self.free.put(lane)

    def close(self):
        for lane in self.all:
            lane.close()


def cut_and_check(bench, args, rng):
    """The end state, then every kill point: cut, recover, check, report."""
    fig = Figures()
    n_toss = sum(1 for f in bench.manifest["files"] if f["fate"] == "import")
    print("node: %d stored messages (%d to toss), %d records waiting, %d areas, image %d MiB"
          % (len(bench.manifest["files"]), n_toss, len(bench.manifest["waiting"]),
             len(bench.manifest["areas"]), IMAGE_SIZE >> 20))
    lanes = Lanes(bench, args.lanes)
    try:
        return check_states(bench, lanes, args, rng, fig)
    finally:
        lanes.close()


def check_states(bench, lanes, args, rng, fig):
    """Runs the uncut state, then the kill points across the lanes; prints
    each state in order and the totals. Returns the exit status."""
    first = lanes.all[0]
    shim, totals = {}, {}
    if args.kill_shim:
        shim = {"LD_PRELOAD": os.path.abspath(args.kill_shim)}
        counts = os.path.join(bench.root, "calls")
        whole = cut_state(first, rng, fig.started, False, env=dict(shim, KILL_COUNTS=counts))
        with open(counts) as f:
            totals = {name: int(n) for name, n in (line.split() for line in f)}
    else:
        whole = cut_state(first, rng, fig.started, False)
    if whole.returncode != 0 or whole.faults:
        print("the run without a cut failed (status %s):" % whole.returncode)
        for f in (whole.faults or whole.lines[-5:])[:20]:
            print("  " + f)
        return 1
    marks = nk.phase_starts(whole.lines)
    print("run without a cut: %d console lines; phases start at %s%s" % (
        len(whole.lines), ", ".join("%s line %d" % (n, i) for i, n in marks),
        "; calls %s" % " ".join("%s %d" % kv for kv in sorted(totals.items())) if totals else ""))
    plans = [("after line %d" % k, dict(kill_after=k)) for k in nk.kill_points(whole.lines, args.points, rng)]
    plans += call_plans(totals, args.call_points, rng, shim)
    if shim and not args.expect_losses:
        # The first batch is the netmail's: its records' write (pwrite 3,
        # after the texts and the intent) and their flush (fdatasync 3).
        plans += [("at %s, the board posting after the reboot" % point,
                   dict(kill_after=None, env=dict(shim, KILL_AT=point), posts=POSTS))
                  for point in ("pwrite:3", "fdatasync:3")]
    if args.expect_losses:
        plans = [("", dict(kill_after=None))] * 9   # ends alone, never written back by us
    wanted = 0 if args.expect_losses else len(plans)
    # The uncut state is recovered on its own lane before that lane cuts again.
    outcomes = [Future()]
    outcomes[0].set_result((whole, first.recover(args.max_doubled)))
    pool = ThreadPoolExecutor(max_workers=len(lanes.all))
    try:
        # Each state draws from a generator of its own, so the lanes' order
        # of work changes nothing a state does.
        for k, (aim, how) in enumerate(plans, 1):
            state_rng = random.Random("%d:%d" % (args.seed, k))
            how = dict(how)
            posts = how.pop("posts", 0)
            writeback = state_rng.random() < 0.5 and not args.expect_losses
            outcomes.append(pool.submit(lanes.state, state_rng, fig.started, args.max_doubled,
                                        writeback, posts, how))
        alone, kept = 0, []       # states no other program wrote back; those that lost nothing
        for aim, outcome in zip([""] + [aim for aim, _ in plans], outcomes):
            run, (status, lost, doubled, faults) = outcome.result()
            fig.retried += run.retried
            fig.stranger += run.stranger
            fig.states += 1
            fig.points += run.killed
            fig.lost += lost
            fig.doubled += doubled
            fig.bad += len(faults)
            fig.failed_states += bool(faults)
            print("state %2d: %s; next run status %s, lost %d, doubled %d%s"
                  % (fig.states, describe(run, aim, marks), status, lost, doubled, ", FAILED" if faults else ""),
                  flush=True)
            for f in faults[:6]:
                print("    " + f)
            alone += not run.stranger
            if not lost and not run.stranger:
                kept.append(fig.states)
            if args.expect_losses and alone == 3:
                break
    finally:
        pool.shutdown(cancel_futures=True)
    ok = fig.failed_states == 0 and fig.points >= wanted
    if args.expect_losses:
        ok = alone > 0 and not kept
        verdict = "states %s lost none" % " ".join(map(str, kept)) if kept else "each lost mail"
        print("without flushes: %d messages lost; of %d states no other program wrote back, %s"
              % (fig.lost, alone, verdict if alone else "none"))
    if fig.points < wanted:
        print("only %d of %d kill points hit a running program" % (fig.points, wanted))
    if fig.retried or fig.stranger:
        print("another program wrote back: %d states tried again, %d kept so" % (fig.retried, fig.stranger))
    print("power-cut totals: points %d, states tried %d, lost %d, doubled %d, "
          "failed states %d, lanes %d, time %.0f s: %s"
          % (fig.points, fig.states, fig.lost, fig.doubled, fig.failed_states, len(lanes.all),
             time.monotonic() - fig.started, "passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
