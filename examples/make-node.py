#!/usr/bin/env python3
"""Writes the sample node of the demo: node 2:250/11, "Demo BBS".

    python3 examples/make-node.py [DIR]     (DIR defaults to examples/node)

The files are kept in the repository; this script is how they were made,
so they can be remade or changed without a hex editor. Its output is the
same on every run (no clock is read).

What the node holds, and what a run of
    truvel -I -E -Pbase/ -Nnetmail/ -#3 -Aareas.bbs -Ooutbound/
does with it:
  netmail/       2.MSG to SYSOP and 3.msg to a user, both for 250/11: tossed
                 into board 3; 7.MSG for 250/99: in transit, stays.
  echo/general/  2.msg, a message this board sent earlier (Local, Sent):
                 left alone; 3.MSG and 4.msg arrived: tossed into board 1.
  echo/tech/     2.MSG and 3.msg arrived: tossed into board 2 (new files).
  base/          board 3 (netmail): a message to 250/7 waiting to be sent
                 and a file request to 250/7; board 1 (GENERAL): the
                 message sent earlier and one echomail waiting.
  outbound/      empty; the file request lands here as 00FA0007.REQ.
"""

import datetime
import shutil
import struct
import sys
from pathlib import Path

CR, LF, SOH, NUL = b"\r", b"\n", b"\x01", b"\x00"

# Attribute bits of a stored-message header.
PRIVATE, SENT, LOCAL = 1 << 0, 1 << 3, 1 << 8

# Base record flag bits.
NET_PENDING, NETWORK, ECHO_PENDING = 1 << 1, 1 << 2, 1 << 5
ATTR_SENT, ATTR_FILE_REQUEST = 1 << 1, 1 << 7

OUR_ZONE, OUR_NET, OUR_NODE = 2, 250, 11


def crlf_lines(*lines):
    return b"".join(line.encode("latin-1") + b"\r\n" for line in lines)


def fixed(text, width, pad):
    raw = text.encode("latin-1")[:width]
    return raw + pad * (width - len(raw))


# English names whatever the locale: the date text is part of the format.
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
WEEKDAYS = "Mon Tue Wed Thu Fri Sat Sun".split()


def day_first(y, m, d, hh, mm, ss):
    """14 Mar 89  09:05:30"""
    return f"{d:02d} {MONTHS[m - 1]} {y % 100:02d}  {hh:02d}:{mm:02d}:{ss:02d}"


def weekday_first(y, m, d, hh, mm):
    """Tue 14 Mar 89 09:05"""
    weekday = WEEKDAYS[datetime.date(y, m, d).weekday()]
    return f"{weekday} {d:02d} {MONTHS[m - 1]} {y % 100:02d} {hh:02d}:{mm:02d}"


def stored_message(*, frm, to, subject, date, orig, dest, attribute=0, text=b""):
    """A 190-byte header and the text; orig and dest are (net, node)."""
    header = (
        fixed(frm, 36, NUL)
        + fixed(to, 36, NUL)
        + fixed(subject, 72, NUL)
        + fixed(date, 20, NUL)
        + struct.pack(
            "<13h",
            0,  # timesRead
            dest[1],
            orig[1],
            0,  # cost
            orig[0],
            dest[0],
            OUR_ZONE,  # destZone
            OUR_ZONE,  # origZone
            0,  # destPoint
            0,  # origPoint
            0,  # replyTo
            attribute,
            0,  # nextReply
        )
    )
    assert len(header) == 190
    return header + text


def echo_text(*, msgid, body, origin, seen_by, path, eol=CR):
    """An echomail text as a tosser leaves it: kludges, body, tear and origin
    lines, SEEN-BY and ^APATH, ending in NUL. eol is the line end."""
    lines = [SOH + b"MSGID: " + msgid.encode()]
    lines += [line.encode("latin-1") for line in body]
    lines += [b"--- ", b" * Origin: " + origin.encode("latin-1")]
    lines += [b"SEEN-BY: " + seen_by.encode(), SOH + b"PATH: " + path.encode()]
    return b"".join(line + eol for line in lines) + NUL


def netmail_text(*, orig, dest, serial, body):
    """A netmail text with its ^AINTL and ^AMSGID lines, ending in NUL."""
    to = f"{OUR_ZONE}:{dest[0]}/{dest[1]}"
    frm = f"{OUR_ZONE}:{orig[0]}/{orig[1]}"
    lines = [
        SOH + f"INTL {to} {frm}".encode(),
        SOH + f"MSGID: {frm} {serial}".encode(),
    ]
    lines += [line.encode("latin-1") for line in body]
    return b"".join(line + CR for line in lines) + NUL


