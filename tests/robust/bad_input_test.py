#!/usr/bin/env python3
"""Damaged and hostile input: each case ends cleanly and loses no mail.

Every case builds a small node, runs truvel on it and checks the outcome
the rules give (a file passed over, deleted, cut, or a fatal report with
exit status 1), and in every case that the program neither crashed nor
hung, that its console ends in the run-time line or a fatal report, that
every index is whole records pointing inside its text file, and that no
message was lost.
"""

import argparse
import os
import random
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

ARGS = ["-I", "-Pbase/", "-Nnet/", "-#1", "-Aareas.bbs"]
ARGS_IE = ARGS + ["-E", "-Oout/"]


# Each check returns a list of problems; they share these helpers.

def unchanged(*rels):
    def check(node, kept, result):
        return ["%s changed or gone" % r for r in rels if nk.read(node, r) != kept[r]]
    return check


def gone(*rels):
    def check(node, kept, result):
        return ["%s should have been removed" % r for r in rels
                if os.path.lexists(os.path.join(node, r))]
    return check


def imported(rel, board, echo, times=1):
    def check(node, kept, result):
        n = nk.on_board(node, board, kept[rel], echo)
        return [] if n == times else ["%s is on board %d %d time(s), not %d" % (rel, board, n, times)]
    return check


def kept_or_on_board(rel, board, echo):
    """Nothing lost: the file is still there or its message is on the board."""
    def check(node, kept, result):
        if nk.read(node, rel) == kept[rel] or nk.on_board(node, board, kept[rel], echo):
            return []
        return ["%s is lost" % rel]
    return check


def renamed_bak(rel):
    def check(node, kept, result):
        bak = rel[:-3] + "BAK"
        probs = [] if nk.read(node, bak) == kept[rel] else ["%s missing or changed" % bak]
        if os.path.lexists(os.path.join(node, rel)):
            probs.append("%s still there" % rel)
        return probs
    return check


def console_has(*texts):
    def check(node, kept, result):
        out = result.out.decode("latin-1")
        return ["console lacks %r" % t for t in texts if t not in out]
    return check


def log_has(text):
    def check(node, kept, result):
        return [] if nk.log_has(os.path.join(node, "truvel.log"), text) else ["log lacks %r" % text]
    return check


def record_waits(board, number, pending):
    def check(node, kept, result):
        recs, _, _ = nk.read_board(os.path.join(node, "base"), board)
        if recs[number - 1].status_flags & pending:
            return []
        return ["board %d record %d no longer waits" % (board, number)]
    return check


def no_files_named_msg(rel_dir, allowed):
    def check(node, kept, result):
        extra = [n for n in os.listdir(os.path.join(node, rel_dir))
                 if n.lower().endswith(".msg") and n not in allowed]
        return ["%s holds unexpected %s" % (rel_dir, extra)] if extra else []
    return check


def fatal(code):
    return console_has("Fatal Error # %d...aborting" % code)


# ---------------------------------------------------------------- cases

def case_short_netmail(node):
    return {"net/2.msg": nk.put(node, "net/2.msg", nk.netmail_bytes(b"T1")[:100]),
            "net/3.msg": nk.put(node, "net/3.msg", b""),
            "net/4.msg": nk.put(node, "net/4.msg", nk.netmail_bytes(b"T2")[:190]),
            "net/5.msg": nk.put(node, "net/5.msg", nk.netmail_bytes(b"T3"))}


def case_short_echomail(node):
    good = nk.echomail_bytes(b"E1")
    return {"echo/a/2.MSG": nk.put(node, "echo/a/2.MSG", b""),
            "echo/a/3.MSG": nk.put(node, "echo/a/3.MSG", good[:150]),
            "echo/a/4.MSG": nk.put(node, "echo/a/4.MSG", good[:192]),
            "echo/a/5.MSG": nk.put(node, "echo/a/5.MSG", good[:193]),
            "echo/a/6.MSG": nk.put(node, "echo/a/6.MSG", good)}


def case_megabyte_texts(node):
    return {"net/2.msg": nk.put(node, "net/2.msg", nk.netmail_bytes(b"BIG", size=1 << 20)),
            "echo/a/2.MSG": nk.put(node, "echo/a/2.MSG", nk.echomail_bytes(b"BIGE", size=1 << 20))}


