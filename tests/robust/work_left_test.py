#!/usr/bin/env python3
"""Work a run cannot do is never reported as done: each case ends with
exit status 3 and a line naming the thing left, and nothing is lost.

  - a symbolic link or a FIFO named like a message in the netmail or an
    area's directory: "DIRNAME is not a regular file; left alone.", never
    opened; the directory's other messages are tossed;
  - an areas file of 214 areas: the 214th is ignored, and said so;
  - an area directory longer than its 42-character field: the area works
    on the cut name, a line names the whole one, and its waiting record is
    not exported into a directory that is not there;
  - full boards (26,000 records; 32,800, more than a 16-bit count holds)
    beside a board with mail waiting: only the full boards' imports stop
    (with the full-board lines), every other area is tossed, and the full
    boards' own waiting records are still exported.

    work_left_test.py --truvel BUILD/truvel
"""

import argparse
import os
import stat
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

BINARY = None  # the truvel under test
ALL = ["-I", "-E", "-Pbase/", "-Nnet/", "-#1", "-Aareas.bbs"]


def said(result, node, line):
    """The line is on the console and in the log."""
    if line in result.lines() and nk.log_has(os.path.join(node, "truvel.log"), line):
        return []
    return ["no line %r on the console and in the log" % line]


def untouched(node, files):
    return ["%s was touched" % rel for rel, data in files.items() if nk.read(node, rel) != data]


def tossed(node, files, board, echo):
    probs = []
    for rel, data in files.items():
        if nk.read(node, rel) == data:  # the name may hold an export since
            probs.append("%s was not tossed" % rel)
        if nk.on_board(node, board, data, echo) != 1:
            probs.append("%s is on board %d %d times" % (rel, board, nk.on_board(node, board, data, echo)))
    return probs


# ------------------------------------------------ links and FIFOs as messages

def odd_message(directory, kind):
    def case(work):
        node = os.path.join(work, "node")
        nk.small_node(node)
        echo = directory != "net"
        make = nk.echomail_bytes if echo else nk.netmail_bytes
        files = {directory + "/2.msg": nk.put(node, directory + "/2.msg", make(b"REAL"))}
        odd = os.path.join(node, directory, "5.msg")
        if kind == "fifo":
            os.mkfifo(odd)
        else:
            outside = nk.put(work, "outside.msg", make(b"OUTSIDE"))
            os.symlink(os.path.join(work, "outside.msg"), odd)
        r = nk.run(BINARY, node, ALL, timeout=30)
        probs = nk.end_problems(r, 3) + said(r, node, "%s/5.msg is not a regular file; left alone." % directory)
        probs += tossed(node, files, 2 if echo else 1, echo)
        st = os.lstat(odd)
        if not (stat.S_ISFIFO(st.st_mode) if kind == "fifo" else stat.S_ISLNK(st.st_mode)):
            probs.append("%s/5.msg is no longer the %s" % (directory, kind))
        if kind == "link" and nk.read(work, "outside.msg") != outside:
            probs.append("the file the link points to was touched")
        return probs
    return case


# ------------------------------------------------ areas the run cannot work on

def too_many_areas(work):
    node = os.path.join(work, "node")
    areas = [(2, "echo/a%03d/" % i, b"AREA%03d" % i) for i in range(1, 215)]
    nk.small_node(node, areas=areas)
    first = {"echo/a001/2.msg": nk.put(node, "echo/a001/2.msg", nk.echomail_bytes(b"FIRST", area_tag=b"AREA001"))}
    last = {"echo/a214/2.msg": nk.put(node, "echo/a214/2.msg", nk.echomail_bytes(b"LAST", area_tag=b"AREA214"))}
    r = nk.run(BINARY, node, ALL)
    probs = nk.end_problems(r, 3) + said(r, node, "Areas file areas.bbs holds more than 213 areas; the rest are ignored.")
    return probs + tossed(node, first, 2, True) + untouched(node, last)


