#!/usr/bin/env python3
"""An export with a file request stopped at each of its writes, flushes,
renames and removals in turn (the kill library, tests/shim/kill_shim.c),
and finished by the next runs.

The board holds a plain waiting record and one asking 250/7 for two files;
the node's request list already holds a line. After every stop and the two
runs that follow: each requested line is in the list exactly once and
whole, and only with its message exported; each message is out at least
once and no more; both records are marked sent; no busy flag and no
intent is left behind. Also: a list torn by a power cut after part of the
lines reached it is cut back before the lines are written again; each
write and flush of the run failing once (a full disk, an I/O error)
leaves nothing sent without its lines; a link or a directory in place of
an intent is left alone with a line, exit 3, and nothing it guards goes out;
a mailer's flag put in place of ours while the lines are written is not
removed with ours; a dead run's dot temporary in the message directory goes;
a dead run's request intent waiting for a busy node is not written over by
another node's request; intents planted naming a file outside the
directory touch nothing there.
"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import nodekit as nk  # noqa: E402

EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/", "-Aareas.bbs"]
LIST = "out/00FA0007.REQ"
OLD_LINES = b"OLD.TXT\r\n"
WANTED = (b"NODELIST.ARC", b"FILES.LST")
CALLS = ("pwrite", "fdatasync", "fsync", "renameat2", "unlinkat")


def request_node(root):
    nk.small_node(root)
    plain, asking = b"plain text\r\n" * 3, b"asking text\r\n" * 3
    records = [nk.waiting_record_bytes(plain, subject=b"Outgoing"),
               nk.waiting_record_bytes(asking, subject=b" ".join(WANTED), attrs=nk.A_FILE_REQUEST,
                                       text_start=len(plain) + 1)]
    nk.write_board(os.path.join(root, "base"), 1, records, plain + asking)
    nk.put(root, LIST, OLD_LINES)


def exported(root):
    """Stored messages in net/ by subject: (plain, request)."""
    plain = request = 0
    for name in nk.listing(root, "net"):
        data = nk.read(root, "net/" + name) or b""
        if name.lower().endswith(".msg") and len(data) >= 144:
            if b"FILES.LST" in data[72:144]:
                request += 1
            elif data[72:80] == b"Outgoing":
                plain += 1
    return plain, request


def finished_problems(root):
    probs = []
    content = nk.read(root, LIST) or b""
    lines = content.split(b"\r\n")
    if lines[-1]:
        probs.append("the list ends in a partial line: %r" % content[-20:])
    if lines[:1] != [b"OLD.TXT"]:
        probs.append("the list's old line is gone: %r" % content[:20])
    for word in WANTED:
        if lines.count(word) != 1:
            probs.append("the list holds %s %d times" % (word.decode(), lines.count(word)))
    plain, request = exported(root)
    if plain != 1 or request != 1:
        probs.append("net/ holds %d plain and %d request messages" % (plain, request))
    recs, _, _ = nk.read_board(os.path.join(root, "base"), 1)
    for n, rec in enumerate(recs, 1):
        if not rec.attribute_flags & nk.A_SENT:
            probs.append("record %d is not marked sent" % n)
    left = [n for d in ("net", "out") for n in nk.listing(root, d) if n.startswith(".") or n.endswith(".bsy")]
    if left:
        probs.append("left behind: %s" % left)
    return probs


def rerun_problems(root, binary):
    probs = []
    for k in (1, 2):
        r = nk.run(binary, root, EXPORT)
        probs += ["rerun %d: %s" % (k, p) for p in nk.end_problems(r, 0)]
    return probs + finished_problems(root)


FOREIGN = b"a message another program wrote".ljust(240, b".")


def counted_run(t, **env):
    """A whole export of a new request node, counting its calls: the run
    and each call's count ("fdatasync" -> 7)."""
    request_node(t.root)
    counts = os.path.join(t.work, "counts")
    r = nk.run(t.binary, t.root, EXPORT, env=t.shim_env(KILL_COUNTS=counts, **env))
    with open(counts) as f:
        return r, {name: int(n) for name, n in (line.split() for line in f)}


def new_request_node(t):
    """The request node again as it was before any run."""
    shutil.rmtree(t.root)
    request_node(t.root)


def every_call(taken):
    """A kill at each call of the run, one run per point; with `taken`,
    another program writes 2.msg once the batch's first file is written,
    so the name the batch planned is taken when it is given."""
    def case(t):
        plant = {}
        if taken:
            nk.put(t.work, "foreign", FOREIGN)
            plant = dict(PLANT_AT="pwrite:1", PLANT_FROM=os.path.join(t.work, "foreign"), PLANT_FILE="net/2.msg")
        r, totals = counted_run(t, **plant)
        probs = nk.end_problems(r, 0) + finished_problems(t.root)
        if taken and "Name net/2.msg was taken; written as net/3.msg" not in r.lines():
            probs.append("the name planned was not found taken")
        for call in CALLS:
            for at in range(1, totals.get(call, 0) + 1):
                new_request_node(t)
                point = "%s:%d" % (call, at)
                r = nk.run(t.binary, t.root, EXPORT, env=t.shim_env(KILL_AT=point, **plant))
                if r.status != -9:
                    probs.append("%s: the run ended %s, not killed" % (point, r.status))
                    continue
                content = nk.read(t.root, LIST) or b""
                if any(w in content for w in WANTED) and exported(t.root)[1] == 0:
                    probs.append("%s: the lines were written before their message" % point)
                probs += ["%s: %s" % (point, p) for p in rerun_problems(t.root, t.binary)]
                if nk.read(t.root, "net/2.msg") not in (None, FOREIGN) and taken:
                    probs.append("%s: the other program's 2.msg was changed" % point)
        return probs
    return case


