#!/usr/bin/env python3
"""A toss stopped at an exact point of its writes, and finished by the next run.

A preloaded library (--shim, tests/shim/kill_shim.c) kills truvel at the
n-th call of a write, flush, rename or removal, makes such a call fail, or
writes a new file into a message directory just before it. After each
stop the next runs must finish the work: every message on its board
exactly once, nothing left in the directory (no claim, no intent), and no
file that another program wrote meanwhile replaced. Also: posts the board
takes between the kill and the next run (kept and exported), intents
planted naming files outside the directory, intents damaged or torn after
the kill, claims whose process id is in use again, a batch filled exactly,
and a board whose text file would pass 2 GiB.
"""

import errno
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import nodekit as nk  # noqa: E402

IMPORT = ["-I", "-Pbase/", "-Nnet/", "-#1", "-Aareas.bbs"]
NAMES = ("2.msg", "3.msg", "4.msg")
EIO, ENOSPC = errno.EIO, errno.ENOSPC


def netmail_node(root):
    """Three netmail messages for us; their bytes by name."""
    nk.small_node(root)
    return {n: nk.put(root, "net/" + n, nk.netmail_bytes(n.encode())) for n in NAMES}


def once_each(root, messages, board=1, echo=False):
    probs = []
    for name, data in messages.items():
        n = nk.on_board(root, board, data, echo)
        if n != 1:
            probs.append("%s is on board %d %d time(s)" % (name, board, n))
    return probs + nk.base_problems(os.path.join(root, "base"), [board])


def finished(root, binary, messages, left=()):
    """Runs truvel twice more: all on the board once, net/ holding only `left`."""
    probs = []
    for k in (1, 2):
        r = nk.run(binary, root, IMPORT)
        probs += ["rerun %d: %s" % (k, p) for p in nk.end_problems(r, 0)]
        probs += ["rerun %d: %s" % (k, p) for p in once_each(root, messages)]
        there = nk.listing(root, "net")
        if there != sorted(left):
            probs.append("rerun %d: net/ holds %s, expected %s" % (k, there, sorted(left)))
    return probs


def records(root, board=1):
    return len(nk.read_board(os.path.join(root, "base"), board)[0])


# What each kill point must find when it lands (so that the case tests
# the point it names), after the killed run.
def at_kill(records_expected, intent):
    def check(root):
        probs = []
        if records(root) != records_expected:
            probs.append("the kill found %d record(s), expected %d" % (records(root), records_expected))
        if os.path.exists(os.path.join(root, "net", ".truvel-toss.intent")) != intent:
            probs.append("the kill found %s intent" % ("no" if intent else "an"))
        return probs
    return check


KILLS = [
    ("texts written, MBase not flushed", "fdatasync:1", at_kill(0, False)),
    ("intent written, records not appended", "fsync:1", at_kill(0, True)),
    ("records written, MData not flushed", "fdatasync:3", at_kill(3, True)),
    ("records flushed, no claim removed", "unlinkat:1", at_kill(3, True)),
    ("records flushed, one claim removed", "unlinkat:2", at_kill(3, True)),
    ("claims removed, directory not flushed", "fsync:2", at_kill(3, True)),
    ("intent emptied, not flushed", "fdatasync:4", at_kill(3, True)),
]


def kill_case(point, check):
    def case(t):
        messages = netmail_node(t.root)
        r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(KILL_AT=point))
        if r.status != -9:
            return ["the run ended %s, not killed at %s" % (r.status, point)]
        return check(t.root) + finished(t.root, t.binary, messages)
    return case


# The last column, where given: the log's fatal line. MData's flush fails in
# the board's form ("line #"), as its writes do and as the export reports it.
FLUSH_FAILURES = [
    ("MBase's flush fails", "fdatasync:1:%d" % EIO, 0, False, None),
    ("the intent's directory flush fails", "fsync:1:%d" % EIO, 0, True, None),
    ("MData's flush fails", "fdatasync:3:%d" % EIO, 3, True, "Fatal Error # 57 line # 0"),
]


