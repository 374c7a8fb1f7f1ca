#!/usr/bin/env python3
"""The sysop's commands beside the run: --check, --list and --post.

  - --check on a node with netmail for us and for others, echomail in two
    areas, a dead run's claim and waiting records with file requests on two
    boards: the counts it prints are right, and the node (names, sizes,
    modes, contents, times) is the same before and after; each thing wrong
    (a missing area directory, an unwritable base, a board lock or the run
    lock held past its bound, a damaged intent, an index of no whole number
    of records, a record pointing outside its text file) is a line naming
    the path, and exit status 3;
  - --post, then a run with -E: the message goes out with its subject and
    text (CR line ends), --list shows it waiting before and sent after; a
    --request post gives its request lines; every bad argument is exit 2
    with nothing appended; a full board or text file is exit 3 with nothing
    appended, and a board lock held past its bound exit 75; posts while
    another writer appends in a loop are each on the board once and whole;
  - --post killed at each of its writes and flushes (the kill library of
    tests/shim): the board stays whole, the message on it with its text or
    not at all.

    board_commands_test.py --truvel BUILD/truvel --kill-shim BUILD/tests/shim/libkill.so
"""

import argparse
import collections
import fcntl
import multiprocessing
import os
import shutil
import stat
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

BINARY = None     # the truvel under test
KILL_SHIM = None  # the kill library
AREAS = ((2, "echo/a/", b"ALPHA"), (3, "echo/b/", b"BETA"))
RUN = ["-Pbase/", "-Nnet/", "-#1", "-Oout/", "-Aareas.bbs"]
NETMAIL_POST = ["-#1", "-Pbase/", "--from", "Sam Sysop", "--to", "Remote Op", "--net", "250", "--node", "7"]


def command(node, args, text=b"", env=None, prefix=()):
    """Runs truvel with `args` in node, `text` on its standard input."""
    try:
        p = subprocess.run(list(prefix) + [BINARY] + list(args), cwd=node, input=text, capture_output=True,
                           env=nk.truvel_env(**(env or {})), timeout=60)
        return nk.Result(p.returncode, p.stdout, p.stderr, False, p.args)
    except subprocess.TimeoutExpired as e:
        return nk.Result(-1, e.stdout or b"", e.stderr or b"", True, args)


def ended(result, status):
    if result.hung:
        return ["hung"]
    if result.status != status:
        return ["exit status %d, expected %d:\n%s" % (result.status, status, result.text())]
    return []


