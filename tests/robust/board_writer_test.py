#!/usr/bin/env python3
"""The board's lock shared with a board program while truvel tosses.

A co-operating writer (another program of the board) appends texts and
records to the board in a loop, each under the write lock on the whole of
MData (fcntl, waited for), timing every wait for the lock. Two cases, each
its own ctest entry:

  --case toss: a toss of tens of thousands of messages, which spans many
    holds of the lock: every wait under one second, and afterwards every
    record of both sides whole, pointing at its own text, and there once;
  --case pipe: a toss whose standard output is a pipe nobody reads, so
    that truvel stops in a console write: the writer still gets the lock
    within a few seconds each time (the fault is a wait without end), and
    once the pipe is read the toss ends with every message once.
"""

import argparse
import collections
import fcntl
import multiprocessing
import os
import random
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import nodekit as nk  # noqa: E402

BOARD = 2
ARGS = ["-I", "-Pbase/", "-Nnet/", "-#1", "-Aareas.bbs"]


class TimedOut(Exception):
    pass


def timed_writer(base_dir, stop, written, longest, gave_up, give_up_after, pause=0.0005):
    """Appends writer records until `stop` is set; `written` (a WriterProgress)
    counts them, `longest` holds its longest wait for the lock, `gave_up`
    counts waits cut off after `give_up_after` seconds (the writer then
    tries again)."""
    def alarm(signum, frame):
        raise TimedOut()

    signal.signal(signal.SIGALRM, alarm)
    suffix = nk.board_suffix(BOARD)
    number = 0
    while not stop.is_set():
        data_fd = os.open(os.path.join(base_dir, "MData." + suffix), os.O_RDWR | os.O_CREAT, 0o666)
        text_fd = os.open(os.path.join(base_dir, "MBase." + suffix), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            started = time.monotonic()
            signal.setitimer(signal.ITIMER_REAL, give_up_after)
            try:
                fcntl.lockf(data_fd, fcntl.LOCK_EX, 0, 0)
            except TimedOut:
                with gave_up.get_lock():
                    gave_up.value += 1
                written.poke()
                continue
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
            waited = time.monotonic() - started
            with longest.get_lock():
                longest.value = max(longest.value, waited)
            number += 1
            text, rec = nk.writer_record(number, os.fstat(text_fd).st_size + 1)
            os.pwrite(text_fd, text, os.fstat(text_fd).st_size)
            # After the last whole record, as the base's programs do.
            size = os.fstat(data_fd).st_size
            os.pwrite(data_fd, rec, size - size % nk.RECORD_SIZE)
            fcntl.lockf(data_fd, fcntl.LOCK_UN, 0, 0)
        finally:
            os.close(text_fd)
            os.close(data_fd)
        written.wrote(number)
        time.sleep(pause)  # the writer's own pace, not a hand-over


class Writer:
    def __init__(self, base_dir, give_up_after):
        ctx = multiprocessing.get_context("fork")
        self.stop = ctx.Event()
        self.written, self.longest, self.gave_up = nk.WriterProgress(ctx), ctx.Value("d", 0.0), ctx.Value("i", 0)
        self.proc = ctx.Process(target=timed_writer, args=(base_dir, self.stop, self.written, self.longest,
                                                           self.gave_up, give_up_after))

    def __enter__(self):
        self.proc.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.proc.join(30)
        if self.proc.is_alive():
            self.proc.kill()
        self.written.close()


def node_with_messages(root, count):
    nk.small_node(root)
    rng = random.Random(count)
    expected = collections.Counter()
    for i in range(2, count + 2):
        data = nk.echomail_bytes(b"ECHO-%06d" % i, size=rng.randint(120, 600))
        with open(os.path.join(root, "echo/a/%d.MSG" % i), "wb") as f:
            f.write(data)
        expected[nk.expected_import(data, True)] += 1
    return expected


def board_problems(root, expected, written):
    return nk.writer_board_problems(os.path.join(root, "base"), BOARD, expected, written)[:20]


def case_toss(work, binary, count):
    root = os.path.join(work, "node")
    expected = node_with_messages(root, count)
    with Writer(os.path.join(root, "base"), give_up_after=5.0) as w:
        r = nk.run(binary, root, ARGS, timeout=300)
        during = w.written.count
    probs = nk.outcome(r, 0)
    if during == 0:
        probs.append("the writer got no record in while truvel tossed")
    if w.longest.value >= 1.0 or w.gave_up.value:
        probs.append("the writer waited %.3f s for the lock (%d waits cut off at 5 s)"
                     % (w.longest.value, w.gave_up.value))
    print("     %d messages tossed; the writer wrote %d records, longest wait %.3f s"
          % (count, w.written.count, w.longest.value))
    return probs + board_problems(root, expected, w.written.count)


def case_pipe(work, binary, count):
    root = os.path.join(work, "node")
    expected = node_with_messages(root, count)
    held = nk.HeldRun(binary, root, ARGS)
    probs = []
    with Writer(os.path.join(root, "base"), give_up_after=3.0) as w:
        if not held.wait_stopped():
            probs.append("truvel never stopped on its console")
        stopped_at = w.written.count
        # The writer's next appends, all while truvel is stuck on its console.
        if not w.written.wait_until(lambda: w.written.count >= stopped_at + 100 or w.gave_up.value, timeout=250):
            probs.append("the writer made no 100 appends in 250 s")
        if held.proc.poll() is not None:
            probs.append("truvel ended before the writer's appends were timed")
    r = held.release(timeout=300)
    probs += nk.outcome(r, 0)
    if w.gave_up.value:
        probs.append("the writer waited more than 3 s for the lock %d time(s) while truvel's console was "
                     "blocked" % w.gave_up.value)
    print("     the writer wrote %d records, longest wait %.3f s" % (w.written.count, w.longest.value))
    return probs + board_problems(root, expected, w.written.count)


CASES = {"toss": case_toss, "pipe": case_pipe}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--messages", type=int, default=20000)
    ap.add_argument("--work", help="the working directory (made afresh; a cleanup fixture removes it)")
    args = ap.parse_args()
    if args.work:
        shutil.rmtree(args.work, ignore_errors=True)
        os.makedirs(args.work)
    work = args.work or tempfile.mkdtemp(prefix="truvel-writer-")
    try:
        return nk.run_cases([(args.case, CASES[args.case])], None,
                            lambda case: case(work, os.path.abspath(args.truvel), args.messages))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
