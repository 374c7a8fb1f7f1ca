#!/usr/bin/env python3
"""Things of the host around a run: a mailer's busy flag in the outbound,
standard descriptors closed at the start, a file system without unnamed
files (O_TMPFILE), a low limit on open files.

  - busy flag: a record whose destination carries nnnnnnnn.bsy (any case)
    stays pending with its flag bytes as they were, gets no stored message
    and no request line, the console says "250/7 is busy", the flag is not
    touched, the run goes on (exit 0); the next run, the flag gone, exports
    it once with its request once; truvel's own flags are gone after it;
  - closed descriptors: `truvel -E >&-` and `truvel -I <&- >&- 2>&-` leave
    every file byte for byte as a normal run on an identical copy does (a
    base file opened as descriptor 1 would get the console written into it);
  - no unnamed files: with a preloaded library that makes O_TMPFILE opens
    fail (and on a vfat netmail directory, when a loop mount is allowed),
    a whole run leaves the same files as a normal run, and every record
    marked sent has its stored message, also when the netmail directory
    fills up in the middle of the export;
  - a limit of 100 open files (soft and hard) with 300 messages to toss
    and 300 records waiting on one board: the batches fit under it, and
    the run leaves the same files as one without the limit.

    host_conditions_test.py --truvel BUILD/truvel --shim BUILD/.../libno_tmpfile_shim.so
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

EXPORT = ["-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/"]
LOG_STAMP = re.compile(r"^\d\d-\w\w\w-\d\d \d\d:\d\d  ", re.M)


def small_generated(root):
    return nk.generate_node(root, seed=14, netmail=40, others=8, area_msgs=30,
                            waiting_net=20, waiting_echo=8)


def twin_nodes(work):
    """Two identical generated nodes: (manifest, template, first, second)."""
    template = os.path.join(work, "template")
    manifest = small_generated(template)
    first, second = os.path.join(work, "first"), os.path.join(work, "second")
    shutil.copytree(template, first)
    shutil.copytree(template, second)
    return manifest, template, first, second


def log_without_stamps(node):
    return LOG_STAMP.sub("", nk.log_text(node))


def same_outcome(first, second, r1, r2, names):
    """The two runs ended alike and left the same files and log entries."""
    probs = []
    if r1.status != r2.status:
        probs.append("exit status %s after the %s run, %s after the %s run"
                     % (r1.status, names[0], r2.status, names[1]))
    probs += nk.tree_differences(nk.tree_bytes(first), nk.tree_bytes(second), names)
    if log_without_stamps(first) != log_without_stamps(second):
        probs.append("the logs differ")
    return probs


# ---------------------------------------------------------------- busy flags

FLAG_BYTES = b"held by the mailer\n"
FLAG_TIME = 1_000_000_000


def flag_names(out_dir):
    return sorted(n for n in os.listdir(out_dir) if n.lower().endswith(".bsy"))


def busy_flag(flag):
    def case(work, binary, shim):
        node = nk.SmallNode(os.path.join(work, "node"))
        busy_text, free_text = b"please send\r\n", b"and this one\r\n"
        recs = [nk.waiting_record_bytes(busy_text, attrs=nk.A_FILE_REQUEST, subject=b"FILES.LST", dest=(250, 7)),
                nk.waiting_record_bytes(free_text, attrs=nk.A_FILE_REQUEST, subject=b"README.TXT", dest=(250, 8),
                                        text_start=len(busy_text) + 1)]
        nk.write_board(node.path("base"), 1, recs, busy_text + free_text)
        old = nk.read_board(node.path("base"), 1)
        want = [nk.expected_export(rec, nk.record_text(rec, old[1]), False) for rec in old[0]]
        flag_path = node.path("out/" + flag)
        with open(flag_path, "wb") as f:
            f.write(FLAG_BYTES)
        os.utime(flag_path, (FLAG_TIME, FLAG_TIME))

        r = nk.run(binary, node.root, EXPORT)
        probs = nk.outcome(r, 0)
        if "250/7 is busy" not in r.lines():
            probs.append("no line '250/7 is busy'")
        with open(node.path("base/MData.001"), "rb") as f:
            index = f.read()
        if index[169:171] != recs[0][169:171]:
            probs.append("the busy record's flag bytes changed")
        if node.record_waits(2):
            probs.append("the record to 250/8 (not busy) was not exported")
        files = node.exported_files()
        if [open(node.path("net/" + n), "rb").read() for n in files] != [want[1]]:
            probs.append("stored messages after the busy run: %s, expected the one to 250/8" % files)
        st = os.stat(flag_path)
        if open(flag_path, "rb").read() != FLAG_BYTES or st.st_mtime != FLAG_TIME:
            probs.append("the mailer's flag was touched")
        probs += nk.request_problems(node.path("out"), {"00FA0008.REQ": [b"README.TXT"]})
        if flag_names(node.path("out")) != [flag]:
            probs.append("flags in the outbound: %s" % flag_names(node.path("out")))

        os.remove(flag_path)
        r = nk.run(binary, node.root, EXPORT)
        probs += ["next run: " + p for p in nk.outcome(r, 0)]
        if node.record_waits(1):
            probs.append("next run: the record to 250/7 still waits")
        got = sorted(open(node.path("net/" + n), "rb").read() for n in node.exported_files())
        if got != sorted(want):
            probs.append("next run: %d stored messages, expected one for each record" % len(got))
        probs += ["next run: " + p for p in nk.request_problems(
            node.path("out"), {"00FA0007.REQ": [b"FILES.LST"], "00FA0008.REQ": [b"README.TXT"]})]
        if flag_names(node.path("out")):
            probs.append("next run: flags left in the outbound: %s" % flag_names(node.path("out")))
        return probs
    return case


# ------------------------------------------------------ closed descriptors

def closed_descriptors(args, closed):
    def case(work, binary, shim):
        manifest, template, first, second = twin_nodes(work)
        base_args = [a for a in nk.truvel_args() if a not in ("-I", "-E")]
        r1 = nk.run(binary, first, args + base_args)
        r2 = nk.run(binary, second, args + base_args, closed=closed)
        return nk.outcome(r1, 0) + same_outcome(first, second, r1, r2,
                                                ("normal", "closed-descriptor"))
    return case


# ------------------------------------------------------ no unnamed files

def check_shim(shim):
    """The preloaded library really refuses O_TMPFILE (and nothing else)."""
    probe = ("import os\n"
             "try:\n    os.open('.', os.O_TMPFILE | os.O_RDWR, 0o600)\n"
             "except OSError as e:\n    print(e.errno)\nelse:\n    print('opened')\n")
    r = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                       env=dict(os.environ, LD_PRELOAD=shim), cwd=tempfile.gettempdir())
    import errno
    return r.stdout.strip() == str(errno.EOPNOTSUPP)


def no_unnamed_files(work, binary, shim):
    if not shim:
        raise nk.Skip("no --shim given")
    if not check_shim(shim):
        return ["the library %s does not refuse O_TMPFILE" % shim]
    manifest, template, first, second = twin_nodes(work)
    r1 = nk.run(binary, first, nk.truvel_args())
    r2 = nk.run(binary, second, nk.truvel_args(), env={"LD_PRELOAD": shim})
    probs = nk.outcome(r1, 0) + nk.outcome(r2, 0)
    probs += ["without unnamed files: " + p for p in nk.complete_run_problems(second, template, manifest)]
    return probs + same_outcome(first, second, r1, r2, ("normal", "no-unnamed-file"))


def no_unnamed_files_full(work, binary, shim):
    """No unnamed files, and the netmail directory fills up while scanning:
    a record is marked sent only when its whole stored message is there."""
    if not shim:
        raise nk.Skip("no --shim given")
    node = nk.SmallNode(os.path.join(work, "node"))
    text = b"a line of the text of a message\r\n" * 150
    nk.write_board(node.path("base"), 1,
                   [nk.waiting_record_bytes(text) for _ in range(12)], text)
    whole = nk.expected_export(nk.read_board(node.path("base"), 1)[0][0], text, False)
    nk.small_fs(node.root, "net", "32k")
    try:
        r = nk.run(binary, node.root, EXPORT, env={"LD_PRELOAD": shim})
    finally:
        nk.unmount_keeping(node.root, "net")
    probs = nk.outcome(r, 1, 61) + nk.base_problems(node.path("base"), [1])

    def state():
        sent = sum(1 for rec in nk.read_board(node.path("base"), 1)[0]
                   if not rec.status_flags & nk.ST_NET_PENDING)
        # A dot name is a temporary of the stopped run; the next run sweeps it.
        names = [n for n in os.listdir(node.path("net")) if not n.startswith(".")]
        bad = [n for n in names if open(node.path("net/" + n), "rb").read() != whole]
        return sent, names, bad
    sent, names, bad = state()
    if sent != len(names) or not 0 < sent < 12 or bad:
        probs.append("%d records marked sent, files %s, not whole: %s" % (sent, names, bad))
    r = nk.run(binary, node.root, EXPORT, env={"LD_PRELOAD": shim})
    probs += ["rerun: " + p for p in nk.outcome(r, 0)]
    sent, names, bad = state()
    if sent != 12 or len(names) != 12 or bad:
        probs.append("rerun: %d records marked sent, %d files, not whole: %s" % (sent, len(names), bad))
    if len(os.listdir(node.path("net"))) != 12:
        probs.append("rerun: temporaries left: %s" % sorted(os.listdir(node.path("net"))))
    return probs


def no_unnamed_files_no_number(work, binary, shim):
    """No unnamed files, and only 32767.msg free: the first record takes it,
    the others stay waiting, and none of their temporaries is left."""
    if not shim:
        raise nk.Skip("no --shim given")
    node = nk.SmallNode(os.path.join(work, "node"))
    text = b"a line of the text of a message\r\n"
    nk.write_board(node.path("base"), 1, [nk.waiting_record_bytes(text) for _ in range(3)], text)
    for n in range(2, 32767):
        open(node.path("net/%d.msg" % n), "wb").close()
    r = nk.run(binary, node.root, EXPORT, env={"LD_PRELOAD": shim})
    probs = nk.outcome(r, 3)
    if not any(l.endswith(" is taken; export stopped.") for l in nk.console_lines(r)):
        probs.append("no line says every number is taken")
    pending = [i + 1 for i, rec in enumerate(nk.read_board(node.path("base"), 1)[0])
               if rec.status_flags & nk.ST_NET_PENDING]
    if pending != [2, 3]:
        probs.append("records %s still wait, not 2 and 3" % pending)
    dots = [n for n in os.listdir(node.path("net")) if n.startswith(".")]
    if dots:
        probs.append("left in net/: %s" % dots)
    if os.path.getsize(node.path("net/32767.msg")) == 0:
        probs.append("32767.msg is empty")
    return probs


def vfat_netmail(work, binary, shim):
    """The netmail directory on vfat: no unnamed files, no hard links."""
    if os.geteuid() != 0 or not shutil.which("mkfs.vfat"):
        raise nk.Skip("needs root and mkfs.vfat")
    manifest, template, first, second = twin_nodes(work)
    image = os.path.join(work, "net.img")
    with open(image, "wb") as f:
        f.truncate(16 * 1024 * 1024)
    r = subprocess.run(["mkfs.vfat", image], capture_output=True, text=True)
    if r.returncode != 0:
        raise nk.Skip("mkfs.vfat failed: %s" % r.stderr.strip())
    net = os.path.join(second, "net")
    keep = net + ".before"
    os.rename(net, keep)
    os.mkdir(net)
    nk.mount("-o", "loop", "-t", "vfat", image, net)
    try:
        for n in os.listdir(keep):
            shutil.copy(os.path.join(keep, n), net)
        r1 = nk.run(binary, first, nk.truvel_args())
        r2 = nk.run(binary, second, nk.truvel_args())
        kept = net + ".after"
        shutil.copytree(net, kept)
    finally:
        nk.umount(net)
    shutil.rmtree(keep)
    os.rmdir(net)
    os.rename(kept, net)
    probs = nk.outcome(r1, 0) + nk.outcome(r2, 0)
    probs += ["on vfat: " + p for p in nk.complete_run_problems(second, template, manifest)]
    return probs + same_outcome(first, second, r1, r2, ("normal", "vfat"))


# --------------------------------------------------- a low open-file limit

def low_open_file_limit(work, binary, shim):
    prlimit = shutil.which("prlimit")
    if not prlimit:
        raise nk.Skip("no prlimit (util-linux)")
    template = os.path.join(work, "template")
    manifest = nk.generate_node(template, seed=23, netmail=300, others=8, area_msgs=30,
                                waiting_net=300, waiting_echo=8)
    first, second = os.path.join(work, "first"), os.path.join(work, "second")
    shutil.copytree(template, first)
    shutil.copytree(template, second)
    r1 = nk.run(binary, first, nk.truvel_args())
    r2 = nk.run(binary, second, nk.truvel_args(), prefix=[prlimit, "--nofile=100:100"])
    probs = nk.outcome(r1, 0) + nk.outcome(r2, 0)
    probs += ["under the limit: " + p for p in nk.complete_run_problems(second, template, manifest)]
    return probs + same_outcome(first, second, r1, r2, ("normal", "limited"))


CASES = [
    ("busy flag 00fa0007.bsy holds back the request to 250/7", busy_flag("00fa0007.bsy")),
    ("busy flag 00FA0007.BSY holds back the request to 250/7", busy_flag("00FA0007.BSY")),
    ("truvel -E >&-", closed_descriptors(["-E"], (1,))),
    ("truvel -I <&- >&- 2>&-", closed_descriptors(["-I"], (0, 1, 2))),
    ("truvel -I -E 2>&-", closed_descriptors(["-I", "-E"], (2,))),
    ("no unnamed files (O_TMPFILE refused)", no_unnamed_files),
    ("no unnamed files, netmail directory full", no_unnamed_files_full),
    ("no unnamed files, no message number free", no_unnamed_files_no_number),
    ("netmail directory on vfat", vfat_netmail),
    ("100 open files at most", low_open_file_limit),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("--shim", help="the library that refuses O_TMPFILE")
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    binary = os.path.abspath(args.truvel)
    shim = os.path.abspath(args.shim) if args.shim else None

    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-host-", lambda case, work: case(work, binary, shim), shown=30, parent="/tmp")


if __name__ == "__main__":
    sys.exit(main())