def case_ff_headers(node):
    rng = random.Random(5)
    text = bytes(rng.randrange(2, 256) for _ in range(600)).replace(b"\x01", b"")
    not_local = bytearray(b"\xff" * 190)
    not_local[187] &= 0xFE          # echomail with Local set is left alone
    no_point = bytearray(b"\xff" * 190)
    no_point[180:182] = b"\0\0"      # destination point -1 is for a point, not for us
    return {"net/2.msg": nk.put(node, "net/2.msg", bytes(no_point) + text + b"\0"),
            "net/3.msg": nk.put(node, "net/3.msg", b"\xff" * 4000),
            "echo/a/2.MSG": nk.put(node, "echo/a/2.MSG", b"\xff" * 190 + text),
            "echo/a/3.MSG": nk.put(node, "echo/a/3.MSG", bytes(not_local) + text)}


def case_ff_file_not_ours(node):
    return {"net/2.msg": nk.put(node, "net/2.msg", b"\xff" * 4000)}


LONG = "7" * 251


def case_long_names(node):
    return {"net/%s.msg" % LONG: nk.put(node, "net/%s.msg" % LONG, nk.netmail_bytes(b"LN1")),
            "echo/a/%s.MSG" % LONG: nk.put(node, "echo/a/%s.MSG" % LONG,
                                        nk.echomail_bytes(b"LN2", size=20000))}


def case_links_and_dirs(node):
    kept = {"outside/x.msg": nk.put(node, "outside/x.msg", nk.netmail_bytes(b"SYM")),
            "outside/y.msg": nk.put(node, "outside/y.msg", nk.echomail_bytes(b"SYME"))}
    os.symlink("../outside/x.msg", os.path.join(node, "net/2.MSG"))
    os.symlink("../outside/gone.msg", os.path.join(node, "net/3.msg"))
    os.makedirs(os.path.join(node, "net/4.MSG"))
    kept["net/4.MSG/inner.msg"] = nk.put(node, "net/4.MSG/inner.msg", nk.netmail_bytes(b"IN"))
    os.symlink("../../outside/y.msg", os.path.join(node, "echo/a/2.MSG"))
    os.makedirs(os.path.join(node, "echo/a/3.MSG"))
    nk.write_board(os.path.join(node, "base"), 1,
                   [nk.waiting_record_bytes(b"hello\r\n")], b"hello\r\n")
    return kept


def links_checks(node, kept, result):
    probs = []
    for link in ("net/2.MSG", "net/3.msg", "echo/a/2.MSG"):
        if not os.path.islink(os.path.join(node, link)):
            probs.append("%s is no longer a symbolic link" % link)
    for d in ("net/4.MSG", "echo/a/3.MSG"):
        if not os.path.isdir(os.path.join(node, d)):
            probs.append("%s is no longer a directory" % d)
    if nk.board_keys(os.path.join(node, "base"), 2):
        probs.append("something was tossed through a link or directory")
    if nk.read(node, "net/5.msg") is None:
        probs.append("the waiting netmail was not exported to net/5.msg")
    return probs


def areas_case(lines):
    def setup(node):
        nk.write_text_file(os.path.join(node, "areas.bbs"), [b"1:250/11 system"] + lines)
        return {"echo/a/2.MSG": nk.put(node, "echo/a/2.MSG", nk.echomail_bytes(b"AR"))}
    return setup


def parameter_case(data):
    def setup(node):
        kept = {"net/2.msg": nk.put(node, "net/2.msg", nk.netmail_bytes(b"PF"))}
        if data is None:
            os.remove(os.path.join(node, "KOMBPARM.KMB"))
            os.makedirs(os.path.join(node, "KOMBPARM.KMB"))
        else:
            nk.put(node, "KOMBPARM.KMB", data)
        return kept
    return setup


def garbage(seed, size, line_ends):
    rng = random.Random(seed)
    data = bytearray(rng.randrange(256) for _ in range(size))
    if not line_ends:
        data = data.replace(b"\n", b"x").replace(b"\r", b"x")
    return bytes(data)


def case_damaged_base(node):
    base = os.path.join(node, "base")
    recs = [nk.waiting_record_bytes(b"x" * 10),
            nk.waiting_record_bytes(b"y" * 10, text_start=5000),
            nk.waiting_record_bytes(b"z" * 10, text_start=-7)]
    raw = bytearray(b"".join(recs))
    raw[2 * 177 + 117:2 * 177 + 119] = b"\x00\x80"       # textLength -32768
    nk.write_board(base, 1, [bytes(raw) + b"\xaa" * 50], b"x" * 10)
    return {"net/2.msg": nk.put(node, "net/2.msg", nk.netmail_bytes(b"DB")),
            "damaged base": True}


