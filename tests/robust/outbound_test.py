#!/usr/bin/env python3
"""The outbound and the run lock, shared with the mailer and other users:

  - busy flags of our own that a killed run left are recognised without
    pids: runs killed inside a PID namespace (every run there has the same
    pid) and rerun there; the next run clears the flag and sends the
    request, once;
  - a mailer that takes the node's flag between truvel's look and its own
    flag: the node is busy, its record waits, the mailer's flag and the list
    are untouched, and the next run sends it once;
  - a symbolic link (to a file outside, or dangling) or a FIFO where a
    request list or a busy flag should be: never followed or opened to
    block; the node's record waits, "out/NAME is not a regular file; left
    alone.", exit 3, and the other node's request goes out;
  - the run lock: a lock file left by root is taken read-only by a run as
    another user; one that user cannot open at all ends the run with
    "Cannot open truvel.lock: Permission denied", exit 1, no fatal code;
    a new lock file gets mode 0660 and its directory's group; the mail-cycle
    script reports an unopenable lock in its log.

    outbound_test.py --truvel BUILD/truvel --shim BUILD/.../libtruvel_outbound_shim.so
"""

import argparse
import os
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/"]
NO_TMPFILE_SHIM = None  # the library that refuses O_TMPFILE, when given
MAIL_CYCLE = os.path.join(HERE, "..", "..", "examples", "mail-cycle.sh")


def request_node(root):
    """A node with two waiting file requests: FILES.LST from 250/7 and
    README.TXT from 250/8. Returns (node, the stored messages they give)."""
    node = nk.SmallNode(root)
    first, second = b"please send\r\n", b"and this one\r\n"
    recs = [nk.waiting_record_bytes(first, attrs=nk.A_FILE_REQUEST, subject=b"FILES.LST", dest=(250, 7)),
            nk.waiting_record_bytes(second, attrs=nk.A_FILE_REQUEST, subject=b"README.TXT", dest=(250, 8),
                                    text_start=len(first) + 1)]
    nk.write_board(node.path("base"), 1, recs, first + second)
    old = nk.read_board(node.path("base"), 1)
    return node, [nk.expected_export(rec, nk.record_text(rec, old[1]), False) for rec in old[0]]


def flags(node):
    return sorted(n for n in os.listdir(node.path("out")) if n.lower().endswith(".bsy") or n.startswith("."))


def sent_once(node, want, label):
    """Both records sent, each stored message once, each request line once."""
    probs = []
    for number in (1, 2):
        if node.record_waits(number):
            probs.append("%s: record %d still waits" % (label, number))
    got = sorted(nk.read(node.root, "net/" + n) for n in node.exported_files())
    if got != sorted(want):
        probs.append("%s: %d stored messages, expected one for each record" % (label, len(got)))
    probs += ["%s: %s" % (label, p) for p in nk.request_problems(
        node.path("out"), {"00FA0007.REQ": [b"FILES.LST"], "00FA0008.REQ": [b"README.TXT"]})]
    if flags(node):
        probs.append("%s: left in the outbound: %s" % (label, flags(node)))
    return probs


# ------------------------------------------------ killed runs, same pid

def in_namespace(work):
    """The prefix that runs a command as pid 2 of a new PID namespace, as in a
    container: every run there gets the same pid."""
    prefix = ["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", '"$@"; exit $?', "sh"]
    probe = subprocess.run(prefix + ["true"], capture_output=True, cwd=work)
    if probe.returncode != 0:
        raise nk.Skip("no PID namespace here: %s" % probe.stderr.decode().strip())
    return prefix


def killed_in_namespace(leftover=None, kill=None, unnamed=True):
    """leftover: the text of a flag an earlier build left; or kill: the
    shim's setting that kills the first run (holding the flag, or making it).
    Without unnamed files the flag is written under a spare name first."""
    def case(work, binary, shim):
        prefix = in_namespace(work)
        node, want = request_node(os.path.join(work, "node"))
        if kill:
            if not unnamed and not NO_TMPFILE_SHIM:
                raise nk.Skip("no --no-tmpfile-shim given")
            library = shim if unnamed else shim + ":" + NO_TMPFILE_SHIM
            r = nk.run(binary, node.root, EXPORT, prefix=prefix, env=nk.preload_environment(library, **kill))
            if r.status == 0 or "Run Time" in r.out.decode("latin-1"):
                return ["the first run was not killed (exit %d)" % r.status]
            if "KILL_AT_OPEN" in kill and not flags(node):
                return ["the killed run left no busy flag to recover from"]
        else:
            nk.put(node.root, "out/00fa0007.bsy", leftover)
        probs = []
        for attempt in (1, 2):
            r = nk.run(binary, node.root, EXPORT, prefix=prefix)
            if r.status == 0:
                break
            probs.append("rerun %d: exit %d%s" % (attempt, r.status,
                                                 ", '250/7 is busy'" if "250/7 is busy" in r.lines() else ""))
        return probs + sent_once(node, want, "after the rerun")
    return case


