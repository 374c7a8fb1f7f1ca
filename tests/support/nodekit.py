"""The Python test support of TRUVEL, shared by every suite (crash,
robust, interop, bench).

A node is a directory with KOMBPARM.KMB, an areas file, a netmail
directory, echo-area directories, an outbound directory and a message base.
This module builds nodes, runs truvel on them and reads their log; the byte
layouts come from ftn_layouts and the reference model of what an import
stores and an export writes from ftn_model, both re-exported here so that a
test needs this one import. Python standard library only.
"""

import array
import collections
import fcntl
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

from ftn_layouts import *  # noqa: E402,F401,F403
from ftn_layouts import (  # noqa: E402
    A_CRASH, A_FILE_REQUEST, A_KILL_SENT, M_PRIVATE, ST_ECHO_PENDING, ST_KILLED, ST_NET_PENDING, ST_NETWORK, ST_PRIVATE,
    RECORD_SIZE, board_suffix, make_record, pack_header, pack_record, read_board, record_text,
    write_board)
from ftn_model import *  # noqa: E402,F401,F403
from ftn_model import (  # noqa: E402
    HIGH_WATER_SUBJECT, MONTHS, expected_export, expected_import, record_after_export)

OUR_ZONE, OUR_NET, OUR_NODE = 1, 250, 11
SYSOP_NAME = b"Sam Sysop"
SYSOP_ALIAS = b"The Boss"
NET_BOARD = 1


def text_key(rec, mbase):
    """How a stored message is recognised on a board."""
    return (rec.from_name.rstrip(b" "), rec.subject.rstrip(b" "), record_text(rec, mbase))


def board_keys(base_dir, board):
    records, text, _ = read_board(base_dir, board)
    return collections.Counter(text_key(r, text) for r in records)


def base_problems(base_dir, boards):
    """Index not whole records, or records pointing outside the text file."""
    problems = []
    for b in boards:
        records, text, index_len = read_board(base_dir, b)
        if index_len % RECORD_SIZE:
            problems.append("MData.%s is %d bytes, not whole records" % (board_suffix(b), index_len))
        for i, r in enumerate(records, 1):
            if r.text_start < 1 or r.text_length < 0 or \
               r.text_start - 1 + r.text_length > len(text):
                problems.append("MData.%s record %d points outside MBase" % (board_suffix(b), i))
    return problems


# ------------------------------------------------------ the log

# "23-Dec-26 18:17  TRUVEL: " before every entry of truvel's log.
TRUVEL_LOG_STAMP = re.compile(r"\d\d-[A-Z][a-z][a-z]-\d\d \d\d:\d\d  TRUVEL: ")


def read_log(path, stamp=TRUVEL_LOG_STAMP, eol="\r\n", strict=False):
    """The lines of a log (latin-1) without their line ends and without the
    dated prefix `stamp`; a missing log has none. Lines without the prefix
    (truvel's blank separator lines) are kept as they are, or with strict
    raise."""
    try:
        with open(path, "rb") as f:
            data = f.read().decode("latin-1")
    except FileNotFoundError:
        return []
    lines = data.split(eol)
    if lines and lines[-1] == "":
        lines.pop()
    out = []
    for line in lines:
        m = stamp.match(line)
        if not m and strict:
            raise AssertionError(f"{path}: a log line without its date prefix: {line[:80]!r}")
        out.append(line[m.end():] if m else line)
    return out


def log_has(path, text):
    """True when an entry of the log holds text."""
    return any(text in line for line in read_log(path))


# ------------------------------------------------------ running truvel

def truvel_env(**extra):
    return dict(os.environ, NO_COLOR="1", **extra)


class Result:
    def __init__(self, status, out, err, hung, args=()):
        self.status, self.out, self.err, self.hung, self.args = status, out, err, hung, list(args)

    def lines(self):
        return self.out.decode("latin-1").splitlines()

    def text(self):
        """stdout and stderr as one text."""
        return self.out.decode("latin-1") + self.err.decode("latin-1")

    def console_lines(self):
        """Lines split at LF only, so a CR the program let through shows."""
        return self.out.decode("latin-1").split("\n")


# ------------------------------------------------------ the node generator

def write_text_file(path, lines):
    with open(path, "wb") as f:
        for line in lines:
            f.write(line + b"\r\n")


def parameter_lines(log=b"truvel.log", sysop=SYSOP_NAME, zone=OUR_ZONE, net=OUR_NET,
                    node=OUR_NODE, alias=SYSOP_ALIAS, unused=b"unused"):
    """The eleven lines of KOMBPARM.KMB: log, a line not read, the sysop,
    four lines not read, zone, net, node, the sysop's alias."""
    return [log, unused, sysop, unused, unused, unused, unused, b"%d" % zone,
            b"%d" % net, b"%d" % node, alias]


def write_parameter_file(root, log="truvel.log", lines=None, **fields):
    if lines is None:
        lines = parameter_lines(log=log.encode("latin-1"), **fields)
    write_text_file(os.path.join(root, "KOMBPARM.KMB"), lines)


def write_areas_file(root, areas, system_line=b"1:250/11 system line", name="areas.bbs",
                     tail=()):
    """An areas file: the system line, then "board directory tag [links]"
    for each area given as (board, directory, tag[, links])."""
    lines = [system_line] + [b" ".join([b"%d" % a[0], a[1].encode("latin-1"), a[2]] + list(a[3:]))
                             for a in areas]
    write_text_file(os.path.join(root, name), lines + list(tail))


def _words(rng, n):
    vocab = [b"fido", b"node", b"echo", b"mail", b"point", b"zone", b"net",
             b"modem", b"baud", b"sysop", b"board", b"file", b"nodelist",
             b"packet", b"tosser", b"scan", b"crash", b"hold", b"route"]
    return b" ".join(rng.choice(vocab) for _ in range(n))


def _body(rng, tag, size):
    """Text lines ending in CR LF (some in CR), a few soft CRs, unique tag."""
    out = [tag + b"\r\n"]
    total = len(out[0])
    while total < size:
        line = _words(rng, rng.randint(3, 12))
        if rng.random() < 0.05:
            line = line[:5] + b"\x8d" + line[5:]
        line += b"\r\n" if rng.random() < 0.8 else b"\r"
        out.append(line)
        total += len(line)
    return b"".join(out)


def _date_text(rng):
    return ("%02d %s %02d  %02d:%02d:%02d" % (
        rng.randint(1, 28), rng.choice(MONTHS).decode(), rng.randint(90, 99),
        rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))).encode()


def _echo_text(rng, area_tag, tag, size, path_style):
    text = b"AREA:" + area_tag + b"\r\n\x01MSGID: 1:250/1 " + tag + b"\r"
    text += _body(rng, tag, size)
    text += b" * Origin: a test node (1:250/1)\r\n"
    if path_style == 0:      # PATH after CR LF ^A: kept across the cut
        text += b"SEEN-BY: 250/1 250/11 250/12\r\n\x01PATH: 250/1\r\n"
    elif path_style == 1:    # PATH after CR ^A: goes with the SEEN-BY cut
        text += b"SEEN-BY: 250/1 250/11\r\x01PATH: 250/1 250/11\r"
    else:                    # no PATH line
        text += b"SEEN-BY: 250/1\r\n"
    return text + b"\0"


