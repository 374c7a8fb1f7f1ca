"""Building and reading a TRUVEL node for the crash and robustness tests.

A node is a directory with KOMBPARM.KMB, an areas file, a netmail
directory, echo-area directories, an outbound directory and a message base.
This module writes stored messages and base records byte by byte, reads
them back, and predicts what an import stores and what an export writes,
so the tests can tell a lost, doubled or damaged message from a good one.
Python standard library only.
"""

import datetime
import os
import random
import re
import struct

HEADER_SIZE = 190
RECORD_SIZE = 177
NET_TEXT_LIMIT = 16384          # netmail: text bytes taken
ECHO_FILE_LIMIT = 16384         # echomail: file bytes taken
ECHO_NEAR_EMPTY = 192           # echomail files this size or less are deleted
HWM_SUBJECT = b"ConfMail High Water Mark Stored Here"

OUR_ZONE, OUR_NET, OUR_NODE = 1, 250, 11
SYSOP_NAME = b"Sam Sysop"
SYSOP_ALIAS = b"The Boss"
NET_BOARD = 1

# Header attribute bits.
ATTR_PRIVATE, ATTR_CRASH, ATTR_SENT, ATTR_FILE, ATTR_KILLSENT = 0, 1, 3, 4, 7
ATTR_LOCAL, ATTR_FREQ, ATTR_RRQ, ATTR_IRR, ATTR_AUDIT = 8, 11, 12, 13, 14

# Record status bits.
ST_KILLED, ST_NETPEND, ST_NETWORK, ST_PRIVATE, ST_ECHOPEND = 0, 1, 2, 3, 5
# Record attribute bits, paired with the header bit each stands for.
REC_ATTR_TO_HEADER = [(0, ATTR_KILLSENT), (1, ATTR_SENT), (2, ATTR_FILE),
                      (3, ATTR_CRASH), (4, ATTR_RRQ), (5, ATTR_AUDIT),
                      (6, ATTR_IRR), (7, ATTR_FREQ)]

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
          "Oct", "Nov", "Dec"]
WEEKDAYS_FROM_MONDAY = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


# ---------------------------------------------------------------- formats

def _field(value, width, pad):
    value = value[:width]
    return value + pad * (width - len(value))


def pack_header(from_name=b"", to_name=b"", subject=b"", date_time=b"",
                dest_node=0, orig_node=0, cost=0, orig_net=0, dest_net=0,
                attribute=0, raw_subject=None):
    """A 190-byte stored-message header with NUL-padded text fields."""
    subj = raw_subject if raw_subject is not None else _field(subject, 72, b"\0")
    head = (_field(from_name, 36, b"\0") + _field(to_name, 36, b"\0") + subj
            + _field(date_time, 20, b"\0"))
    head += struct.pack("<hhhhhhhhhhhhh", 0, dest_node, orig_node, cost,
                        orig_net, dest_net, 0, 0, 0, 0, 0, attribute, 0)
    assert len(head) == HEADER_SIZE
    return head


def header_fields(head):
    nums = struct.unpack("<hhhhhhhhhhhhh", head[164:190])
    return {"from": head[0:36], "to": head[36:72], "subject": head[72:144],
            "dateTime": head[144:164], "destNode": nums[1],
            "origNode": nums[2], "cost": nums[3], "origNet": nums[4],
            "destNet": nums[5], "attribute": nums[11] & 0xFFFF}


def pack_record(from_name=b"", subject=b"", to_name=b"", entry_date=(1, 1, 24),
                entry_time=(0, 0, 0), origin_date=(1, 1, 24),
                origin_time=(0, 0, 0), text_length=0, text_start=1,
                dest_net=0, dest_node=0, dest_aux=0, orig_net=0, orig_node=0,
                orig_aux=0, cost=0, status=0, attrs=0):
    rec = (_field(from_name, 34, b" ") + bytes(entry_date) + bytes(entry_time)
           + bytes(origin_date) + bytes(origin_time) + _field(subject, 71, b" ")
           + struct.pack("<hi", text_length, text_start)
           + _field(to_name, 34, b" ")
           + struct.pack("<hhBhhBhBB", dest_net, dest_node, dest_aux, orig_net,
                         orig_node, orig_aux, cost, status, attrs)
           + b"\0" * 6)
    assert len(rec) == RECORD_SIZE
    return rec