def snapshot(root):
    """Every entry under root: its kind, mode, size, times and contents."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in [dirpath] + [os.path.join(dirpath, x) for x in dirnames + filenames]:
            st = os.lstat(n)
            data = None
            # A sparse text file at 2 GiB is told by its size and times.
            if stat.S_ISREG(st.st_mode) and st.st_size <= 1 << 20:
                with open(n, "rb") as f:
                    data = f.read()
            found[os.path.relpath(n, root)] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ctime_ns, data)
    return found


def snapshot_differences(before, after):
    return ["%s changed" % rel for rel in sorted(set(before) | set(after)) if before.get(rel) != after.get(rel)]


# ------------------------------------------------------------ --check

def checked_node(root):
    """Netmail for us (2) and for another node (1) and a dead run's claim;
    two echomail messages in ALPHA, one and a near-empty file in BETA;
    waiting records, one a file request, on boards 1 and 2."""
    nk.small_node(root, areas=AREAS)
    nk.put(root, "net/2.msg", nk.netmail_bytes(b"us-1"))
    nk.put(root, "net/3.msg", nk.netmail_bytes(b"us-2"))
    nk.put(root, "net/4.msg", nk.netmail_bytes(b"other", to_us=False))
    nk.put(root, "net/.truvel-4242.claim.5.msg", nk.netmail_bytes(b"claimed"))
    nk.put(root, "echo/a/2.msg", nk.echomail_bytes(b"a-1"))
    nk.put(root, "echo/a/3.msg", nk.echomail_bytes(b"a-2"))
    nk.put(root, "echo/b/2.msg", nk.echomail_bytes(b"b-1", area_tag=b"BETA"))
    nk.put(root, "echo/b/3.msg", bytes(100))
    base = os.path.join(root, "base")
    nk.append_waiting(base, 1, b"netmail waiting\r\n")
    nk.append_waiting(base, 1, b"", subject=b"FILES.LST", attrs=nk.A_FILE_REQUEST)
    nk.append_waiting(base, 2, b"echomail waiting\r\n", echo=True)
    nk.append_waiting(base, 2, b"", echo=True, subject=b"FILES.LST", attrs=nk.A_FILE_REQUEST)


COUNT_LINES = [
    "Node 1:250/11",
    "net/: 2 to toss, 1 to leave, 0 to remove unread; 1 claim and 0 intents left by a dead run",
    "echo/a/: 2 to toss, 0 to leave, 0 to remove unread; 0 claims and 0 intents left by a dead run",
    "echo/b/: 1 to toss, 0 to leave, 1 to remove unread; 0 claims and 0 intents left by a dead run",
    "Board #1 base/MData.001: 2 messages, 2 waiting to be sent, 1 file request among them",
    "Board #2 base/MData.002: 2 messages, 2 waiting to be sent, 1 file request among them",
    "Nothing wrong found.",
]


def check_counts(work):
    node = os.path.join(work, "node")
    checked_node(node)
    before = snapshot(node)
    r = command(node, ["--check"] + RUN)
    probs = ended(r, 0) + snapshot_differences(before, snapshot(node))
    probs += ["no line %r in:\n%s" % (line, r.text()) for line in COUNT_LINES if line not in r.lines()]
    # What a run then does bears the counts out.
    run = nk.run(BINARY, node, ["-I"] + RUN)
    for line in ("3 message(s) imported.", "2 message(s) imported.", "1 message(s) imported."):
        if line not in run.lines():
            probs.append("the run after the check did not say %r" % line)
    return probs


class LockHolder:
    """Another process holding a lock until closed: the board's record lock
    on a file (held apart from this process, whose own reading of the file
    would give a lock of its up), or with `run_lock` an flock."""

    def __init__(self, path, run_lock=False):
        ready_read, ready_write = os.pipe()
        self.stop_read, self.stop_write = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o660)
            if run_lock:
                fcntl.flock(fd, fcntl.LOCK_EX)
            else:
                fcntl.lockf(fd, fcntl.LOCK_EX, 0, 0)
            os.write(ready_write, b".")
            os.read(self.stop_read, 1)
            os._exit(0)
        os.read(ready_read, 1)
        os.close(ready_read)
        os.close(ready_write)

    def close(self):
        os.write(self.stop_write, b".")
        os.waitpid(self.pid, 0)
        os.close(self.stop_read)
        os.close(self.stop_write)


def hold_lock(node):
    holder = LockHolder(os.path.join(node, "base", "MData.001"))
    return "base/MData.001: locked by process %d for longer than 1 second" % holder.pid, holder


def hold_run_lock(node):
    nk.put(node, "truvel.lock", b"")
    return "truvel.lock: held by a run for longer than 0 seconds", LockHolder(os.path.join(node, "truvel.lock"), True)


def missing_area(node):
    shutil.rmtree(os.path.join(node, "echo", "b"))
    return "echo/b/: missing", None


def damaged_intent(node):
    nk.put(node, "net/.truvel-toss.intent", b"2.msg\tnot an intent\n")
    return "net/.truvel-toss.intent: damaged; a run leaves this directory alone", None


def oversized_intent(node):
    """An intent longer than any batch writes is damaged, as the run finds
    it, even when what fits in a batch's size reads as a torn one."""
    count = 3000
    body = b"records\t1\t0\t%d\t1\t%d\n" % (count, count) + (b"record\t" + b"00" * 177 + b"\n") * count
    assert len(body) > 1 << 20
    nk.put(node, "net/.truvel-toss.intent", body)
    return "net/.truvel-toss.intent: damaged; a run leaves this directory alone", None


