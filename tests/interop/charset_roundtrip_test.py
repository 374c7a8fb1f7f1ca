#!/usr/bin/python3
"""CP866 echomail from a packet through crashmail into a *.msg area and
through truvel onto the board, once with crashmail's IMPORTSEENBY (the
SEEN-BY lines reach the file) and once without: every letter is kept
(0x8D is the capital En of CP866), the PATH line stands once at the end,
the SEEN-BY lines are gone.

    charset_roundtrip_test.py TRUVEL

Exit 0 when every check holds, 1 on a failed check, 77 without crashmail.
Takes well under a second; its scratch directory goes in every case but a
SIGKILL.
"""

import sys
sys.dont_write_bytecode = True      # keep the source tree clean when run from ctest

import os
import tempfile

import nodekit as nk  # noqa: E402
import ftn_packet as fp
import node as nd

# "Новости Нижнего Новгорода" and "Нет" in CP866, with "Н" = 0x8D.
BODY = (b"\x8d\xae\xa2\xae\xe1\xe2\xa8 \x8d\xa8\xa6\xad\xa5\xa3\xae \x8d\xae\xa2\xa3\xae\xe0\xae\xa4\xa0\r"
        b"\x8d\xa5\xe2.\r")


def echomail(uplink, serial, chrs):
    text = (b"AREA:ECHO.ONE\r\x01MSGID: %s %08x\r" % (str(uplink).encode(), serial)
            + (b"\x01" b"CHRS: CP866 2\r" if chrs else b"") + BODY + b"--- \r"
            + b" * Origin: the uplink (%s)\r" % str(uplink).encode()
            + b"SEEN-BY: 250/1 3 5 7\r\x01PATH: 250/1\r")
    return fp.PackedMessage(uplink.net, uplink.node, 250, 7, 0, b"19 Apr 12  19:51:02", b"All",
                            b"Writer", b"CP866 %d" % serial, text)


def round_trip(root, truvel, import_seen_by):
    """Failed checks of one pass."""
    node = nd.build_node(nd.Node(root, import_seen_by=import_seen_by))
    area = node.areas[0]
    fp.write_packet(node.path("inbound", "00000001.pkt"),
                    fp.Packet(node.uplink, node.address,
                              [echomail(node.uplink, 1, True), echomail(node.uplink, 2, False)]))
    nd.run_crashmail(node, "TOSS")
    problems = []
    files = nk.list_dir(node.area_dir(area))
    if len(files) != 2:
        return ["crashmail filed %d messages in %s, not 2" % (len(files), area.directory)]
    for name, data in files.items():
        if (b"\rSEEN-BY: " in data) != import_seen_by:
            problems.append("%s: SEEN-BY lines %s the file" % (name, "missing from" if import_seen_by else "in"))
        if b"\r\x01PATH: " not in data:
            problems.append("%s: no PATH line after CR ^A: %r" % (name, data[-60:]))
    nd.run_truvel(node, truvel, "-I")
    if nk.list_dir(node.area_dir(area)):
        problems.append("files left in %s" % area.directory)
    base = node.path("base")
    records = nk.read_records(base, area.board)
    if len(records) != 2:
        return problems + ["%d records on board %d, not 2" % (len(records), area.board)]
    by_subject = {nk.cstring(data[72:144]): data for data in files.values()}
    for rec in records:
        text = nk.read_text(base, area.board, rec)
        where = rec.subject.rstrip(b" ").decode("latin-1")
        if BODY not in text:
            problems.append("%s: letters lost: %r" % (where, text))
        if text.count(b"\x8d") != BODY.count(b"\x8d"):
            problems.append("%s: %d of %d capital En kept" % (where, text.count(b"\x8d"), BODY.count(b"\x8d")))
        if text.count(b"PATH: ") != 1 or not text.rstrip(b"\0").endswith(b"\r\x01PATH: 250/1 7\r"):
            problems.append("%s: PATH line not once at the end: %r" % (where, text[-60:]))
        if b"SEEN-BY" in text:
            problems.append("%s: SEEN-BY lines kept: %r" % (where, text[-80:]))
        want = nk.convert_text(by_subject.get(rec.subject.rstrip(b" "), b"")[nk.HEADER_SIZE:], True)
        if text != want:
            problems.append("%s: stored %r, the model %r" % (where, text, want))
    return problems


def main(argv):
    truvel, status = nd.truvel_and_crashmail(argv, __doc__, "round trip")
    if truvel is None:
        return status
    failures = []
    with tempfile.TemporaryDirectory(prefix="truvel-charset-", dir=nd.SHORT_TMP) as scratch:
        for import_seen_by in (True, False):
            label = "with IMPORTSEENBY" if import_seen_by else "without IMPORTSEENBY"
            for problem in round_trip(os.path.join(scratch, "seen" if import_seen_by else "plain"), truvel,
                                      import_seen_by):
                failures.append("%s: %s" % (label, problem))
    for failure in failures:
        print("FAIL:", failure)
    print("%d failed checks" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