def parse_record(rec):
    length, start = struct.unpack("<hi", rec[117:123])
    (dest_net, dest_node, dest_aux, orig_net, orig_node, orig_aux, cost,
     status, attrs) = struct.unpack("<hhBhhBhBB", rec[157:171])
    return {"from": rec[0:34], "entryDate": tuple(rec[34:37]),
            "entryTime": tuple(rec[37:40]), "originDate": tuple(rec[40:43]),
            "originTime": tuple(rec[43:46]), "subject": rec[46:117],
            "textLength": length, "textStart": start, "to": rec[123:157],
            "destNet": dest_net, "destNode": dest_node, "destAux": dest_aux,
            "origNet": orig_net, "origNode": orig_node, "origAux": orig_aux,
            "cost": cost, "status": status, "attrs": attrs}


def board_suffix(board):
    return ("00" + str(abs(board)))[-3:]


def read_board(base_dir, board):
    """(records, text bytes, index length) of one board; empty when missing."""
    suffix = board_suffix(board)
    index = _read_ci(base_dir, "MData." + suffix)
    text = _read_ci(base_dir, "MBase." + suffix)
    records = [parse_record(index[i:i + RECORD_SIZE])
               for i in range(0, len(index) - RECORD_SIZE + 1, RECORD_SIZE)]
    return records, text, len(index)


def _read_ci(directory, name):
    try:
        for entry in os.listdir(directory):
            if entry.upper() == name.upper():
                with open(os.path.join(directory, entry), "rb") as f:
                    return f.read()
    except FileNotFoundError:
        pass
    return b""


def record_text(rec, mbase):
    start = rec["textStart"] - 1
    return mbase[start:start + rec["textLength"]]


def text_key(rec, mbase):
    """How a stored message is recognised on a board."""
    return (rec["from"].rstrip(b" "), rec["subject"].rstrip(b" "),
            record_text(rec, mbase))


# ------------------------------------------------------ import prediction

def _cut_name(field, width):
    """A header name or subject as a record field holds it."""
    value = field[:width]
    nul = value.find(b"\0")
    if nul >= 0:
        value = value[:nul]          # an empty (NUL-first) field is blanks too
    return _field(value, width, b" ")


def convert_text(text, echo, keep_seen_by=False, keep_ctrl_a=False):
    strip = echo and not keep_seen_by
    path_tail = b""
    if strip:
        i = text.find(b"\r\n\x01PATH: ")
        if i >= 0:
            path_tail = b"\r" + text[i + 2:]
        i = text.find(b"\rPATH: ")
        if i >= 0:
            path_tail = text[i:]
        for pattern in (b"\r\nSEEN-BY: ", b"\rSEEN-BY: ", b"\r\n\x01SEEN-BY: ",
                        b"\r\x01SEEN-BY: "):
            i = text.find(pattern)
            if i >= 0:
                text = text[:i]
        if not keep_ctrl_a:
            while True:
                a = text.find(b"\x01")
                if a < 0:
                    break
                cr = text.find(b"\r", a)
                if cr < 0:
                    raise ValueError("a control line without CR: avoid it")
                text = text[:a] + text[cr + 1:]
    text = text.replace(b"\n", b"").replace(b"\x8d", b"")
    if strip:
        text += path_tail
    return text.rstrip(b" ")[:32767]


def expected_import(file_bytes, echo):
    """The (from, subject, text) key that importing this file stores."""
    head = file_bytes[:HEADER_SIZE]
    if echo:
        body = file_bytes[HEADER_SIZE:min(len(file_bytes), ECHO_FILE_LIMIT)]
    else:
        body = file_bytes[HEADER_SIZE:HEADER_SIZE + NET_TEXT_LIMIT] + b"\0"
    return (_cut_name(head[0:36], 34).rstrip(b" "),
            _cut_name(head[72:135], 71).rstrip(b" "),
            convert_text(body, echo))


# ------------------------------------------------------ export prediction

def full_year(yy):
    if yy >= 100:
        return 1900 + yy
    return 2000 + yy if yy < 80 else 1900 + yy


def message_date_text(date, time):
    month, day, yy = date
    wd = WEEKDAYS_FROM_MONDAY[datetime.date(full_year(yy), month, day).weekday()]
    return ("%s %02d %s %02d %02d:%02d" % (wd, day, MONTHS[month - 1], yy % 100,
                                           time[0], time[1])).encode() + b"\0"