def flush_failure_case(point, records_expected, intent, fatal_line):
    """Nothing is given up: the sources keep their names, the run stops
    with code 57, and the next run tosses each message once."""
    def case(t):
        messages = netmail_node(t.root)
        r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(FAIL_AT=point))
        probs = nk.outcome(r, 1, 57)
        if fatal_line and fatal_line not in nk.log_entries(t.root):
            probs.append("the log lacks %r" % fatal_line)
        there = nk.listing(t.root, "net")
        want = sorted(list(NAMES) + ([".truvel-toss.intent"] if intent else []))
        if there != want:
            probs.append("after the failure net/ holds %s, expected %s" % (there, want))
        probs += ["%s changed" % n for n, d in messages.items() if nk.read(t.root, "net/" + n) != d]
        if records(t.root) != records_expected:
            probs.append("%d record(s) after the failure, expected %d" % (records(t.root), records_expected))
        return probs + finished(t.root, t.binary, messages)
    return case


# What MData.001 becomes after a kill at a point. A power cut before MData's
# flush can leave the file's new length on the disk with part of its new
# bytes not there (they read as zeros, a partial record at the end, say):
# the next run cuts the torn records back and tosses the batch again. A kill
# once the sources are gone, before the intent is emptied, and the board
# then marking a new record read: the records stand (their sources are
# gone) and nothing is tossed again.
INDEX_CHANGES = [
    ("torn: the last two records read as zeros", "fdatasync:3", lambda d: d[:177] + bytes(2 * 177)),
    ("torn: zeros and a partial record", "fdatasync:3", lambda d: d[:177] + bytes(177 + 98)),
    ("torn: the first record cut half way", "fdatasync:3", lambda d: d[:100] + bytes(77 + 2 * 177)),
    ("a flag the board set after the kill", "fsync:2", lambda d: d[:347] + bytes([d[347] ^ 0x02]) + d[348:]),
]


def killed_then_changed(t, point, rel, change):
    """The netmail node killed at `point`, then the node's file `rel`
    changed by `change` (none: left as it is). Returns (messages, problems,
    the changed bytes)."""
    messages = netmail_node(t.root)
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(KILL_AT=point))
    if r.status != -9:
        return messages, ["the run ended %s, not killed at %s" % (r.status, point)], None
    if not change:
        return messages, [], None
    path = os.path.join(t.root, rel)
    with open(path, "rb") as f:
        changed = change(f.read())
    with open(path, "wb") as f:
        f.write(changed)
    return messages, [], changed


def index_change_case(point, change):
    """Killed at `point`, MData.001 then changed: each message once, every
    record pointing inside MBase."""
    def case(t):
        messages, probs, _ = killed_then_changed(t, point, "base/MData.001", change)
        return probs or finished(t.root, t.binary, messages)
    return case


def claims_left_with_intent(t, r, messages):
    """A run that could not remove net/'s claims: exit 3 with its line, the
    intent kept, and the next run finishes without a second toss."""
    probs = nk.end_problems(r, 3)
    if nk.count_ending(nk.console_lines(r), "Cannot remove messages from net/; left alone.") != 1:
        probs.append("no line says the directory was left alone")
    if ".truvel-toss.intent" not in nk.listing(t.root, "net"):
        probs.append("the intent is gone: net/ holds %s" % nk.listing(t.root, "net"))
    return probs + finished(t.root, t.binary, messages)


def case_claims_not_removable(t):
    """The directory lets the claims be made but not removed: they stay,
    with the intent, and the next run removes them without a second toss."""
    messages = netmail_node(t.root)
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(FAIL_AT="unlinkat:1:%d" % errno.EACCES))
    return claims_left_with_intent(t, r, messages)


def case_records_append_fails(t):
    """The records' write fails (a full disk): the batch is cut back whole,
    its texts too, and the files keep their names."""
    messages = netmail_node(t.root)
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(FAIL_AT="pwrite:3:%d" % ENOSPC))
    probs = nk.outcome(r, 1, 61)
    for name in ("MBase.001", "MData.001"):
        size = os.path.getsize(os.path.join(t.root, "base", name))
        if size:
            probs.append("%s holds %d bytes after the cut back" % (name, size))
    there = [n for n in nk.listing(t.root, "net") if n != ".truvel-toss.intent"]
    if there != list(NAMES):
        probs.append("net/ holds %s" % nk.listing(t.root, "net"))
    return probs + finished(t.root, t.binary, messages)