def long_directory(cut_exists):
    def case(work):
        node = os.path.join(work, "node")
        whole = "echo/" + "a-rather-long-name-of-an-echo-area-directory/"
        cut = whole[:42]
        nk.small_node(node, areas=[(2, whole, b"LONG"), (3, "echo/b/", b"SHORT")])
        waiting = nk.put(node, whole + "2.msg", nk.echomail_bytes(b"WHOLE", area_tag=b"LONG"))
        other = {"echo/b/2.msg": nk.put(node, "echo/b/2.msg", nk.echomail_bytes(b"OTHER", area_tag=b"SHORT"))}
        in_cut = {}
        if cut_exists:
            in_cut = {cut + "/2.msg": nk.put(node, cut + "/2.msg", nk.echomail_bytes(b"CUT", area_tag=b"LONG"))}
        text = b"written on the board\r\n"
        nk.write_board(os.path.join(node, "base"), 2, [nk.waiting_record_bytes(text, echo=True)], text)
        r = nk.run(BINARY, node, ALL)
        probs = nk.end_problems(r, 3)
        probs += said(r, node, "Directory %s of area LONG is longer than 42 characters; cut to %s." % (whole, cut))
        probs += untouched(node, {whole + "2.msg": waiting}) + tossed(node, other, 3, True)
        if "Fatal Error" in r.text():
            probs.append("a fatal error: %r" % r.lines()[-1])
        waits = bool(nk.read_board(os.path.join(node, "base"), 2)[0][0].status_flags & nk.ST_ECHO_PENDING)
        if cut_exists:
            probs += tossed(node, in_cut, 2, True)
            if waits or len([n for n in os.listdir(os.path.join(node, cut)) if n.endswith(".msg")]) != 1:
                probs.append("the waiting record was not exported into the cut directory")
        else:
            probs += said(r, node, "Area LONG has no directory %s/; not exported." % cut)
            if not waits:
                probs.append("the waiting record was marked sent with nowhere to go")
        return probs
    return case


# ------------------------------------------------ full boards

def fill(base, board, records):
    """A board of `records` records (of empty texts) and one more waiting to
    go out at its end; returns the number of the waiting one."""
    filler = nk.pack_record(from_name=b"Old", subject=b"Old", to_name=b"All", text_length=0, text_start=1)
    nk.write_board(base, board, [filler * records], b"")
    return nk.append_waiting(base, board, b"sent from a full board\r\n", echo=board != 1)


def full_boards(work):
    node = os.path.join(work, "node")
    nk.small_node(node, areas=[(2, "echo/a/", b"ALPHA"), (3, "echo/b/", b"BETA"), (4, "echo/c/", b"GAMMA")])
    base = os.path.join(node, "base")
    waiting = {1: fill(base, 1, 32800), 2: fill(base, 2, 26000), 3: fill(base, 3, 32800)}
    left = {"net/2.msg": nk.put(node, "net/2.msg", nk.netmail_bytes(b"NET")),
            "echo/a/2.msg": nk.put(node, "echo/a/2.msg", nk.echomail_bytes(b"A")),
            "echo/b/2.msg": nk.put(node, "echo/b/2.msg", nk.echomail_bytes(b"B", area_tag=b"BETA"))}
    fine = {"echo/c/2.msg": nk.put(node, "echo/c/2.msg", nk.echomail_bytes(b"C", area_tag=b"GAMMA"))}
    r = nk.run(BINARY, node, ALL, timeout=120)
    probs = nk.end_problems(r, 3) + untouched(node, left) + tossed(node, fine, 4, True)
    for line in ("KOMB Message Base contains 32801 messages.", "KOMB Message Base #2 is full...scan aborted.",
                 "KOMB Message Base #3 is full...scan aborted."):
        if not nk.count_ending(r.lines(), line):
            probs.append("no line %r" % line)
    probs += said(r, node, "Board #1 is full; the messages of the netmail directory wait.")
    probs += said(r, node, "Board #2 is full; the messages of area ALPHA wait.")
    probs += said(r, node, "Board #3 is full; the messages of area BETA wait.")
    for board, number in waiting.items():
        if nk.read_board(base, board)[0][number - 1].status_flags & (nk.ST_NET_PENDING | nk.ST_ECHO_PENDING):
            probs.append("board %d: its waiting record %d was not exported" % (board, number))
    return probs


CASES = [
    ("a link named like a netmail message", odd_message("net", "link")),
    ("a FIFO named like a netmail message", odd_message("net", "fifo")),
    ("a link named like an echomail message", odd_message("echo/a", "link")),
    ("a FIFO named like an echomail message", odd_message("echo/a", "fifo")),
    ("214 areas", too_many_areas),
    ("an over-long area directory, no directory of the cut name", long_directory(False)),
    ("an over-long area directory, the cut name a directory", long_directory(True)),
    ("full boards of 26,000 and 32,800 records beside one with mail waiting", full_boards),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    global BINARY
    BINARY = os.path.abspath(args.truvel)

    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-left-", lambda case, work: case(work), shown=30)


if __name__ == "__main__":
    sys.exit(main())