def expected_export(rec, mbase, echo, allow_private_echo=False):
    """The bytes of the stored message an export writes for a record."""
    attr = (1 << ATTR_LOCAL) | (1 << ATTR_KILLSENT)
    for rec_bit, head_bit in REC_ATTR_TO_HEADER[1:7]:
        if rec["attrs"] & (1 << rec_bit):
            attr |= 1 << head_bit
    if rec["status"] & (1 << ST_PRIVATE):
        attr |= 1 << ATTR_PRIVATE
    if echo:
        if not allow_private_echo:
            attr &= ~(1 << ATTR_PRIVATE)
        attr &= ~(1 << ATTR_KILLSENT)
    subject = _field(rec["subject"].rstrip(b" ")[:62], 63, b"\0") + b"\0" * 9
    head = bytearray(pack_header(
        from_name=rec["from"].rstrip(b" "), to_name=rec["to"].rstrip(b" "),
        raw_subject=subject,
        date_time=message_date_text(rec["entryDate"], rec["entryTime"]),
        dest_node=rec["destNode"], orig_node=rec["origNode"], cost=rec["cost"],
        orig_net=rec["origNet"], dest_net=rec["destNet"], attribute=attr))
    head[182] = rec["origAux"]
    head[183] = rec["destAux"]
    text = re.sub(b"\r\n+", b"\r", record_text(rec, mbase) + b"\r") + b"\0"
    return bytes(head) + text


def sent_record(rec, echo):
    """The status and attribute bytes a record has once it is exported."""
    status, attrs = rec["status"], rec["attrs"]
    if attrs & 1:
        status |= 1 << ST_KILLED
    attrs |= 1 << 1
    status &= ~(1 << ST_NETPEND)
    if echo:
        status &= ~(1 << ST_ECHOPEND)
    return status, attrs


# ------------------------------------------------------ the node generator

def write_text_file(path, lines):
    with open(path, "wb") as f:
        for line in lines:
            f.write(line + b"\r\n")


def write_parameter_file(root, log="truvel.log", lines=None):
    lines = lines if lines is not None else [
        log.encode(), b"unused", SYSOP_NAME, b"unused", b"unused", b"unused",
        b"unused", str(OUR_ZONE).encode(), str(OUR_NET).encode(),
        str(OUR_NODE).encode(), SYSOP_ALIAS]
    write_text_file(os.path.join(root, "KOMBPARM.KMB"), lines)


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
        rng.randint(1, 28), rng.choice(MONTHS), rng.randint(90, 99),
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
    write_text_file(os.path.join(root, "areas.bbs"),
                    [b"1:250/11 system line"] +
                    [b"%d %s %s" % (b, d.encode(), t) for b, d, t in areas] +
                    [b"; a comment line", b""])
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
                           attribute=(1 << ATTR_PRIVATE) if i % 5 == 0 else 0)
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
                pack_header(subject=HWM_SUBJECT) + b"\0\0\0\0", "delete", True)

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
            status, attrs = 1 << ST_NETWORK, 0
            if i < n:
                status |= (1 << ST_ECHOPEND) if echo else (1 << ST_NETPEND)
                if i % 7 == 0:
                    attrs |= 1          # kill after sending
                if i % 11 == 0:
                    status |= 1 << ST_PRIVATE
                if i % 13 == 0:
                    attrs |= 1 << 3     # crash
            elif i < n + 10:
                status |= ((1 << ST_ECHOPEND) if echo else (1 << ST_NETPEND))
                status |= 1 << ST_KILLED      # finished: never exported
            subject = b"Waiting " + tag
            if not echo and i in (5, 17):
                attrs |= 1 << 7               # a file request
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
                orig_aux=i % 5, cost=i % 4, status=status, attrs=attrs)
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
    write_text_file(os.path.join(root, "areas.bbs"),
                    [b"1:250/11 system line"] +
                    [b"%d %s %s" % (b, d.encode(), t) for b, d, t in areas])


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
    status = (1 << ST_NETWORK) | ((1 << ST_ECHOPEND) if echo else (1 << ST_NETPEND))
    return pack_record(from_name=b"Local User", subject=subject, to_name=b"Remote Op",
                       entry_date=(3, 14, 24), entry_time=(9, 5, 0),
                       text_length=len(text), text_start=text_start,
                       dest_net=dest[0], dest_node=dest[1], orig_net=OUR_NET,
                       orig_node=OUR_NODE, status=status, attrs=attrs)