def export_intents(node):
    """A killed export's intents are counted; one that is no regular file
    is a problem."""
    nk.put(node, "echo/a/.truvel-export.intent", b"left by a killed run\n")
    os.mkdir(os.path.join(node, "echo/b/.truvel-request.intent"))
    return "echo/b/.truvel-request.intent: not a regular file; a run leaves its records waiting", None


def torn_index(node):
    with open(os.path.join(node, "base", "MData.002"), "ab") as f:
        f.write(b"x" * 10)
    return "base/MData.002: 364 bytes, not a whole number of 177-byte records", None


def text_outside(node):
    with open(os.path.join(node, "base", "MData.001"), "ab") as f:
        f.write(nk.waiting_record_bytes(b"x" * 50, text_start=1000))
    return "base/MData.001: 1 record points outside base/MBase.001, the first #3", None


def check_problem(make):
    def case(work):
        node = os.path.join(work, "node")
        checked_node(node)
        want, holder = make(node)
        try:
            before = snapshot(node)
            r = command(node, ["--check"] + RUN, env={"TRUVEL_BOARD_LOCK_WAIT": "1", "TRUVEL_LOCK_WAIT": "0"})
        finally:
            if holder is not None:
                holder.close()
        probs = ended(r, 3) + snapshot_differences(before, snapshot(node))
        if "Problem: " + want not in r.lines():
            probs.append("no line %r in:\n%s" % ("Problem: " + want, r.text()))
        return probs
    return case


def check_export_intents(work):
    probs = check_problem(export_intents)(work)
    r = command(os.path.join(work, "node"), ["--check"] + RUN)
    for line in ("echo/a/: 2 to toss, 0 to leave, 0 to remove unread; 0 claims and 1 intent left by a dead run",
                 "echo/b/: 1 to toss, 0 to leave, 1 to remove unread; 0 claims and 1 intent left by a dead run"):
        if line not in r.lines():
            probs.append("no line %r in:\n%s" % (line, r.text()))
    return probs


def check_cannot_start(work):
    """What stops a run before it starts stops the check: exit 1, its line."""
    node = os.path.join(work, "node")
    checked_node(node)
    probs = []
    for args, lines in ((["-#99999"], ["Fatal Error # 6...aborting",
                                       "The number in -#99999 does not fit -32768 to 32767"]),
                        ([], ["KOMBPARM.KMB is not in the default directory!  Aborting..."])):
        if not args:
            os.remove(os.path.join(node, "KOMBPARM.KMB"))
        before = snapshot(node)
        r = command(node, ["--check"] + RUN + args)
        probs += ended(r, 1) + snapshot_differences(before, snapshot(node))
        if r.lines() != lines:
            probs.append("it said %r, not %r" % (r.text(), lines))
    return probs


def check_unwritable_base(work):
    node = os.path.join(work, "node")
    checked_node(node)
    prefix = nk.as_other_user(node, foreign=["base"])
    try:
        r = command(node, ["--check"] + RUN, prefix=prefix)
    finally:
        nk.make_writable(node)
    probs = ended(r, 3)
    if "Problem: base/: not writable by this user" not in r.lines():
        probs.append("no line for the unwritable base in:\n%s" % r.text())
    return probs


# ------------------------------------------------------------ --post and --list

def listed(node, board):
    r = command(node, ["--list", "-#%d" % board, "-Pbase/"])
    return r, [line.split("\t") for line in r.lines() if line]