# ------------------------------------------------ flags of others

def held_by_another(node, want, r, flag_text, name="00fa0007.bsy", status=0):
    """250/7 busy and left as it was, 250/8 sent."""
    probs = nk.end_problems(r, status)
    if "250/7 is busy" not in r.lines():
        probs.append("no line '250/7 is busy'")
    if nk.read(node.root, "out/" + name) != flag_text:
        probs.append("the flag holds %r, not %r" % (nk.read(node.root, "out/" + name), flag_text))
    if not node.record_waits(1):
        probs.append("the record to 250/7 was marked sent while the mailer held the node")
    if nk.read(node.root, "out/00FA0007.REQ") is not None:
        probs.append("the list of 250/7 was written while the mailer held the node")
    if [nk.read(node.root, "net/" + n) for n in node.exported_files()] != [want[1]]:
        probs.append("stored messages %s, expected only the one to 250/8" % node.exported_files())
    return probs


def foreign_flag(text):
    """A flag that is not a dead run's of ours: a mailer's (empty, or its
    pid), or one of a truvel run under another board's run lock."""
    def case(work, binary, shim):
        node, want = request_node(os.path.join(work, "node"))
        nk.put(node.root, "out/00fa0007.bsy", text)
        return held_by_another(node, want, nk.run(binary, node.root, EXPORT), text)
    return case


def mixed_case_flag(name):
    """A mailer's flag spelled in mixed case: the node is busy all the same."""
    def case(work, binary, shim):
        node, want = request_node(os.path.join(work, "node"))
        nk.put(node.root, "out/" + name, b"4242\n")
        return held_by_another(node, want, nk.run(binary, node.root, EXPORT), b"4242\n", name)
    return case


def other_board_flag(board):
    """A flag of ours naming another board directory: "live" (a process
    holds its run lock), "unopenable" (a directory in the lock file's
    place), or a dead run's: "gone" (the node moved), "no lock file",
    "lock free"."""
    def case(work, binary, shim):
        import fcntl
        node, want = request_node(os.path.join(work, "node"))
        other = os.path.join(work, "other")
        text = b"truvel busy flag\nboard " + other.encode() + b"\npid 2\n"
        nk.put(node.root, "out/00fa0007.bsy", text)
        if board != "gone":
            os.makedirs(other)
        if board in ("live", "lock free"):
            nk.put(work, "other/truvel.lock", b"")
        if board == "unopenable":
            os.makedirs(os.path.join(other, "truvel.lock"))
        holder = open(os.path.join(other, "truvel.lock"), "rb") if board == "live" else None
        try:
            if holder:
                fcntl.flock(holder, fcntl.LOCK_EX)
            r = nk.run(binary, node.root, EXPORT)
        finally:
            if holder:
                holder.close()
        if board == "live":
            return held_by_another(node, want, r, text)
        if board == "unopenable":
            probs = held_by_another(node, want, r, text, status=3)
            line = ("out/00fa0007.bsy is a busy flag of another board, whose %s/truvel.lock cannot be opened "
                    "(not a regular file); the node is taken as busy." % other)
            return probs + ([] if line in r.lines() else ["no line %r" % line])
        return nk.end_problems(r, 0) + sent_once(node, want, "the run")
    return case


def mailer_between(work, binary, shim):
    node, want = request_node(os.path.join(work, "node"))
    r = nk.run(binary, node.root, EXPORT, env=nk.preload_environment(shim, MAILER_FLAG="00fa0007.bsy"))
    probs = held_by_another(node, want, r, b"mailer session\n")
    os.remove(node.path("out/00fa0007.bsy"))
    r = nk.run(binary, node.root, EXPORT)
    return probs + ["next run: " + p for p in nk.end_problems(r, 0)] + sent_once(node, want, "next run")


# ------------------------------------------------ links and FIFOs

