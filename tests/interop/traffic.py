"""The mail the uplink sends and the mail users leave waiting on the board.

Every message carries a serial in its first body line ("#serial N" for
tossed mail, "#waiting N" for board mail) so that it can be found again in
the tosser's directories, in the board's base and in outbound packets.
"""

import random
import re
from dataclasses import dataclass

import ftn_packet as fp
import nodekit as nk

SERIAL = re.compile(rb"#(serial|waiting) (\d+)\r")

LATIN = bytes(range(0xA0, 0x100)).replace(b"\x8d", b"")     # 8-bit letters
CP437 = bytes(range(0x80, 0xB0)).replace(b"\x8d", b"")

FIRST_NAMES = [b"Ada", b"Bj\xf6rn", b"J\xfcrgen", b"Mar\xeda", b"Kees", b"Noor",
               b"\x8e\x99\x9a Test", b"Li"]
SUBJECTS = [b"Hello", b"Re: your question", b"Gr\xfc\xdfe aus Bonn", b"Nodelist",
            b"\x84\x94\x81 umlauts", b"Meeting on Friday", b"Test"]
DATES = [b"01 Jan 24  10:00:00", b"29 Feb 24  23:59:59", b"Mon 01 Jan 24 10:00",
         b"Sat 07 Jan 89 00:00", b"14 Mar 89  09:05:30", b"01 Jan 2024 10:00:0",
         b"15 Aug 99  12:30:45"]


@dataclass
class TossCase:
    serial: int
    message: fp.PackedMessage
    area: str | None               # echo tag, or None for netmail
    dest: fp.Address | None = None  # netmail destination as its kludges say
    routed: bool = False           # netmail the tosser passes on instead of filing
    note: str = ""


def _lines(rng: random.Random, lines: int, eol=b"\r") -> bytes:
    """Random 8-bit text lines, each ending in eol."""
    out = []
    for _ in range(lines):
        words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz" + LATIN + CP437)
                       for _ in range(rng.randint(1, 9))) for _ in range(rng.randint(0, 9))]
        out.append(b" ".join(words) + eol)
    return b"".join(out)


def _body(rng: random.Random, serial: int, lines: int, eol=b"\r") -> bytes:
    return b"#serial %d" % serial + eol + _lines(rng, lines, eol)


def _fill_to(prefix: bytes, total: int, tail: bytes) -> bytes:
    """prefix + filler lines + tail, exactly `total` bytes long."""
    room = total - len(prefix) - len(tail)
    assert room > 0
    filler = bytearray()
    while len(filler) < room:
        filler += b"filler line of text, number %d\r" % len(filler)
    filler = filler[:room - 1] + b"\r"
    return prefix + bytes(filler) + tail