def generate_node(root, seed=1, netmail=600, others=120, area_msgs=450,
                  waiting_net=200, waiting_echo=80):
    """Writes a node under root and returns a manifest of what it holds.

    The manifest lists each input file with its fate ("import", "stay" or
    "delete") and, for the base, the records that wait to be sent.
    """
    rng = random.Random(seed)
    for sub in ("net", "out", "base", "echo/a", "echo/b", "echo/c", "echo/d"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    write_parameter_file(root)
    # Each area has a board of its own: a second area on a board is refused.
    areas = [(2, "echo/a/", b"ALPHA"), (3, "echo/b/", b"BRAVO"),
             (5, "echo/c/", b"CHARLIE"), (6, "echo/d/", b"DELTA")]
    write_areas_file(root, areas, tail=[b"; a comment line", b""])
    files = []           # (relative path, fate, echo)
    number = 2

    def put(rel, data, fate, echo):
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
        files.append({"path": rel, "fate": fate, "echo": echo})

    # Netmail: for us (some over-long, some to SYSOP or the alias), for
    # other nodes, and echomail that strayed into the netmail directory.
    for i in range(netmail + others + 30):
        tag = b"NET-%05d" % i
        long_one = i < netmail and i % 40 == 7
        size = 16384 + 500 if long_one else rng.randint(40, 2500)
        if i < netmail:
            dest, fate = (OUR_NET, OUR_NODE), "import"
            to = rng.choice([b"Sysop", b"  sYsOp ", b"the boss", b"Jane Doe"])
            text = _body(rng, tag, size) + b"\0"
            if i % 9 == 0:
                text = b"\x01MSGID: 1:250/7 " + tag + b"\r" + text
        elif i < netmail + others:
            dest, fate = (OUR_NET, 12 + i % 5), "stay"
            to = b"Someone Else"
            text = _body(rng, tag, size) + b"\0"
        else:
            dest, fate = (OUR_NET, OUR_NODE), "stay"
            to = b"All"
            text = b"AREA:ALPHA\r" + _body(rng, tag, size) + b"\0"
        head = pack_header(from_name=b"Sender %d" % (i % 97), to_name=to,
                           subject=b"Subject " + tag, date_time=_date_text(rng),
                           dest_node=dest[1], orig_node=1 + i % 50,
                           orig_net=250 + i % 3, dest_net=dest[0],
                           attribute=M_PRIVATE if i % 5 == 0 else 0)
        put("net/%d.msg" % number, head + text, fate, False)
        number += 1

    for a, (board, directory, area_tag) in enumerate(areas):
        number = 2
        count = area_msgs if a < 3 else area_msgs // 3
        for i in range(count):
            tag = b"%s-%05d" % (area_tag, i)
            long_one = i % 60 == 11
            size = 16384 + 300 if long_one else rng.randint(40, 3000)
            head = pack_header(from_name=b"Poster %d" % (i % 61),
                               to_name=b"All", subject=b"Re: " + tag,
                               date_time=_date_text(rng), dest_node=0,
                               orig_node=1 + i % 40, orig_net=250, dest_net=250)
            data = head + _echo_text(rng, area_tag, tag, size, i % 3)
            put(directory + "%d.MSG" % number, data, "import", True)
            number += 1
        # Files the echomail import removes without storing them.
        put(directory + "%d.MSG" % number,
            pack_header(subject=b"tiny") + b"ab", "delete", True)
        number += 1
        if a == 0:
            put(directory + "%d.MSG" % number,
                pack_header(subject=HIGH_WATER_SUBJECT) + b"\0\0\0\0", "delete", True)

    waiting = _write_base(root, rng, areas, waiting_net, waiting_echo)
    return {"areas": [(b, d, t.decode()) for b, d, t in areas],
            "files": files, "waiting": waiting}


def _write_base(root, rng, areas, waiting_net, waiting_echo):
    """Boards with messages already read and messages waiting to be sent."""
    waiting = []
    boards = [NET_BOARD] + sorted({b for b, _, _ in areas})
    for board in boards:
        echo = board != NET_BOARD
        index, text = bytearray(), bytearray()
        n = waiting_net if not echo else waiting_echo
        for i in range(n + 40):
            tag = b"B%03d-%05d" % (board, i)
            body = _body(rng, tag, rng.randint(0, 1800)).rstrip(b"\n")
            if i == 3:
                body = b""
            status, attrs = ST_NETWORK, 0
            if i < n:
                status |= ST_ECHO_PENDING if echo else ST_NET_PENDING
                if i % 7 == 0:
                    attrs |= A_KILL_SENT
                if i % 11 == 0:
                    status |= ST_PRIVATE
                if i % 13 == 0:
                    attrs |= A_CRASH
            elif i < n + 10:
                status |= ST_ECHO_PENDING if echo else ST_NET_PENDING
                status |= ST_KILLED            # finished: never exported
            subject = b"Waiting " + tag
            if not echo and i in (5, 17):
                attrs |= A_FILE_REQUEST         # a file request
                subject = b"NODELIST.ARC FILES.LST" if i == 5 else b"README.TXT"
            rec = pack_record(
                from_name=b"Local User %d" % (i % 23), subject=subject,
                to_name=b"All" if echo else b"Remote Op",
                entry_date=(rng.randint(1, 12), rng.randint(1, 28), 24),
                entry_time=(rng.randint(0, 23), rng.randint(0, 59), 0),
                text_length=len(body), text_start=len(text) + 1,
                dest_net=250 if echo else 250 + i % 4,
                dest_node=0 if echo else 7 + i % 3,
                orig_net=OUR_NET, orig_node=OUR_NODE, dest_aux=i % 3,
                orig_aux=i % 5, cost=i % 4, status_flags=status, attribute_flags=attrs)
            index += rec
            text += body
            if i < n:
                waiting.append({"board": board, "number": i + 1, "echo": echo})
        suffix = board_suffix(board)
        with open(os.path.join(root, "base", "MData." + suffix), "wb") as f:
            f.write(index)
        with open(os.path.join(root, "base", "MBase." + suffix), "wb") as f:
            f.write(text)
    return waiting


def declared_batch(source):
    """The batchMessages bound a source of src/ declares for its batches."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", source)
    with open(path) as f:
        m = re.search(r"constexpr std::size_t batchMessages = (\d+);", f.read())
    if not m:
        raise RuntimeError("no batchMessages bound in " + path)
    return int(m.group(1))


def export_batch():
    """The most records an export names and then marks sent together."""
    return declared_batch(os.path.join("export", "scan_board.cpp"))


def truvel_args():
    """The options of a whole run on a generated node."""
    return ["-I", "-E", "-Pbase/", "-Nnet/", "-#%d" % NET_BOARD, "-Oout/",
            "-Aareas.bbs"]


# ------------------------------------------------------ small nodes

SMALL_AREA = (2, "echo/a/", b"ALPHA")


def small_node(root, areas=(SMALL_AREA,), zone=OUR_ZONE):
    """A node with empty directories: net/, out/, base/ and one area."""
    for sub in ("net", "out", "base") + tuple(d for _, d, _ in areas):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    write_parameter_file(root, zone=zone)
    write_areas_file(root, areas)


def netmail_bytes(tag, to_us=True, size=300, from_name=b"A Sender"):
    rng = random.Random(tag)
    head = pack_header(from_name=from_name, to_name=b"Sysop",
                       subject=b"Subject " + tag, date_time=b"01 Jan 99  10:00:00",
                       dest_node=OUR_NODE if to_us else OUR_NODE + 1,
                       orig_node=1, orig_net=OUR_NET, dest_net=OUR_NET)
    return head + _body(rng, tag, size) + b"\0"


def echomail_bytes(tag, size=300, area_tag=b"ALPHA"):
    rng = random.Random(tag)
    head = pack_header(from_name=b"Poster", to_name=b"All", subject=b"Re: " + tag,
                       date_time=b"01 Jan 99  10:00:00", orig_node=1,
                       orig_net=OUR_NET, dest_net=OUR_NET)
    return head + _echo_text(rng, area_tag, tag, size, 0)


def waiting_record_bytes(text, echo=False, subject=b"Outgoing", attrs=0,
                         dest=(250, 7), text_start=1):
    status = ST_NETWORK | (ST_ECHO_PENDING if echo else ST_NET_PENDING)
    return pack_record(from_name=b"Local User", subject=subject, to_name=b"Remote Op",
                       entry_date=(3, 14, 24), entry_time=(9, 5, 0),
                       text_length=len(text), text_start=text_start,
                       dest_net=dest[0], dest_node=dest[1], orig_net=OUR_NET,
                       orig_node=OUR_NODE, status_flags=status, attribute_flags=attrs)


# ------------------------------------------------------ files of a node

def put(node, rel, data):
    """Writes a file of the node (directories made as needed); returns data."""
    path = os.path.join(node, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return data


def append_waiting(base_dir, board, text, **record):
    """Appends text and a waiting record for it (waiting_record_bytes'
    keywords) to a board, as the board itself would; returns its number."""
    _, mbase, index_len = read_board(base_dir, board)
    rec = waiting_record_bytes(text, text_start=len(mbase) + 1, **record)
    suffix = board_suffix(board)
    with open(os.path.join(base_dir, "MBase." + suffix), "ab") as f:
        f.write(text)
    with open(os.path.join(base_dir, "MData." + suffix), "ab") as f:
        f.write(rec)
    return index_len // RECORD_SIZE + 1


def post_faults(recs, mbase, posts, copies):
    """What went wrong with the board's own posts (number, text) after a
    run: each must still be its record, with its text, marked sent, and
    out once (`copies`: text -> how many exported messages hold it).
    Returns (how many are no longer their record, faults)."""
    moved, faults = 0, []
    for n, text in posts:
        rec = recs[n - 1] if n <= len(recs) else None
        if rec is None or record_text(rec, mbase) != text:
            moved += 1
            faults.append("the board's post %r is no longer record %d" % (text, n))
        elif not rec.attribute_flags & A_SENT:
            faults.append("the board's post %r was not exported" % text)
        if copies.get(text, 0) != 1:
            faults.append("the board's post %r went out %d times" % (text, copies.get(text, 0)))
    return moved, faults


def fnv1a(steps):
    """FNV-1a 64 over a sequence of numbers (bytes, or words), the hash of
    the run's intents."""
    h = 0xcbf29ce484222325
    for c in steps:
        h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def sealed_intent(body, count=1):
    """An intent as the run writes it: its body, then the line that seals
    it with its entry count and the body's hash."""
    return body + b"end %d %016x\n" % (count, fnv1a(body))

def start(binary, node, args, prefix=(), file_size_limit=None, env=None,
          closed=(), stdout=None):
    """Starts truvel in node and returns its Popen.

    env adds to the environment; closed lists standard descriptors (0, 1,
    2) that the program finds closed at its start; stdout is where its
    standard output goes (a pipe unless given).
    """
    def child():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        for fd in closed:
            os.close(fd)

    return subprocess.Popen(list(prefix) + [binary] + list(args), cwd=node,
                            stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if stdout is None else stdout,
                            stderr=subprocess.PIPE, preexec_fn=child,
                            env=truvel_env(**(env or {})))


def finish(proc, timeout=60):
    """Waits for a started run and returns its Result; a hang is killed."""
    try:
        out, err = proc.communicate(timeout=timeout)
        hung = False
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        hung = True
    return Result(proc.returncode, out or b"", err or b"", hung, proc.args)


def run(binary, node, args, prefix=(), file_size_limit=None, timeout=60,
        env=None, closed=(), check=False):
    """Runs truvel in node and returns its Result; a hang is killed. With
    check, a run that does not end with status 0 raises RuntimeError."""
    result = finish(start(binary, node, args, prefix=prefix,
                          file_size_limit=file_size_limit, env=env, closed=closed),
                    timeout=timeout)
    if check and (result.hung or result.status != 0):
        raise RuntimeError(f"{' '.join(map(str, result.args))} exit {result.status}"
                           f"{' (hung)' if result.hung else ''}:\n{result.text()}")
    return result


# ------------------------------------------------------ stopping a run at a point of its work

STOPPED_RUN_TIMEOUT = 120.0


class StoppedRun:
    """A run that may have been killed: its console lines and how it ended."""

    def __init__(self):
        self.lines = []
        self.killed = False      # by the kill aimed at it (not one after its end)
        self.returncode = None
        self.hung = False
        self.stderr = b""


def run_until_line(binary, node, args, kill_after=None, rng=None, timeout=STOPPED_RUN_TIMEOUT, env=None):
    """Runs truvel in node; with kill_after, SIGKILLs it once that many of
    its console lines have been read, after a pause under half a millisecond
    drawn from rng; env adds to its environment. A run past timeout is
    killed and marked hung."""
    run = StoppedRun()
    read_end, write_end = os.pipe()
    try:
        # A one-page pipe keeps truvel close behind the reader, so the
        # kill lands near the line it was aimed at.
        fcntl.fcntl(read_end, fcntl.F_SETPIPE_SZ, 4096)
    except (AttributeError, OSError):
        pass
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([binary] + list(args), cwd=node, stdout=write_end, stderr=err,
                                stdin=subprocess.DEVNULL, env=truvel_env(**(env or {})))
        os.close(write_end)
        data = bytearray()
        count = 0
        deadline = time.monotonic() + timeout
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(65536)
                if not chunk:
                    break
                data += chunk
                count += chunk.count(b"\n")
                if kill_after is not None and not run.killed and count >= kill_after:
                    # A short random pause spreads kills over the work
                    # between two lines, not only just after a flush.
                    spin_until = time.perf_counter() + rng.random() * 0.0005
                    while time.perf_counter() < spin_until:
                        pass
                    os.kill(proc.pid, signal.SIGKILL)
                    run.killed = True
                if time.monotonic() > deadline and not run.killed:
                    os.kill(proc.pid, signal.SIGKILL)
                    run.killed = run.hung = True
        run.returncode = proc.wait()
        err.seek(0)
        run.stderr = err.read()
    # A kill sent after the program had already ended does not count.
    run.killed = run.killed and run.returncode == -signal.SIGKILL
    run.lines = data.decode("latin-1").split("\n")
    if run.lines and run.lines[-1] == "":
        run.lines.pop()
    return run


RUN_PHASES = ((re.compile(r"^Importing Net Mail to board #"), "netmail import"),
              (re.compile(r"^Exporting Net Mail from board #(\d+)"), "netmail export"),
              (re.compile(r"^Importing Echo Mail to Board #(\d+) \((.*)\)$"), "echomail import"),
              (re.compile(r"^Exporting Echo Mail from Board #(\d+) \("), "echomail export"))


def phase_starts(lines):
    """(line number, phase) where each phase of a whole run begins."""
    marks = []
    for i, line in enumerate(lines, 1):
        for pat, name in RUN_PHASES:
            if pat.match(line) and (not marks or marks[-1][1] != name):
                marks.append((i, name))
    return marks


def kill_points(lines, count, rng):
    """count console-line numbers to kill a run at, from the lines of a
    whole run: the same number in each phase (the exports print far fewer
    lines than the imports), spread evenly over its lines with a little
    jitter, in the order phase 1, 2, 3, 4, 1, ..."""
    marks = phase_starts(lines)
    total = len(lines)
    # truvel may run up to a pipe's worth of lines ahead of the reader, so
    # a kill aimed at the last lines could come after its end.
    last_aim = max(marks[-1][0] + 1, total - 150)
    spans = [(start, min(last_aim, marks[i + 1][0] if i + 1 < len(marks) else total))
             for i, (start, _) in enumerate(marks)]
    per_phase = (count + len(spans) - 1) // len(spans)
    points = []
    for i in range(count):
        start, end = spans[i % len(spans)]
        points.append(start + int((i // len(spans) + rng.random()) * (end - start) / per_phase))
    return points


def console_lines(result):
    """Console lines of a run, standard output and standard error."""
    return (result.out + b"\n" + result.err).decode("latin-1").splitlines()


def log_text(node):
    try:
        with open(os.path.join(node, "truvel.log"), "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


# ------------------------------------------------------ the host

class Skip(Exception):
    """The machine refuses what a case needs (a mount, an attribute)."""


# ctest gives each case of a suite its own entry (tests/support/list_cases.py
# lists them) and names the one to run, exactly, in this variable.
CASE_VARIABLE = "TRUVEL_CASE"


def selected(name, only):
    """Whether the case `name` runs: only the one TRUVEL_CASE names when it
    is set, otherwise each whose name holds `only` (all when it is empty)."""
    exact = os.environ.get(CASE_VARIABLE)
    if exact is not None:
        return name == exact
    return not only or only in name


def unknown_case(names):
    """The complaint when TRUVEL_CASE names none of `names`, else None: an
    entry whose case is gone must fail, not pass having run nothing."""
    exact = os.environ.get(CASE_VARIABLE)
    if exact is None or exact in names:
        return None
    return "FAIL no case is named %r (%s)" % (exact, CASE_VARIABLE)


def run_cases(cases, only, run_case, shown=None):
    """Runs each (name, case) that selected() picks: run_case(case) gives
    the case's problems, or raises Skip. Prints a line a case with at most
    `shown` of its problems (all when None), then the totals; returns the
    exit status."""
    missing = unknown_case([name for name, _ in cases])
    if missing:
        print(missing)
        return 1
    passed = failed = skipped = 0
    for name, case in cases:
        if not selected(name, only):
            continue
        try:
            probs = run_case(case)
        except Skip as why:
            skipped += 1
            print("skip %s: %s" % (name, why))
            continue
        if probs:
            failed += 1
            print("FAIL %s" % name)
            for p in probs[:shown]:
                print("     " + p)
        else:
            passed += 1
            print("ok   %s" % name)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


def run_cases_in_work_dirs(cases, only, prefix, run, shown=None, parent=None):
    """run_cases with a fresh work_dir(prefix, parent) for each case, removed
    after it (and by the reaper should the suite be killed): run(case, work)
    gives the case's problems."""
    def run_case(case):
        work = work_dir(prefix, parent=parent)
        try:
            return run(case, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return run_cases(cases, only, run_case, shown=shown)


NOBODY = 65534


def reachable_copy(path, directory):
    """A copy of the program or script `path` in `directory` (which another
    user can reach), readable and runnable by everyone: the build tree may
    sit below a directory only its owner may enter."""
    copy = os.path.join(directory, os.path.basename(path))
    shutil.copy(path, copy)
    os.chmod(copy, 0o755)
    return copy


def as_user(root):
    """The prefix that starts truvel as nobody when we are root."""
    if os.geteuid() != 0:
        return []
    for dirpath, dirnames, filenames in os.walk(root):
        for n in [dirpath] + [os.path.join(dirpath, x) for x in dirnames + filenames]:
            os.lchown(n, NOBODY, NOBODY)
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def mount(*args):
    r = subprocess.run(["mount"] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise Skip("mount %s refused: %s" % (" ".join(args), r.stderr.strip()))


def umount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)


def small_fs(root, rel, size):
    """Mounts a tmpfs of `size` on a directory of the node."""
    mount("-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", os.path.join(root, rel))


def unmount_keeping(root, rel):
    """Unmounts the small file system, keeping what was written to it."""
    path = os.path.join(root, rel)
    keep = path + ".kept"
    shutil.copytree(path, keep)
    umount(path)
    shutil.rmtree(path)
    os.rename(keep, path)


def outcome(result, status, code=None):
    """How a run ended, against the status (and fatal code) it should have."""
    probs = []
    if result.hung:
        return ["hung"]
    if result.status < 0:
        probs.append("killed by signal %d" % -result.status)
    elif result.status != status:
        probs.append("exit status %d, expected %d" % (result.status, status))
    lines = result.lines()
    last = lines[-1] if lines else ""
    if status == 1:
        want = "Fatal Error # %d...aborting" % code if code else "...aborting"
        # The report may continue a console line left open ("2.msg: "); the
        # line after it says what failed.
        report = lines[-2] if len(lines) >= 2 else ""
        if not ("Fatal Error # " in report and report.endswith(want)):
            probs.append("console line before the last %r, expected %r" % (report, want))
        elif not last or "Fatal Error # " in last:
            probs.append("no line after the fatal report saying what failed: %r" % last)
    elif "Run Time: " not in last:
        probs.append("last console line %r, expected the run-time line" % last)
    return probs


def tree_bytes(root, leave_out=("truvel.log", "truvel.lock")):
    """Relative path -> bytes of every file under root but the run's own."""
    out = {}
    for dirpath, _, filenames in os.walk(root):
        for n in filenames:
            rel = os.path.relpath(os.path.join(dirpath, n), root)
            if rel in leave_out:
                continue
            with open(os.path.join(dirpath, n), "rb") as f:
                out[rel] = f.read()
    return out


def _without_entry_clock(rel, data):
    """An index with the entry date and time of its records blanked: they
    are the clock's, and two runs a second apart differ there."""
    if not os.path.basename(rel).upper().startswith("MDATA."):
        return data
    out = bytearray(data)
    for at in range(0, len(out) - RECORD_SIZE + 1, RECORD_SIZE):
        out[at + 34:at + 40] = bytes(6)
    return bytes(out)


def tree_differences(a, b, names=("first", "second")):
    """What differs between two tree_bytes snapshots (index entry times
    aside)."""
    probs = []
    a = {rel: _without_entry_clock(rel, d) for rel, d in a.items()}
    b = {rel: _without_entry_clock(rel, d) for rel, d in b.items()}
    for rel in sorted(set(a) | set(b)):
        if rel not in a or rel not in b:
            probs.append("%s only after the %s run" % (rel, names[0] if rel in a else names[1]))
        elif a[rel] != b[rel]:
            at = next((i for i, (x, y) in enumerate(zip(a[rel], b[rel])) if x != y),
                      min(len(a[rel]), len(b[rel])))
            probs.append("%s differs from byte %d (%d and %d bytes)"
                         % (rel, at, len(a[rel]), len(b[rel])))
    return probs


class SmallNode:
    """A node from small_node with netmail for us and one waiting record."""

    def __init__(self, root):
        self.root = root
        self.messages = {}        # rel path -> bytes, netmail for us
        small_node(root)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def netmail(self, count, size=2000, first=2):
        for i in range(first, first + count):
            rel = "net/%d.msg" % i
            data = netmail_bytes(b"FS-%d" % i, size=size)
            with open(self.path(rel), "wb") as f:
                f.write(data)
            self.messages[rel] = data

    def waiting(self, text, attrs=0, subject=b"Outgoing"):
        write_board(self.path("base"), 1,
                    [waiting_record_bytes(text, attrs=attrs, subject=subject)], text)

    def lost(self):
        keys = board_keys(self.path("base"), 1)
        out = []
        for rel, data in self.messages.items():
            try:
                with open(self.path(rel), "rb") as f:
                    there = f.read() == data
            except OSError:
                there = False
            if not there and not keys[expected_import(data, False)]:
                out.append(rel)
        return out

    def on_board_once(self):
        keys = board_keys(self.path("base"), 1)
        return ["%s on the board %d times" % (rel, keys[expected_import(d, False)])
                for rel, d in self.messages.items() if keys[expected_import(d, False)] != 1]

    def strangers(self, old=0):
        """Records on board 1 past the first old ones that hold none of the
        node's messages."""
        recs, text, _ = read_board(self.path("base"), 1)
        recs = recs[old:]
        known = {expected_import(d, False) for d in self.messages.values()}
        return ["board 1 record %d holds no message of the node" % i
                for i, r in enumerate(recs, old + 1)
                if not r.status_flags & ST_NET_PENDING and text_key(r, text) not in known]

    def record_waits(self, number=1):
        recs, _, _ = read_board(self.path("base"), 1)
        return len(recs) >= number and bool(recs[number - 1].status_flags & ST_NET_PENDING)

    def exported_files(self):
        return sorted(n for n in os.listdir(self.path("net"))
                      if n.lower().endswith(".msg") and self.path("net/" + n) not in
                      {self.path(r) for r in self.messages})


# ------------------------------------------------------ whole runs

def export_dirs(manifest):
    """Board -> the directory its waiting records are exported to."""
    dirs = {NET_BOARD: "net/"}
    for b, d, _ in manifest["areas"]:
        dirs.setdefault(b, d)
    return dirs


def request_words(subject):
    """The request lines a file-request subject gives (plain names only)."""
    return subject.split()


class RunTally:
    """What a node holds after runs, counted against its manifest."""

    def __init__(self):
        self.base = []            # problems of the indexes (base_problems)
        self.stay_changed = []    # files meant to stay that are changed or gone
        self.tossed = {}          # rel path -> (its board, times its message is on it)
        self.unsent = []          # (board, number) of waiting records not marked sent
        self.exported = {}        # (board, number) -> complete stored messages of it
        self.bad_files = []       # (rel path, size) neither an original nor a complete export
        self.leftovers = []       # dot names in the message directories
        self.requests = {}        # request list name -> the lines it should hold


def tally_run(node, template, manifest):
    """Counts what runs left in node: each message on its board, each
    waiting record's complete stored messages and flags, each other file."""
    t = RunTally()
    area_board = {d: b for b, d, _ in manifest["areas"]}
    dirs = export_dirs(manifest)
    boards = sorted(dirs)
    t.base = base_problems(os.path.join(node, "base"), boards)
    keys = {b: board_keys(os.path.join(node, "base"), b) for b in boards}
    originals = {}
    for f in manifest["files"]:
        with open(os.path.join(template, f["path"]), "rb") as fh:
            originals[f["path"]] = data = fh.read()
        path = os.path.join(node, f["path"])
        there = os.path.exists(path) and open(path, "rb").read() == data
        if f["fate"] == "stay" and not there:
            t.stay_changed.append(f["path"])
        elif f["fate"] == "import":
            board = area_board[os.path.dirname(f["path"]) + "/"] if f["echo"] else NET_BOARD
            t.tossed[f["path"]] = (board, keys[board][expected_import(data, f["echo"])])
    want = {}
    old = {b: read_board(os.path.join(template, "base"), b) for b in boards}
    for w in manifest["waiting"]:
        recs, text, _ = old[w["board"]]
        rec = recs[w["number"] - 1]
        want[(dirs[w["board"]], expected_export(rec, record_text(rec, text), w["echo"]))] = (w["board"], w["number"])
        t.exported[(w["board"], w["number"])] = 0
        if rec.attribute_flags & A_FILE_REQUEST:
            name = "%04X%04X.REQ" % (rec.dest_net & 0xFFFF, rec.dest_node & 0xFFFF)
            t.requests.setdefault(name, []).extend(request_words(rec.subject))
        now = read_board(os.path.join(node, "base"), w["board"])[0][w["number"] - 1]
        if (now.status_flags, now.attribute_flags) != record_after_export(rec, w["echo"]):
            t.unsent.append((w["board"], w["number"]))
    for d in sorted(set(dirs.values())):
        for n in sorted(os.listdir(os.path.join(node, d))):
            rel = d + n
            if n.startswith("."):
                t.leftovers.append(rel)
                continue
            with open(os.path.join(node, rel), "rb") as fh:
                data = fh.read()
            if originals.get(rel) == data or data in originals.values():
                continue          # an original in place, or kept as NNN.BAK
            owner = want.get((d, data))
            if owner is None:
                t.bad_files.append((rel, len(data)))
            else:
                t.exported[owner] += 1
    return t


def complete_run_problems(node, template, manifest):
    """Faults of a node after runs that all ended: each message stored once,
    each waiting record exported once and marked sent, each request once."""
    t = tally_run(node, template, manifest)
    probs = list(t.base)
    probs += ["%s was to stay untouched" % rel for rel in t.stay_changed]
    probs += ["%s is on board %d %d times" % ((rel,) + seen) for rel, seen in t.tossed.items() if seen[1] != 1]
    probs += ["board %d record %d not marked sent" % owner for owner in t.unsent]
    probs += ["%s left behind" % rel for rel in t.leftovers]
    probs += ["%s (%d bytes) is no complete export" % bad for bad in t.bad_files]
    probs += ["board %d record %d exported %d times" % (owner + (n,))
              for owner, n in t.exported.items() if n != 1]
    probs += request_problems(os.path.join(node, "out"), t.requests)
    return probs


def request_problems(out_dir, requests):
    """Each request list holds whole lines, each wanted line once, no other."""
    probs = []
    for name in sorted(set(requests) | {n for n in os.listdir(out_dir)
                                        if n.upper().endswith(".REQ")}):
        try:
            with open(os.path.join(out_dir, name), "rb") as f:
                content = f.read()
        except FileNotFoundError:
            content = b""
        lines = content.split(b"\r\n")
        if lines[-1] != b"":
            probs.append("out/%s ends in a partial line %r" % (name, lines[-1][-20:]))
        got = collections.Counter(lines[:-1])
        if got != collections.Counter(requests.get(name, [])):
            probs.append("out/%s holds %s, expected %s" % (
                name, sorted(got.items()), sorted(collections.Counter(requests.get(name, [])).items())))
    return probs


# ------------------------------------------------------ other writers

def writer_record(number, text_start):
    """The text and record a co-operating writer appends as its number-th."""
    text = (b"WRITER-%05d\r\n" % number) + b"a line from another program\r\n" * (1 + number % 7)
    rec = pack_record(from_name=b"Other Writer", subject=b"Writer %05d" % number,
                      to_name=b"All", text_length=len(text), text_start=text_start,
                      dest_net=OUR_NET, orig_net=OUR_NET, orig_node=OUR_NODE,
                      status_flags=ST_NETWORK)
    return text, rec


class WriterProgress:
    """How many records a co-operating writer has written, and a way to wait
    for more: the writer counts in a shared value and pokes a pipe after
    each record; the waiting side sleeps on the pipe, never on a pause.
    Made before the writer is forked."""

    def __init__(self, ctx):
        self._count = ctx.Value("i", 0)
        self.wake_read, self.wake_write = os.pipe()
        os.set_blocking(self.wake_write, False)

    def wrote(self, number):
        """The writer's side: `number` records written so far."""
        with self._count.get_lock():
            self._count.value = number
        self.poke()

    def poke(self):
        """The writer's side: something changed that the waiting side may
        want to look at."""
        try:
            os.write(self.wake_write, b".")
        except BlockingIOError:
            pass  # the pipe holds wake-ups the waiting side has yet to read

    @property
    def count(self):
        return self._count.value

    def wait_for(self, count, timeout):
        """True once `count` records are written, False after `timeout`
        seconds."""
        return self.wait_until(lambda: self.count >= count, timeout)

    def wait_until(self, done, timeout):
        """True once done() holds (looked at after each record), False
        after `timeout` seconds."""
        import select
        deadline = time.monotonic() + timeout
        while not done():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            if select.select([self.wake_read], [], [], remaining)[0]:
                os.read(self.wake_read, 4096)
        return True

    def close(self):
        os.close(self.wake_read)
        os.close(self.wake_write)


def cooperating_writer(base_dir, board, stop, counter, pause=0.0005):
    """Appends writer_record texts and records to a board until stop is set.

    Each append takes the write lock on the whole of MData.NNN (F_SETLKW),
    writes at the true ends of both files and releases the lock, as the
    base's other programs do. counter (a WriterProgress) counts the
    records written.
    """
    suffix = board_suffix(board)
    number = 0
    while not stop.is_set():
        number += 1
        data_fd = os.open(os.path.join(base_dir, "MData." + suffix), os.O_RDWR | os.O_CREAT, 0o666)
        text_fd = os.open(os.path.join(base_dir, "MBase." + suffix), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.lockf(data_fd, fcntl.LOCK_EX, 0, 0)
            text, rec = writer_record(number, os.fstat(text_fd).st_size + 1)
            os.pwrite(text_fd, text, os.fstat(text_fd).st_size)
            os.pwrite(data_fd, rec, os.fstat(data_fd).st_size)
            fcntl.lockf(data_fd, fcntl.LOCK_UN, 0, 0)
        finally:
            os.close(text_fd)
            os.close(data_fd)
        counter.wrote(number)
        time.sleep(pause)  # the writer's own pace, not a hand-over


def writer_board_problems(base_dir, board, expected, written):
    """A board shared with cooperating_writer: every record whole, the
    writer's `written` records and the tossed messages (`expected`, a
    Counter of expected_import keys) each there once and pointing at its
    own text."""
    probs = base_problems(base_dir, [board])
    records, text, _ = read_board(base_dir, board)
    mine, tossed = collections.Counter(), collections.Counter()
    for n, rec in enumerate(records, 1):
        subject = rec.subject.rstrip(b" ")
        if subject.startswith(b"Writer "):
            number = int(subject.split()[1])
            mine[number] += 1
            if record_text(rec, text) != writer_record(number, 0)[0]:
                probs.append("record %d (the writer's %d) does not point at its text" % (n, number))
        else:
            key = text_key(rec, text)
            tossed[key] += 1
            if key not in expected:
                probs.append("record %d (%r) does not point at its text" % (n, subject))
    lost = [n for n in range(1, written + 1) if mine[n] != 1]
    if lost:
        probs.append("%d of the writer's %d records lost or doubled, first %d" % (len(lost), written, lost[0]))
    wrong = sum(1 for k in expected if tossed[k] != 1)
    if wrong:
        probs.append("%d tossed messages not on the board once" % wrong)
    return probs


class BoardLockHolder:
    """Another program of the board that holds the write lock on the whole
    of MData.NNN (fcntl, as the base's programs take it) from take() until
    release(): a process of its own, whose pid is the holder the system
    names. Hand-over by pipes: take() returns once the lock is held."""

    def __init__(self, base_dir, board):
        go_read, self._go = os.pipe()
        self._ready, ready_write = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(self._go)
                fd = os.open(os.path.join(base_dir, "MData." + board_suffix(board)), os.O_RDWR | os.O_CREAT, 0o666)
                if os.read(go_read, 1):
                    fcntl.lockf(fd, fcntl.LOCK_EX, 0, 0)
                    os.write(ready_write, b".")
                    os.read(go_read, 1)  # the word to let go, or the end of the pipe
            finally:
                os._exit(0)
        os.close(go_read)
        os.close(ready_write)

    def take(self):
        os.write(self._go, b"t")
        if os.read(self._ready, 1) != b".":
            raise RuntimeError("the board lock holder ended without the lock")
        return self

    def release(self):
        if self._go is None:
            return
        os.close(self._go)
        self._go = None
        os.waitpid(self.pid, 0)
        os.close(self._ready)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


def slow_write(path, data, pause):
    """Writes a file a byte at a time, as a slow tosser does."""
    with open(path, "wb", buffering=0) as f:
        for i in range(len(data)):
            f.write(data[i:i + 1])
            time.sleep(pause)


def pipe_bytes_waiting(fd):
    """How many bytes a pipe holds unread."""
    buf = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, buf)
    return buf[0]


class OpenWatch:
    """Tells when a file is opened by anyone (or, with another inotify
    `mask`, changed), through inotify: made before the process that is to
    open it starts, waited on afterwards."""

    IN_MODIFY = 0x2
    IN_OPEN = 0x20
    IN_CREATE = 0x100

    def __init__(self, path, mask=IN_OPEN):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(path), mask) < 0:
            err = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(err, "inotify_add_watch", path)

    def wait(self, timeout=30):
        """True once the file has been opened, False after the timeout."""
        import select
        ready, _, _ = select.select([self.fd], [], [], timeout)
        return bool(ready)

    def wait_until(self, done, proc, timeout=30):
        """True once done() holds, looked at after each event; False when
        `proc` (a Popen) ended first or after the timeout."""
        import select
        deadline = time.monotonic() + timeout
        ended = os.pidfd_open(proc.pid)
        try:
            while not done():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                ready = select.select([self.fd, ended], [], [], remaining)[0]
                if ended in ready:
                    return done()
                if ready:
                    os.read(self.fd, 65536)
            return True
        finally:
            os.close(ended)

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class HeldRun:
    """A run whose console is a one-page pipe that nobody reads: once the
    pipe is full the program stops in its next console write, in the
    middle of its work, until release() reads the pipe."""

    # What fills the pipe up; the program's console never writes it.
    FILL = b"\0"

    def __init__(self, binary, node, args, env=None):
        self.read_end, write_end = os.pipe()
        try:
            fcntl.fcntl(self.read_end, fcntl.F_SETPIPE_SZ, 4096)
        except (AttributeError, OSError):
            pass
        # A write end of our own to fill the pipe with, opened apart so that
        # it does not share the program's file status flags (O_NONBLOCK).
        self.fill_end = os.open("/proc/self/fd/%d" % write_end, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        self.proc = start(binary, node, args, env=env, stdout=write_end)
        os.close(write_end)
        self.out = bytearray()

    def _close_fill_end(self):
        if self.fill_end is not None:
            os.close(self.fill_end)
            self.fill_end = None

    def wait_stopped(self, timeout=30):
        """True once the program has said a pipe's worth on its console and
        the pipe is full to the last byte, so that its next console write
        stops it; False when it ended first or the timeout passed. Each
        step waits on an event: the program's output or its end."""
        capacity = fcntl.fcntl(self.read_end, fcntl.F_GETPIPE_SZ)
        import select
        deadline = time.monotonic() + timeout
        ended = os.pidfd_open(self.proc.pid)
        try:
            while len(self.out) < capacity:
                remaining = max(deadline - time.monotonic(), 0)
                ready = select.select([self.read_end, ended], [], [], remaining)[0]
                if self.read_end in ready:
                    self.out += os.read(self.read_end, capacity - len(self.out))
                elif not ready or ended in ready:
                    return False
        finally:
            os.close(ended)
        for size in (4096, 256, 16, 1):  # a write that does not fit whole is refused
            try:
                while True:
                    os.write(self.fill_end, self.FILL * size)
            except BlockingIOError:
                pass
        self._close_fill_end()
        return self.proc.poll() is None

    def release(self, timeout=60):
        """Reads the console to its end and returns the run's Result."""
        self._close_fill_end()
        with os.fdopen(self.read_end, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(65536)
                if not chunk:
                    break
                self.out += chunk
        r = finish(self.proc, timeout=timeout)
        r.out = bytes(self.out).replace(self.FILL, b"")
        return r


def finish_all(procs, timeout=60):
    """Waits for several started runs at once (none blocks on its pipes)."""
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(len(procs)) as pool:
        return list(pool.map(lambda p: finish(p, timeout), procs))


def read(node, rel):
    """The bytes of a file of the node; None when it is not a readable file."""
    try:
        with open(os.path.join(node, rel), "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None


def on_board(node, board, data, echo):
    """How many times the message of file bytes `data` is on a board."""
    return board_keys(os.path.join(node, "base"), board)[expected_import(data, echo)]


# ------------------------------------------------------ shared message directories

def _run_environment(extra):
    env = dict(os.environ, NO_COLOR="1")
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def preload_environment(library, **settings):
    """The environment that preloads a test library into truvel.

    A sanitizer build wants its runtime first; the test library is put
    first on purpose, so that check is turned off.
    """
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = {"LD_PRELOAD": library,
           "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
    env.update({k: str(v) for k, v in settings.items()})
    return env


class ShimCase:
    """What a case run under a preloaded test library works with: its
    working directory, the node in it, the binary and the library."""

    def __init__(self, work, binary, shim, lock_shim=None):
        self.work, self.root, self.binary, self.shim = work, os.path.join(work, "node"), binary, shim
        self.lock_shim = lock_shim  # the library that hands over at each lock, when given

    def shim_env(self, **settings):
        return preload_environment(self.shim, **settings)


def shim_cases_main(cases, prefix):
    """The command line of a test of (name, case) pairs run under the kill
    library: --truvel, --shim, --lock-shim, -k and --work; returns the exit
    status."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--shim", required=True, help="the kill library (libtruvel_kill_shim.so)")
    ap.add_argument("--lock-shim", help="the library that hands over at each lock (libtruvel_lock_shim.so)")
    ap.add_argument("-k", help="run only cases whose name contains this")
    ap.add_argument("--work", help="the working directory (made afresh; a cleanup fixture removes it "
                    "when the test is killed)")
    args = ap.parse_args()
    if args.work:
        shutil.rmtree(args.work, ignore_errors=True)
        os.makedirs(args.work)
    work = args.work or tempfile.mkdtemp(prefix=prefix)

    def run_case(case):
        t = ShimCase(work, os.path.abspath(args.truvel), os.path.abspath(args.shim),
                     os.path.abspath(args.lock_shim) if args.lock_shim else None)
        try:
            return case(t)
        except Exception as error:  # one broken case must not hide the others
            return ["the case raised %r" % error]
        finally:
            shutil.rmtree(t.root, ignore_errors=True)

    try:
        return run_cases(cases, args.k, run_case)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ------------------------------------------------------ files, users, lines

NOBODY = 65534
LOG_NAME = "truvel.log"


def listing(root, rel):
    """The names in one directory of the node, sorted."""
    return sorted(os.listdir(os.path.join(root, rel)))


def claim_leftovers(root):
    """Dot names of truvel's claims anywhere under root."""
    found = []
    for dirpath, _, filenames in os.walk(root):
        found += [os.path.relpath(os.path.join(dirpath, n), root)
                  for n in filenames if n.startswith(".truvel-")]
    return sorted(found)


def as_other_user(root, foreign=()):
    """The prefix that runs truvel as a user who cannot write `foreign`.

    Run as root, everything under root but the `foreign` directories (and
    what they hold) goes to user nobody, who runs truvel; the foreign ones
    stay root's (mode 0755). Run as another user, the foreign directories
    are made read-only instead and truvel runs as that user.
    """
    foreign = [os.path.join(root, d) for d in foreign]

    def is_foreign(path):
        return any(path == f or path.startswith(f + os.sep) for f in foreign)

    if os.geteuid() != 0:
        for f in foreign:
            os.chmod(f, 0o555)
        return []
    for dirpath, dirnames, filenames in os.walk(root):
        for n in [dirpath] + [os.path.join(dirpath, x) for x in dirnames + filenames]:
            if not is_foreign(n):
                os.lchown(n, NOBODY, NOBODY)
    for f in foreign:
        os.chmod(f, 0o755)
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def make_writable(root):
    """Undoes as_other_user's read-only directories, so root can be removed."""
    for dirpath, dirnames, _ in os.walk(root):
        for d in dirnames:
            os.chmod(os.path.join(dirpath, d), 0o755)


def caret(data):
    """Bytes of a name or subject as console lines and log entries show them."""
    out = []
    for b in data:
        if b < 0x20:
            out.append("^" + chr(b + 0x40))
        elif b == 0x7F:
            out.append("^?")
        else:
            out.append(chr(b))
    return "".join(out)


def log_entries(root, name=LOG_NAME):
    """The texts of the log's entries (after the date and program name)."""
    raw = read(root, name) or b""
    entries = []
    for line in raw.decode("latin-1").split("\r\n"):
        mark = line.find("TRUVEL: ")
        if mark >= 0:
            entries.append(line[mark + len("TRUVEL: "):])
    return entries


def count_ending(lines, text):
    """How many lines end in text (a console line may hold an open start)."""
    return sum(1 for line in lines if line.endswith(text))


def end_problems(result, status):
    """A hang, a signal, another exit status, or no run-time line at a normal end."""
    if result.hung:
        return ["hung (killed after the time-out)"]
    probs = []
    if result.status < 0:
        probs.append("killed by signal %d" % -result.status)
    elif status is not None and result.status != status:
        probs.append("exit status %d, expected %d" % (result.status, status))
    err = result.err.decode("latin-1")
    if "Sanitizer" in err or "runtime error" in err:
        probs.append("sanitizer report: " + err[:300])
    lines = result.lines()
    last = lines[-1] if lines else ""
    if result.status in (0, 3) and "Run Time: " not in last:
        probs.append("a normal end without the run-time line: %r" % last)
    return probs


# ------------------------------------------------------ working directories

_guards = {}  # parent directory -> (its guard directory, the pipe end that keeps the reaper waiting)


def work_dir(prefix, parent=None):
    """A new working directory for a test case, under a guard directory of
    this process in `parent` (the temporary directory by default).

    The guard directory, with everything in it, is removed once this
    process has ended, however it ends: a reaper started with the first
    call waits for the end of a pipe only this process holds (ctest's kill
    on a time-out runs no `finally`), then kills what still works in it,
    unmounts what is mounted in it, detaches loop devices backed by files
    in it and removes it.
    """
    import tempfile
    parent = parent or tempfile.gettempdir()
    if parent not in _guards:
        guard = tempfile.mkdtemp(prefix="truvel-tests-", dir=parent)
        os.chmod(guard, 0o755)  # runs as another user work in dirs below
        _guards[parent] = (guard, _start_reaper(guard))
    return tempfile.mkdtemp(prefix=prefix, dir=_guards[parent][0])


def reaper_pid(guard):
    """The pid of the reaper of a guard directory (for the tests of it)."""
    with open(os.path.join(guard, ".reaper")) as f:
        return int(f.read())


def _start_reaper(guard):
    """Starts the reaper of `guard` in a session of its own, so that a kill
    of this process's tree leaves it; returns the pipe end to keep open."""
    wait_end, keep_end = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(keep_end)
            reaper = os.fork()
            if reaper != 0:
                # Written whole before this process ends, which the caller
                # waits for: the reaper's pid is there once work_dir returns.
                with open(os.path.join(guard, ".reaper.new"), "w") as f:
                    f.write(str(reaper))
                os.rename(os.path.join(guard, ".reaper.new"), os.path.join(guard, ".reaper"))
            else:
                os.setsid()
                null = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(null, fd)
                os.set_inheritable(wait_end, True)
                os.execv(sys.executable, [sys.executable, os.path.abspath(__file__), "--reap", guard,
                                          str(wait_end)])
        finally:
            os._exit(0)
    os.close(wait_end)
    os.waitpid(child, 0)
    return keep_end


def _reap(guard, wait_end):
    """Waits until no process holds the other end of the pipe, then takes
    the guard directory away with all that a killed test left in it."""
    os.chdir("/")
    os.closerange(3, wait_end)
    while os.read(wait_end, 1):
        pass
    real = os.path.realpath(guard)

    def inside(path):
        return path == real or path.startswith(real + os.sep)

    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if int(pid) != os.getpid() and inside(os.readlink("/proc/%s/cwd" % pid)):
                os.kill(int(pid), 9)
        except OSError:
            pass
    with open("/proc/self/mountinfo") as f:
        points = [line.split()[4].encode().decode("unicode_escape") for line in f]
    for point in sorted((p for p in points if inside(p)), key=len, reverse=True):
        subprocess.run(["umount", "-l", point], capture_output=True)
    import glob
    for backing in glob.glob("/sys/block/loop*/loop/backing_file"):
        try:
            with open(backing) as f:
                if inside(f.read().strip()):
                    subprocess.run(["losetup", "-d", "/dev/" + backing.split("/")[3]], capture_output=True)
        except OSError:
            pass
    for dirpath, dirnames, _ in os.walk(real):
        for d in dirnames:
            try:
                os.chmod(os.path.join(dirpath, d), 0o755, follow_symlinks=False)
            except OSError:
                pass
    shutil.rmtree(real, ignore_errors=True)


if __name__ == "__main__" and sys.argv[1:2] == ["--reap"]:
    _reap(sys.argv[2], int(sys.argv[3]))