def not_regular(name, kind):
    """kind: "link" (to a file outside), "dangling" (a link to a name outside
    that does not exist), "hard link" (another name of a file outside) or
    "fifo"."""
    def case(work, binary, shim):
        node, want = request_node(os.path.join(work, "node"))
        outside = os.path.join(work, "outside")
        path = node.path("out/" + name)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "hard link":
            nk.put(work, "outside", b"not the mailer's\n")
            os.link(outside, path)
        else:
            if kind == "link":
                nk.put(work, "outside", b"not the mailer's\n")
            os.symlink(outside, path)
        r = nk.run(binary, node.root, EXPORT, timeout=30)
        probs = nk.end_problems(r, 3)
        line = "out/%s is not a regular file; left alone." % name
        if line not in r.lines() or not nk.log_has(node.path("truvel.log"), line):
            probs.append("no line %r on the console and in the log" % line)
        if not node.record_waits(1):
            probs.append("the record to 250/7 was marked sent")
        if node.record_waits(2):
            probs.append("the record to 250/8 was not sent")
        if [nk.read(node.root, "net/" + n) for n in node.exported_files()] != [want[1]]:
            probs.append("stored messages %s, expected only the one to 250/8" % node.exported_files())
        if nk.read(work, "outside") != (None if kind in ("fifo", "dangling") else b"not the mailer's\n"):
            probs.append("the file outside the outbound was written: %r" % nk.read(work, "outside"))
        st = os.lstat(path)
        if not {"fifo": stat.S_ISFIFO, "hard link": stat.S_ISREG}.get(kind, stat.S_ISLNK)(st.st_mode):
            probs.append("out/%s is no longer the %s" % (name, kind))
        left = [n for n in flags(node) if n != name]
        if left:
            probs.append("left in the outbound: %s" % left)
        probs += nk.request_problems(node.path("out"), {"00FA0008.REQ": [b"README.TXT"]}) \
            if name.upper() != "00FA0007.REQ" else []
        return probs
    return case


# ------------------------------------------------ the run lock

def root_only():
    if os.geteuid() != 0:
        raise nk.Skip("needs root to leave a lock file of root's")


def netmail_node(work):
    node = nk.SmallNode(os.path.join(work, "node"))
    node.netmail(2)
    return node


def lock_of_root(mode):
    def case(work, binary, shim):
        root_only()
        node = netmail_node(work)
        prefix = nk.as_user(node.root)
        lock = node.path("truvel.lock")
        nk.put(node.root, "truvel.lock", b"")
        os.chown(lock, 0, 0)
        os.chmod(lock, mode)
        r = nk.run(binary, node.root, ["-I", "-Pbase/", "-Nnet/", "-#1"], prefix=prefix)
        if mode & stat.S_IROTH:
            probs = nk.end_problems(r, 0) + ["lost: " + p for p in node.lost()] + node.on_board_once()
            if any(os.path.exists(node.path(rel)) for rel in node.messages):
                probs.append("the netmail was not tossed")
            return probs
        probs = []
        if r.status != 1:
            probs.append("exit status %d, expected 1" % r.status)
        line = "Cannot open truvel.lock: Permission denied"
        if line not in r.lines() or not nk.log_has(node.path("truvel.log"), line):
            probs.append("no line %r on the console and in the log" % line)
        if "Fatal Error" in r.text() or "Fatal Error" in nk.log_text(node.root):
            probs.append("reported as a fatal code")
        if any(nk.read(node.root, rel) != data for rel, data in node.messages.items()):
            probs.append("the netmail was touched")
        return probs
    return case


def new_lock_mode(setgid):
    def case(work, binary, shim):
        root_only()
        node = netmail_node(work)
        group = 100
        os.chown(node.root, 0, group)
        os.chmod(node.root, 0o2775 if setgid else 0o775)
        old = os.umask(0o022)
        try:
            r = nk.run(binary, node.root, ["-I", "-Pbase/", "-Nnet/", "-#1"])
        finally:
            os.umask(old)
        probs = nk.end_problems(r, 0)
        st = os.stat(node.path("truvel.lock"))
        if stat.S_IMODE(st.st_mode) != 0o660 or st.st_gid != group:
            probs.append("truvel.lock has mode %o and group %d, expected 660 and %d"
                         % (stat.S_IMODE(st.st_mode), st.st_gid, group))
        return probs
    return case