def case_give_back_after_failed_append(t):
    """The append fails after the claims while another tosser writes a new
    4.msg: the claim of the old one keeps its claim name."""
    messages = netmail_node(t.root)
    new = nk.netmail_bytes(b"NEW-4")
    source = os.path.join(t.work, "new-4.msg")
    with open(source, "wb") as f:
        f.write(new)
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(
        FAIL_AT="pwrite:1:%d" % ENOSPC, PLANT_AT="pwrite:1", PLANT_FILE="net/4.msg", PLANT_FROM=source))
    probs = nk.outcome(r, 1, 61)
    if nk.read(t.root, "net/4.msg") != new:
        probs.append("the new 4.msg was replaced")
    claims = [n for n in nk.listing(t.root, "net") if n.startswith(".truvel-")]
    if len(claims) != 1 or nk.read(t.root, "net/" + claims[0]) != messages["4.msg"]:
        probs.append("the old 4.msg is not kept under its claim: net/ holds %s" % nk.listing(t.root, "net"))
    return probs + finished(t.root, t.binary, dict(messages, new=new))


def case_backup_name_taken_meanwhile(t):
    """A cut message's backup name taken between the look and the rename."""
    nk.small_node(t.root)
    cut = nk.put(t.root, "net/5.msg", nk.netmail_bytes(b"LONG", size=20000))
    other = nk.netmail_bytes(b"SOMEONE-ELSES-BAK")
    source = os.path.join(t.work, "bak")
    with open(source, "wb") as f:
        f.write(other)
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(
        PLANT_AT="renameat2:2", PLANT_FILE="net/5.BAK", PLANT_FROM=source))
    probs = nk.end_problems(r, 0)
    if nk.read(t.root, "net/5.BAK") != other:
        probs.append("5.BAK was replaced")
    if nk.read(t.root, "net/5.B01") != cut:
        probs.append("5.msg is not kept as 5.B01: net/ holds %s" % nk.listing(t.root, "net"))
    if nk.count_ending(nk.console_lines(r), "Name net/5.BAK was taken; kept as net/5.B01") != 1:
        probs.append("no line tells of 5.B01")
    return probs


def case_claims_with_live_pid(t):
    """Claims carrying a process id in use again (after a reboot, in a
    container): the one for us is tossed; the one in transit gets its name
    back unless a new file took it meanwhile, which is never replaced."""
    nk.small_node(t.root)
    ours = nk.put(t.root, "net/.truvel-1.claim.3.msg", nk.netmail_bytes(b"FOR-US"))
    transit = nk.put(t.root, "net/.truvel-1.claim.4.msg", nk.netmail_bytes(b"IN-TRANSIT", to_us=False))
    new = nk.put(t.root, "net/4.msg", nk.netmail_bytes(b"NEW-IN-TRANSIT", to_us=False))
    line = "Name net/4.msg was taken meanwhile; kept as net/.truvel-1.claim.4.msg."
    probs = []
    for k in (1, 2):
        r = nk.run(t.binary, t.root, IMPORT)
        p = nk.end_problems(r, 3) + once_each(t.root, {"3.msg": ours})
        if nk.read(t.root, "net/4.msg") != new or nk.read(t.root, "net/.truvel-1.claim.4.msg") != transit:
            p.append("net/ holds %s" % nk.listing(t.root, "net"))
        if nk.count_ending(nk.console_lines(r), line) != 1:
            p.append("the console lacks %r" % line)
        probs += ["run %d: %s" % (k, x) for x in p]
    return probs


