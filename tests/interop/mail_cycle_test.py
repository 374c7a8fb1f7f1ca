#!/usr/bin/python3
"""examples/mail-cycle.sh run for real on a scratch node: crashmail tosses a
packet, truvel -I -E moves mail in and out of the base, crashmail packs.

    mail_cycle_test.py TRUVEL [--keep DIR]

Exit 0 when every check holds, 1 on a failed check, 77 without crashmail.
"""

import sys
sys.dont_write_bytecode = True      # keep the source tree clean when run from ctest

import os
import re
import shutil
import subprocess
import tempfile
import traceback

import nodekit as nk  # noqa: E402
import ftn_packet as fp
import node as nd

PACKET_SUFFIXES = (".pkt", ".out", ".cut", ".hut", ".dut")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                      "mail-cycle.sh")
SERIAL = re.compile(rb"#(?:serial|waiting) (\d+)\r")


def serial_of(text: bytes):
    m = SERIAL.search(text)
    return int(m.group(1)) if m else None


def arriving(node: nd.Node) -> dict:
    """serial -> (board, packed message): a netmail for the board and
    echomail in both areas."""
    up, us = node.uplink, node.address
    netmail = fp.PackedMessage(
        up.net, up.node, us.net, us.node, 0, b"14 Mar 24  09:05:30", node.sysop_name.encode(),
        b"Uplink Sysop", b"Cycle netmail",
        b"\x01INTL %s %s\r\x01MSGID: %s 00000001\r#serial 1\rNetmail for the board.\r"
        % (str(us).encode(), str(up).encode(), str(up).encode()))
    out = {1: (node.netmail_board, netmail)}
    for serial, area in ((2, node.areas[0]), (3, node.areas[1])):
        text = (b"AREA:%s\r\x01MSGID: %s %08x\r#serial %d\rEchomail from the uplink.\r"
                b"--- generator\r * Origin: the uplink (%s)\rSEEN-BY: 250/1 7\r\x01PATH: 250/1\r"
                % (area.tag.encode(), str(up).encode(), serial, serial, str(up).encode()))
        out[serial] = (area.board, fp.PackedMessage(up.net, up.node, us.net, us.node, 0,
                                                    b"14 Mar 24  09:06:00", b"All", b"Ada Writer",
                                                    b"Cycle echo %d" % serial, text))
    return out


def waiting(node: nd.Node) -> dict:
    """serial -> (board, echo tag or None, record, text): one netmail and one
    echomail a user left on the board."""
    us = node.address
    out = {}
    for serial, board, tag, flags, dest in (
            (101, node.netmail_board, None, nk.ST_NET_PENDING | nk.ST_NETWORK, (250, 42)),
            (102, node.areas[0].board, node.areas[0].tag, nk.ST_ECHO_PENDING, (0, 0))):
        rec = nk.BaseRecord(from_name=nk.padded(node.sysop_name.encode(), 34),
                            entry_date=bytes([3, 14, 24]), entry_time=bytes([9, 0, 0]),
                            origin_date=bytes([3, 14, 24]), origin_time=bytes([9, 0, 0]),
                            subject=nk.padded(b"Board mail %d" % serial, 71),
                            to_name=nk.padded(b"Someone Far" if tag is None else b"All", 34),
                            dest_net=dest[0], dest_node=dest[1], orig_net=us.net,
                            orig_node=us.node, status_flags=flags)
        out[serial] = (board, tag, rec, b"#waiting %d\r\nWritten on the board.\r\n" % serial)
    return out


def run_cycle(node: nd.Node, truvel: str, **settings) -> subprocess.CompletedProcess:
    env = dict(os.environ, NO_COLOR="1", NODE_DIR=node.root, TRUVEL=truvel,
               TRUVEL_OPTIONS=f"-Pbase/ -Nnetmail/ -#{node.netmail_board} -AAREAS.BBS -Ooutbound/",
               TOSSER_CONFIG=node.path("crashmail.prefs"), LOG_FILE=node.path("cycle.log"))
    env.update(settings)
    # Started from elsewhere: the script must find the node by NODE_DIR alone.
    return subprocess.run(["bash", SCRIPT], cwd="/", env=env, capture_output=True, timeout=300)


# "2024-03-14 09:05:30 " before every line of the cycle's log.
CYCLE_LOG_STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")


def log_events(node: nd.Node) -> list:
    """The cycle's own lines (not the steps' output, which is indented)."""
    # Lines end in LF only: a tosser's progress counter keeps its bare CRs.
    lines = nk.read_log(node.path("cycle.log"), stamp=CYCLE_LOG_STAMP, eol="\n", strict=True)
    return [l for l in lines if not l.startswith("  ")]


