#!/usr/bin/env python3
"""Runs that meet other runs: two truvels at once, another program writing
to the board during a toss, the mail-cycle script while cron starts truvel.

  - two runs: `truvel -I -E` twice at the same moment on a fresh copy of a
    generated node, twenty rounds. Half the rounds with TRUVEL_LOCK_WAIT=0
    (in some of them the first run is stopped in the middle of its work, so
    the second must find the run lock taken and end with 75), the others
    with the default wait (both end 0). Each message ends up on its board
    once, each waiting record is exported once, each request line is there
    once; a run that ends 75 says "Another run holds truvel.lock; try again
    later." on its console and in the log; truvel.lock is there afterwards.
  - a co-operating writer: a process that takes the write lock on the whole
    of MData.NNN and appends a text and a record at the ends of the board's
    files, again and again, while truvel tosses many echomail messages into
    the same board. Every record of both points at its own text, none is
    lost, none doubled.
  - the mail cycle: examples/mail-cycle.sh with a tosser stand-in that
    writes its n.msg files a byte at a time, and a second truvel started
    (as by cron) in the middle of the toss. It must wait for the run lock
    or end with 75: no message is read half written, every message is on
    its board whole, once.

    concurrent_runs_test.py --truvel BUILD/truvel [-k NAME]
"""

import argparse
import collections
import json
import multiprocessing
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "examples", "mail-cycle.sh")
BUSY_LINE = "Another run holds truvel.lock; try again later."
ROUNDS = 20


# ---------------------------------------------------------------- two runs

def lock_refusal_problems(node, results):
    """A run that ended 75 says so on its console and in the log, once."""
    probs = []
    for name, r in results:
        if r.status == 75 and BUSY_LINE not in nk.console_lines(r):
            probs.append("the %s run ended 75 without the line %r" % (name, BUSY_LINE))
        if r.status == 75 and r.out.count(b"Exporting") + r.out.count(b"Importing"):
            probs.append("the %s run ended 75 after it had begun to work" % name)
    refused = sum(1 for _, r in results if r.status == 75)
    logged = nk.log_text(node).count(BUSY_LINE)
    if logged != refused:
        probs.append("the log holds the lock line %d times for %d refused runs" % (logged, refused))
    return probs


def two_runs(work, binary):
    template = os.path.join(work, "template")
    manifest = nk.generate_node(template, seed=5, netmail=150, others=30, area_msgs=110,
                                waiting_net=50, waiting_echo=20)
    node = os.path.join(work, "node")
    probs = []
    refusals = 0
    for i in range(ROUNDS):
        no_wait = i < ROUNDS // 2
        held = i % 2 == 0
        env = {"TRUVEL_LOCK_WAIT": "0"} if no_wait else {}
        what = "round %d (%s, %s)" % (i + 1, "no wait" if no_wait else "default wait",
                                      "first run stopped mid-run" if held else "started together")
        if os.path.exists(node):
            shutil.rmtree(node)
        shutil.copytree(template, node)
        if held:
            first = nk.HeldRun(binary, node, nk.truvel_args(), env=env)
            stopped = first.wait_stopped()
            with nk.OpenWatch(os.path.join(node, "truvel.lock")) as lock_opened:
                second = nk.start(binary, node, nk.truvel_args(), env=env)
                # The second run has come to the lock the first holds before
                # the first goes on.
                reached = lock_opened.wait()
            if not reached:
                probs.append("%s: the second run never opened truvel.lock" % what)
            if not no_wait:
                r1 = first.release()
                r2 = nk.finish(second)
            else:
                r2 = nk.finish(second)
                r1 = first.release()
            if not stopped:
                probs.append("%s: the first run was never stopped on its console" % what)
            results = [("first", r1), ("second", r2)]
            want_second = (75,) if no_wait and stopped else (0,)
            if r1.status != 0 or r2.status not in want_second:
                probs.append("%s: exit statuses %s and %s, expected 0 and %s"
                             % (what, r1.status, r2.status, " or ".join(map(str, want_second))))
        else:
            procs = [nk.start(binary, node, nk.truvel_args(), env=env) for _ in range(2)]
            results = list(zip(("first", "second"), nk.finish_all(procs)))
            statuses = sorted(r.status for _, r in results)
            allowed = ([0, 0], [0, 75]) if no_wait else ([0, 0],)
            if statuses not in allowed:
                probs.append("%s: exit statuses %s" % (what, [r.status for _, r in results]))
        refusals += sum(1 for _, r in results if r.status == 75)
        probs += ["%s: %s" % (what, p) for p in lock_refusal_problems(node, results)]
        probs += ["%s: %s" % (what, p) for p in nk.complete_run_problems(node, template, manifest)[:10]]
        if not os.path.isfile(os.path.join(node, "truvel.lock")):
            probs.append("%s: no truvel.lock afterwards" % what)
    if refusals == 0:
        probs.append("no second run ever ended with 75")
    return probs


# ---------------------------------------------------- a co-operating writer