def case_text_file_at_2_gib(t):
    """MBase.001 a few hundred bytes short of 2 GiB (a sparse file): one
    message fits, the other stays where it is, with a line and status 3."""
    nk.small_node(t.root)
    mbase = os.path.join(t.root, "base", "MBase.001")
    size = 2 ** 31 - 1 - 500
    with open(mbase, "wb") as f:
        f.truncate(size)
    messages = {n: nk.put(t.root, "net/" + n, nk.netmail_bytes(n.encode(), size=300)) for n in ("2.msg", "3.msg")}
    r = nk.run(t.binary, t.root, IMPORT)
    probs = nk.end_problems(r, 3)
    recs, _, _ = nk.read_board(os.path.join(t.root, "base"), 1)
    left = nk.listing(t.root, "net")
    if len(recs) != 1 or recs[0].text_start != size + 1:
        probs.append("records %s, expected one at %d" % ([x.text_start for x in recs], size + 1))
    if len(left) != 1 or nk.read(t.root, "net/" + left[0]) != messages.get(left[0]):
        probs.append("net/ holds %s, expected the message that does not fit" % left)
    elif nk.count_ending(nk.console_lines(r), "cannot grow past 2 GiB; net/%s left alone." % left[0]) != 1:
        probs.append("no line for the sysop about net/%s" % left[0])
    if os.path.getsize(mbase) > 2 ** 31 - 1:
        probs.append("MBase.001 passed 2 GiB")
    return probs


def case_text_file_filled_meanwhile(t):
    """The board's own writer takes MBase.001 to a few hundred bytes short
    of 2 GiB while truvel waits for the lock to append a batch of two: the
    first text still fits, the second message stays where it is. The one on
    the board has its source given up (no claim is left to toss it again),
    and the next run adds nothing."""
    if not t.lock_shim:
        raise nk.Skip("no lock library given (--lock-shim)")
    nk.small_node(t.root)
    mbase = os.path.join(t.root, "base", "MBase.001")
    size = 2 ** 31 - 1 - 500
    messages = {n: nk.put(t.root, "net/" + n, nk.netmail_bytes(n.encode(), size=300)) for n in ("2.msg", "3.msg")}
    tell, wait = os.path.join(t.work, "tell"), os.path.join(t.work, "wait")
    os.mkfifo(tell)
    os.mkfifo(wait)
    proc = nk.start(t.binary, t.root, IMPORT, env=nk.preload_environment(t.lock_shim, LOCK_SHIM_TELL=tell,
                                                                         LOCK_SHIM_WAIT=wait))
    filled = False
    with open(tell, "rb") as told, open(wait, "wb", buffering=0) as go:
        for line in told:
            # The first lock is the texts' append: the board writes first.
            if not filled and line.strip().upper().startswith(b"MDATA"):
                with open(mbase, "r+b") as f:
                    f.truncate(size)
                filled = True
            go.write(b"g")
    r = nk.finish(proc)
    probs = nk.end_problems(r, 3)
    recs, _, _ = nk.read_board(os.path.join(t.root, "base"), 1)
    left = nk.listing(t.root, "net")
    if len(recs) != 1 or recs[0].text_start != size + 1:
        probs.append("records %s, expected one at %d" % ([x.text_start for x in recs], size + 1))
    if len(left) != 1 or nk.read(t.root, "net/" + left[0]) != messages.get(left[0]):
        probs.append("net/ holds %s, expected the message that did not fit alone" % left)
    again = nk.run(t.binary, t.root, IMPORT)
    recs, _, _ = nk.read_board(os.path.join(t.root, "base"), 1)
    if len(recs) != 1:
        probs.append("the next run left %d records, not 1" % len(recs))
    return probs


# The board takes posts from its users after the kill, before the next
# run: they stay where they are (and go out with the export), and the
# killed batch is on the board exactly once. (kill point, what the cut left
# of MData.001 before the posts, how many posts)
BOARD_POSTS = [
    ("killed before the records' write, one post", "pwrite:3", None, 1),
    ("killed before the records' write, three posts", "pwrite:3", None, 3),
    ("the records torn to zeros, then two posts", "fdatasync:3", lambda d: d[:177] + bytes(2 * 177), 2),
    ("the first record cut half way, then a post", "fdatasync:3", lambda d: d[:100] + bytes(77 + 2 * 177), 1),
]


