#!/usr/bin/env python3
"""Message directories shared with a mailer and another tosser.

The netmail and echo-area directories are written by others while truvel
tosses them. Each scenario runs truvel three times in a row on the same
node and checks after every run: each message on its board exactly once
(or not at all where it must not be read), every file the sysop must find
where it belongs and unchanged, the exit status (3 when something was
left for the sysop, 0 otherwise), the console line and log entry of the
case once per run, no claim dot file left behind, and whole indexes.

Files are swapped between the listing and the open by a preloaded library
(--shim, tests/shim/swap_shim.c). Read-only directories of another user
need root: truvel then runs as user nobody; otherwise the directories are
made read-only and the sticky case is skipped.
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

RUNS = 3
TIMEOUT = 20      # a run blocked on a FIFO fails instead of stopping the suite
ALPHA, BRAVO, CHARLIE = (2, "echo/a/", b"ALPHA"), (3, "echo/b/", b"BRAVO"), (4, "echo/c/", b"CHARLIE")
IMPORT = ["-I", "-Pbase/", "-Nnet/", "-#1", "-Aareas.bbs"]


class Toss:
    """One node, the program and the shim; runs and common checks."""

    def __init__(self, root, binary, shim):
        self.root, self.binary, self.shim = root, binary, shim

    def path(self, rel):
        return os.path.join(self.root, rel)

    def put(self, rel, data):
        return nk.put(self.root, rel, data)

    def keys(self, board):
        return nk.board_keys(self.path("base"), board)

    def on_board(self, board, data, echo, times):
        n = self.keys(board)[nk.expected_import(data, echo)]
        if n == times:
            return []
        return ["message %r is on board %d %d time(s), expected %d"
                % (data[72:144].split(b"\0")[0], board, n, times)]

    def board_empty(self, board):
        recs, _, _ = nk.read_board(self.path("base"), board)
        return ["board %d holds %d record(s), expected none" % (board, len(recs))] if recs else []

    def unchanged(self, kept):
        return ["%r changed or gone" % rel for rel, data in kept.items()
                if nk.read(self.root, rel) != data]

    def holds_only(self, rel, names):
        there = nk.listing(self.root, rel)
        return [] if there == sorted(names) else ["%s holds %s, expected %s" % (rel, there, sorted(names))]

    def line_once(self, result, run, text):
        """The line of the case: once on this run's console, once per run in the log."""
        probs = []
        n = nk.count_ending(result.console_lines(), text)
        if n != 1:
            probs.append("console has %r %d time(s), expected once" % (text, n))
        n = nk.count_ending(nk.log_entries(self.root), text)
        if n != run:
            probs.append("log has %r %d time(s) after run %d" % (text, n, run))
        return probs

    def runs(self, args, status, prepare, check, prefix=(), env=None, boards=(1, 2, 3, 4)):
        """Runs truvel RUNS times; prepare(k) before and check(k, result) after run k."""
        probs = []
        for k in range(1, RUNS + 1):
            prepare(k)
            r = nk.run(self.binary, self.root, args, prefix=prefix, timeout=TIMEOUT, env=env)
            p = nk.end_problems(r, status)
            if not r.hung:
                p += nk.base_problems(self.path("base"), boards) + check(k, r)
            if p and not probs:
                p.append("console ends: " + " | ".join(nk.caret(x.encode("latin-1"))
                                                        for x in r.console_lines()[-5:]))
            probs += ["run %d: %s" % (k, x) for x in p]
            if r.hung:
                break
        return probs

    def no_claims(self, allowed=()):
        left = [n for n in nk.claim_leftovers(self.root) if n not in allowed]
        return ["claim left behind: %s" % left] if left else []

    def shim_env(self, **settings):
        return nk.preload_environment(self.shim, SWAP_NAME="5.msg", **settings)


def nothing(k):
    pass


def left_alone(d):
    return "Cannot remove messages from %s; left alone." % d


# ---------------------------------------------------------------- cases