def netmail_cases(rng: random.Random, first_serial: int, count: int, us: fp.Address,
                  uplink: fp.Address):
    """Netmail for this board, for other nodes filed into the shared
    directory, and for nodes the tosser routes on."""
    cases = []
    serial = first_serial

    def add(dest: fp.Address, text: bytes, routed=False, note="", **fields):
        nonlocal serial
        kl = b"\x01INTL %d:%d/%d %d:%d/%d\r" % (dest.zone, dest.net, dest.node,
                                               uplink.zone, uplink.net, uplink.node)
        if dest.point:
            kl += b"\x01TOPT %d\r" % dest.point
        kl += b"\x01MSGID: %s %08x\r" % (str(uplink).encode(), serial)
        m = fp.PackedMessage(uplink.net, uplink.node, dest.net, dest.node,
                             fields.get("attribute", 0), fields.get("date", DATES[serial % len(DATES)]),
                             fields.get("to", b"Some User"), fields.get("frm", rng.choice(FIRST_NAMES) + b" Sender"),
                             fields.get("subject", rng.choice(SUBJECTS)), kl + text)
        cases.append(TossCase(serial, m, None, dest, routed, note))
        serial += 1

    # Hand-picked: recipients, attributes, names, texts at and over the limit.
    special = [
        dict(to=b"SYSOP", note="SYSOP recipient"),
        dict(to=b"sysop", note="sysop in small letters"),
        dict(to=b"  Sysop  ", note="sysop with blanks"),
        dict(to=b"boardkeeper", note="alias in other case"),
        dict(to=b"Sysop Jones", note="two words starting with Sysop"),
        dict(to=b"", frm=b"", subject=b"", note="empty names and subject"),
        dict(frm=b"N" * 35, to=b"T" * 35, subject=b"S" * 71, note="fields at full width"),
        dict(attribute=nk.M_PRIVATE, note="Private"),
        dict(attribute=nk.M_CRASH, note="Crash"),
        dict(attribute=nk.M_FILE_REQUEST, subject=b"FILES.LST", note="FileRequest"),
        dict(attribute=nk.M_PRIVATE | nk.M_CRASH | nk.M_KILL_SENT | nk.M_LOCAL, note="Local set in the packet"),
        dict(attribute=nk.M_RETURN_RECEIPT_REQUEST | nk.M_AUDIT_REQUEST | nk.M_IS_RETURN_RECEIPT, note="receipt bits"),
    ]
    for fields in special:
        add(us, _body(rng, serial, 3), **fields)
    add(us, b"area:lower case is still netmail\r" + _body(rng, serial, 1), note="area: in small letters")
    add(us, _body(rng, serial, 4, eol=b"\r\n"), note="CR LF lines")
    add(us, _body(rng, serial, 2) + b"soft\x8dreturns\x8d in \x8dtext\r", note="soft CRs")
    add(us, _body(rng, serial, 2) + b"trailing blanks   \r   ", note="trailing blanks")
    # Texts of 16383 and 16384 bytes give files of 16573+1 and 16574+1 bytes
    # once the tosser adds the NUL: the second one is one byte over the limit.
    for total in (16383, 16384, 25000):
        kl_len = len(b"\x01INTL 2:250/7 2:250/1\r\x01MSGID: 2:250/1 00000000\r")
        add(us, _fill_to(b"#serial %d\r" % serial, total - kl_len, b"end\r"), note=f"text of {total}")
    add(fp.Address(us.zone, us.net, us.node, 1), _body(rng, serial, 2), note="for our point")
    add(fp.Address(1, us.net, us.node), _body(rng, serial, 2), note="other zone, same net/node")
    add(fp.Address(us.zone, 250, 99), _body(rng, serial, 2), note="for 250/99")
    add(fp.Address(us.zone, 251, us.node), _body(rng, serial, 2), note="for 251/7")
    add(fp.Address(us.zone, 250, 5), _body(rng, serial, 2), routed=True, note="transit to 250/5")
    add(fp.Address(us.zone, 252, 3), _body(rng, serial, 2), routed=True, note="transit to 252/3")
    # Bulk.
    others = [fp.Address(us.zone, 250, 99), fp.Address(us.zone, 251, us.node)]
    while serial < first_serial + count:
        roll = rng.random()
        dest = us if roll < 0.75 else rng.choice(others)
        add(dest, _body(rng, serial, rng.randint(0, 12), eol=rng.choice([b"\r", b"\r\n"])),
            attribute=rng.choice([0, 0, nk.M_PRIVATE, nk.M_CRASH, nk.M_KILL_SENT]),
            to=rng.choice([b"Some User", b"Sysop", b"Boardkeeper", b"Eve"]), note="bulk netmail")
    return cases, serial