class Board:
    """MBase.NNN and MData.NNN of one board, built in memory."""

    def __init__(self):
        self.texts = b""
        self.records = b""

    def add(self, *, frm, to, subject, entered, dest, orig, status, attributes=0, text):
        """entered is (year, month, day, hour, minute, second)."""
        y, mo, d, h, mi, s = entered
        when = bytes([mo, d, y % 100, h, mi, s])
        start = len(self.texts) + 1  # positions count from 1
        self.texts += text
        record = (
            fixed(frm, 34, b" ")
            + when  # entryDate, entryTime
            + when  # originDate, originTime
            + fixed(subject, 71, b" ")
            + struct.pack("<hi", len(text), start)
            + fixed(to, 34, b" ")
            + struct.pack("<hhB", dest[0], dest[1], 0)
            + struct.pack("<hhB", orig[0], orig[1], 0)
            + struct.pack("<hBB", 0, status, attributes)
            + bytes(6)
        )
        assert len(record) == 177
        self.records += record

    def write(self, base_dir, number):
        (base_dir / f"MBase.{number:03d}").write_bytes(self.texts)
        (base_dir / f"MData.{number:03d}").write_bytes(self.records)


def write_node(node):
    if node.exists() and any(node.iterdir()):
        if not (node / "KOMBPARM.KMB").exists():
            sys.exit(f"{node} exists and is not a node directory; not touching it")
        shutil.rmtree(node)
    for sub in ("netmail", "echo/general", "echo/tech", "base", "outbound"):
        (node / sub).mkdir(parents=True)
    # A dot-file keeps the empty outbound directory in the repository; the
    # directory scan never yields dot-files.
    (node / "outbound" / ".keep").write_bytes(b"")

    # Lines 2 and 4 to 7 are the board's own settings, not read by truvel.
    (node / "KOMBPARM.KMB").write_bytes(
        crlf_lines(
            "truvel.log",
            "Demo BBS",
            "Demo Sysop",
            "Sample Node",
            "Somewhere, Europe",
            "38400",
            "1",
            str(OUR_ZONE),
            str(OUR_NET),
            str(OUR_NODE),
            "Demo",
        )
    )
    (node / "AREAS.BBS").write_bytes(
        crlf_lines(
            "Demo BBS ! Demo Sysop",
            "1 echo/general GENERAL",
            "2 echo/tech TECH",
        )
    )

    netmail = node / "netmail"
    (netmail / "2.MSG").write_bytes(
        stored_message(
            frm="Anna Berg",
            to="Sysop",
            subject="Node listing for 250/11",
            date=weekday_first(2026, 12, 15, 18, 22),
            orig=(250, 7),
            dest=(OUR_NET, OUR_NODE),
            attribute=PRIVATE,
            text=netmail_text(
                orig=(250, 7),
                dest=(OUR_NET, OUR_NODE),
                serial="6e1f0a01",
                body=[
                    "Hello,",
                    "",
                    "the new nodelist shows your system as 2:250/11, Demo BBS,",
                    "open around the clock. Please tell me if anything is wrong.",
                    "",
                    "Anna",
                ],
            ),
        )
    )
    (netmail / "3.msg").write_bytes(
        stored_message(
            frm="Bert Olsen",
            to="Carl Jensen",
            subject="Your question about the modem",
            date=day_first(2026, 12, 14, 9, 5, 30),
            orig=(250, 3),
            dest=(OUR_NET, OUR_NODE),
            text=netmail_text(
                orig=(250, 3),
                dest=(OUR_NET, OUR_NODE),
                serial="5a00c3e2",
                body=[
                    "Carl,",
                    "",
                    "set the modem to 38400 and lock the port speed; the",
                    "mailer then answers every call.",
                    "",
                    "Bert",
                ],
            ),
        )
    )
    (netmail / "7.MSG").write_bytes(
        stored_message(
            frm="Dora Lind",
            to="Erik Holm",
            subject="Meeting on Saturday",
            date=day_first(2026, 12, 16, 20, 1, 10),
            orig=(250, 5),
            dest=(250, 99),
            text=netmail_text(
                orig=(250, 5),
                dest=(250, 99),
                serial="1b2c3d4e",
                body=["Erik,", "", "Saturday at ten is fine.", "", "Dora"],
            ),
        )
    )

    general = node / "echo" / "general"
    welcome_text = crlf_lines(
        "Hello all,",
        "",
        "welcome to the GENERAL area of Demo BBS.",
        "",
        "Demo",
        "--- ",
        " * Origin: Demo BBS, Sample Node (2:250/11)",
    )
    # Sent from this board by an earlier run and packed since: the packer
    # marked it Sent and kept it. Local, so the import leaves it alone.
    (general / "2.msg").write_bytes(
        stored_message(
            frm="Demo Sysop",
            to="All",
            subject="Welcome",
            date=weekday_first(2026, 12, 10, 12, 0),
            orig=(OUR_NET, OUR_NODE),
            dest=(0, 0),
            attribute=LOCAL | SENT,
            text=welcome_text.replace(b"\r\n", b"\r") + CR + NUL,
        )
    )
    (general / "3.MSG").write_bytes(
        stored_message(
            frm="Anna Berg",
            to="All",
            subject="Swap meet next month",
            date=day_first(2026, 12, 17, 10, 15, 0),
            orig=(250, 7),
            dest=(OUR_NET, OUR_NODE),
            text=echo_text(
                msgid="2:250/7 6e1f0a07",
                body=[
                    "The swap meet is on the second Saturday of next month,",
                    "in the usual hall. Bring your old modems and cables.",
                ],
                origin="Anna's Point of View (2:250/7)",
                seen_by="250/3 5 7 11",
                path="250/7",
            ),
        )
    )
    (general / "4.msg").write_bytes(
        stored_message(
            frm="Fred Moss",
            to="Anna Berg",
            subject="Re: Swap meet next month",
            date=weekday_first(2026, 12, 17, 19, 40),
            orig=(250, 5),
            dest=(OUR_NET, OUR_NODE),
            text=echo_text(
                msgid="2:250/5 0000beef",
                body=["I will bring a box of 2400 baud modems. Free to a good home."],
                origin="Moss Hill (2:250/5)",
                seen_by="250/3 5 7 11",
                path="250/5 7",
            ),
        )
    )

    tech = node / "echo" / "tech"
    # Written by a tosser that ends lines in CR LF: the LFs are removed on
    # import, and the ^APATH line after CR LF is kept behind the body.
    (tech / "2.MSG").write_bytes(
        stored_message(
            frm="Gus Petersen",
            to="All",
            subject="V.32bis at 14400",
            date=day_first(2026, 12, 18, 22, 30, 45),
            orig=(250, 3),
            dest=(OUR_NET, OUR_NODE),
            text=echo_text(
                msgid="2:250/3 77aa0001",
                body=[
                    "My new modem connects at 14400 with every V.32bis",
                    "system in the net. Has anyone tried it on a noisy line?",
                ],
                origin="Petersen's Box (2:250/3)",
                seen_by="250/3 7 11",
                path="250/3",
                eol=CR + LF,
            ),
        )
    )
    (tech / "3.msg").write_bytes(
        stored_message(
            frm="Hanna Ek",
            to="Gus Petersen",
            subject="Re: V.32bis at 14400",
            date=weekday_first(2026, 12, 19, 8, 12),
            orig=(250, 7),
            dest=(OUR_NET, OUR_NODE),
            text=echo_text(
                msgid="2:250/7 6e1f0a09",
                body=["On my line it falls back to 9600 when it rains."],
                origin="Anna's Point of View (2:250/7)",
                seen_by="250/3 7 11",
                path="250/7",
            ),
        )
    )

    base = node / "base"
    # Netmail board 3, as the board left it: two messages users entered.
    board3 = Board()
    board3.add(
        frm="Demo Sysop",
        to="Anna Berg",
        subject="Re: Node listing for 250/11",
        entered=(2026, 12, 21, 20, 15, 0),
        dest=(250, 7),
        orig=(OUR_NET, OUR_NODE),
        status=NET_PENDING | NETWORK,
        text=crlf_lines("Hi Anna,", "", "the listing is right, thank you.", "", "Demo"),
    )
    board3.add(
        frm="Demo Sysop",
        to="Sysop",
        subject="NODELIST.ARC FILES.LST",
        entered=(2026, 12, 21, 20, 17, 30),
        dest=(250, 7),
        orig=(OUR_NET, OUR_NODE),
        status=NET_PENDING | NETWORK,
        attributes=ATTR_FILE_REQUEST,
        text=crlf_lines("Please send the files named in the subject."),
    )
    board3.write(base, 3)

    # Echo board 1 (GENERAL): the welcome sent earlier, and a new message.
    board1 = Board()
    board1.add(
        frm="Demo Sysop",
        to="All",
        subject="Welcome",
        entered=(2026, 12, 10, 12, 0, 0),
        dest=(0, 0),
        orig=(OUR_NET, OUR_NODE),
        status=0,
        attributes=ATTR_SENT,
        text=welcome_text,
    )
    board1.add(
        frm="Demo Sysop",
        to="Anna Berg",
        subject="Re: Swap meet next month",
        entered=(2026, 12, 21, 20, 20, 0),
        dest=(0, 0),
        orig=(OUR_NET, OUR_NODE),
        status=ECHO_PENDING,
        text=crlf_lines(
            "Anna,",
            "",
            "the board will have a table there too.",
            "",
            "Demo",
            "--- ",
            " * Origin: Demo BBS, Sample Node (2:250/11)",
        ),
    )
    board1.write(base, 1)


def main():
    here = Path(__file__).resolve().parent
    node = Path(sys.argv[1]) if len(sys.argv) > 1 else here / "node"
    write_node(node)
    print(f"sample node written to {node}")


if __name__ == "__main__":
    main()
