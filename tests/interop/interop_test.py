#!/usr/bin/python3
"""One node, two programs: Debian's crashmail tosses and packs, truvel moves
mail between the *.msg directories and the board's message base.

    interop_test.py TRUVEL [--keep DIR]

1. toss: packets from the uplink -> crashmail TOSS -> truvel -I -> the base
2. scan: waiting records on the boards -> truvel -E -> crashmail SCAN -> packets
   and a second cycle that must move nothing
Exit 0 when every check holds, 1 on a failed check, 77 without crashmail.
"""

import sys
sys.dont_write_bytecode = True      # keep the source tree clean when run from ctest

import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import traceback

import nodekit as nk  # noqa: E402
import ftn_packet as fp
import node as nd
import traffic

PACKET_SUFFIXES = (".pkt", ".out", ".cut", ".hut", ".dut")


class Checks:
    """Collects failed checks so one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, ok: bool, what: str, evidence: str = "") -> bool:
        if not ok:
            self.failures.append(what + (("\n" + evidence) if evidence else ""))
        return ok

    def equal(self, got, want, what: str, evidence: str = "") -> bool:
        if got == want:
            return True
        if isinstance(got, bytes) and isinstance(want, bytes):
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            detail = (f"{len(got)} bytes, want {len(want)}; first difference at {at}: "
                      f"got {got[max(0, at - 16):at + 24]!r}, want {want[max(0, at - 16):at + 24]!r}")
        else:
            detail = f"got {str(got)[:300]}, want {str(want)[:300]}"
        return self.check(False, f"{what}: {detail}", evidence)


def hexdump(data: bytes, length=192) -> str:
    lines = []
    for off in range(0, min(len(data), length), 16):
        chunk = data[off:off + 16]
        lines.append(f"    {off:04x}: {chunk.hex(' '):<47}  "
                     + "".join(chr(b) if 32 <= b < 127 else "." for b in chunk))
    return "\n".join(lines)


def serial_of(text: bytes):
    m = traffic.SERIAL.search(text)
    return int(m.group(2)) if m else None


def outbound_packets(node: nd.Node) -> dict:
    found = {}
    for name in sorted(os.listdir(node.path("outbound"))):
        if name.lower().endswith(PACKET_SUFFIXES):
            found[name] = fp.read_packet(node.path("outbound", name))
    return found


# ------------------------------------------------------------------ step 1

def toss(node, truvel, checks, figures):
    rng = random.Random(6)
    net_cases, serial = traffic.netmail_cases(rng, 1, 160, node.address, node.uplink)
    echo_cases, _ = traffic.echo_cases(rng, serial, 200, [a.tag for a in node.areas], node.uplink)
    cases = {c.serial: c for c in net_cases + echo_cases}
    mixed = [c.message for c in cases.values()]
    rng.shuffle(mixed)
    for i in range(4):
        fp.write_packet(node.path("inbound", f"{0x6a0000 + i:08x}.pkt"),
                        fp.Packet(node.uplink, node.address, mixed[i::4]))
    # A name that is not 8 characters: the tosser must leave it alone.
    fp.write_packet(node.path("inbound", "short.pkt"),
                    fp.Packet(node.uplink, node.address, mixed[:1]))
    figures["tossed"] = len(cases)
    figures["routed"] = sum(1 for c in cases.values() if c.routed)

    nd.run_crashmail(node, "TOSS")
    checks.equal(sorted(os.listdir(node.path("inbound"))), ["short.pkt"],
                 "inbound after TOSS (only 8-character names are tossed)")
    checks.equal(os.listdir(node.path("bad")), [], "crashmail's BAD area after TOSS")

    # What crashmail wrote, checked against the facts the board relies on.
    tossed = {}                                 # serial -> (dir, area, StoredMessage)
    for directory, area in [(node.netmail_dir, None)] + [(node.area_dir(a), a.tag) for a in node.areas]:
        names = os.listdir(directory)
        numbers = sorted(nk.msg_number(n) for n in names)
        checks.check(all(n == n.lower() and nk.msg_number(n) for n in names),
                     f"{directory}: names {names[:5]}... are not all lower-case n.msg")
        checks.equal(numbers, list(range(2, len(names) + 2)), f"{directory}: message numbers")
        for name in names:
            msg = nk.read_msg(os.path.join(directory, name))
            s = serial_of(msg.text)
            if not checks.check(s in cases and s not in tossed, f"{directory}/{name}: unknown or repeated serial {s}"):
                continue
            tossed[s] = (directory, area, msg)
            confirm_tossed(checks, node, cases[s], msg, area)
    for s, c in cases.items():
        checks.check((s in tossed) != c.routed,
                     f"serial {s} ({c.note}): filed by crashmail {s in tossed}, routed {c.routed}")
    routed = [m for p in outbound_packets(node).values() for m in p.messages]
    checks.equal(sorted(serial_of(m.text) for m in routed),
                 sorted(s for s, c in cases.items() if c.routed), "netmail routed on by crashmail")

    # What the board should hold once truvel has tossed those files.
    settings = nk.Settings(node.address.net, node.address.node,
                           node.sysop_name.encode(), node.sysop_alias.encode(), node.address.zone)
    fates = {s: nk.import_fate(msg, area is not None, settings) for s, (_, area, msg) in tossed.items()}
    before = time.localtime()
    out = nd.run_truvel(node, truvel, "-I")
    after = time.localtime()

    found = {}                                  # serial -> [(board, record, text)]
    for board in [node.netmail_board] + [a.board for a in node.areas]:
        records = nk.read_records(node.path("base"), board)
        position = 1
        for rec in records:
            text = nk.read_text(node.path("base"), board, rec)
            checks.equal(rec.text_start, position, f"board {board}: texts one after another")
            position = rec.text_start + rec.text_length
            found.setdefault(serial_of(text), []).append((board, rec, text))
    imported = 0
    for s, fate in fates.items():
        directory, area, msg = tossed[s]
        copies = found.get(s, [])
        if not fate.imported:
            checks.equal(len(copies), 0, f"serial {s} ({cases[s].note}) on the board")
            continue
        board = node.netmail_board if area is None else next(a.board for a in node.areas if a.tag == area)
        if not checks.equal([b for b, _, _ in copies], [board], f"serial {s} ({cases[s].note}): boards holding it",
                            hexdump(msg.raw)):
            continue
        imported += 1
        _, rec, text = copies[0]
        compare_record(checks, s, cases[s].note, rec, text, fate, msg, before, after)
    checks.equal(sorted(k for k in found if k not in fates), [], "records whose message was never tossed")
    figures["imported"] = imported
    figures["duplicated"] = sum(len(v) - 1 for v in found.values() if len(v) > 1)
    figures["lost"] = sum(1 for s, f in fates.items() if f.imported and not found.get(s))

    # Only what must stay is left: netmail not for us, and cut texts as .BAK.
    for directory in [node.netmail_dir] + [node.area_dir(a) for a in node.areas]:
        want = {f.stays_as: tossed[s][2].raw for s, f in fates.items()
                if f.stays_as and tossed[s][0] == directory}
        got = nk.list_dir(directory)
        checks.equal(sorted(got), sorted(want), f"files left in {directory}")
        figures["lost"] += len(set(want) - set(got))
        for name in set(got) & set(want):
            checks.check(got[name] == want[name], f"{directory}/{name} changed by truvel -I")
    return out


def confirm_tossed(checks, node, case, msg, area):
    """The stored message crashmail made of one packed message."""
    m, where = case.message, f"{msg.name} (serial {case.serial}, {case.note})"
    checks.equal(nk.cstring(msg.from_field), m.from_name, f"{where} fromUserName")
    checks.equal(nk.cstring(msg.to_field), m.to_name, f"{where} toUserName")
    checks.equal(nk.cstring(msg.subject_field), m.subject, f"{where} subject")
    checks.equal(nk.cstring(msg.date_field), m.date_time[:19], f"{where} dateTime")
    checks.equal(msg.attribute, (m.attribute & ~nk.M_LOCAL) | nk.M_SENT, f"{where} attribute (Local cleared, Sent set)")
    checks.check(msg.raw.endswith(b"\0") and msg.text.count(b"\0") == 1, f"{where}: text does not end in one NUL")
    # The texts written to sit at the length limit must land there.
    size = case.note.split(" of ")[-1]
    if case.note.startswith("file of "):
        checks.equal(len(msg.raw), int(size), f"{where}: file size")
    elif case.note.startswith("text of "):
        checks.equal(len(msg.raw), 190 + int(size) + 1, f"{where}: file size")
    body = msg.text[:-1]
    if area is None:
        # The tosser ends a text that does not end in CR with one.
        want = m.text if m.text.endswith(b"\r") else m.text + b"\r"
        checks.equal(body, want, f"{where} text kept as packed (a CR added at the end if missing)")
        d = case.dest
        checks.equal((msg.dest_zone, msg.dest_net, msg.dest_node, msg.dest_point),
                     (d.zone, d.net, d.node, d.point), f"{where} destination from INTL/TOPT")
        checks.equal((msg.orig_net, msg.orig_node), (m.orig_net, m.orig_node), f"{where} origin")
    else:
        packed_body = m.text.split(b"\r", 1)[1]
        cut = packed_body.find(b"SEEN-BY: ")
        cut = packed_body.find(b"\x01PATH: ") if cut < 0 else cut
        kept = packed_body if cut < 0 else packed_body[:cut]
        checks.check(body.startswith(kept), f"{where}: body not kept as packed", hexdump(msg.raw, 400))
        checks.check(not body.startswith(b"AREA:"), f"{where}: AREA line kept")
        checks.check(all(v == 0 for v in (msg.dest_node, msg.orig_node, msg.orig_net, msg.dest_net,
                                          msg.dest_zone, msg.orig_zone, msg.dest_point, msg.orig_point)),
                     f"{where}: echomail address fields not all 0", hexdump(msg.raw))
        checks.check((b"\rSEEN-BY: " in body) == node.import_seen_by, f"{where}: SEEN-BY presence")
        checks.check(b"\r\x01PATH: " in body and b"\n\x01PATH: " not in body, f"{where}: PATH not after a bare CR")


def compare_record(checks, s, note, rec, text, fate, msg, before, after):
    where = f"serial {s} ({note})"
    want = fate.record
    evidence = "  stored message:\n" + hexdump(msg.raw) + "\n  record:\n" + hexdump(rec.pack(), 177)
    for name in ("from_name", "to_name", "subject", "origin_date", "origin_time", "dest_net",
                 "dest_node", "orig_net", "orig_node", "cost", "status_flags", "attribute_flags",
                 "dest_aux", "orig_aux", "reserved"):
        wanted = getattr(want, name)
        if wanted is None:                      # no date in the header: the entry's
            wanted = getattr(rec, name.replace("origin", "entry"))
        checks.equal(getattr(rec, name), wanted, f"{where} {name}", evidence)
    checks.equal(rec.text_length, len(text), f"{where} textLength")
    if not checks.equal(text, fate.text, f"{where} text") and len(text) < 600:
        checks.failures[-1] += "\n" + hexdump(text, 600)
    dates = {bytes([t.tm_mon, t.tm_mday, t.tm_year % 100]) for t in (before, after)}
    checks.check(rec.entry_date in dates, f"{where} entryDate {rec.entry_date.hex()} is not today")
    t = rec.entry_time
    secs = t[0] * 3600 + t[1] * 60 + t[2]
    lo = before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec
    hi = after.tm_hour * 3600 + after.tm_min * 60 + after.tm_sec
    checks.check(lo <= secs <= hi or hi < lo, f"{where} entryTime {t.hex()} outside the run")


# ------------------------------------------------------------------ step 2

def scan(node, truvel, checks, figures):
    # The routed netmail of step 1 has been looked at; clear the outbound.
    for name in os.listdir(node.path("outbound")):
        os.remove(node.path("outbound", name))
    rng = random.Random(7)
    cases, _ = traffic.waiting_cases(rng, 1, node.netmail_board,
                                     [(a.board, a.tag) for a in node.areas], node.address)
    numbers = {}
    for c in cases:
        numbers[c.serial] = nk.append_message(node.path("base"), c.board, c.record, c.text)
    # Two Local messages the packer must not touch: its high-water file name
    # and an upper-case name.  truvel counts 3.MSG as taken.
    first = node.areas[0]
    probes = {}
    for name, serial in (("1.msg", 9001), ("3.MSG", 9002)):
        probes[name] = (nk.pack_header(from_name=b"Hanna Sysop", to_name=b"All", subject=b"probe",
                                       date_time=b"Thu 14 Mar 24 09:05", attribute=nk.M_LOCAL)
                        + b"#waiting %d\rnot to be packed\r\0" % serial)
        with open(os.path.join(node.area_dir(first), name), "wb") as f:
            f.write(probes[name])
    dirs = {None: node.netmail_dir, **{a.tag: node.area_dir(a) for a in node.areas}}
    listing_before = {k: nk.list_dir(d) for k, d in dirs.items()}
    records_before = {b: nk.read_records(node.path("base"), b) for b in {c.board for c in cases}}

    out = nd.run_truvel(node, truvel, "-E")

    # The stored messages truvel wrote: lowest free numbers, byte-exact.
    written = {}
    for key, d in dirs.items():
        new = {n: raw for n, raw in nk.list_dir(d).items() if n not in listing_before[key]}
        want_count = sum(1 for c in cases if c.exported and c.area == key)
        taken = {nk.msg_number(n) for n in listing_before[key]} - {None}
        free = [n for n in range(2, 40000) if n not in taken][:want_count]
        checks.equal(sorted(new, key=nk.msg_number), [f"{n}.msg" for n in free],
                     f"{d}: names of the exported messages")
        for name, raw in new.items():
            s = serial_of(raw[190:])
            checks.check(s not in written, f"{d}/{name}: serial {s} written twice")
            written[s] = (d, name, raw)
    for c in cases:
        where = f"waiting {c.serial} ({c.note})"
        if not c.exported:
            checks.check(c.serial not in written, f"{where} exported")
            continue
        if not checks.check(c.serial in written, f"{where} not exported"):
            continue
        d, name, raw = written[c.serial]
        want = nk.expected_export(c.record, c.text, c.area is not None)
        checks.check(raw == want, f"{where}: {d}/{name} differs from the rules",
                     "  written:\n" + hexdump(raw) + "\n  expected:\n" + hexdump(want))
    figures["exported"] = len(written)

    # The records: pending flags cleared, Sent set, all else as it was.
    for board, before in records_before.items():
        after = nk.read_records(node.path("base"), board)
        checks.equal(len(after), len(before), f"board {board}: records after -E")
        by_number = {numbers[c.serial]: c for c in cases if c.board == board}
        for i, (old, new) in enumerate(zip(before, after), start=1):
            c = by_number.get(i)
            want_status, want_attr = (old.status_flags, old.attribute_flags)
            if c and c.exported:
                want_status, want_attr = nk.record_after_export(old, c.area is not None)
            changed = nk.BaseRecord(**{**old.__dict__, "status_flags": want_status, "attribute_flags": want_attr})
            checks.check(new == changed, f"board {board} record {i}: after -E",
                         "  got:\n" + hexdump(new.pack(), 177) + "\n  want:\n" + hexdump(changed.pack(), 177))
    request = node.path("outbound", "00FA002A.REQ")
    checks.check(os.path.exists(request) and open(request, "rb").read() == b"FILES.LST\r\nNODELIST.ZIP\r\n",
                 "request list 00FA002A.REQ")

    # crashmail packs what truvel wrote.
    nd.run_crashmail(node, "SCAN")
    packets = outbound_packets(node)
    packed = {}
    for pname, packet in packets.items():
        checks.equal((packet.orig.zone, packet.orig.net, packet.orig.node),
                     (node.address.zone, node.address.net, node.address.node), f"{pname} origin")
        for m in packet.messages:
            s = serial_of(m.text)
            checks.check(s not in packed, f"waiting {s} packed twice ({pname})")
            packed[s] = (pname, packet, m)
    for c in cases:
        if c.exported and checks.check(c.serial in packed, f"waiting {c.serial} ({c.note}) not packed"):
            compare_packed(checks, node, c, written[c.serial][2], *packed[c.serial])
    checks.equal(sorted(s for s in packed if s not in written), [], "packed messages truvel never wrote")
    figures["packed"] = len(packed)
    figures["lost"] += sum(1 for c in cases if c.exported and c.serial not in packed)
    figures["duplicated"] += sum(1 for pk in packets.values() for m in pk.messages) - len(packed)

    for name, raw in probes.items():
        checks.check(nk.list_dir(node.area_dir(first)).get(name) == raw,
                     f"{first.directory}/{name} touched by crashmail SCAN")
    # After packing: netmail gone (KillSent), echomail kept as Local + Sent.
    checks.equal(sorted(nk.list_dir(node.netmail_dir)), sorted(listing_before[None]),
                 "netmail directory after SCAN")
    for a in node.areas:
        for name, raw in nk.list_dir(node.area_dir(a)).items():
            if name not in listing_before[a.tag]:
                checks.equal(nk.StoredMessage(name, raw).attribute & (nk.M_LOCAL | nk.M_SENT),
                             nk.M_LOCAL | nk.M_SENT, f"{a.directory}/{name} attribute after SCAN")
    listout = subprocess.run(["crashlistout", node.path("outbound"), "VERBOSE"], capture_output=True,
                             text=True, errors="replace").stdout
    checks.check("Request  2:250/42" in listout and "NODELIST.ZIP" in listout,
                 "crashlistout does not show the request for 2:250/42", listout)
    return out


def compare_packed(checks, node, case, raw, pname, packet, m):
    where = f"waiting {case.serial} ({case.note}) in {pname}"
    msg = nk.StoredMessage("", raw)
    echo = case.area is not None
    checks.equal(m.from_name, nk.cstring(msg.from_field), f"{where} from")
    checks.equal(m.to_name, nk.cstring(msg.to_field), f"{where} to")
    checks.equal(m.subject, nk.cstring(msg.subject_field), f"{where} subject")
    checks.equal(m.date_time, nk.cstring(msg.date_field), f"{where} date")
    # The packer drops the stored-message-only bits.
    checks.equal(m.attribute, msg.attribute & ~(nk.M_LOCAL | nk.M_KILL_SENT | nk.M_SENT), f"{where} attribute")
    checks.equal((m.orig_net, m.orig_node), (node.address.net, node.address.node), f"{where} origin")
    stored_text = msg.text[:-1]
    if echo:
        dest = (node.uplink.net, node.uplink.node)
        want = (b"AREA:" + case.area.encode() + b"\r" + stored_text
                + b"SEEN-BY: %d/%d %d\r\x01PATH: %d/%d\r" % (node.uplink.net, node.uplink.node,
                                                            node.address.node, node.address.net,
                                                            node.address.node))
        checks.equal(m.text, want, f"{where} text")
    else:
        dest = (case.record.dest_net, case.record.dest_node)
        body, _, tail = m.text.partition(b"\x01Via ")
        checks.equal(body, stored_text, f"{where} text")
        checks.check(tail.count(b"\r") == 1, f"{where}: more than a Via line added", repr(tail))
    checks.equal((m.dest_net, m.dest_node), dest, f"{where} destination")


# ------------------------------------------------------------------ step 3

def second_cycle(node, truvel, checks):
    dirs = [node.netmail_dir] + [node.area_dir(a) for a in node.areas] + [node.path("base")]
    before = {d: nk.list_dir(d) for d in dirs}
    outbound_before = sorted(os.listdir(node.path("outbound")))
    out = nd.run_truvel(node, truvel, "-I", "-E")
    for d in dirs:
        after = nk.list_dir(d)
        checks.check(after == before[d], f"{d} changed by the second truvel -I -E",
                     f"  before: {sorted(before[d])}\n  after:  {sorted(after)}")
    counts = re.findall(r"(\d+) message\(s\) (?:imported|exported)", out)
    checks.check(set(counts) <= {"0"}, "the second run moved messages", out)
    nd.run_crashmail(node, "SCAN")
    checks.equal(sorted(os.listdir(node.path("outbound"))), outbound_before, "outbound after a second SCAN")
    return out


def main(argv):
    truvel, status = nd.truvel_and_crashmail(argv, __doc__, "interop test")
    if truvel is None:
        return status
    keep = argv[argv.index("--keep") + 1] if "--keep" in argv else None
    root = keep or tempfile.mkdtemp(prefix="truvel-interop-", dir=nd.SHORT_TMP)
    node = nd.build_node(nd.Node(os.path.join(root, "node")))
    checks = Checks()
    figures = {}
    try:
        toss(node, truvel, checks, figures)
        scan(node, truvel, checks, figures)
        second_cycle(node, truvel, checks)
    except Exception:               # a crashed program is a failed check too
        checks.failures.append(traceback.format_exc())
    for failure in checks.failures[:40]:
        print("FAIL:", failure)
    if len(checks.failures) > 40:
        print(f"... and {len(checks.failures) - 40} more failed checks")
    print(f"crashmail tossed {figures.get('tossed', 0)} messages, filed "
          f"{figures.get('tossed', 0) - figures.get('routed', 0)} in *.msg directories and routed "
          f"{figures.get('routed', 0)} on")
    print(f"tossed {figures.get('tossed', 0)}, imported {figures.get('imported', 0)}, "
          f"exported {figures.get('exported', 0)}, packed {figures.get('packed', 0)}, "
          f"lost {figures.get('lost', 0)}, duplicated {figures.get('duplicated', 0)}")
    if not keep and not checks.failures:
        shutil.rmtree(root)
    elif checks.failures:
        print(f"node kept for inspection in {node.root}")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