def echo_cases(rng: random.Random, first_serial: int, count: int, tags, uplink: fp.Address):
    cases = []
    serial = first_serial

    def add(tag: bytes, body: bytes, seen_by=b"SEEN-BY: 250/1 3 5 7\r", path=b"\x01PATH: 250/1\r",
            note="", **fields):
        nonlocal serial
        text = (b"AREA:" + tag + b"\r\x01MSGID: %s %08x\r" % (str(uplink).encode(), serial)
                + b"\x01PID: generator 1\r" + body + b"--- generator\r"
                + b" * Origin: the uplink (%s)\r" % str(uplink).encode() + seen_by + path)
        m = fp.PackedMessage(uplink.net, uplink.node, 250, 7, fields.get("attribute", 0),
                             fields.get("date", DATES[serial % len(DATES)]),
                             fields.get("to", b"All"), fields.get("frm", rng.choice(FIRST_NAMES)),
                             fields.get("subject", rng.choice(SUBJECTS)), text)
        cases.append(TossCase(serial, m, tag.decode(), note=note))
        serial += 1

    one, two = (t.encode() for t in tags)
    add(one, _body(rng, serial, 3), note="plain echomail")
    add(one, _body(rng, serial, 3), attribute=nk.M_PRIVATE, note="private echomail")
    add(one, _body(rng, serial, 3), attribute=nk.M_LOCAL, note="Local set in the packet")
    add(one, _body(rng, serial, 3), to=b"Sysop", note="echomail to Sysop")
    add(one, _body(rng, serial, 3), to=b"", frm=b"", subject=b"", note="empty names and subject")
    add(one, _body(rng, serial, 3, eol=b"\r\n"), note="CR LF lines")
    add(one, _body(rng, serial, 2) + b"\x8dsoft\x8d\r", note="soft CRs")
    add(two, _body(rng, serial, 3), subject=b"ConfMail High Water Mark Stored Here", note="high-water subject")
    add(two, _body(rng, serial, 3),
        seen_by=b"SEEN-BY: 250/1 3 5 7 9 11 13 15 17 19 21 23 25 27 29 31 33 35 37 39 41 43 45 47 49\r"
                b"SEEN-BY: 251/1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\r",
        path=b"\x01PATH: 251/1\r\x01PATH: 250/1\r", note="two SEEN-BY and two PATH lines")
    add(two, _body(rng, serial, 3), seen_by=b"", path=b"", note="no SEEN-BY or PATH")
    # Files of 16384 and 16385 bytes: the tosser writes the body, its own
    # SEEN-BY and PATH lines ("SEEN-BY: 250/1 3 5 7", "PATH: 250/1 7") and a NUL.
    stored_tail = len(b"\x01MSGID: 2:250/1 00000000\r\x01PID: generator 1\r--- generator\r"
                      b" * Origin: the uplink (2:250/1)\rSEEN-BY: 250/1 3 5 7\r\x01PATH: 250/1 7\r") + 1
    for size in (16384, 16385, 20000):
        body_len = size - 190 - stored_tail
        add(two, _fill_to(b"#serial %d\r" % serial, body_len, b"end\r"), note=f"file of {size}")
    while serial < first_serial + count:
        add(rng.choice([one, two]), _body(rng, serial, rng.randint(0, 15), eol=rng.choice([b"\r", b"\r\n"])),
            attribute=rng.choice([0, 0, 0, nk.M_PRIVATE]),
            to=rng.choice([b"All", b"All", b"Sysop", b"Eve"]), note="bulk echomail")
    return cases, serial


# ---------------------------------------------------------------- board mail

@dataclass
class WaitingCase:
    serial: int
    board: int
    area: str | None
    record: nk.BaseRecord
    text: bytes
    exported: bool                 # the flags select it
    note: str = ""


