#!/usr/bin/env python3
"""The board's own program working on a board while truvel exports it.

  - changes: a preloaded library tells the test each time truvel is about
    to wait for the lock on MData and waits for its word; the test, playing
    the board, changes records under its own fcntl lock at that moment.
    Before truvel's first look under the lock it kills record 2, gives
    record 3 another address and sets a bit of its own on record 1; before
    the second (the marking) it kills record 1 and sets bits of its own on
    record 4. Only records 1 and 4 go out, no line names 2 or 3, every bit
    the board set is still there after the marking, and the next run sends
    record 3, once.
  - an unread console: standard output a one-page pipe that nobody reads,
    while the board takes the lock again and again and times each wait; no
    wait may come near a few seconds, even while truvel is stuck writing its
    console. Its own ctest entry, so no other suite's load disturbs it.

    export_board_writer_test.py --truvel BUILD/truvel --shim BUILD/.../libtruvel_lock_shim.so [-k NAME]
"""

import argparse
import fcntl
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import nodekit as nk  # noqa: E402

EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1"]
EXPORT_LINE = re.compile(r"^#(\d+) to ")
BOARD_BIT, OTHER_BOARD_BIT = 0x10, 0x40   # status bits the export neither reads nor owns
ATTR_SENT, ATTR_CRASH = 0x02, 0x08
WAIT_BOUND = 3.0   # seconds; a hold across a blocked console write is unbounded
CASE_LIMIT = 120   # seconds for a whole case, should truvel never hand over


class TimedOut(Exception):
    pass


def on_alarm(signum, frame):
    raise TimedOut()


def waiting_board(node, count, size=40):
    """Board 1 with `count` waiting netmail records; their texts differ."""
    texts = [(b"text of message %d\r\n" % i).ljust(size, b"x") for i in range(1, count + 1)]
    records, start = [], 1
    for t in texts:
        records.append(nk.waiting_record_bytes(t, text_start=start))
        start += len(t)
    nk.write_board(os.path.join(node, "base"), 1, records, b"".join(texts))


def change_records(node, change):
    """Rewrites records of board 1 under the write lock on the whole of
    MData, as the board's program does: change(records) alters them."""
    fd = os.open(os.path.join(node, "base", "MData.001"), os.O_RDWR)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX, 0, 0)
        data = os.pread(fd, os.fstat(fd).st_size, 0)
        recs = [nk.BaseRecord.unpack(data[i:i + nk.RECORD_SIZE])
                for i in range(0, len(data), nk.RECORD_SIZE)]
        change(recs)
        os.pwrite(fd, b"".join(r.pack() for r in recs), 0)
        fcntl.lockf(fd, fcntl.LOCK_UN, 0, 0)
    finally:
        os.close(fd)


def records(node):
    return nk.read_board(os.path.join(node, "base"), 1)[0]


def net_files(node):
    return sorted(os.listdir(os.path.join(node, "net")))


def exported_numbers(result):
    return [int(EXPORT_LINE.match(l).group(1)) for l in nk.console_lines(result) if EXPORT_LINE.match(l)]


