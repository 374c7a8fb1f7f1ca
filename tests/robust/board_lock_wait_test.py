#!/usr/bin/env python3
"""A board program that keeps its lock on MData longer than truvel waits.

Another process of the board holds the write lock on MData.001 while truvel
works with TRUVEL_BOARD_LOCK_WAIT=1: from before the toss starts, from the
moment the toss is about to append a batch's records (its texts and intent
written; the lock library tells when), and from before an export starts.
Each time the run stops where it waited, with exit status 3 and a line, on
the console and in the log, naming base/MData.001 and the holder's process
id. Once the holder lets go, the next run ends with 0 and nothing is lost
or doubled: every message on the board once and no source or claim left,
or the waiting record exported once and marked sent.

    board_lock_wait_test.py --truvel BUILD/truvel --lock-shim BUILD/.../libtruvel_lock_shim.so [-k NAME]
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import nodekit as nk  # noqa: E402

TOSS = ["-I", "-Pbase/", "-Nnet/", "-#1"]
EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1"]
BOUND = {"TRUVEL_BOARD_LOCK_WAIT": "1"}
# Far past the bound: a run still waiting then waits without end.
STOPPED_WITHIN = 30

BINARY = LOCK_SHIM = None


def held_from_start(node, holder, args):
    holder.take()
    return nk.finish(nk.start(BINARY, node.root, args, env=BOUND), timeout=STOPPED_WITHIN)


def held_at_records(node, holder, args):
    """The holder takes the lock as the toss is about to wait for it the
    second time: the batch's records, after its texts and its intent."""
    if not LOCK_SHIM:
        raise nk.Skip("no lock library given (--lock-shim)")
    tell, wait = node.path("../tell"), node.path("../wait")
    os.mkfifo(tell)
    os.mkfifo(wait)
    env = dict(BOUND, **nk.preload_environment(LOCK_SHIM, LOCK_SHIM_TELL=tell, LOCK_SHIM_WAIT=wait))
    proc = nk.start(BINARY, node.root, args, env=env)
    seen = 0
    with open(tell, "rb") as told, open(wait, "wb", buffering=0) as go:
        for line in told:
            seen += line.strip().upper().startswith(b"MDATA")
            if seen == 2:
                holder.take()
            go.write(b"g")
            if seen == 2:
                break  # the run stops in this wait, or waits on without end
    return nk.finish(proc, timeout=STOPPED_WITHIN)


def toss_problems(node, finished):
    """Stopped: no message given up (each on the board or in net/ under
    some name, a claim's too). Finished: each on the board once, no source
    left."""
    if not finished:
        there = {nk.read(node.root, "net/" + n) for n in nk.listing(node.root, "net")}
        keys = nk.board_keys(node.path("base"), 1)
        return ["%s given up" % rel for rel, data in node.messages.items()
                if data not in there and not keys[nk.expected_import(data, False)]]
    probs = node.lost() + node.on_board_once()
    left = nk.listing(node.root, "net")
    return probs + (["net/ still holds %s" % left] if left else [])


def export_problems(node, finished):
    """Stopped: nothing exported, the record waits. Finished: exported once
    and marked sent."""
    sent = node.exported_files()
    if len(sent) != (1 if finished else 0):
        return ["exported %s" % sent]
    return ["the record still waits"] if finished and node.record_waits() else []


def toss_node(node):
    node.netmail(3)


def export_node(node):
    node.waiting(b"a message from the board\r\n")


# name, how the node is made, when the holder takes the lock, the options,
# what is checked after both runs
CASES = [(case[0], case) for case in [
    ("a toss, the board held from the start", toss_node, held_from_start, TOSS, toss_problems),
    ("a toss, the board taken before the batch's records", toss_node, held_at_records, TOSS, toss_problems),
    ("an export, the board held from the start", export_node, held_from_start, EXPORT, export_problems),
]]


def run_case(case, work):
    _, make, hold, args, check = case
    node = nk.SmallNode(os.path.join(work, "node"))
    make(node)
    with nk.BoardLockHolder(node.path("base"), 1) as holder:
        first = hold(node, holder, args)
    line = "Board lock on base/MData.001 held by process %d for 1 second; this run stops here." % holder.pid
    probs = nk.end_problems(first, 3) if first.hung else []
    if not first.hung:
        if first.status != 3:
            probs.append("the stopped run's exit status %d, expected 3" % first.status)
        lines = first.lines()
        if not lines or not lines[-1].endswith(line):
            probs.append("the stopped run's last line %r, expected %r" % ((lines or [""])[-1], line))
        if nk.count_ending(nk.log_text(node.root).split("\r\n"), line) != 1:
            probs.append("the log does not hold the line once")
    probs += ["stopped: " + p for p in check(node, False)]
    second = nk.run(BINARY, node.root, args)
    probs += ["the next run: " + p for p in nk.end_problems(second, 0) + check(node, True)]
    return probs + ["%s left behind" % c for c in nk.claim_leftovers(node.root)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--lock-shim", help="the library that hands over at each lock (libtruvel_lock_shim.so)")
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    global BINARY, LOCK_SHIM
    BINARY = os.path.abspath(args.truvel)
    LOCK_SHIM = os.path.abspath(args.lock_shim) if args.lock_shim else None
    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-board-lock-", run_case)


if __name__ == "__main__":
    sys.exit(main())
