"""The Python test support of TRUVEL, shared by every suite (crash,
robust, interop, bench).

A node is a directory with KOMBPARM.KMB, an areas file, a netmail
directory, echo-area directories, an outbound directory and a message base.
This module builds nodes, runs truvel on them and reads their log; the byte
layouts come from ftn_layouts and the reference model of what an import
stores and an export writes from ftn_model, both re-exported here so that a
test needs this one import. Python standard library only.
"""

import collections
import os
import random
import re
import resource
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftn_layouts import *  # noqa: E402,F401,F403
from ftn_layouts import (  # noqa: E402
    A_CRASH, A_FILE_REQUEST, A_KILL_SENT, M_PRIVATE, ST_ECHO_PENDING, ST_KILLED, ST_NET_PENDING, ST_NETWORK, ST_PRIVATE,
    board_suffix, make_record, pack_header, pack_record, read_board, record_text,
    RECORD_SIZE)
from ftn_model import *  # noqa: E402,F401,F403
from ftn_model import HIGH_WATER_SUBJECT, MONTHS  # noqa: E402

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


def run(binary, node, args, prefix=(), file_size_limit=None, timeout=60, check=False):
    """Runs truvel in node and returns its Result; a hang is killed. With
    check, a run that does not end with status 0 raises RuntimeError."""
    def limit():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    command = list(prefix) + [binary] + list(args)
    proc = subprocess.Popen(command, cwd=node,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=limit, env=truvel_env())
    try:
        out, err = proc.communicate(timeout=timeout)
        hung = False
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        hung = True
    result = Result(proc.returncode, out, err, hung, command)
    if check and (hung or result.status != 0):
        raise RuntimeError(f"{' '.join(command)} exit {result.status}"
                           f"{' (hung)' if hung else ''}:\n{result.text()}")
    return result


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
    # Areas c and d share board 5, so board 5 is exported to echo/c only.
    areas = [(2, "echo/a/", b"ALPHA"), (3, "echo/b/", b"BRAVO"),
             (5, "echo/c/", b"CHARLIE"), (5, "echo/d/", b"DELTA")]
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


def truvel_args():
    """The options of a whole run on a generated node."""
    return ["-I", "-E", "-Pbase/", "-Nnet/", "-#%d" % NET_BOARD, "-Oout/",
            "-Aareas.bbs"]


# ------------------------------------------------------ small nodes

SMALL_AREA = (2, "echo/a/", b"ALPHA")


def small_node(root, areas=(SMALL_AREA,)):
    """A node with empty directories: net/, out/, base/ and one area."""
    for sub in ("net", "out", "base") + tuple(d for _, d, _ in areas):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    write_parameter_file(root)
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
