#!/usr/bin/env python3
"""The order of an export's writes and flushes, as the kernel sees them
(strace): what a power cut at any moment leaves depends on it.

A board of 150 waiting netmail records, one of them with a file request
(a batch of its own), exported with -E under strace. In the trace:
  - a stored message is linked to its n.msg name only after a syncfs that
    came after its last write and after its batch's intent was written;
  - a record is rewritten only after a directory fsync that came after
    every link so far, and after the request list's fdatasync when lines
    were appended; request lines come after the directory fsync and after the
    fdatasync of their intent;
  - MData is flushed after its last rewrite;
  - while the lock on MData is held, nothing goes to the console or the
    log and nothing is flushed;
  - the flushes are counted per batch, not per message; a batch filled
    exactly (512 messages) takes one syncfs, one more message two.
Skipped (one line) where strace is missing or may not trace.

A flush that fails (a preloaded library makes syncfs, fsync or fdatasync
fail with EIO): the run stops with Fatal Error # 57; a message whose bytes
were not flushed never gets its name, a name whose directory was not
flushed is taken back, and no record is marked sent without its message
and name flushed; unless the index flush failed (the batch is out then),
the next run sends each record once in all.

    export_order_test.py --truvel BUILD/truvel --flush-shim BUILD/.../libtruvel_flush_fail_shim.so
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import nodekit as nk  # noqa: E402

EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/"]
CALLS = "openat,linkat,syncfs,fsync,fdatasync,pwrite64,write,fcntl,close"
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)")
COUNT, REQUEST_AT = 150, 70
MOST_BATCHES = 6  # 150 messages in batches of at most 64, and the request's own


def make_node(node, request_at=REQUEST_AT, count=COUNT):
    nk.small_node(node)
    texts, records, start = [], [], 1
    for i in range(1, count + 1):
        t = (b"text of message %d\r\n" % i) * 3
        request = i == request_at
        records.append(nk.waiting_record_bytes(t, text_start=start, subject=b"FILES.LST" if request else b"Outgoing",
                                               attrs=nk.A_FILE_REQUEST if request else 0))
        texts.append(t)
        start += len(t)
    nk.write_board(os.path.join(node, "base"), 1, records, b"".join(texts))


def order_problems(trace):
    probs = []
    kinds = {}                        # fd -> "message", "index", "dir", "request", "log"
    written_since_sync = set()        # message fds written after the last syncfs
    intent_written = intent_stable = False  # the batch's export intent
    linked_since_dir_flush = 0
    request_unflushed = False
    intent_flushed = False
    index_dirty = False
    locked = False
    flushes = {"syncfs": 0, "fsync": 0, "fdatasync": 0}
    seen = {"link": 0, "record rewrite": 0, "request write": 0, "directory flush": 0}
    for line in trace:
        m = CALL.match(line)
        if not m or int(m.group(3)) < 0:
            continue
        call, args, result = m.group(1), m.group(2), int(m.group(3))
        fd = args.split(",")[0].strip()
        fd = int(fd) if fd.isdigit() else None
        if call == "openat":
            if "O_TMPFILE" in args and '"net/' in args:
                kinds[result] = "message"
            elif "O_TMPFILE" in args:
                kinds[result] = "busy flag"   # flushed alone, before it gets its name
            elif "MData.001" in args:
                kinds[result] = "index"
            elif "O_DIRECTORY" in args and '"net/"' in args and "O_NONBLOCK" not in args:
                kinds[result] = "dir"
            elif "O_DIRECTORY" in args and '"out/"' in args:
                kinds[result] = "outbound"
            elif ".REQ" in args:
                kinds[result] = "request"
            elif ".truvel-request.intent" in args:
                kinds[result] = "request intent"
            elif ".truvel-export.intent" in args:
                kinds[result] = "export intent"
            elif "truvel.log" in args:
                kinds[result] = "log"
            else:
                kinds[result] = "other"
        elif call == "close":
            kinds.pop(fd, None)
        elif call in flushes:
            flushes[call] += 1
            if locked:
                probs.append("%s while the lock on MData is held" % call)
            if call == "syncfs":
                written_since_sync.clear()
                intent_stable, intent_written = intent_written, False
            elif kinds.get(fd) == "dir":
                linked_since_dir_flush = 0
                seen["directory flush"] += 1
            elif kinds.get(fd) == "request":
                request_unflushed = False
            elif kinds.get(fd) == "index":
                index_dirty = False
            elif kinds.get(fd) in ("busy flag", "request intent", "outbound"):
                flushes[call] -= 1   # one a request, counted with the requests
                if kinds[fd] == "request intent":
                    intent_flushed = True
        elif call == "pwrite64" and kinds.get(fd) == "message":
            written_since_sync.add(fd)
        elif call in ("write", "pwrite64") and kinds.get(fd) == "export intent":
            intent_written, intent_stable = True, False
        elif call == "linkat":
            if fd in written_since_sync:
                probs.append("a message was linked before a syncfs after its write")
            if not intent_stable:
                probs.append("a message was linked before its batch's intent was stable")
            linked_since_dir_flush += 1
            seen["link"] += 1
        elif call == "pwrite64" and kinds.get(fd) == "index":
            if linked_since_dir_flush:
                probs.append("a record was marked before the directory flush after its link")
            if request_unflushed:
                probs.append("a record was marked before its request list was flushed")
            if not locked:
                probs.append("a record was rewritten without the lock")
            index_dirty = True
            seen["record rewrite"] += 1
        elif call == "write" and kinds.get(fd) == "request":
            if linked_since_dir_flush:
                probs.append("request lines were written before the directory flush")
            if not intent_flushed:
                probs.append("request lines were written before their intent was flushed")
            request_unflushed = True
            seen["request write"] += 1
        elif call == "write" and (fd == 1 or kinds.get(fd) == "log") and locked:
            probs.append("console or log written while the lock on MData is held")
        elif call == "fcntl" and kinds.get(fd) == "index" and "F_SETLKW" in args and "F_WRLCK" in args:
            locked = True
        elif call == "fcntl" and kinds.get(fd) == "index" and "F_UNLCK" in args:
            locked = False
    probs += ["no %s in the trace" % what for what, n in seen.items() if n == 0]
    if index_dirty:
        probs.append("MData was not flushed after its last rewrite")
    for call, n in flushes.items():
        if not 1 <= n <= MOST_BATCHES:
            probs.append("%d calls of %s for %d messages" % (n, call, COUNT))
    return sorted(set(probs))


def traced_run(work, binary, node):
    """Runs the export under strace; the result and the trace's path."""
    if not shutil.which("strace"):
        raise nk.Skip("strace is not installed")
    trace = os.path.join(work, "trace")
    # A sanitizer build's leak check cannot work under ptrace.
    asan = os.environ.get("ASAN_OPTIONS", "")
    r = nk.run("strace", node, ["-f", "-qq", "-s", "80", "-o", trace, "-e", "trace=" + CALLS,
                                binary] + EXPORT,
               env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
    if r.status != 0 and not os.path.exists(trace):
        raise nk.Skip("strace may not trace here: %s" % r.err.decode("latin-1").strip()[:80])
    return r, trace


def case_order(work, binary, shim):
    node = os.path.join(work, "node")
    make_node(node)
    r, trace = traced_run(work, binary, node)
    probs = nk.outcome(r, 0)
    files = [n for n in os.listdir(os.path.join(node, "net")) if n.endswith(".msg")]
    if len(files) != COUNT:
        probs.append("%d stored messages for %d records" % (len(files), COUNT))
    with open(trace, encoding="latin-1") as f:
        return probs + order_problems(f)


def filled_batch(count, batches):
    """`count` waiting messages and no request: the batches their syncfs
    calls show."""
    def case(work, binary, shim):
        node = os.path.join(work, "node")
        make_node(node, request_at=None, count=count)
        r, trace = traced_run(work, binary, node)
        probs = nk.outcome(r, 0)
        with open(trace, encoding="latin-1") as f:
            syncs = sum(1 for line in f if (CALL.match(line) or [None, None])[1] == "syncfs")
        if syncs != batches:
            probs.append("%d messages went in %d batches, not %d" % (count, syncs, batches))
        return probs
    return case


def failing_flush(call, request_at=REQUEST_AT):
    def case(work, binary, shim):
        if not shim:
            raise nk.Skip("no --flush-shim given")
        node = os.path.join(work, "node")
        make_node(node, request_at)
        # The first record asks for a file: the request list is the first
        # file fdatasync flushes.
        whole_batch_out = call == "fdatasync" and request_at != 1
        r = nk.run(binary, node, EXPORT, env=nk.preload_environment(shim, FAIL_FLUSH=call))
        probs = nk.outcome(r, 1, 57)
        net = os.path.join(node, "net")
        named = [n for n in os.listdir(net) if n.endswith(".msg")]
        sent = [i + 1 for i, rec in enumerate(nk.read_board(os.path.join(node, "base"), 1)[0])
                if not rec.status_flags & nk.ST_NET_PENDING]
        if call == "syncfs" and named:
            probs.append("%d messages named though their bytes were not flushed" % len(named))
        if not whole_batch_out and sent:
            probs.append("records %s marked sent though a flush before it failed" % sent[:5])
        again = nk.run(binary, node, EXPORT)
        probs += ["rerun: " + p for p in nk.outcome(again, 0)]
        named = [n for n in os.listdir(net) if n.endswith(".msg")]
        if not whole_batch_out and len(named) != COUNT:
            probs.append("after the rerun %d stored messages for %d records" % (len(named), COUNT))
        lines = (nk.read(node, "out/00FA0007.REQ") or b"").split(b"\r\n")
        if lines != [b"FILES.LST", b""]:
            probs.append("after the rerun the request list holds %r" % lines[:4])
        if any(n.startswith(".") for n in os.listdir(net)):
            probs.append("temporaries left in net/")
        return probs
    return case


CASES = [
    ("the order of the export's writes and flushes", case_order),
    ("a batch filled exactly", filled_batch(nk.export_batch(), 1)),
    ("a batch and one message more", filled_batch(nk.export_batch() + 1, 2)),
    ("syncfs fails", failing_flush("syncfs")),
    ("the directory's fsync fails", failing_flush("fsync")),
    ("fdatasync fails", failing_flush("fdatasync")),
    ("fdatasync of a request list fails", failing_flush("fdatasync", request_at=1)),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--flush-shim", help="the library that makes a flush fail")
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    binary = os.path.abspath(args.truvel)
    shim = os.path.abspath(args.flush_shim) if args.flush_shim else None

    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-order-", lambda case, work: case(work, binary, shim), shown=30, parent="/tmp")


if __name__ == "__main__":
    sys.exit(main())
