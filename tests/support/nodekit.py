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

    def console_lines(self):
        """Lines split at LF only, so a CR the program let through shows."""
        return self.out.decode("latin-1").split("\n")


def run(binary, node, args, prefix=(), file_size_limit=None, timeout=60, env=None):
    """Runs truvel in node and returns its Result; a hang is killed.

    env adds to (or, with None values, takes from) the inherited environment.
    """
    import resource
    import subprocess

    def limit():
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    proc = subprocess.Popen(list(prefix) + [binary] + list(args), cwd=node,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=limit,
                            env=_run_environment(env))
    try:
        out, err = proc.communicate(timeout=timeout)
        hung = False
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        hung = True
    return Result(proc.returncode, out, err, hung)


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


# ------------------------------------------------------ files, users, lines

NOBODY = 65534
LOG_NAME = "truvel.log"


def put(root, rel, data):
    """Writes a file of the node (making its directory) and returns data."""
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return data


def read(root, rel):
    """A file's bytes, or None when it is not there (or not a file)."""
    try:
        with open(os.path.join(root, rel), "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None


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