def write_board(base_dir, board, records, text):
    suffix = board_suffix(board)
    with open(os.path.join(base_dir, "MData." + suffix), "wb") as f:
        f.write(b"".join(records))
    with open(os.path.join(base_dir, "MBase." + suffix), "wb") as f:
        f.write(text)


def board_keys(base_dir, board):
    import collections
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
            if r["textStart"] < 1 or r["textLength"] < 0 or \
               r["textStart"] - 1 + r["textLength"] > len(text):
                problems.append("MData.%s record %d points outside MBase" % (board_suffix(b), i))
    return problems


class Result:
    def __init__(self, status, out, err, hung):
        self.status, self.out, self.err, self.hung = status, out, err, hung

    def lines(self):
        return self.out.decode("latin-1").splitlines()


def start(binary, node, args, prefix=(), file_size_limit=None, env=None,
          closed=(), stdout=None):
    """Starts truvel in node and returns its Popen.

    env adds to the environment; closed lists standard descriptors (0, 1,
    2) that the program finds closed at its start; stdout is where its
    standard output goes (a pipe unless given).
    """
    import resource
    import subprocess

    def child():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        for fd in closed:
            os.close(fd)

    return subprocess.Popen(list(prefix) + [binary] + list(args), cwd=node,
                            stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if stdout is None else stdout,
                            stderr=subprocess.PIPE, preexec_fn=child,
                            env=dict(os.environ, NO_COLOR="1", **(env or {})))


def finish(proc, timeout=60):
    """Waits for a started run and returns its Result; a hang is killed."""
    import subprocess
    try:
        out, err = proc.communicate(timeout=timeout)
        hung = False
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        hung = True
    return Result(proc.returncode, out or b"", err or b"", hung)


def run(binary, node, args, prefix=(), file_size_limit=None, timeout=60,
        env=None, closed=()):
    """Runs truvel in node and returns its Result; a hang is killed."""
    return finish(start(binary, node, args, prefix=prefix,
                        file_size_limit=file_size_limit, env=env, closed=closed),
                  timeout=timeout)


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


NOBODY = 65534


def as_user(root):
    """The prefix that starts truvel as nobody when we are root."""
    if os.geteuid() != 0:
        return []
    for dirpath, dirnames, filenames in os.walk(root):
        for n in [dirpath] + [os.path.join(dirpath, x) for x in dirnames + filenames]:
            os.lchown(n, NOBODY, NOBODY)
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def mount(*args):
    import subprocess
    r = subprocess.run(["mount"] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise Skip("mount %s refused: %s" % (" ".join(args), r.stderr.strip()))


def umount(path):
    import subprocess
    subprocess.run(["umount", "-l", path], capture_output=True)


def small_fs(root, rel, size):
    """Mounts a tmpfs of `size` on a directory of the node."""
    mount("-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", os.path.join(root, rel))


def unmount_keeping(root, rel):
    """Unmounts the small file system, keeping what was written to it."""
    import shutil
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
        # The report may continue a console line left open ("2.msg: ").
        if not ("Fatal Error # " in last and last.endswith(want)):
            probs.append("last console line %r, expected %r" % (last, want))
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
                if not r["status"] & (1 << ST_NETPEND) and text_key(r, text) not in known]

    def record_waits(self, number=1):
        recs, _, _ = read_board(self.path("base"), 1)
        return len(recs) >= number and bool(recs[number - 1]["status"] & (1 << ST_NETPEND))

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