def case_torn_list(t):
    """Killed before the list's flush, then the list torn as a power cut
    may leave it: part of the first line after the old ones."""
    _, totals = counted_run(t)
    new_request_node(t)
    # The list's flush is the last fdatasync but the index's.
    r = nk.run(t.binary, t.root, EXPORT, env=t.shim_env(KILL_AT="fdatasync:%d" % (totals["fdatasync"] - 1)))
    if r.status != -9:
        return ["the run ended %s, not killed" % r.status]
    content = nk.read(t.root, LIST) or b""
    if not content.startswith(OLD_LINES + WANTED[0]):
        return ["the kill did not land after the lines' write: the list holds %r" % content]
    nk.put(t.root, LIST, OLD_LINES + WANTED[0][:5])
    return rerun_problems(t.root, t.binary)


def case_every_failure(t):
    """Each write (ENOSPC) and flush (EIO) of the run failing once."""
    _, totals = counted_run(t)
    probs = []
    for call, err in (("pwrite", 28), ("fdatasync", 5), ("fsync", 5)):
        for at in range(1, totals.get(call, 0) + 1):
            new_request_node(t)
            point = "%s:%d:%d" % (call, at, err)
            r = nk.run(t.binary, t.root, EXPORT, env=t.shim_env(FAIL_AT=point))
            content = nk.read(t.root, LIST) or b""
            if r.status == 0:
                probs.append("%s: the run ended 0" % point)
            recs, _, _ = nk.read_board(os.path.join(t.root, "base"), 1)
            if recs[1].attribute_flags & nk.A_SENT and not all(w in content for w in WANTED):
                probs.append("%s: the request was marked sent without its lines" % point)
            probs += ["%s: %s" % (point, p) for p in rerun_problems(t.root, t.binary)]
    return probs


def case_flag_replaced(t):
    """The mailer replaces our busy flag just after the list's flush."""
    _, totals = counted_run(t)
    new_request_node(t)
    fdatasyncs = totals["fdatasync"]
    nk.put(t.work, "mailer.bsy", b"4242\n")
    r = nk.run(t.binary, t.root, EXPORT, env=t.shim_env(
        PLANT_AT="fdatasync:%d" % (fdatasyncs - 1), PLANT_OVER="1",
        PLANT_FROM=os.path.join(t.work, "mailer.bsy"), PLANT_FILE="out/00fa0007.bsy"))
    probs = nk.end_problems(r, 0)
    if nk.read(t.root, "out/00fa0007.bsy") != b"4242\n":
        probs.append("the mailer's flag is %r" % nk.read(t.root, "out/00fa0007.bsy"))
    return probs


def case_dead_temporary(t):
    """A dot temporary of a dead run's export (where no unnamed files are had)."""
    request_node(t.root)
    nk.put(t.root, "net/.truvel-999999-3.tmp", b"half a message")
    r = nk.run(t.binary, t.root, EXPORT)
    probs = nk.end_problems(r, 0)
    if os.path.exists(os.path.join(t.root, "net", ".truvel-999999-3.tmp")):
        probs.append("the dead run's temporary is still there")
    return probs


def two_request_node(root):
    """Requests to 250/7 and 250/8 from the netmail board."""
    nk.small_node(root)
    first, second = b"first asks\r\n", b"second asks\r\n"
    nk.write_board(os.path.join(root, "base"), 1, [
        nk.waiting_record_bytes(first, attrs=nk.A_FILE_REQUEST, subject=b"FILES.LST", dest=(250, 7)),
        nk.waiting_record_bytes(second, attrs=nk.A_FILE_REQUEST, subject=b"README.TXT", dest=(250, 8),
                                text_start=len(first) + 1)], first + second)