def case_changes(work, binary, shim):
    node = os.path.join(work, "node")
    nk.small_node(node)
    waiting_board(node, 4)
    before = records(node)
    mbase = nk.read_board(os.path.join(node, "base"), 1)[1]
    tell, wait = os.path.join(work, "tell"), os.path.join(work, "wait")
    os.mkfifo(tell)
    os.mkfifo(wait)

    def before_decision(recs):
        recs[0].status_flags |= BOARD_BIT
        recs[1].status_flags |= nk.ST_KILLED
        recs[2].dest_node += 1

    def after_publishing(recs):
        recs[0].status_flags |= nk.ST_KILLED
        recs[3].status_flags |= OTHER_BOARD_BIT
        recs[3].attribute_flags |= ATTR_CRASH

    steps = [before_decision, after_publishing]
    proc = nk.start(binary, node, EXPORT, env=nk.preload_environment(shim, LOCK_SHIM_TELL=tell,
                                                                    LOCK_SHIM_WAIT=wait))
    # Each hand-over: truvel names the file it is about to lock and waits
    # for a byte; the board does its step meanwhile.
    with open(tell, "rb") as told, open(wait, "wb", buffering=0) as go:
        for line in told:
            if line.strip().upper().startswith(b"MDATA") and steps:
                change_records(node, steps.pop(0))
            go.write(b"g")
    r = nk.finish(proc)
    probs = nk.outcome(r, 0)
    if steps:
        probs.append("truvel took the lock on MData %d times, not twice" % (2 - len(steps)))
    if exported_numbers(r) != [1, 4]:
        probs.append("the lines name records %s, not 1 and 4" % exported_numbers(r))
    if "2 message(s) exported." not in nk.console_lines(r):
        probs.append("the count line is not \"2 message(s) exported.\"")
    if net_files(node) != ["2.msg", "3.msg"]:
        probs.append("net/ holds %s, not 2.msg and 3.msg" % net_files(node))
    else:
        for name, rec in (("2.msg", before[0]), ("3.msg", before[3])):
            if nk.read(node, "net/" + name) != nk.expected_export(rec, nk.record_text(rec, mbase), False):
                probs.append("net/%s is not the message of its record" % name)
    after = records(node)
    want = [
        (before[0].status_flags | BOARD_BIT | nk.ST_KILLED) & ~nk.ST_NET_PENDING,
        before[1].status_flags | nk.ST_KILLED,
        before[2].status_flags,
        (before[3].status_flags | OTHER_BOARD_BIT) & ~nk.ST_NET_PENDING,
    ]
    want_attr = [ATTR_SENT, 0, 0, ATTR_CRASH | ATTR_SENT]
    for i, rec in enumerate(after):
        if (rec.status_flags, rec.attribute_flags) != (want[i], want_attr[i]):
            probs.append("record %d has status %#04x and attributes %#04x, not %#04x and %#04x"
                         % (i + 1, rec.status_flags, rec.attribute_flags, want[i], want_attr[i]))
    if after[2].dest_node != before[2].dest_node + 1:
        probs.append("record 3 lost the board's new address")

    again = nk.run(binary, node, EXPORT)
    probs += ["rerun: " + p for p in nk.outcome(again, 0)]
    if exported_numbers(again) != [3]:
        probs.append("the rerun sent records %s, not 3 alone" % exported_numbers(again))
    if net_files(node) != ["2.msg", "3.msg", "4.msg"]:
        probs.append("after the rerun net/ holds %s" % net_files(node))
    return probs


def timed_lock(path):
    """Seconds the board waited for the lock on `path` (at least the bound
    when it did not get it that soon)."""
    fd = os.open(path, os.O_RDWR)
    started = time.monotonic()
    try:
        signal.setitimer(signal.ITIMER_REAL, WAIT_BOUND + 2)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX, 0, 0)
        except TimedOut:
            return time.monotonic() - started
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
        waited = time.monotonic() - started
        fcntl.lockf(fd, fcntl.LOCK_UN, 0, 0)
        return waited
    finally:
        os.close(fd)


def case_unread_console(work, binary, shim):
    node = os.path.join(work, "node")
    nk.small_node(node)
    count = 600
    waiting_board(node, count)
    index = os.path.join(node, "base", "MData.001")
    held = nk.HeldRun(binary, node, EXPORT)
    waits, while_full = [], 0
    # The console pipe is full once fewer bytes are free than a line takes:
    # truvel is stuck in a write then. The board keeps asking for the lock.
    while held.proc.poll() is None and while_full < 50:
        waits.append(timed_lock(index))
        if waits[-1] >= WAIT_BOUND:
            break
        if nk.pipe_bytes_waiting(held.read_end) > 4096 - 100:
            while_full += 1
        os.sched_yield()
    r = held.release()
    probs = nk.outcome(r, 0)
    if while_full < 50 and (not waits or waits[-1] < WAIT_BOUND):
        probs.append("the console never filled up (%d looks)" % while_full)
    longest = max(waits) if waits else 0.0
    print("     %d waits for the lock, %d while the console was stuck, longest %.3f s"
          % (len(waits), while_full, longest))
    if longest >= WAIT_BOUND:
        probs.append("the board waited %.1f s for the lock" % longest)
    if len(exported_numbers(r)) != count or any(r.status_flags & nk.ST_NET_PENDING for r in records(node)):
        probs.append("%d of %d records exported" % (len(exported_numbers(r)), count))
    return probs


CASES = [
    ("the board changes and kills records during an export", case_changes),
    ("an unread console while the board waits for the lock", case_unread_console),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--shim", required=True, help="the library that hands over at each lock")
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    binary, shim = os.path.abspath(args.truvel), os.path.abspath(args.shim)
    signal.signal(signal.SIGALRM, on_alarm)

    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-writer-", lambda case, work: case(work, binary, shim), shown=30, parent="/tmp")


if __name__ == "__main__":
    sys.exit(main())