def mail_cycle_lock(work, binary, shim):
    root_only()
    node = netmail_node(work)
    prefix = nk.as_user(node.root)
    os.chmod(work, 0o755)
    lock = node.path("truvel.lock")
    nk.put(node.root, "truvel.lock", b"")
    os.chown(lock, 0, 0)
    os.chmod(lock, 0o600)
    env = dict(os.environ, NODE_DIR=node.root, TOSSER_CONFIG="", TRUVEL=nk.reachable_copy(binary, work),
               TRUVEL_OPTIONS="-Pbase/ -Nnet/ -#1", LOG_FILE=node.path("cycle.log"))
    script = nk.reachable_copy(os.path.abspath(MAIL_CYCLE), work)
    r = subprocess.run(prefix + ["bash", script], env=env, capture_output=True,
                       timeout=60)
    probs = [] if r.returncode == 1 else ["the cycle ended with %d, expected 1" % r.returncode]
    log = (nk.read(node.root, "cycle.log") or b"").decode("latin-1")
    if "Cannot open truvel.lock: Permission denied" not in log:
        probs.append("the cycle's log does not say why: %r" % log[-300:])
    return probs


CASES = [
    ("killed holding the flag, rerun with the same pid",
     killed_in_namespace(kill={"KILL_AT_OPEN": "00FA0007.REQ"})),
    ("killed making the flag, rerun with the same pid",
     killed_in_namespace(kill={"KILL_AFTER_MAKING": "00fa0007.bsy"})),
    ("killed holding the flag made without unnamed files, rerun with the same pid",
     killed_in_namespace(kill={"KILL_AT_OPEN": "00FA0007.REQ"}, unnamed=False)),
    ("an earlier build's flag 'truvel 2', rerun with that pid", killed_in_namespace(leftover=b"truvel 2\n")),
    ("the mailer takes the flag between the look and ours", mailer_between),
    ("an empty flag of a mailer", foreign_flag(b"")),
    ("a mailer's flag holding its pid", foreign_flag(b"4242\n")),
    ("a mailer's flag 00FA0007.bsy", mixed_case_flag("00FA0007.bsy")),
    ("a mailer's flag 00fa0007.BSY", mixed_case_flag("00fa0007.BSY")),
    ("a mailer's flag 00Fa0007.bSy", mixed_case_flag("00Fa0007.bSy")),
    ("a flag of a run under another board's lock", other_board_flag("live")),
    ("a flag of ours naming a board whose lock cannot be opened", other_board_flag("unopenable")),
    ("a flag of ours naming a moved board", other_board_flag("gone")),
    ("a flag of ours naming a board without a lock file", other_board_flag("no lock file")),
    ("a flag of ours naming a board whose lock nobody holds", other_board_flag("lock free")),
    ("list 00FA0007.REQ a link to a file outside", not_regular("00FA0007.REQ", "link")),
    ("list 00FA0007.REQ a dangling link", not_regular("00FA0007.REQ", "dangling")),
    ("list 00FA0007.REQ a FIFO", not_regular("00FA0007.REQ", "fifo")),
    ("list 00FA0007.REQ a hard link of a file outside", not_regular("00FA0007.REQ", "hard link")),
    ("flag 00fa0007.bsy a link to a file outside", not_regular("00fa0007.bsy", "link")),
    ("flag 00fa0007.bsy a FIFO", not_regular("00fa0007.bsy", "fifo")),
    ("flag 00FA0007.BSY a FIFO", not_regular("00FA0007.BSY", "fifo")),
    ("lock file of root's, mode 644, run as another user", lock_of_root(0o644)),
    ("lock file of root's, mode 600, run as another user", lock_of_root(0o600)),
    ("new lock file in a setgid directory", new_lock_mode(True)),
    ("new lock file in a directory of another group", new_lock_mode(False)),
    ("mail cycle with a lock file it cannot open", mail_cycle_lock),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--shim", required=True, help="the outbound shim library")
    ap.add_argument("--no-tmpfile-shim", help="the library that refuses O_TMPFILE")
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    binary, shim = os.path.abspath(args.truvel), os.path.abspath(args.shim)
    global NO_TMPFILE_SHIM
    NO_TMPFILE_SHIM = args.no_tmpfile_shim and os.path.abspath(args.no_tmpfile_shim)

    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-outbound-", lambda case, work: case(work, binary, shim), shown=30)


if __name__ == "__main__":
    sys.exit(main())
