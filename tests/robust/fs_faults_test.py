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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

IMPORT = ["-I", "-Pbase/", "-Nnet/", "-#1"]
EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/"]
Skip = nk.Skip
Node = nk.SmallNode
mount, umount, outcome = nk.mount, nk.umount, nk.outcome


def as_user(node):
    return nk.as_user(node.root)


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
    if not nk.log_has(node.path("truvel.log"), "Fatal Error # 61 line"):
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
    nk.small_fs(node.root, rel, size)


def unmount_keeping(node, rel):
    nk.unmount_keeping(node.root, rel)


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
    rec = nk.read_board(node.path("base"), 1)[0][0]
    whole = nk.expected_export(rec, nk.record_text(rec, text), False)
    small_fs(node, "net", "32k")
    try:
        r = nk.run(binary, node.root, EXPORT)
        probs = outcome(r, 1, 61) + consistent(node)
        sent = sum(1 for rec in nk.read_board(node.path("base"), 1)[0]
                   if not rec.status_flags & nk.ST_NET_PENDING)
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
    if len(files) != 12 or any(rec.status_flags & nk.ST_NET_PENDING
                               for rec in nk.read_board(node.path("base"), 1)[0]):
        probs.append("rerun: %d stored messages for 12 records" % len(files))
    return probs


def left_alone(node, result, directory="net/"):
    """A directory that cannot be emptied: nothing of it on the board, every
    file in place, one line saying so, exit 3."""
    probs = outcome(result, 3) + consistent(node)
    keys = nk.board_keys(node.path("base"), 1)
    probs += ["%s is on the board, though it cannot be removed" % rel
              for rel, d in node.messages.items() if keys[nk.expected_import(d, False)]]
    if any(not os.path.exists(node.path(m)) for m in node.messages):
        probs.append("a file was deleted from a directory that cannot be emptied")
    note = "Cannot remove messages from %s; left alone." % directory
    # The line may follow "Scanning..." on the console.
    shown = sum(line.endswith(note) for line in result.lines())
    if shown != 1:
        probs.append("console shows %r %d times" % (note, shown))
    return probs


def case_readonly_net_toss(node, binary):
    """Tossed files could not be deleted: the directory is left alone, and
    tossed once it can be emptied."""
    node.netmail(3)
    prefix = as_user(node)
    os.chmod(node.path("net"), 0o555)
    r = nk.run(binary, node.root, IMPORT, prefix=prefix)
    probs = left_alone(node, r)
    os.chmod(node.path("net"), 0o755)
    return probs + rerun_clean(node, binary, IMPORT, prefix)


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
    probs = outcome(r, 1)
    if not os.path.exists(node.path("net/3.msg")):
        probs.append("the unreadable file is gone")
    # Readable again before it is checked: not being root, this test could
    # not read it either (a package build runs the suite as its user).
    os.chmod(node.path("net/3.msg"), 0o644)
    return probs + consistent(node) + rerun_clean(node, binary, IMPORT, prefix)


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
    node.waiting(b"please\r\n", attrs=nk.A_FILE_REQUEST, subject=b"FILES.LST")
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
        probs = left_alone(node, r)
        r = nk.run(binary, node.root, EXPORT)
        probs += ["export: " + p for p in outcome(r, 1)]
        if not node.record_waits():
            probs.append("export: the record is marked sent on a read-only mount")
    finally:
        umount(net)
    return probs


def case_immutable_message(node, binary):
    """EPERM on delete, for root too: the directory is left alone."""
    node.netmail(2)
    target = node.path("net/2.msg")
    r = subprocess.run(["chattr", "+i", target], capture_output=True, text=True)
    if r.returncode != 0:
        raise Skip("chattr +i refused: %s" % r.stderr.strip())
    try:
        r = nk.run(binary, node.root, IMPORT)
        probs = left_alone(node, r)
        if not os.path.exists(target):
            probs.append("the immutable file is gone")
    finally:
        subprocess.run(["chattr", "-i", target], capture_output=True)
    return probs


# ------------------------------------------- appends cut short, undone

OLD_RECORDS = 92          # 92 records end 100 bytes before a page boundary
OLD_LINE = b"OLD.ZIP\r\n"
REQUESTED = b"NODELIST.ARC FILES.LST README.TXT"


