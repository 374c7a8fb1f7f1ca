#!/usr/bin/env python3
"""A full disk and places truvel may not write: a clean stop, nothing lost.

Each case makes a small node, takes something away (file size limit, a
small file system, read-only directories and files, unreadable files, a
read-only mount, an immutable file) and runs truvel. The case passes when
the run ends the way the rules say (the fatal report with exit status 1,
or the failure passed over with a normal end), every index is whole
records pointing inside its text file, and every message is still in its
directory or on its board. Cases that stop a run are then run again with
the obstacle removed: that run must end normally and leave each message
on its board once.

Run as root (as CI does), the program is started as user nobody so that
permission bits count; mounts need root and are skipped with a line
saying so where the machine refuses them.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import nodekit as nk  # noqa: E402

IMPORT = ["-I", "-Pbase/", "-Nnet/", "-#1"]
EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/"]


class Skip(Exception):
    pass


class Node:
    def __init__(self, root):
        self.root = root
        self.messages = {}        # rel path -> bytes, netmail for us
        nk.small_node(root)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def netmail(self, count, size=2000):
        for i in range(2, 2 + count):
            rel = "net/%d.msg" % i
            data = nk.netmail_bytes(b"FS-%d" % i, size=size)
            with open(self.path(rel), "wb") as f:
                f.write(data)
            self.messages[rel] = data

    def waiting(self, text, attrs=0, subject=b"Outgoing"):
        nk.write_board(self.path("base"), 1,
                       [nk.waiting_record_bytes(text, attrs=attrs, subject=subject)], text)

    def lost(self):
        keys = nk.board_keys(self.path("base"), 1)
        out = []
        for rel, data in self.messages.items():
            try:
                with open(self.path(rel), "rb") as f:
                    there = f.read() == data
            except OSError:
                there = False
            if not there and not keys[nk.expected_import(data, False)]:
                out.append(rel)
        return out

    def on_board_once(self):
        keys = nk.board_keys(self.path("base"), 1)
        return ["%s on the board %d times" % (rel, keys[nk.expected_import(d, False)])
                for rel, d in self.messages.items() if keys[nk.expected_import(d, False)] != 1]

    def record_waits(self):
        recs, _, _ = nk.read_board(self.path("base"), 1)
        return bool(recs) and bool(recs[0]["status"] & (1 << nk.ST_NETPEND))

    def exported_files(self):
        return sorted(n for n in os.listdir(self.path("net"))
                      if n.lower().endswith(".msg") and self.path("net/" + n) not in
                      {self.path(r) for r in self.messages})


def as_user(node):
    """The prefix that starts truvel as nobody when we are root."""
    return nk.as_other_user(node.root)


def mount(*args):
    r = subprocess.run(["mount"] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise Skip("mount %s refused: %s" % (" ".join(args), r.stderr.strip()))


def umount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)


def outcome(result, status, code=None):
    probs = []
    if result.hung:
        return ["hung"]
    if result.status < 0:
        probs.append("killed by signal %d" % -result.status)
    elif result.status != status:
        probs.append("exit status %d, expected %d" % (result.status, status))
    lines = result.lines()
    last = lines[-1] if lines else ""
    if status == 1:
        want = "Fatal Error # %d...aborting" % code if code else "...aborting"
        # The report may continue a console line left open ("2.msg: ").
        if not ("Fatal Error # " in last and last.endswith(want)):
            probs.append("last console line %r, expected %r" % (last, want))
    elif "Run Time: " not in last:
        probs.append("last console line %r, expected the run-time line" % last)
    return probs


def consistent(node):
    return nk.base_problems(node.path("base"), [1, 2]) + \
        ["%s is lost" % r for r in node.lost()]


def rerun_clean(node, binary, args, prefix=()):
    r = nk.run(binary, node.root, args, prefix=prefix)
    probs = ["rerun: " + p for p in outcome(r, 0)]
    return probs + ["rerun: " + p for p in consistent(node) + node.on_board_once()]


# ---------------------------------------------------------------- cases

def case_fsize_toss(node, binary):
    """The text file reaches RLIMIT_FSIZE in the middle of a toss."""
    node.netmail(5)
    limit = 100000
    with open(node.path("base/MBase.001"), "wb") as f:
        f.write(b"x" * (limit - 3000))
    r = nk.run(binary, node.root, IMPORT, file_size_limit=limit)
    probs = outcome(r, 1, 61) + consistent(node)
    log = open(node.path("truvel.log"), "rb").read()
    if b"Fatal Error # 61 line" not in log:
        probs.append("the log lacks the fatal entry")
    return probs + rerun_clean(node, binary, IMPORT)


def case_fsize_scan(node, binary):
    """A stored message larger than RLIMIT_FSIZE cannot be written."""
    node.waiting(b"long line of text\r\n" * 300)
    r = nk.run(binary, node.root, EXPORT, file_size_limit=4096)
    probs = outcome(r, 1, 61) + consistent(node)
    if not node.record_waits():
        probs.append("the record is marked sent though its file was not written")
    if node.exported_files():
        probs.append("a stored message under a final name: %s" % node.exported_files())
    r = nk.run(binary, node.root, EXPORT)
    probs += ["rerun: " + p for p in outcome(r, 0)]
    if node.record_waits() or len(node.exported_files()) != 1:
        probs.append("rerun: exported %s, record waits: %s" %
                     (node.exported_files(), node.record_waits()))
    return probs


def case_fsize_log(node, binary):
    """The log file is past RLIMIT_FSIZE: the report goes to the console."""
    node.netmail(2)
    with open(node.path("truvel.log"), "wb") as f:
        f.write(b"old entry\r\n" * 1000)
    r = nk.run(binary, node.root, IMPORT, file_size_limit=8192)
    return outcome(r, 1, 61) + consistent(node)


def small_fs(node, rel, size):
    """Mounts a tmpfs of `size` on a directory of the node."""
    mount("-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", node.path(rel))


def unmount_keeping(node, rel):
    """Unmounts the small file system, keeping what was written to it."""
    keep = node.path(rel) + ".kept"
    shutil.copytree(node.path(rel), keep)
    umount(node.path(rel))
    shutil.rmtree(node.path(rel))
    os.rename(keep, node.path(rel))


def case_full_base_fs(node, binary):
    """The message base's file system fills up while tossing (ENOSPC)."""
    node.netmail(20, size=9000)
    small_fs(node, "base", "64k")
    try:
        r = nk.run(binary, node.root, IMPORT)
        probs = outcome(r, 1, 61) + consistent(node)
    finally:
        unmount_keeping(node, "base")
    return probs + rerun_clean(node, binary, IMPORT)