def case_readonly_dirs(t):
    """Directories truvel may read but not change: none of their messages."""
    nk.small_node(t.root, areas=(ALPHA, BRAVO, CHARLIE))
    kept = {"net/2.msg": t.put("net/2.msg", nk.netmail_bytes(b"RO-NET")),
            "echo/a/2.MSG": t.put("echo/a/2.MSG", nk.echomail_bytes(b"RO-ECHO")),
            "echo/c/2.MSG": t.put("echo/c/2.MSG", nk.echomail_bytes(b"STICKY", area_tag=b"CHARLIE"))}
    prefix = nk.as_other_user(t.root, foreign=("net", "echo/a", "echo/c"))
    if prefix:
        os.chmod(t.path("echo/c"), 0o1777)   # sticky, its file another user's
    written = {}

    def prepare(k):
        written[k] = t.put("echo/b/%d.MSG" % (k + 1), nk.echomail_bytes(b"RW-%d" % k, area_tag=b"BRAVO"))

    def check(k, r):
        probs = t.unchanged(kept) + t.holds_only("net", ["2.msg"]) + \
            t.holds_only("echo/a", ["2.MSG"]) + t.holds_only("echo/c", ["2.MSG"]) + \
            t.holds_only("echo/b", [])
        probs += t.board_empty(1) + t.board_empty(2) + t.board_empty(4)
        for j in range(1, k + 1):
            probs += t.on_board(3, written[j], True, 1)
        for d in ("net/", "echo/a/", "echo/c/"):
            probs += t.line_once(r, k, left_alone(d))
        return probs + t.no_claims()

    return t.runs(IMPORT, 3, prepare, check, prefix=prefix)


def case_overlong_backup_names(t):
    """Cut texts kept under the first free backup name, never over a file."""
    nk.small_node(t.root)
    kept = {"net/5.BAK": t.put("net/5.BAK", b"the sysop's netmail backup"),
            "net/5.B02": t.put("net/5.B02", b"another netmail backup"),
            "echo/a/5.BAK": t.put("echo/a/5.BAK", b"the sysop's echomail backup")}
    net_names, echo_names = ["5.B01", "5.B03", "5.B04"], ["5.B01", "5.B02", "5.B03"]
    net, echo = {}, {}

    def prepare(k):
        # The other tosser numbers its next message 5 again.
        net[k] = t.put("net/5.msg", nk.netmail_bytes(b"LONG-NET-%d" % k, size=17000))
        echo[k] = t.put("echo/a/5.MSG", nk.echomail_bytes(b"LONG-ECHO-%d" % k, size=17000))

    def check(k, r):
        probs = t.unchanged(kept)
        probs += t.holds_only("net", ["5.BAK", "5.B02"] + net_names[:k])
        probs += t.holds_only("echo/a", ["5.BAK"] + echo_names[:k])
        for j in range(1, k + 1):
            probs += t.unchanged({"net/" + net_names[j - 1]: net[j],
                                  "echo/a/" + echo_names[j - 1]: echo[j]})
            probs += t.on_board(1, net[j], False, 1) + t.on_board(2, echo[j], True, 1)
        probs += t.line_once(r, 1, "Name net/5.BAK was taken; kept as net/" + net_names[k - 1])
        probs += t.line_once(r, 1, "Name echo/a/5.BAK was taken; kept as echo/a/" + echo_names[k - 1])
        return probs + t.no_claims()

    return t.runs(IMPORT, 0, prepare, check)


# A relative path in DOS spelling, from the area directory to the netmail one.
BACKSLASH_NAME = "x\\..\\..\\..\\net\\5.msg"
CONTROL_NAMES = ["7\x1b[2J.msg", "8\x7f.msg"]


def case_names_not_dos(t):
    """Names with a backslash or a control byte: never opened."""
    nk.small_node(t.root)
    os.makedirs(t.path("echo/a/x"))   # so the DOS path would resolve here
    kept = {"echo/a/" + BACKSLASH_NAME: t.put("echo/a/" + BACKSLASH_NAME, nk.echomail_bytes(b"BS-NAME")),
            "net/5.msg": t.put("net/5.msg", nk.netmail_bytes(b"IN-TRANSIT", to_us=False))}
    for n in CONTROL_NAMES:
        kept["net/" + n] = t.put("net/" + n, nk.netmail_bytes(n.encode()))
    mail = {}

    def prepare(k):
        mail[k] = t.put("net/2.msg", nk.netmail_bytes(b"PLAIN-%d" % k))

    def check(k, r):
        probs = t.unchanged(kept) + t.board_empty(2)
        probs += t.holds_only("net", ["5.msg"] + CONTROL_NAMES)
        probs += t.holds_only("echo/a", ["x", BACKSLASH_NAME])
        for data in kept.values():
            probs += t.on_board(1, data, False, 0)
        for j in range(1, k + 1):
            probs += t.on_board(1, mail[j], False, 1)
        shown = ["echo/a/" + BACKSLASH_NAME] + ["net/" + nk.caret(n.encode()) for n in CONTROL_NAMES]
        for name in shown:
            probs += t.line_once(r, k, "Name %s is not a DOS file name; left alone." % name)
        return probs + t.no_claims()

    return t.runs(IMPORT, 3, prepare, check)