def old_board(node, records, text_size):
    """Board 1 with records already read and a text file of text_size bytes."""
    text = b"".join(b"%08d\r\n" % i for i in range(text_size // 10 + 1))[:text_size]
    recs = [nk.pack_record(from_name=b"Old Poster", subject=b"Old %d" % i, to_name=b"All",
                           text_length=10, text_start=1 + 10 * i, status_flags=nk.ST_NETWORK)
            for i in range(records)]
    nk.write_board(node.path("base"), 1, recs, text)


def fill_up(directory):
    """Takes the last free block of the file system holding directory."""
    with open(os.path.join(directory, "filler"), "wb", buffering=0) as f:
        while True:
            try:
                f.write(b"\0" * 4096)
            except OSError:
                break
        while True:
            try:
                f.write(b"\0")
            except OSError:
                break


def cut_short(point, how):
    """A write fails in the middle of a record of MData, a text of MBase or
    a line of a request list (how: file-size limit "fsize" or a full
    file system "full"). The failed run stops with Fatal Error # 61 and
    leaves the file as it was before the append; a run with space then
    stores (or exports) everything once."""
    def case(node, binary):
        limit, args, old = None, IMPORT, 0
        if point == "record":
            old_board(node, OLD_RECORDS, 1000)
            old = OLD_RECORDS
            node.netmail(3, size=300)
            target, fs = "base/MData.001", "base"
            limit = OLD_RECORDS * nk.RECORD_SIZE + 100
        elif point == "text":
            old_board(node, 3, 5 * 4096 - 50)
            old = 3
            node.netmail(3, size=2000)
            target, fs = "base/MBase.001", "base"
            limit = 5 * 4096 - 50 + 1000
        else:
            text, old = b"please send\r\n", 1
            nk.write_board(node.path("base"), 1, [nk.waiting_record_bytes(
                text, attrs=nk.A_FILE_REQUEST, subject=REQUESTED)], text)
            with open(node.path("out/00FA0007.REQ"), "wb") as f:
                f.write(OLD_LINE * 2275)      # 5 bytes short of 5 pages
            target, fs, args = "out/00FA0007.REQ", "out", EXPORT
            limit = 2275 * len(OLD_LINE) + 5
        with open(node.path(target), "rb") as f:
            before = f.read()
        probs = []
        if how == "fsize":
            r = nk.run(binary, node.root, args, file_size_limit=limit)
        else:
            keep = node.path(fs + ".before")
            os.rename(node.path(fs), keep)
            os.mkdir(node.path(fs))
            small_fs(node, fs, "1m")
            try:
                for n in os.listdir(keep):
                    shutil.copy(os.path.join(keep, n), node.path(fs))
                shutil.rmtree(keep)
                fill_up(node.path(fs))
                r = nk.run(binary, node.root, args)
            finally:
                unmount_keeping(node, fs)
                if os.path.exists(node.path(fs + "/filler")):
                    os.remove(node.path(fs + "/filler"))
        probs += outcome(r, 1, 61) + consistent(node)
        with open(node.path(target), "rb") as f:
            after = f.read()
        if point == "record":
            recs = nk.read_board(node.path("base"), 1)[0]
            probs += node.strangers(old)
            if len(after) % nk.RECORD_SIZE:
                probs.append("MData.001 ends in %d bytes of a record" % (len(after) % nk.RECORD_SIZE))
            if [p for p in node.on_board_once() if "0 times" not in p]:
                probs.append("a message is on the board twice")
        elif point == "text":
            recs = nk.read_board(node.path("base"), 1)[0]
            end = max([len(before)] + [r.text_start - 1 + r.text_length for r in recs])
            if len(after) != end:
                probs.append("MBase.001 holds %d bytes past its last text" % (len(after) - end))
            probs += node.strangers(old)
        else:
            if after != before:
                probs.append("the request list changed: %d bytes, %d before%s" % (
                    len(after), len(before),
                    ", ends in a partial line" if not after.endswith(b"\r\n") else ""))
            if node.exported_files():
                probs.append("the failed export left %s" % node.exported_files())
            if not node.record_waits():
                probs.append("the record is marked sent")
        r = nk.run(binary, node.root, args)
        probs += ["rerun: " + p for p in outcome(r, 0) + consistent(node) + node.strangers(old)]
        if point == "request":
            with open(node.path(target), "rb") as f:
                now = f.read()
            lines = b"".join(w + b"\r\n" for w in REQUESTED.split())
            if now != before + lines:
                probs.append("rerun: the request list is not the old one and each line once: %r"
                             % now[len(before) - 20:])
            if node.record_waits() or len(node.exported_files()) != 1:
                probs.append("rerun: exported %s" % node.exported_files())
        else:
            probs += ["rerun: " + p for p in node.on_board_once()]
        return probs
    return case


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
    ("file size limit in the middle of a record of MData", cut_short("record", "fsize")),
    ("file size limit in the middle of a text of MBase", cut_short("text", "fsize")),
    ("file size limit in the middle of a request line", cut_short("request", "fsize")),
    ("full disk in the middle of a record of MData", cut_short("record", "full")),
    ("full disk in the middle of a text of MBase", cut_short("text", "full")),
    ("full disk in the middle of a request line", cut_short("request", "full")),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    work = nk.work_dir("truvel-fs-", parent="/tmp")
    os.chmod(work, 0o755)
    # A copy nobody may run, whatever the permissions of the build tree.
    binary = nk.reachable_copy(args.truvel, work)

    def run_case(case):
        node = Node(os.path.join(work, "node"))
        try:
            return case(node, binary)
        finally:
            nk.make_writable(node.root)
            shutil.rmtree(node.root, ignore_errors=True)

    try:
        return nk.run_cases(CASES, args.k, run_case)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