def case_full_net_fs(node, binary):
    """The netmail directory's file system fills up while scanning."""
    text = b"a line of the text of a message\r\n" * 150
    nk.write_board(node.path("base"), 1,
                   [nk.waiting_record_bytes(text, text_start=1) for _ in range(12)], text)
    whole = nk.expected_export(nk.read_board(node.path("base"), 1)[0][0], text, False)
    small_fs(node, "net", "32k")
    try:
        r = nk.run(binary, node.root, EXPORT)
        probs = outcome(r, 1, 61) + consistent(node)
        sent = sum(1 for rec in nk.read_board(node.path("base"), 1)[0]
                   if not rec["status"] & (1 << nk.ST_NETPEND))
        files = [n for n in os.listdir(node.path("net")) if not n.startswith(".")]
        if sent != len(files) or not 0 < sent < 12:
            probs.append("%d records marked sent, %d stored messages" % (sent, len(files)))
        for n in files:
            with open(node.path("net/" + n), "rb") as f:
                if f.read() != whole:
                    probs.append("net/%s is not complete" % n)
    finally:
        unmount_keeping(node, "net")
    r = nk.run(binary, node.root, EXPORT)
    probs += ["rerun: " + p for p in outcome(r, 0)]
    files = [n for n in os.listdir(node.path("net")) if not n.startswith(".")]
    if len(files) != 12 or any(rec["status"] & (1 << nk.ST_NETPEND)
                               for rec in nk.read_board(node.path("base"), 1)[0]):
        probs.append("rerun: %d stored messages for 12 records" % len(files))
    return probs