def date_case(node):
    kept = {}
    for i, date in enumerate([b"99 Foo 1989  99:99:99", b"-5 Mar -89  -1:-1:-1",
                              b"Tue 31 Feb 3000 25:6", b"\xff" * 20, b"1e99 Jan 1e99  1e99"], 2):
        data = bytearray(nk.netmail_bytes(b"D%d" % i))
        data[144:164] = nk.field(date, 20, b"\0")
        kept["net/%d.msg" % i] = nk.put(node, "net/%d.msg" % i, bytes(data))
    return kept


# Odd inputs on which the reference model once parted from truvel, and the
# dates of real mail.
ODD_DATE_TEXTS = [b"01 Jan 1e2  10:00:00", b"01\x0cJan 99  10:00:00", b"01 Jan 99\r10:00:00",
                  b"2e1 Feb 3e2  1e1:00:00", b"-.5 Jan -89 -1:-1:-1", b"05 Mar 99\0 10:11:12",
                  b"Wed 19 Apr 100 19:51", b"31 Dec 200  23:59:59", b"2000-02-29T23:59:59Z",
                  b"2012-04-19 19:51+02", b"2001-02-29 12:00:00", b"\x002012-04-19 19:51:02"]
ODD_ENTRY_DATES = [((1, 1, 85), (10, 0, 0)), ((2, 31, 24), (1, 2, 0)), ((0, 5, 24), (1, 2, 0)),
                   ((13, 5, 24), (1, 2, 0)), ((3, 150, 24), (255, 99, 0)), ((7, 4, 124), (0, 0, 0))]
ODD_ECHO_TEXTS = [b"AREA:ALPHA\r\x01MSGID: x\rtext one\r\x01TAIL no cr\0",
                  b"AREA:ALPHA\rbody\r\n\x01PATH: 250/1\x01X\0"]


def case_model_odd_inputs(node):
    kept = {}
    for i, date in enumerate(ODD_DATE_TEXTS, 2):
        data = bytearray(nk.netmail_bytes(b"OD%d" % i))
        data[144:164] = nk.field(date, 20, b"\0")
        kept["net/%d.msg" % i] = nk.put(node, "net/%d.msg" % i, bytes(data))
    for i, text in enumerate(ODD_ECHO_TEXTS, 2):
        kept["echo/a/%d.MSG" % i] = nk.put(node, "echo/a/%d.MSG" % i, nk.pack_header(
            from_name=b"P", subject=b"odd %d" % i, date_time=b"01 Jan 99  10:00:00") + text)
    recs = [nk.make_record(from_name=b"Local User", subject=b"odd date", to_name=b"Remote Op",
                           entry_date=d, entry_time=t, text_length=3, text_start=1, dest_net=250,
                           dest_node=7, orig_net=nk.OUR_NET, orig_node=nk.OUR_NODE,
                           status_flags=nk.ST_NETWORK | nk.ST_NET_PENDING) for d, t in ODD_ENTRY_DATES]
    nk.write_board(os.path.join(node, "base"), 1, [r.pack() for r in recs], b"ab\r")
    kept["odd records"] = recs
    return kept


def model_holds(node, kept, result):
    """Origin dates, exported date texts and converted texts as the model gives them."""
    probs = []
    records = nk.read_records(os.path.join(node, "base"), 1)
    for i, date in enumerate(ODD_DATE_TEXTS, 2):
        rec = [r for r in records if nk.read_text(os.path.join(node, "base"), 1, r).startswith(b"OD%d\r" % i)]
        if len(rec) != 1:
            probs.append("date %r on the board %d time(s)" % (date, len(rec)))
            continue
        r = rec[0]
        want = nk.origin_date_time(nk.field(date, 20, b"\0"), r.entry_date, r.entry_time)
        if (r.origin_date, r.origin_time) != want:
            probs.append("date %r stored as %s, model %s" % (date, (r.origin_date.hex(), r.origin_time.hex()),
                                                             (want[0].hex(), want[1].hex())))
    exported = sorted(v for k, v in nk.list_dir(os.path.join(node, "net")).items() if k not in kept)
    wanted = sorted(nk.expected_export(r, b"ab\r", False) for r in kept["odd records"])
    if exported != wanted:
        probs.append("exported date texts %s, model %s" % ([m[144:164] for m in exported],
                                                           [m[144:164] for m in wanted]))
    return probs


def case_log_unwritable(node):
    nk.write_parameter_file(node, log="nodir/sub/truvel.log")
    return {"net/2.msg": nk.put(node, "net/2.msg", nk.netmail_bytes(b"LG"))}