def board_posts_case(point, change, posts):
    def case(t):
        messages, probs, _ = killed_then_changed(t, point, "base/MData.001", change)
        if probs:
            return probs
        base = os.path.join(t.root, "base")
        texts = [b"A POST THE BOARD TOOK %d\r" % k for k in range(posts)]
        numbers = [nk.append_waiting(base, 1, text, subject=b"Post %d" % k) for k, text in enumerate(texts)]
        r = nk.run(t.binary, t.root, IMPORT + ["-E"])
        probs = nk.end_problems(r, 0) + once_each(t.root, messages)
        recs, mbase, _ = nk.read_board(base, 1)
        exported = b"".join(nk.read(t.root, "net/" + n) for n in nk.listing(t.root, "net") if n.endswith(".msg"))
        probs += nk.post_faults(recs, mbase, zip(numbers, texts),
                                {text: exported.count(text.rstrip(b"\r")) for text in texts})[1]
        again = nk.run(t.binary, t.root, IMPORT + ["-E"])
        return probs + ["again: " + p for p in nk.end_problems(again, 0) + once_each(t.root, messages)]
    return case


def previous_form(intent):
    """The intent as the previous release wrote it: one hash of all the
    records (their flag bytes taken as 0), no record lines."""
    lines = intent.split(b"\n")
    head = lines[0].split(b"\t")
    count = int(head[3])
    records = [bytearray.fromhex(line.split(b"\t")[1].decode()) for line in lines[1:1 + count]]
    for r in records:
        r[169:171] = b"\0\0"
    entries = lines[1 + count:-2]
    body = (b"\t".join(head[:4] + [b"%016x" % nk.fnv1a(b"".join(records))]) + b"\n"
            + b"".join(e + b"\n" for e in entries))
    return nk.sealed_intent(body, len(entries))


# An intent planted in net/ naming a file outside it (with that file's
# length and hash, and a record of the board pointing at the text it
# names): the file is never touched. (name, claim)
OUTSIDE = [
    ("a claim outside", b"2.msg", b"../victim"),
    ("a name outside", b"../victim", b".truvel-1.claim.victim"),
    ("a claim outside, through our claim form", b"victim", b".truvel-1.claim.../victim"),
]


def outside_case(name, claim):
    def case(t):
        nk.small_node(t.root)
        victim = nk.put(t.root, "victim", b"a file of the sysop's")
        text = b"a message on the board\r"
        nk.append_waiting(os.path.join(t.root, "base"), 1, text)
        entry = b"\t".join([name, claim, b"0", b"%d" % len(victim), b"%d" % len(victim), b"%016x" % nk.fnv1a(victim),
                            b"1", b"1", b"%d" % len(text)]) + b"\n"
        nk.put(t.root, "net/.truvel-toss.intent", nk.sealed_intent(entry))
        r = nk.run(t.binary, t.root, IMPORT)
        probs = nk.end_problems(r, 3)
        if nk.read(t.root, "victim") != victim:
            probs.append("the victim was touched: the node holds %s" % nk.listing(t.root, "."))
        if nk.count_ending(nk.console_lines(r), DAMAGED_LINE) != 1:
            probs.append("no line says the intent is damaged")
        return probs
    return case


DAMAGED_LINE = ("net/.truvel-toss.intent is damaged; net/ left alone: remove the claims of its messages "
                "that are on board #1, then the file.")