def case_readonly_net_toss(node, binary):
    """Tossed files could not be deleted: none is imported, the run goes on."""
    node.netmail(3)
    prefix = as_user(node)
    os.chmod(node.path("net"), 0o555)
    r = nk.run(binary, node.root, IMPORT, prefix=prefix)
    probs = outcome(r, 3) + consistent(node)
    if nk.read_board(node.path("base"), 1)[0]:
        probs.append("messages imported from a directory they cannot leave")
    if any(not os.path.exists(node.path(m)) for m in node.messages):
        probs.append("a file was deleted from a read-only directory")
    return probs


def case_readonly_net_scan(node, binary):
    node.waiting(b"to send\r\n")
    prefix = as_user(node)
    os.chmod(node.path("net"), 0o555)
    r = nk.run(binary, node.root, EXPORT, prefix=prefix)
    probs = outcome(r, 1) + consistent(node)
    if not node.record_waits():
        probs.append("the record is marked sent though nothing was written")
    os.chmod(node.path("net"), 0o755)
    r = nk.run(binary, node.root, EXPORT, prefix=prefix)
    probs += ["rerun: " + p for p in outcome(r, 0)]
    if node.record_waits() or len(node.exported_files()) != 1:
        probs.append("rerun did not export the message once")
    return probs


def case_readonly_base(node, binary):
    node.netmail(2)
    for name in ("MBase.001", "MData.001"):
        open(node.path("base/" + name), "wb").close()
    prefix = as_user(node)
    for name in ("MBase.001", "MData.001"):
        os.chmod(node.path("base/" + name), 0o444)
    os.chmod(node.path("base"), 0o555)
    r = nk.run(binary, node.root, IMPORT, prefix=prefix)
    probs = outcome(r, 1) + consistent(node)
    if any(not os.path.exists(node.path(m)) for m in node.messages):
        probs.append("a message file went although the base is read-only")
    os.chmod(node.path("base"), 0o755)
    for name in ("MBase.001", "MData.001"):
        os.chmod(node.path("base/" + name), 0o644)
    return probs + rerun_clean(node, binary, IMPORT, prefix)


def case_unreadable_message(node, binary):
    node.netmail(3)
    prefix = as_user(node)
    os.chmod(node.path("net/3.msg"), 0)
    r = nk.run(binary, node.root, IMPORT, prefix=prefix)
    probs = outcome(r, 1) + consistent(node)
    if not os.path.exists(node.path("net/3.msg")):
        probs.append("the unreadable file is gone")
    os.chmod(node.path("net/3.msg"), 0o644)
    return probs + rerun_clean(node, binary, IMPORT, prefix)


def unreadable(rel, args):
    def case(node, binary):
        node.netmail(1)
        prefix = as_user(node)
        os.chmod(node.path(rel), 0)
        r = nk.run(binary, node.root, args, prefix=prefix)
        return outcome(r, 1) + consistent(node)
    return case


def case_readonly_log(node, binary):
    node.netmail(1)
    open(node.path("truvel.log"), "wb").close()
    prefix = as_user(node)
    os.chmod(node.path("truvel.log"), 0o444)
    r = nk.run(binary, node.root, IMPORT, prefix=prefix)
    return outcome(r, 1) + consistent(node)


def case_readonly_outbound(node, binary):
    """A file request into a read-only outbound directory stops the run."""
    node.waiting(b"please\r\n", attrs=0x80, subject=b"FILES.LST")
    prefix = as_user(node)
    os.chmod(node.path("out"), 0o555)
    r = nk.run(binary, node.root, EXPORT, prefix=prefix)
    probs = outcome(r, 1) + consistent(node)
    if not node.record_waits() or node.exported_files():
        probs.append("the request's message was written or marked sent")
    return probs