def case_area_dir_is_file(node):
    nk.write_text_file(os.path.join(node, "areas.bbs"),
                       [b"1:250/11 system", b"2 echo/plain ALPHA"])
    nk.put(node, "echo/plain", b"not a directory")
    nk.write_board(os.path.join(node, "base"), 2,
                   [nk.waiting_record_bytes(b"out\r\n", echo=True)], b"out\r\n")
    return {}


def case_missing_net_dir(node):
    nk.write_board(os.path.join(node, "base"), 1,
                   [nk.waiting_record_bytes(b"out\r\n")], b"out\r\n")
    return {}


FF_ARGS = ARGS + ["-F-1/-1"]
AREA_GOOD = [b"2 echo/a/ ALPHA"]

CASES = [
    # name, setup, args, exit status, checks
    ("netmail of 0, 100 and 190 bytes", case_short_netmail, ARGS, 0,
     [unchanged("net/2.msg", "net/3.msg", "net/4.msg"), imported("net/5.msg", 1, False),
      gone("net/5.msg")]),
    ("echomail of 0 to 193 bytes", case_short_echomail, ARGS, 0,
     [gone("echo/a/2.MSG", "echo/a/3.MSG", "echo/a/4.MSG", "echo/a/5.MSG", "echo/a/6.MSG"),
      imported("echo/a/5.MSG", 2, True), imported("echo/a/6.MSG", 2, True)]),
    ("texts of 1 MB", case_megabyte_texts, ARGS, 0,
     [imported("net/2.msg", 1, False), imported("echo/a/2.MSG", 2, True),
      renamed_bak("net/2.msg"), renamed_bak("echo/a/2.MSG"),
      log_has("was too long to import completely")]),
    ("all-0xFF headers taken as ours unless for point -1", case_ff_headers, FF_ARGS, 0,
     [imported("net/2.msg", 1, False), unchanged("net/3.msg"),
      unchanged("echo/a/2.MSG"), imported("echo/a/3.MSG", 2, True)]),
    ("an all-0xFF file for another node", case_ff_file_not_ours, ARGS, 0,
     [unchanged("net/2.msg")]),
    ("names of 255 characters", case_long_names, ARGS, 0,
     [imported("net/%s.msg" % LONG, 1, False), gone("net/%s.msg" % LONG),
      imported("echo/a/%s.MSG" % LONG, 2, True), renamed_bak("echo/a/%s.MSG" % LONG)]),
    ("symbolic links and directories named *.MSG", case_links_and_dirs,
     ARGS_IE, 3, [unchanged("outside/x.msg", "outside/y.msg", "net/4.MSG/inner.msg"),
                  links_checks]),
    ("areas line with board 99999999999", areas_case([b"99999999999 echo/a/ ALPHA"]),
     ARGS, 1, [fatal(6), unchanged("echo/a/2.MSG")]),
    ("areas line with board 1e999", areas_case([b"1e999 echo/a/ ALPHA"]), ARGS, 1,
     [fatal(6), unchanged("echo/a/2.MSG")]),
    ("areas lines with no usable board", areas_case(
        [b"inf echo/a/ ALPHA", b"nan echo/a/ ALPHA", b"-0.4 echo/a/ ALPHA",
         b"0x10 echo/a/ ALPHA", b"213.0 echo/a/ ALPHA", b"213 echo/a/ ALPHA",
         b"infinity echo/a/ ALPHA", b"2", b"2 echo/a/"] + AREA_GOOD), ARGS, 3,
     [console_has("Handling 1 Echo Areas."), imported("echo/a/2.MSG", 2, True),
      console_has("Line 2 of areas.bbs does not read as board, directory and tag: inf echo/a/ ALPHA; passed over."),
      console_has("Line 7 of areas.bbs names a board outside 1 to 212: 213 echo/a/ ALPHA; passed over.")]),
    ("areas file of 300 areas", areas_case(
        [b"%d echo/a/ T%d" % (1 + i % 212, i) for i in range(300)]), ARGS, 3,
     [kept_or_on_board("echo/a/2.MSG", 2, True),
      console_has("Areas file areas.bbs holds more than 213 areas; the rest are ignored.")]),
    ("areas line with a 1000-character directory and tag", areas_case(
        [b"3 " + b"d" * 1000 + b" " + b"T" * 1000] + AREA_GOOD), ARGS, 3,
     [console_has("Handling 2 Echo Areas."), imported("echo/a/2.MSG", 2, True)]),
    ("KOMBPARM.KMB of garbage without line ends", parameter_case(garbage(1, 4096, False)),
     ARGS, 1, [fatal(62), unchanged("net/2.msg")]),
    ("KOMBPARM.KMB of 1 MB of 0xFF", parameter_case(b"\xff" * (1 << 20)), ARGS, 1,
     [fatal(62), unchanged("net/2.msg")]),
    ("KOMBPARM.KMB of garbage lines", parameter_case(garbage(2, 3000, True)), ARGS, None,
     [kept_or_on_board("net/2.msg", 1, False)]),
    ("KOMBPARM.KMB with a net of 1e10",
     parameter_case(b"\r\n".join([b"*", b"", b"Op", b"", b"", b"", b"", b"1", b"1e10", b"11"])
                    + b"\r\n"), ARGS, 1,
     [console_has("Line 9 of KOMBPARM.KMB is not a number: 1e10"), unchanged("net/2.msg")]),
    ("KOMBPARM.KMB that is a directory", parameter_case(None), ARGS, 1,
     [fatal(52), unchanged("net/2.msg")]),
    ("damaged base: partial record, texts outside MBase", case_damaged_base, ARGS_IE, None,
     [kept_or_on_board("net/2.msg", 1, False)]),
    ("date texts out of every range", date_case, ARGS, 0,
     [imported("net/%d.msg" % i, 1, False) for i in range(2, 7)]),
    ("odd dates and control lines as the reference model gives them", case_model_odd_inputs,
     ARGS_IE, 0, [model_holds] + [imported("echo/a/%d.MSG" % i, 2, True) for i in (2, 3)]),
    ("log file in a missing directory", case_log_unwritable, ARGS, 1,
     [fatal(52), kept_or_on_board("net/2.msg", 1, False)]),
    ("area directory that is a file", case_area_dir_is_file, ["-I", "-E", "-Pbase/", "-Aareas.bbs"],
     1, [console_has("Cannot read echo/plain/: Not a directory; left alone."),
         record_waits(2, 1, nk.ST_ECHO_PENDING)]),
    ("netmail directory missing at export", case_missing_net_dir,
     ["-E", "-Pbase/", "-Nnowhere/", "-#1"], 1,
     [record_waits(1, 1, nk.ST_NET_PENDING)]),
]