NOT_REGULAR = re.compile(r"net/(\.truvel-\d+\.claim\.)?5\.msg is not a regular file; left alone\.$")


def swapped_in(t, want):
    """The thing swapped in is still in net/, under its name or a claim name."""
    found = [n for n in os.listdir(t.path("net"))
             if re.fullmatch(r"(\.truvel-\d+\.claim\.)?5\.msg", n)]
    if len(found) != 1:
        return ["net/ holds %s in place of 5.msg" % found], []
    mode = os.lstat(t.path("net/" + found[0])).st_mode
    probs = [] if want(t.path("net/" + found[0]), mode) else ["net/%s is not what was swapped in" % found[0]]
    return probs, ["net/" + found[0]]


def swap_case(kind):
    """5.msg becomes a link or a FIFO between the listing and the open."""
    def case(t):
        nk.small_node(t.root)
        secret = t.put("outside/secret.msg", nk.netmail_bytes(b"LINK-TARGET"))
        target = t.path("outside/secret.msg")
        if kind == "link":
            env = t.shim_env(SWAP_LINK_TARGET=target)

            def want(path, mode):
                return stat.S_ISLNK(mode) and os.readlink(path) == target
        else:
            env = t.shim_env(SWAP_FIFO=1)

            def want(path, mode):
                return stat.S_ISFIFO(mode)
        mail = {}

        def prepare(k):
            # The listing passes over what is not a regular file, so every
            # run gets a plain 5.msg to be swapped after its listing.
            for n in os.listdir(t.path("net")):
                if re.fullmatch(r"(\.truvel-\d+\.claim\.)?5\.msg", n):
                    os.unlink(t.path("net/" + n))
            t.put("net/5.msg", nk.netmail_bytes(b"LISTED-%d" % k))
            mail[k] = t.put("net/%d.msg" % (5 + k), nk.netmail_bytes(b"OTHER-%d" % k))

        def check(k, r):
            probs = t.unchanged({"outside/secret.msg": secret}) + t.on_board(1, secret, False, 0)
            for j in range(1, k + 1):
                probs += t.on_board(1, mail[j], False, 1)
            there, names = swapped_in(t, want)
            probs += there
            n = sum(1 for line in r.console_lines() if NOT_REGULAR.search(line))
            if n != 1:
                probs.append("console has the not-a-regular-file line %d time(s), expected once" % n)
            n = sum(1 for e in nk.log_entries(t.root) if NOT_REGULAR.search(e))
            if n != k:
                probs.append("log has the not-a-regular-file line %d time(s) after run %d" % (n, k))
            return probs + t.no_claims(allowed=[os.path.normpath(x) for x in names])

        return t.runs(IMPORT, 3, prepare, check, env=env)
    return case


def case_removed_before_open(t):
    """A listed file taken away before the open: passed over without a word."""
    nk.small_node(t.root)
    gone, mail = {}, {}

    def prepare(k):
        gone[k] = t.put("net/5.msg", nk.netmail_bytes(b"TAKEN-AWAY-%d" % k))
        mail[k] = t.put("net/6.msg", nk.netmail_bytes(b"STAYS-%d" % k))

    def check(k, r):
        probs = t.holds_only("net", [])
        for j in range(1, k + 1):
            probs += t.on_board(1, gone[j], False, 0) + t.on_board(1, mail[j], False, 1)
        said = [line for line in r.console_lines() + nk.log_entries(t.root) if "5.msg" in line]
        if said:
            probs.append("the removed file is mentioned: %s" % said)
        return probs + t.no_claims()

    return t.runs(IMPORT, 0, prepare, check, env=t.shim_env(SWAP_REMOVE=1))