def case_readonly_index(node, binary):
    node.waiting(b"to send\r\n")
    prefix = as_user(node)
    os.chmod(node.path("base/MData.001"), 0o444)
    r = nk.run(binary, node.root, EXPORT, prefix=prefix)
    probs = outcome(r, 1) + consistent(node)
    if not node.record_waits():
        probs.append("the record changed in a read-only index")
    return probs


def case_readonly_mount(node, binary):
    """EROFS: a read-only mount stops root as well."""
    node.netmail(2)
    node.waiting(b"to send\r\n")
    net = node.path("net")
    mount("--bind", net, net)
    try:
        mount("-o", "remount,ro,bind", net)
        r = nk.run(binary, node.root, IMPORT)
        probs = outcome(r, 0) + consistent(node) + node.on_board_once()
        r = nk.run(binary, node.root, EXPORT)
        probs += ["export: " + p for p in outcome(r, 1)]
        if not node.record_waits():
            probs.append("export: the record is marked sent on a read-only mount")
    finally:
        umount(net)
    return probs


def case_immutable_message(node, binary):
    """EPERM on delete, for root too: passed over."""
    node.netmail(2)
    target = node.path("net/2.msg")
    r = subprocess.run(["chattr", "+i", target], capture_output=True, text=True)
    if r.returncode != 0:
        raise Skip("chattr +i refused: %s" % r.stderr.strip())
    try:
        r = nk.run(binary, node.root, IMPORT)
        probs = outcome(r, 0) + consistent(node) + node.on_board_once()
        if not os.path.exists(target):
            probs.append("the immutable file is gone")
    finally:
        subprocess.run(["chattr", "-i", target], capture_output=True)
    return probs


CASES = [
    ("file size limit reached while tossing (EFBIG)", case_fsize_toss),
    ("file size limit reached writing a stored message", case_fsize_scan),
    ("file size limit reached on the log", case_fsize_log),
    ("message base's file system full while tossing (ENOSPC)", case_full_base_fs),
    ("netmail directory's file system full while scanning (ENOSPC)", case_full_net_fs),
    ("read-only netmail directory, toss", case_readonly_net_toss),
    ("read-only netmail directory, scan", case_readonly_net_scan),
    ("read-only message base", case_readonly_base),
    ("unreadable stored message", case_unreadable_message),
    ("unreadable KOMBPARM.KMB", unreadable("KOMBPARM.KMB", IMPORT)),
    ("unreadable areas file", unreadable("areas.bbs", IMPORT + ["-Aareas.bbs"])),
    ("read-only log file", case_readonly_log),
    ("read-only outbound directory, file request", case_readonly_outbound),
    ("read-only index, scan", case_readonly_index),
    ("read-only mount of the netmail directory (EROFS)", case_readonly_mount),
    ("immutable stored message (EPERM)", case_immutable_message),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="truvel-fs-", dir="/tmp")
    os.chmod(work, 0o755)
    # A copy nobody may run, whatever the permissions of the build tree.
    binary = os.path.join(work, "truvel")
    shutil.copy(args.truvel, binary)
    os.chmod(binary, 0o755)
    passed = failed = skipped = 0
    for name, case in CASES:
        if args.k and args.k not in name:
            continue
        node = Node(os.path.join(work, "node"))
        try:
            probs = case(node, binary)
        except Skip as why:
            skipped += 1
            print("skip %s: %s" % (name, why))
            probs = None
        finally:
            for dirpath, dirnames, _ in os.walk(node.root):
                for d in dirnames:
                    os.chmod(os.path.join(dirpath, d), 0o755)
            shutil.rmtree(node.root, ignore_errors=True)
        if probs is None:
            continue
        if probs:
            failed += 1
            print("FAIL %s" % name)
            for p in probs:
                print("     " + p)
        else:
            passed += 1
            print("ok   %s" % name)
    shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