def cooperating_writer(work, binary):
    node = nk.SmallNode(os.path.join(work, "node"))
    rng = random.Random(2)
    expected = collections.Counter()
    for i in range(2, 2502):
        data = nk.echomail_bytes(b"ECHO-%05d" % i, size=rng.randint(200, 1500))
        with open(node.path("echo/a/%d.MSG" % i), "wb") as f:
            f.write(data)
        expected[nk.expected_import(data, True)] += 1
    ctx = multiprocessing.get_context("fork")
    stop, written = ctx.Event(), nk.WriterProgress(ctx)
    writer = ctx.Process(target=nk.cooperating_writer,
                         args=(node.path("base"), 2, stop, written))
    writer.start()
    probs = []
    try:
        written.wait_for(20, timeout=10)
        before = written.count
        r = nk.run(binary, node.root, ["-I", "-Pbase/", "-Nnet/", "-#1", "-Aareas.bbs"], timeout=120)
        during = written.count - before
        written.wait_for(written.count + 20, timeout=60)
    finally:
        stop.set()
        writer.join(30)
        written.close()
    probs += nk.outcome(r, 0)
    if during == 0:
        probs.append("the writer got no record in while truvel tossed")
    probs += nk.writer_board_problems(node.path("base"), 2, expected, written.count)
    print("     (the writer wrote %d records, %d of them during the toss)" % (written.count, during))
    return probs[:30]


# ---------------------------------------------------------------- mail cycle

def slow_toss(config):
    """The tosser stand-in: writes each n.msg of the config a byte at a time."""
    with open(config) as f:
        plan = json.load(f)
    for rel, data in plan["files"]:
        nk.slow_write(os.path.join(plan["node"], rel), bytes.fromhex(data), plan["pause"])
    return 0


def mail_cycle(work, binary):
    node = nk.SmallNode(os.path.join(work, "node"))
    files = []
    for i in range(2, 6):
        files.append(("net/%d.msg" % i, nk.netmail_bytes(b"CYCLE-%d" % i, size=400)))
    for i in range(2, 4):
        files.append(("echo/a/%d.MSG" % i, nk.echomail_bytes(b"CYCLE-E%d" % i, size=400)))
    config = os.path.join(work, "toss.json")
    with open(config, "w") as f:
        json.dump({"node": node.root, "pause": 0.001,
                   "files": [(rel, data.hex()) for rel, data in files]}, f)
    options = "-Pbase/ -Nnet/ -#1 -Aareas.bbs -Oout/"
    env = dict(os.environ, NODE_DIR=node.root, TRUVEL=binary, TRUVEL_OPTIONS=options,
               TOSSER_CONFIG=config, TOSS_COMMAND="%s %s --slow-toss" % (sys.executable, __file__),
               SCAN_COMMAND="true", LOG_FILE=os.path.join(work, "cycle.log"),
               TRUVEL_LOCK_WAIT="30")
    first = node.path(files[0][0])
    with nk.OpenWatch(os.path.dirname(first), nk.OpenWatch.IN_CREATE | nk.OpenWatch.IN_MODIFY) as written:
        cycle = subprocess.Popen(["bash", SCRIPT], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # Cron's run starts while the tosser is part-way through the first file.
        written.wait_until(lambda: os.path.exists(first) and os.path.getsize(first) > nk.HEADER_SIZE + 60,
                           cycle, timeout=20)
    cron = nk.start(binary, node.root, options.split() + ["-I", "-E"],
                    env={"TRUVEL_LOCK_WAIT": "30"})
    r = nk.finish(cron, timeout=60)
    try:
        out, _ = cycle.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        cycle.kill()
        out, _ = cycle.communicate()
    probs = []
    if cycle.returncode != 0:
        probs.append("the mail cycle ended %s: %s" % (cycle.returncode, out.decode("latin-1")[-300:]))
    if r.status not in (0, 75):
        probs.append("the cron run ended %s" % r.status)
    if r.status == 75 and BUSY_LINE not in nk.console_lines(r):
        probs.append("the cron run ended 75 without the line %r" % BUSY_LINE)
    for board, echo, prefix in ((1, False, "net/"), (2, True, "echo/")):
        records, text, _ = nk.read_board(node.path("base"), board)
        keys = collections.Counter(nk.text_key(rec, text) for rec in records)
        want = {nk.expected_import(d, echo): rel for rel, d in files if rel.startswith(prefix)}
        for key, rel in want.items():
            if keys[key] != 1:
                probs.append("%s is on board %d %d times" % (rel, board, keys[key]))
        for key, c in keys.items():
            if key not in want:
                probs.append("board %d holds a message read half written: %r (%d bytes of text)"
                             % (board, key[1], len(key[2])))
    with open(SCRIPT, "rb") as f:
        if probs and b"truvel.lock" not in f.read():
            probs.append("(examples/mail-cycle.sh does not take truvel.lock yet)")
    return probs


CASES = [
    ("two runs at once, %d rounds" % ROUNDS, two_runs),
    ("a co-operating writer appends during a toss", cooperating_writer),
    ("the mail cycle with truvel started by cron during the toss", mail_cycle),
]


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--slow-toss":
        return slow_toss(sys.argv[2])
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    binary = os.path.abspath(args.truvel)
    os.environ.pop("TRUVEL_LOCK_WAIT", None)

    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-runs-", lambda case, work: case(work, binary), shown=40, parent="/tmp")


if __name__ == "__main__":
    sys.exit(main())