def main(argv):
    truvel, status = nd.truvel_and_crashmail(argv, __doc__, "mail cycle")
    if truvel is None:
        return status
    keep = argv[argv.index("--keep") + 1] if "--keep" in argv else None
    root = keep or tempfile.mkdtemp(prefix="truvel-cycle-", dir=nd.SHORT_TMP)
    node = nd.build_node(nd.Node(os.path.join(root, "node")))
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok

    figures = dict(tossed=0, boards=0, exported=0, packed=0)
    try:
        mail = arriving(node)
        fp.write_packet(node.path("inbound", "6a000001.pkt"),
                        fp.Packet(node.uplink, node.address, [m for _, m in mail.values()]))
        figures["tossed"] = len(mail)
        board_mail = waiting(node)
        for board, _, rec, text in board_mail.values():
            nk.append_message(node.path("base"), board, rec, text)

        result = run_cycle(node, truvel)
        output = (result.stdout + result.stderr).decode("latin-1")
        if result.returncode != 0:
            with open(node.path("cycle.log"), "rb") as f:
                output += "\n".join(f.read().decode("latin-1").split("\n")[-12:])
        check(result.returncode == 0, f"mail-cycle.sh exit {result.returncode}:\n{output}")
        check(os.listdir(node.path("inbound")) == [], f"inbound left {os.listdir(node.path('inbound'))}")

        # Arrived mail on its board, after the waiting record that was there.
        for serial, (board, packed) in mail.items():
            records = nk.read_records(node.path("base"), board)
            copies = [r for r in records
                      if serial_of(nk.read_text(node.path("base"), board, r)) == serial]
            if check(len(copies) == 1, f"serial {serial}: {len(copies)} copies on board {board}"):
                figures["boards"] += 1
                check(copies[0].subject == nk.padded(packed.subject, 71),
                      f"serial {serial}: subject {copies[0].subject.rstrip()!r}")
        want_counts = {node.netmail_board: 2, node.areas[0].board: 2, node.areas[1].board: 1}
        for board, count in want_counts.items():
            got = len(nk.read_records(node.path("base"), board))
            check(got == count, f"board {board}: {got} records, want {count}")

        # Waiting records: sent, pending flags cleared, nothing else changed.
        for serial, (board, tag, rec, _) in board_mail.items():
            first = nk.read_records(node.path("base"), board)[0]
            status, attr = nk.record_after_export(rec, tag is not None)
            check(status & (nk.ST_NET_PENDING | nk.ST_ECHO_PENDING) == 0,
                  f"waiting {serial}: still pending (status {first.status_flags:#04x})")
            want = nk.BaseRecord(**{**rec.__dict__, "status_flags": status, "attribute_flags": attr,
                                    "text_start": first.text_start, "text_length": first.text_length})
            if check(first == want, f"waiting {serial}: record after the cycle {first}"):
                figures["exported"] += 1

        # crashmail packed both: the netmail for 250/42, the echo for the uplink.
        packed = {}
        for name in sorted(os.listdir(node.path("outbound"))):
            if name.lower().endswith(PACKET_SUFFIXES):
                for m in fp.read_packet(node.path("outbound", name)).messages:
                    packed.setdefault(serial_of(m.text), []).append(m)
        check(sorted(packed) == sorted(board_mail),
              f"packed serials {sorted(packed, key=str)}, want {sorted(board_mail)}")
        for serial, (board, tag, rec, _) in board_mail.items():
            ms = packed.get(serial, [])
            if not check(len(ms) == 1, f"waiting {serial}: packed {len(ms)} times"):
                continue
            m = ms[0]
            ok = check(m.subject == rec.subject.rstrip(b" "), f"waiting {serial}: packed subject {m.subject!r}")
            if tag is None:
                ok &= check((m.dest_net, m.dest_node) == (250, 42),
                            f"waiting {serial}: packed for {m.dest_net}/{m.dest_node}")
            else:
                ok &= check(m.text.startswith(b"AREA:%s\r" % tag.encode()),
                            f"waiting {serial}: packed text {m.text[:40]!r}")
            figures["packed"] += ok

        events = log_events(node)
        steps = [e.split(":")[0] for e in events if re.match(r"(toss|truvel|scan): ", e)]
        check(steps == ["toss", "truvel", "scan"], f"steps in the log: {events}")
        check(events[:1] == [f"mail cycle started in {node.root}"] and events[-1:] == ["mail cycle done"],
              f"log start and end: {events}")
        check(any(e.startswith("truvel: ") and e.endswith(" -I -E") for e in events),
              f"truvel's command line in the log: {events}")

        # A failing step stops the cycle with its status; the next steps never run.
        failing = os.path.join(root, "failing-toss")
        with open(failing, "w") as f:
            f.write("#!/bin/sh\necho cannot toss\nexit 3\n")
        os.chmod(failing, 0o755)
        failed = run_cycle(node, truvel, TOSS_COMMAND=failing)
        check(failed.returncode == 3, f"failing toss: exit {failed.returncode}, want 3")
        tail = log_events(node)[len(events):]
        check([e.split(":")[0] for e in tail if re.match(r"(toss|truvel|scan): ", e)] == ["toss"],
              f"steps after a failing toss: {tail}")
        check(any(e.startswith("toss failed with exit status 3") for e in tail),
              f"failing toss not logged: {tail}")
        with open(node.path("cycle.log"), encoding="latin-1") as f:
            check("   cannot toss" in f.read(), "the failing step's output is not in the log")
    except Exception:               # a crashed helper is a failed check too
        failures.append(traceback.format_exc())
    for failure in failures:
        print("FAIL:", failure)
    print(f"mail cycle: tossed {figures['tossed']}, on boards {figures['boards']}, "
          f"exported {figures['exported']}, packed {figures['packed']}")
    if not keep and not failures:
        shutil.rmtree(root)
    elif failures:
        print(f"node kept for inspection in {node.root}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