def case_area_in_netmail_dir(t):
    """An echo area pointing at the netmail directory: skipped, both phases."""
    nk.small_node(t.root)
    nk.write_text_file(t.path("areas.bbs"), [b"1:250/11 system line", b"2 net/ ALPHA",
                                             b"3 ./net BRAVO", b"4 echo/a/ CHARLIE"])
    kept = {"net/3.msg": t.put("net/3.msg", nk.netmail_bytes(b"TRANSIT", to_us=False))}
    ours = t.put("net/2.msg", nk.netmail_bytes(b"FOR-US"))
    echo = {}

    def prepare(k):
        echo[k] = t.put("echo/a/%d.MSG" % (k + 1), nk.echomail_bytes(b"CH-%d" % k, area_tag=b"CHARLIE"))

    def check(k, r):
        probs = t.unchanged(kept) + t.holds_only("net", ["3.msg"]) + t.holds_only("echo/a", [])
        probs += t.on_board(1, ours, False, 1) + t.board_empty(2) + t.board_empty(3)
        for j in range(1, k + 1):
            probs += t.on_board(4, echo[j], True, 1)
        probs += t.line_once(r, k, "Area ALPHA uses the netmail directory net/; skipped.")
        # The same directory as ALPHA's, so refused as the areas file is read.
        n = sum(1 for line in r.console_lines() if line == "Area BRAVO (line 3 of areas.bbs) uses directory "
                "./net/, which area ALPHA has; refused, its directory left alone.")
        if n != 1:
            probs.append("console has the BRAVO line %d time(s), expected once" % n)
        return probs + t.no_claims()

    probs = t.runs(IMPORT, 3, prepare, check)
    # The export of a waiting echo record would write into the netmail directory.
    text = b"an echo message\r\n"
    nk.write_board(t.path("base"), 2, [nk.waiting_record_bytes(text, echo=True)], text)
    r = nk.run(t.binary, t.root, ["-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/", "-Aareas.bbs"],
               timeout=TIMEOUT)
    p = nk.end_problems(r, 3) + t.unchanged(kept) + t.holds_only("net", ["3.msg"])
    recs, _, _ = nk.read_board(t.path("base"), 2)
    if not recs[0].status_flags & nk.ST_ECHO_PENDING:
        p.append("the waiting echo record was exported")
    if not nk.count_ending(r.console_lines(), "Area ALPHA uses the netmail directory net/; skipped."):
        p.append("the export console lacks the skipped line")
    return probs + ["export: " + x for x in p]


def case_caret_form(t):
    """Control bytes of a subject or a name: caret form shown, raw bytes stored."""
    nk.small_node(t.root)
    subject = b"Re: a\x1bb\x07c\rd"
    data = bytearray(nk.echomail_bytes(b"CARET"))
    data[72:144] = nk.field(subject, 72, b"\0")
    t.put("echo/a/2.MSG", bytes(data))
    to_name = b"Jane\x1bDoe"
    data = bytearray(nk.netmail_bytes(b"CARET-NET"))
    data[36:72] = nk.field(to_name, 36, b"\0")
    t.put("net/2.msg", bytes(data))
    r = nk.run(t.binary, t.root, IMPORT, timeout=TIMEOUT)
    probs = nk.end_problems(r, 0)
    console = r.console_lines()
    entry = "Message from 250/1 to: " + nk.caret(to_name)
    if not nk.count_ending(console, "2.MSG: " + nk.caret(subject)):
        probs.append("console lacks the subject %r" % nk.caret(subject))
    if not nk.count_ending(console, entry):
        probs.append("console lacks %r" % entry)
    if entry not in nk.log_entries(t.root):
        probs.append("log lacks the entry %r" % entry)
    log = nk.read(t.root, nk.LOG_NAME) or b""
    for where, raw in (("console", r.out), ("log", log.replace(b"\r\n", b"\n"))):
        bad = sorted({b for b in raw if b < 0x20 and b != 0x0A})
        if bad:
            probs.append("%s holds raw control bytes %s" % (where, [hex(b) for b in bad]))
    echo_recs, _, _ = nk.read_board(t.path("base"), 2)
    net_recs, _, _ = nk.read_board(t.path("base"), 1)
    if len(echo_recs) != 1 or echo_recs[0].subject.rstrip(b" ") != subject:
        probs.append("the stored subject is not the raw bytes: %r" %
                     [x.subject for x in echo_recs])
    if len(net_recs) != 1 or net_recs[0].to_name.rstrip(b" ") != to_name:
        probs.append("the stored name is not the raw bytes: %r" % [x.to_name for x in net_recs])
    return probs