def waiting_cases(rng: random.Random, first_serial: int, netmail_board: int, areas, us,
                  entry_date=bytes([3, 14, 24]), entry_time=bytes([9, 5, 30])):
    """Records as the board writes them: blank-padded fields, CR LF or CR
    line ends, flags marking them as waiting."""
    cases = []
    serial = first_serial

    def add(board, area, text_body, flags, exported, note="", attr=0, to=b"Someone Far",
            frm=b"Hanna Sysop", subject=None, dest=(250, 42), eol=b"\r\n"):
        nonlocal serial
        text = b"#waiting %d" % serial + eol + text_body
        rec = nk.BaseRecord(from_name=nk.padded(frm, 34), entry_date=entry_date,
                            entry_time=entry_time, origin_date=entry_date, origin_time=entry_time,
                            subject=nk.padded(subject if subject is not None else b"Board mail %d" % serial, 71),
                            to_name=nk.padded(to, 34), dest_net=dest[0], dest_node=dest[1],
                            orig_net=us.net, orig_node=us.node, status_flags=flags,
                            attribute_flags=attr, orig_aux=0, dest_aux=0)
        cases.append(WaitingCase(serial, board, area, rec, text, exported, note))
        serial += 1

    net = (nk.ST_NET_PENDING | nk.ST_NETWORK)
    nb = netmail_board
    add(nb, None, b"Plain netmail.\r\nSecond line.\r\n", net, True, "plain")
    add(nb, None, b"Crash netmail.\r\n", net, True, "Crash", attr=nk.A_CRASH)
    add(nb, None, b"Private netmail.\r\n", net | nk.ST_PRIVATE, True, "Private", dest=(251, 3))
    add(nb, None, b"Kill after sending.\r\n", net, True, "KillSent", attr=nk.A_KILL_SENT)
    add(nb, None, b"Receipt please.\r\n", net, True, "receipt bits",
        attr=nk.A_RETURN_RECEIPT_REQUEST | nk.A_AUDIT_REQUEST)
    add(nb, None, b"", net, True, "file request", attr=nk.A_FILE_REQUEST,
        subject=b"FILES.LST NODELIST.ZIP")
    add(nb, None, b"G\xfcnter \x84\x94\x81 \xe9t\xe9\r\n\r\n8-bit and an empty line.\r\n", net, True, "8-bit")
    add(nb, None, b"CR only lines.\rSecond.\r", net, True, "CR lines", eol=b"\r")
    add(nb, None, b"Names at full width.\r\n", net, True, "34-character names, 71-character subject",
        to=b"R" * 34, frm=b"F" * 34, subject=b"Subject of seventy-one characters " + b"x" * 37)
    add(nb, None, b"To the uplink.\r\n", net, True, "to the uplink", dest=(250, 1))
    add(nb, None, b"Already killed.\r\n", net | nk.ST_KILLED, False, "Killed wins")
    add(nb, None, b"Not a network message.\r\n", nk.ST_NET_PENDING, False, "no network flag")
    for _ in range(14):
        add(nb, None, _lines(rng, rng.randint(1, 8), b"\r\n"),
            net, True, "bulk", dest=rng.choice([(250, 42), (250, 1), (251, 3)]))
    for board, tag in areas:
        add(board, tag, b"Echo from the board.\r\n", nk.ST_ECHO_PENDING, True, "plain echomail", to=b"All")
        add(board, tag, b"Private echo.\r\n", nk.ST_ECHO_PENDING | nk.ST_PRIVATE, True, "private echomail", to=b"All")
        add(board, tag, b"Echo \xe4\xf6\xfc\r\n\r\n\r\nend\r\n", nk.ST_ECHO_PENDING | nk.ST_NETWORK | nk.ST_NET_PENDING,
            True, "echo pending with net flags", to=b"All")
        add(board, tag, b"Killed echo.\r\n", nk.ST_ECHO_PENDING | nk.ST_KILLED, False, "Killed echomail", to=b"All")
        add(board, tag, b"Not pending.\r\n", nk.ST_NETWORK, False, "not pending", to=b"All")
        for _ in range(12):
            add(board, tag, _lines(rng, rng.randint(1, 8), b"\r\n"),
                nk.ST_ECHO_PENDING, True, "bulk echomail", to=rng.choice([b"All", b"Eve"]))
    return cases, serial