def case_waiting_intent(t):
    """Killed after the request intent of 250/7 is flushed; the mailer then
    holds 250/7 for a run, and frees it for the next."""
    intent = os.path.join(t.root, "net", ".truvel-request.intent")
    for at in range(1, 20):
        shutil.rmtree(t.root, ignore_errors=True)
        two_request_node(t.root)
        r = nk.run(t.binary, t.root, EXPORT, env=t.shim_env(KILL_AT="fdatasync:%d" % at))
        if r.status != -9:
            return ["no kill point leaves the request intent of 250/7"]
        if os.path.exists(intent):
            break
    os.remove(os.path.join(t.root, "out", "00fa0007.bsy"))
    nk.put(t.root, "out/00fa0007.bsy", b"4242\n")
    r = nk.run(t.binary, t.root, EXPORT)
    probs = nk.end_problems(r, 0)
    if "250/8 waits: a killed run's request from net/ is not finished" not in r.lines():
        probs.append("no line that 250/8 waits for the killed run's request")
    os.remove(os.path.join(t.root, "out", "00fa0007.bsy"))
    r = nk.run(t.binary, t.root, EXPORT)
    probs += ["the node freed: " + p for p in nk.end_problems(r, 0)]
    probs += nk.request_problems(os.path.join(t.root, "out"),
                                 {"00FA0007.REQ": [b"FILES.LST"], "00FA0008.REQ": [b"README.TXT"]})
    recs, _, _ = nk.read_board(os.path.join(t.root, "base"), 1)
    if any(rec.status_flags & nk.ST_NET_PENDING for rec in recs):
        probs.append("a record still waits")
    names = [n for n in nk.listing(t.root, "net") if n.endswith(".msg")]
    if len(names) != 2:
        probs.append("net/ holds %s, not one message a record" % names)
    return probs


def message_hash(message):
    """A stored message's hash in the intents: its little-endian 64-bit
    words (the last filled up with zeros), then its length."""
    padded = message + bytes(-len(message) % 8)
    return nk.fnv1a([int.from_bytes(padded[i:i + 8], "little") for i in range(0, len(padded), 8)] + [len(message)])


def planted_outside(record, request_intent):
    """A planted batch intent (and, with `request_intent`, a request
    intent) naming ../victim.msg, a copy of record `record`'s message, with
    its hash: nothing outside the directory is acted on, and the record
    goes out."""
    def case(t):
        request_node(t.root)
        recs, text, _ = nk.read_board(os.path.join(t.root, "base"), 1)
        rec = recs[record - 1]
        message = nk.expected_export(rec, nk.record_text(rec, text), False)
        nk.put(t.root, "victim.msg", message)
        nk.put(t.root, "net/.truvel-export.intent",
               nk.sealed_intent(b"export\t1\n%d\t../victim.msg\t%d\t%016x\n"
                                % (record, len(message), message_hash(message)), 1))
        if request_intent:
            nk.put(t.root, "net/.truvel-request.intent", nk.sealed_intent(
                b"request\t1\t2\t../victim.msg\t00FA0007.REQ\t%d\t%016x\nX\r\n" % (len(OLD_LINES), message_hash(message)),
                1))
        r = nk.run(t.binary, t.root, EXPORT)
        probs = nk.end_problems(r, 0)
        if nk.read(t.root, "victim.msg") != message:
            probs.append("the file outside the directory was touched")
        return probs + finished_problems(t.root)
    return case


def in_place(intent, kind):
    """A symbolic link (to a file outside) or a directory where the run
    writes an intent."""
    def case(t):
        request_node(t.root)
        path = os.path.join(t.root, "net", intent)
        if kind == "directory":
            os.makedirs(path)
        else:
            nk.put(t.work, "outside", b"not truvel's\n")
            os.symlink(os.path.join(t.work, "outside"), path)
        r = nk.run(t.binary, t.root, EXPORT)
        probs = nk.end_problems(r, 3)
        line = "net/%s is not a regular file; left alone." % intent
        if line not in r.lines():
            probs.append("no line %r" % line)
        if not os.path.islink(path) and not os.path.isdir(path):
            probs.append("the %s is gone" % kind)
        if kind == "link" and nk.read(t.work, "outside") != b"not truvel's\n":
            probs.append("the file outside was written")
        if exported(t.root)[1] or nk.read(t.root, LIST) != OLD_LINES:
            probs.append("the request went out: %d messages, list %r" % (exported(t.root)[1], nk.read(t.root, LIST)))
        recs, _, _ = nk.read_board(os.path.join(t.root, "base"), 1)
        if not recs[1].status_flags & nk.ST_NET_PENDING:
            probs.append("the request's record was marked sent")
        if intent.startswith(".truvel-request") and exported(t.root)[0] != 1:
            probs.append("the plain message is out %d times, not once" % exported(t.root)[0])
        if kind == "directory":
            os.rmdir(path)
        else:
            os.remove(path)
        return probs + rerun_problems(t.root, t.binary)
    return case


CASES = [("a kill at every call", every_call(False)),
         ("a kill at every call, a planned name taken meanwhile", every_call(True)), ("a torn request list", case_torn_list),
         ("every write and flush failing once", case_every_failure),
         ("the mailer's flag put in place of ours", case_flag_replaced),
         ("a dead run's dot temporary", case_dead_temporary),
         ("a dead run's request intent waiting for its node", case_waiting_intent),
         ("a planted intent naming ../victim.msg for a message", planted_outside(1, False)),
         ("a planted intent naming ../victim.msg for a request", planted_outside(2, False)),
         ("planted intents naming ../victim.msg for a request and its lines", planted_outside(2, True))] + [
    ("a %s in place of %s" % (kind, intent), in_place(intent, kind))
    for intent in (".truvel-request.intent", ".truvel-export.intent") for kind in ("link", "directory")]

if __name__ == "__main__":
    sys.exit(nk.shim_cases_main(CASES, "truvel-request-"))