def post_then_export(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    # A value is the next argument as given: blanks kept, an option's name too.
    subject = "--request  two  blanks"
    r = command(node, ["--post", "--subject", subject] + NETMAIL_POST, text=b"Line one\nLine two\r\nLast\n")
    probs = ended(r, 0)
    r = command(node, ["-Aareas.bbs", "--echo", "-#2", "--post", "-Pbase/", "--from", "Sam Sysop", "--to", "All",
                       "--subject", "Rules"], text=b"Be kind.\n")
    probs += ended(r, 0)
    records, mbase, _ = nk.read_board(os.path.join(node, "base"), 1)
    if len(records) != 1 or nk.record_text(records[0], mbase) != b"Line one\r\nLine two\r\nLast\r\n":
        probs.append("board 1 does not hold the text with CR LF line ends: %r" % mbase)
    for board, fields in ((1, ["Sam Sysop", "Remote Op", subject, "waiting"]),
                          (2, ["Sam Sysop", "All", "Rules", "waiting"])):
        r, lines = listed(node, board)
        if r.status != 0 or len(lines) != 1 or lines[0][0] != "1" or lines[0][2:] != fields:
            probs.append("--list of board %d before the export: %r" % (board, r.text()))
    probs += ended(nk.run(BINARY, node, ["-E"] + RUN), 0)
    sent = nk.read_msg(os.path.join(node, "net", "2.msg"))
    if sent.subject_field.rstrip(b"\0") != subject.encode() or not sent.text.startswith(b"Line one\rLine two\rLast\r") \
            or b"\n" in sent.text:
        probs.append("the exported netmail: subject %r, text %r" % (sent.subject_field, sent.text))
    if (sent.dest_net, sent.dest_node, sent.orig_net, sent.orig_node) != (250, 7, nk.OUR_NET, nk.OUR_NODE):
        probs.append("the exported netmail goes from %d/%d to %d/%d"
                     % (sent.orig_net, sent.orig_node, sent.dest_net, sent.dest_node))
    echo = nk.read_msg(os.path.join(node, "echo", "a", "2.msg"))
    if echo.subject_field.rstrip(b"\0") != b"Rules" or not echo.text.startswith(b"Be kind.\r"):
        probs.append("the exported echomail: subject %r, text %r" % (echo.subject_field, echo.text))
    for board in (1, 2):
        r, lines = listed(node, board)
        if len(lines) != 1 or lines[0][-1] != "sent":
            probs.append("--list of board %d after the export: %r" % (board, r.text()))
    return probs


def post_request(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    r = command(node, ["--post", "--request", "--subject", "FILES.LST NODELIST.ZIP"] + NETMAIL_POST)
    probs = ended(r, 0)
    _, lines = listed(node, 1)
    if [line[-1] for line in lines] != ["waiting request"]:
        probs.append("--list shows %r" % lines)
    probs += ended(nk.run(BINARY, node, ["-E"] + RUN), 0)
    requests = nk.read(node, "out/00FA0007.REQ") or b""
    if requests.split() != [b"FILES.LST", b"NODELIST.ZIP"]:
        probs.append("the request list holds %r" % requests)
    _, lines = listed(node, 1)
    if [line[-1] for line in lines] != ["sent request"]:
        probs.append("--list after the export shows %r" % lines)
    return probs


LONG_TEXT = b"x" * 16000 + b"\n" * 200  # 16,400 bytes once each LF is CR LF
BAD_POSTS = [
    ("no --to", ["--post", "-#1", "-Pbase/", "--from", "A", "--subject", "S", "--net", "1", "--node", "2"], b""),
    ("no --from", ["--post", "-#1", "-Pbase/", "--to", "A", "--subject", "S", "--net", "1", "--node", "2"], b""),
    ("no --subject", ["--post", "--subject"] + NETMAIL_POST[:1], b""),
    ("a long --from", ["--post", "--subject", "S"] + NETMAIL_POST[:3] + ["F" * 35] + NETMAIL_POST[4:], b""),
    ("a long --to", ["--post", "--subject", "S"] + NETMAIL_POST[:5] + ["T" * 35] + NETMAIL_POST[6:], b""),
    ("a long --subject", ["--post", "--subject", "S" * 72] + NETMAIL_POST, b""),
    ("a long text", ["--post", "--subject", "S"] + NETMAIL_POST, LONG_TEXT),
    ("board 0", ["--post", "--subject", "S", "-#0"] + NETMAIL_POST[1:], b""),
    ("board 1000", ["--post", "--subject", "S", "-#1000"] + NETMAIL_POST[1:], b""),
    ("netmail without --node", ["--post", "--subject", "S"] + NETMAIL_POST[:-2], b""),
    ("a node that is no number", ["--post", "--subject", "S"] + NETMAIL_POST[:-1] + ["7x"], b""),
    ("--echo on a board without an area", ["--post", "--echo", "-Aareas.bbs", "--subject", "S"]
     + NETMAIL_POST[:6], b""),
    ("an unknown long option", ["--post", "--subjekt", "S"] + NETMAIL_POST, b""),
]


def post_bad_arguments(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    probs = ended(command(node, ["--post", "--subject", "first"] + NETMAIL_POST, text=b"x\n"), 0)
    before = snapshot(node)
    for name, args, text in BAD_POSTS:
        r = command(node, args, text=text)
        if r.status != 2 or not r.lines() or not r.lines()[0].startswith("Usage error: "):
            probs.append("%s: exit %d, %r" % (name, r.status, r.text()))
        probs += ["%s: %s" % (name, p) for p in snapshot_differences(before, snapshot(node))]
    return probs


def full_board(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    nk.put(node, "base/MData.001", nk.waiting_record_bytes(b"") * 26000)
    return post_refused(node, "base/MData.001 holds 26000 messages")


def text_file_at_limit(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    with open(os.path.join(node, "base", "MBase.001"), "wb") as f:
        f.truncate(2 ** 31 - 5)  # sparse
    return post_refused(node, "base/MBase.001 is at its 2 GiB limit")


def post_refused(node, line):
    before = snapshot(node)
    r = command(node, ["--post", "--subject", "S"] + NETMAIL_POST, text=b"some text\n")
    probs = ended(r, 3) + snapshot_differences(before, snapshot(node))
    if not any(said.startswith(line) for said in r.lines()):
        probs.append("no line %r in %r" % (line, r.text()))
    return probs


def post_lock_held(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    probs = ended(command(node, ["--post", "--subject", "first"] + NETMAIL_POST, text=b"x\n"), 0)
    holder = LockHolder(os.path.join(node, "base", "MData.001"))
    try:
        before = snapshot(node)
        r = command(node, ["--post", "--subject", "S"] + NETMAIL_POST, text=b"y\n",
                    env={"TRUVEL_BOARD_LOCK_WAIT": "1"})
        probs += ended(r, 75) + snapshot_differences(before, snapshot(node))
    finally:
        holder.close()
    want = "Board lock on base/MData.001 held by process %d for 1 second; nothing posted." % holder.pid
    if r.lines() != [want]:
        probs.append("it said %r, not %r" % (r.text(), want))
    return probs


def post_beside_writer(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    base = os.path.join(node, "base")
    ctx = multiprocessing.get_context("fork")
    stop, counter = ctx.Event(), nk.WriterProgress(ctx)
    writer = ctx.Process(target=nk.cooperating_writer, args=(base, 1, stop, counter))
    writer.start()
    probs, expected = [], collections.Counter()
    try:
        counter.wait_for(1, 30)
        for i in range(20):
            text = b"posted %d\n" % i * (1 + i % 5)
            r = command(node, ["--post", "--subject", "Posted %d" % i] + NETMAIL_POST, text=text)
            probs += ended(r, 0)
            expected[(b"Sam Sysop", b"Posted %d" % i, text.replace(b"\n", b"\r\n"))] += 1
    finally:
        stop.set()
        writer.join()
    probs += nk.writer_board_problems(base, 1, expected, counter.count)
    counter.close()
    return probs


def list_without_index(work):
    node = os.path.join(work, "node")
    nk.small_node(node)
    os.mkfifo(os.path.join(node, "base", "MData.005"))
    probs = []
    for board, line in ((4, "base/MData.004 does not exist."), (5, "base/MData.005 is not a regular file.")):
        before = snapshot(node)
        r = command(node, ["--list", "-#%d" % board, "-Pbase/"])
        probs += ended(r, 1) + snapshot_differences(before, snapshot(node))
        if r.lines() != [line]:
            probs.append("it said %r" % r.text())
    return probs


# ------------------------------------------------------------ killed posts

KILLED_TEXT = b"killed line\n" * 40


def killed_post_problems(node, point):
    """The board after a post killed at `point`: whole, and the message
    on it with its text or not at all."""
    base = os.path.join(node, "base")
    probs = ["%s: %s" % (point, p) for p in nk.base_problems(base, [1])]
    records, mbase, _ = nk.read_board(base, 1)
    if len(records) > 2:
        probs.append("%s: %d records" % (point, len(records)))
    if len(records) == 2 and nk.record_text(records[1], mbase) != KILLED_TEXT.replace(b"\n", b"\r\n"):
        probs.append("%s: the record points at %r" % (point, nk.record_text(records[1], mbase)))
    return probs


def post_killed(work):
    if KILL_SHIM is None:
        raise nk.Skip("no --kill-shim")
    node = os.path.join(work, "node")
    args = ["--post", "--subject", "Killed"] + NETMAIL_POST

    def fresh():
        shutil.rmtree(node, ignore_errors=True)
        nk.small_node(node)
        nk.append_waiting(os.path.join(node, "base"), 1, b"already there\r\n")

    fresh()
    counts = os.path.join(work, "counts")
    probs = ended(command(node, args, KILLED_TEXT, env=nk.preload_environment(KILL_SHIM, KILL_COUNTS=counts)), 0)
    with open(counts) as f:
        totals = {name: int(n) for name, n in (line.split() for line in f)}
    if totals.get("pwrite", 0) < 2 or totals.get("fdatasync", 0) + totals.get("fsync", 0) < 2:
        probs.append("a post made %r" % totals)
    for call, total in sorted(totals.items()):
        for at in range(1, total + 1):
            fresh()
            point = "%s:%d" % (call, at)
            r = command(node, args, KILLED_TEXT, env=nk.preload_environment(KILL_SHIM, KILL_AT=point))
            if r.status != -9:
                probs.append("%s: ended %d, not killed" % (point, r.status))
            probs += killed_post_problems(node, point)
    return probs


CASES = [
    ("check: the counts of a node, nothing changed", check_counts),
    ("check: a missing area directory", check_problem(missing_area)),
    ("check: a board lock held past its bound", check_problem(hold_lock)),
    ("check: the run lock held past its bound", check_problem(hold_run_lock)),
    ("check: a damaged intent", check_problem(damaged_intent)),
    ("check: an intent longer than any batch's", check_problem(oversized_intent)),
    ("check: an index of no whole number of records", check_problem(torn_index)),
    ("check: the export's intents a killed run left", check_export_intents),
    ("check: a record pointing outside its text file", check_problem(text_outside)),
    ("check: a base this user cannot write", check_unwritable_base),
    ("check: a run that cannot start is exit 1", check_cannot_start),
    ("post: netmail and echomail go out, listed waiting then sent", post_then_export),
    ("post: a file request gives its request lines", post_request),
    ("post: bad arguments append nothing", post_bad_arguments),
    ("post: a full board appends nothing", full_board),
    ("post: a text file at 2 GiB appends nothing", text_file_at_limit),
    ("post: a board lock held past its bound appends nothing", post_lock_held),
    ("post: beside another writer each post once and whole", post_beside_writer),
    ("post: killed at each write and flush", post_killed),
    ("list: no index, or a FIFO, is a line and exit 1, no file made", list_without_index),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--kill-shim")
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    global BINARY, KILL_SHIM
    BINARY = os.path.abspath(args.truvel)
    KILL_SHIM = os.path.abspath(args.kill_shim) if args.kill_shim else None
    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-commands-", lambda case, work: case(work), shown=30)


if __name__ == "__main__":
    sys.exit(main())