def case_dead_run_claims(t):
    """Claims of a killed run: the one to toss goes onto the board, the ones
    the toss leaves alone get their own names back."""
    nk.small_node(t.root)
    dead = subprocess.Popen(["true"])
    dead.wait()
    claim = ".truvel-%d.claim." % dead.pid
    local = bytearray(nk.echomail_bytes(b"OUR-OWN"))
    local[186:188] = (0x100).to_bytes(2, "little")  # Local: our own export, waiting for the packer
    ours = nk.netmail_bytes(b"CLAIMED-FOR-US")
    kept = {"net/4.msg": nk.netmail_bytes(b"CLAIMED-IN-TRANSIT", to_us=False), "echo/a/5.MSG": bytes(local)}

    def prepare(k):
        if k == 1:
            t.put("net/" + claim + "3.msg", ours)
            t.put("net/" + claim + "4.msg", kept["net/4.msg"])
            t.put("echo/a/" + claim + "5.MSG", kept["echo/a/5.MSG"])

    def check(k, r):
        return t.unchanged(kept) + t.holds_only("net", ["4.msg"]) + t.holds_only("echo/a", ["5.MSG"]) + \
            t.on_board(1, ours, False, 1) + t.board_empty(2) + t.no_claims()

    return t.runs(IMPORT, 0, prepare, check)


def case_no_delete_keeps_files(t):
    """-D: files stay where they are and are imported again by the next run."""
    nk.small_node(t.root)
    kept = {"net/2.msg": t.put("net/2.msg", nk.netmail_bytes(b"KEEP-NET")),
            "echo/a/2.MSG": t.put("echo/a/2.MSG", nk.echomail_bytes(b"KEEP-ECHO"))}

    def check(k, r):
        return t.unchanged(kept) + t.holds_only("net", ["2.msg"]) + \
            t.holds_only("echo/a", ["2.MSG"]) + \
            t.on_board(1, kept["net/2.msg"], False, k) + \
            t.on_board(2, kept["echo/a/2.MSG"], True, k) + t.no_claims()

    return t.runs(IMPORT + ["-D"], 0, nothing, check)


CASES = [
    ("read-only netmail and area directories, one writable area", case_readonly_dirs),
    ("over-long messages whose .BAK is taken", case_overlong_backup_names),
    ("names with a backslash or a control byte", case_names_not_dos),
    ("a symbolic link swapped in before the open", swap_case("link")),
    ("a FIFO swapped in before the open", swap_case("fifo")),
    ("a listed file removed before the open", case_removed_before_open),
    ("an echo area in the netmail directory", case_area_in_netmail_dir),
    ("control bytes in a subject and a name", case_caret_form),
    ("-D keeps the files and imports them again", case_no_delete_keeps_files),
    ("claims left by a killed run", case_dead_run_claims),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--shim", required=True, help="the swap library (libtruvel_swap_shim.so)")
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    work = nk.work_dir("truvel-dirs-", parent="/tmp")
    os.chmod(work, 0o755)
    # Copies another user may run and preload, whatever the build tree allows.
    binary, shim = os.path.join(work, "truvel"), os.path.join(work, "swap_shim.so")
    shutil.copy(args.truvel, binary)
    shutil.copy(args.shim, shim)
    os.chmod(binary, 0o755)
    os.chmod(shim, 0o755)

    def run_case(case):
        root = os.path.join(work, "node")
        try:
            return case(Toss(root, binary, shim))
        except nk.Skip:
            raise
        except Exception as error:  # one broken case must not hide the others
            return ["the case raised %r" % error]
        finally:
            nk.make_writable(root)
            shutil.rmtree(root, ignore_errors=True)

    try:
        return nk.run_cases(CASES, args.k, run_case)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