# A dead run's intent, whole, changed after the kill at `point`. One that
# fails its own check, or is torn though its batch reached the board, is
# not acted on: status 3, a line, nothing tossed twice. A torn one whose
# batch never reached the board is dropped and the batch tossed once, and
# one in the previous release's form is still read.
INTENT_CHANGES = [
    ("bytes appended", "unlinkat:1", lambda d: d + b"x", True),
    ("a line appended", "unlinkat:1", lambda d: d + d[:d.index(b"\n") + 1], True),
    ("garbage", "unlinkat:1", lambda d: b"\x00garbage\n" * 4, True),
    ("a byte changed", "unlinkat:1", lambda d: d[:-30] + bytes([d[-30] ^ 1]) + d[-29:], True),
    ("torn, its batch on the board", "unlinkat:1", lambda d: d[:len(d) // 2], True),
    ("torn in its first line, its batch on the board", "unlinkat:1", lambda d: d[:5], True),
    ("torn, its batch not on the board", "pwrite:3", lambda d: d[:len(d) // 2], False),
    ("the previous release's form, its batch on the board", "unlinkat:1", previous_form, False),
    ("the previous release's form, its batch not on the board", "pwrite:3", previous_form, False),
]


def intent_change_case(point, change, damaged):
    def case(t):
        messages, probs, changed = killed_then_changed(t, point, "net/.truvel-toss.intent", change)
        if probs:
            return probs
        if not damaged:
            return finished(t.root, t.binary, messages)
        probs = []
        for k in (1, 2):
            r = nk.run(t.binary, t.root, IMPORT)
            p = nk.end_problems(r, 3) + once_each(t.root, messages)
            if nk.count_ending(nk.console_lines(r), DAMAGED_LINE) != 1:
                p.append("no line says the intent is damaged")
            if nk.read(t.root, "net/.truvel-toss.intent") != changed:
                p.append("the intent was changed")
            probs += ["run %d: %s" % (k, x) for x in p]
        return probs
    return case


def case_finished_source_not_removable_in_recovery(t):
    """Killed before the first claim's removal; the next run cannot remove
    a finished claim either: the intent stays, so that a later run does
    not toss that message again."""
    messages = netmail_node(t.root)
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(KILL_AT="unlinkat:1"))
    if r.status != -9:
        return ["the run ended %s, not killed" % r.status]
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(FAIL_AT="unlinkat:1:%d" % errno.EACCES))
    return claims_left_with_intent(t, r, messages)


def case_a_batch_filled_exactly(t):
    """257 messages: the first batch takes 256 of them, no more, no fewer
    (killed at its records' flush)."""
    nk.small_node(t.root)
    messages = {"%d.msg" % n: nk.put(t.root, "net/%d.msg" % n, nk.netmail_bytes(b"%d" % n, size=200))
                for n in range(1, 258)}
    r = nk.run(t.binary, t.root, IMPORT, env=t.shim_env(KILL_AT="fdatasync:3"))
    if r.status != -9:
        return ["the run ended %s, not killed" % r.status]
    probs = []
    if records(t.root) != 256:
        probs.append("the first batch holds %d records, not 256" % records(t.root))
    return probs + finished(t.root, t.binary, messages)


CASES = ([("killed: " + name, kill_case(point, check)) for name, point, check in KILLS] +
         [("flush fails: " + name, flush_failure_case(point, n, intent, line))
          for name, point, n, intent, line in FLUSH_FAILURES] +
         [("index: " + name, index_change_case(point, change)) for name, point, change in INDEX_CHANGES] +
         [("board posts: " + name, board_posts_case(point, change, posts))
          for name, point, change, posts in BOARD_POSTS] +
         [("planted intent: " + name, outside_case(n, c)) for name, n, c in OUTSIDE] +
         [("intent changed: " + name, intent_change_case(point, change, damaged))
          for name, point, change, damaged in INTENT_CHANGES] +
         [("a finished claim the recovery cannot remove", case_finished_source_not_removable_in_recovery),
          ("a batch filled exactly", case_a_batch_filled_exactly)] +
         [("claims the directory will not let go", case_claims_not_removable),
          ("the records' append fails", case_records_append_fails),
          ("the give-back after a failed append never replaces a new file", case_give_back_after_failed_append),
          ("a backup name taken meanwhile is never replaced", case_backup_name_taken_meanwhile),
          ("claims whose process id is in use again", case_claims_with_live_pid),
          ("a text file at 2 GiB takes no more messages", case_text_file_at_2_gib),
          ("a text file filled to 2 GiB by the board meanwhile", case_text_file_filled_meanwhile)])

if __name__ == "__main__":
    sys.exit(nk.shim_cases_main(CASES, "truvel-recovery-"))