def general_problems(node, result, status):
    probs = []
    if result.hung:
        return ["hung"]
    if result.status < 0:
        probs.append("killed by signal %d" % -result.status)
    err = result.err.decode("latin-1")
    if "Sanitizer" in err or "runtime error" in err:
        probs.append("sanitizer report: " + err[:300])
    if status is not None and result.status != status:
        probs.append("exit status %d, expected %d" % (result.status, status))
    if result.status not in (0, 1, 3):
        probs.append("exit status %d" % result.status)
    lines = result.lines()
    last = lines[-1] if lines else ""
    if result.status in (0, 3) and "Run Time: " not in last:
        probs.append("a normal end without the run-time line: %r" % last)
    # The report may continue a console line left open ("2.msg: "); the
    # line after it says what failed. A setting that does not read stops
    # the run with that line alone.
    report = lines[-2] if len(lines) >= 2 else ""
    if result.status == 1 and not ("Fatal Error # " in report and report.endswith("...aborting")) \
            and " is not a number: " not in last:
        probs.append("exit 1 without the fatal report and its reason as last lines: %r" % lines[-2:])
    return probs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    binary = os.path.abspath(args.truvel)
    work = nk.work_dir("truvel-bad-")
    missing = nk.unknown_case([case[0] for case in CASES])
    if missing:
        print(missing)
        return 1
    passed = failed = 0
    for name, setup, run_args, status, checks in CASES:
        if not nk.selected(name, args.k):
            continue
        node = os.path.join(work, "node")
        shutil.rmtree(node, ignore_errors=True)
        nk.small_node(node)
        kept = setup(node)
        result = nk.run(binary, node, run_args, timeout=60)
        probs = general_problems(node, result, status)
        if not kept.pop("damaged base", None):
            probs += nk.base_problems(os.path.join(node, "base"), [1, 2, 3])
        if not result.hung:
            for check in checks:
                probs += check(node, kept, result)
        if probs:
            failed += 1
            print("FAIL %s (exit %s)" % (name, result.status))
            for p in probs:
                print("     " + p)
            print("     console: " + " | ".join(result.lines()[-6:]))
        else:
            passed += 1
            print("ok   %s (exit %d)" % (name, result.status))
    shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