def complete_run_problems(node, template, manifest):
    """Faults of a node after runs that all ended: each message stored once,
    each waiting record exported once and marked sent, each request once."""
    probs = []
    area_board = {d: b for b, d, _ in manifest["areas"]}
    dirs = export_dirs(manifest)
    boards = sorted(dirs)
    probs += base_problems(os.path.join(node, "base"), boards)
    keys = {b: board_keys(os.path.join(node, "base"), b) for b in boards}
    originals = {}
    for f in manifest["files"]:
        with open(os.path.join(template, f["path"]), "rb") as fh:
            originals[f["path"]] = data = fh.read()
        path = os.path.join(node, f["path"])
        there = os.path.exists(path) and open(path, "rb").read() == data
        if f["fate"] == "stay" and not there:
            probs.append("%s was to stay untouched" % f["path"])
        elif f["fate"] == "import":
            board = area_board[os.path.dirname(f["path"]) + "/"] if f["echo"] else NET_BOARD
            n = keys[board][expected_import(data, f["echo"])]
            if n != 1:
                probs.append("%s is on board %d %d times" % (f["path"], board, n))
    want = {}
    old = {b: read_board(os.path.join(template, "base"), b) for b in boards}
    requests = {}
    for w in manifest["waiting"]:
        recs, text, _ = old[w["board"]]
        rec = recs[w["number"] - 1]
        want[(dirs[w["board"]], expected_export(rec, text, w["echo"]))] = (w["board"], w["number"])
        if rec["attrs"] & 0x80:
            name = "%04X%04X.REQ" % (rec["destNet"] & 0xFFFF, rec["destNode"] & 0xFFFF)
            requests.setdefault(name, []).extend(request_words(rec["subject"]))
        now = read_board(os.path.join(node, "base"), w["board"])[0][w["number"] - 1]
        if (now["status"], now["attrs"]) != sent_record(rec, w["echo"]):
            probs.append("board %d record %d not marked sent" % (w["board"], w["number"]))
    seen = {}
    for d in sorted(set(dirs.values())):
        for n in sorted(os.listdir(os.path.join(node, d))):
            rel = d + n
            if n.startswith("."):
                probs.append("%s left behind" % rel)
                continue
            with open(os.path.join(node, rel), "rb") as fh:
                data = fh.read()
            if originals.get(rel) == data or data in originals.values():
                continue          # an original in place, or kept as NNN.BAK
            owner = want.get((d, data))
            if owner is None:
                probs.append("%s (%d bytes) is no complete export" % (rel, len(data)))
            else:
                seen[owner] = seen.get(owner, 0) + 1
    for owner in want.values():
        if seen.get(owner, 0) != 1:
            probs.append("board %d record %d exported %d times" % (owner + (seen.get(owner, 0),)))
    probs += request_problems(os.path.join(node, "out"), requests)
    return probs


def request_problems(out_dir, requests):
    """Each request list holds whole lines, each wanted line once, no other."""
    import collections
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
                      status=1 << ST_NETWORK)
    return text, rec


def cooperating_writer(base_dir, board, stop, counter, pause=0.0005):
    """Appends writer_record texts and records to a board until stop is set.

    Each append takes the write lock on the whole of MData.NNN (F_SETLKW),
    writes at the true ends of both files and releases the lock, as the
    base's other programs do. counter (a multiprocessing.Value) counts the
    records written.
    """
    import fcntl
    import time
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
        with counter.get_lock():
            counter.value = number
        time.sleep(pause)


def slow_write(path, data, pause):
    """Writes a file a byte at a time, as a slow tosser does."""
    import time
    with open(path, "wb", buffering=0) as f:
        for i in range(len(data)):
            f.write(data[i:i + 1])
            time.sleep(pause)


def pipe_bytes_waiting(fd):
    """How many bytes a pipe holds unread."""
    import array
    import fcntl
    import termios
    buf = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, buf)
    return buf[0]


class HeldRun:
    """A run whose console is a one-page pipe that nobody reads: once the
    pipe is full the program stops in its next console write, in the
    middle of its work, until release() reads the pipe."""

    def __init__(self, binary, node, args, env=None):
        import fcntl
        self.read_end, write_end = os.pipe()
        try:
            fcntl.fcntl(self.read_end, fcntl.F_SETPIPE_SZ, 4096)
        except (AttributeError, OSError):
            pass
        self.proc = start(binary, node, args, env=env, stdout=write_end)
        os.close(write_end)
        self.out = bytearray()

    def wait_stopped(self, timeout=30):
        """True once the program is stuck on its console (not ended)."""
        import time
        deadline = time.monotonic() + timeout
        last, steady = -1, 0
        while time.monotonic() < deadline and self.proc.poll() is None:
            n = pipe_bytes_waiting(self.read_end)
            steady = steady + 1 if n == last and n > 3000 else 0
            if steady >= 5:
                return True
            last = n
            time.sleep(0.01)
        return False

    def release(self, timeout=60):
        """Reads the console to its end and returns the run's Result."""
        with os.fdopen(self.read_end, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(65536)
                if not chunk:
                    break
                self.out += chunk
        r = finish(self.proc, timeout=timeout)
        r.out = bytes(self.out)
        return r


def finish_all(procs, timeout=60):
    """Waits for several started runs at once (none blocks on its pipes)."""
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(len(procs)) as pool:
        return list(pool.map(lambda p: finish(p, timeout), procs))
