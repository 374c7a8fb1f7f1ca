#!/usr/bin/python3
"""A node shared the way a board runs: its directories setgid to the
board's group and owned by the mail user.

- In a setgid directory every file truvel (or the whole mail cycle) makes
  is the group's to read and write, whatever the umask; elsewhere the
  umask rules.
- A run as root (by hand, or the cycle started as root) leaves no file
  of the node root's, so the mail user's next run tosses and ends with 0.

    shared_node_test.py --truvel TRUVEL [-k NAME]

The root cases are skipped for an ordinary user; the cycle tosses with
crashmail where it is installed and without a tosser otherwise.
"""

import sys
sys.dont_write_bytecode = True      # keep the source tree clean when run from ctest

import argparse
import os
import shutil
import stat
import subprocess

import nodekit as nk  # noqa: E402
import ftn_packet as fp
import node as nd

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "mail-cycle.sh")
MAIL_USER = nk.NOBODY
INCOMING = "7.msg"              # the export writes from 2.msg up


def make_node(work, setgid=True):
    """A node with netmail and echomail to toss (board 10 new) and a file
    request waiting, every directory group-shared (setgid unless not)."""
    old = os.umask(0o007)
    try:
        node = nd.build_node(nd.Node(os.path.join(work, "node"), address=fp.Address(2, 250, 11)))
        # The areas' directories as the board's own, relative: truvel
        # takes 42 characters at most.
        nk.write_areas_file(node.root, [(a.board, a.directory + "/", a.tag.encode()) for a in node.areas],
                            name="AREAS.BBS")
        nk.put(node.netmail_dir, INCOMING, nk.netmail_bytes(b"SHARED-NET"))
        nk.put(node.area_dir(node.areas[0]), "2.msg", nk.echomail_bytes(b"SHARED-ECHO", area_tag=b"ECHO.ONE"))
        nk.append_waiting(node.path("base"), node.netmail_board, b"Files, please.\r\n", subject=b"FILES.LST",
                          attrs=nk.A_FILE_REQUEST, dest=(250, 1))
    finally:
        os.umask(old)
    for dirpath, _, _ in os.walk(node.root):
        os.chmod(dirpath, 0o2770 if setgid else 0o770)
    os.chmod(work, 0o755)
    return node


def files_of(root):
    found = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            path = os.path.join(dirpath, n)
            found[os.path.relpath(path, root)] = os.lstat(path)
    return found


def truvel_args(node):
    return nd.truvel_command(node, "truvel", "-I", "-E")[1:]


def cycle_env(node, binary, work):
    tosser = node.path("crashmail.prefs") if shutil.which("crashmail") else ""
    return dict(os.environ, NO_COLOR="1", NODE_DIR=node.root, TRUVEL=nk.reachable_copy(binary, work),
                TRUVEL_OPTIONS=" ".join(truvel_args(node)), TOSSER_CONFIG=tosser,
                LOG_FILE=node.path("mail-cycle.log"), TRUVEL_LOCK_WAIT="5")


def run_under(umask, argv, cwd, env=None, prefix=()):
    return subprocess.run(list(prefix) + argv, cwd=cwd, env=env or nk.truvel_env(), capture_output=True,
                          timeout=120, preexec_fn=lambda: os.umask(umask))


def ended(r, what):
    if r.returncode == 0:
        return []
    return ["%s ended with %d: %s" % (what, r.returncode, (r.stdout + r.stderr).decode("latin-1")[-600:])]


def made_modes(before, after, group_writable):
    """Problems of the files the run made: group rw or, elsewhere, not
    (but for the run lock, always the group's)."""
    probs = []
    made = sorted(set(after) - set(before) - {"truvel.lock"})
    if not made:
        probs.append("the run made no file")
    for rel in made:
        mode = stat.S_IMODE(after[rel].st_mode)
        if bool(mode & 0o060 == 0o060) != group_writable:
            probs.append("%s has mode %03o" % (rel, mode))
    return probs


def group_shared(by_cycle, setgid=True):
    def case(work, binary):
        node = make_node(work, setgid)
        before = files_of(node.root)
        if by_cycle:
            r = run_under(0o022, ["bash", SCRIPT], "/", cycle_env(node, binary, work))
        else:
            r = run_under(0o022, [binary] + truvel_args(node), node.root)
        probs = ended(r, "the run")
        if os.path.exists(node.path("netmail", INCOMING)):
            probs.append("the netmail was not tossed")
        return probs + made_modes(before, files_of(node.root), setgid)
    return case


def roots_files(root):
    return sorted(rel for rel, st in files_of(root).items() if st.st_uid == 0 or st.st_gid == 0)


def as_mail_user(node):
    for dirpath, dirnames, names in os.walk(node.root):
        for n in [dirpath] + [os.path.join(dirpath, x) for x in dirnames + names]:
            os.lchown(n, MAIL_USER, MAIL_USER)
    return ["setpriv", "--reuid=%d" % MAIL_USER, "--regid=%d" % MAIL_USER, "--clear-groups"]


def root_then_mail_user(by_cycle):
    def case(work, binary):
        if os.geteuid() != 0:
            raise nk.Skip("SKIPPED: needs root to run as root and then as the mail user")
        node = make_node(work)
        prefix = as_mail_user(node)
        if by_cycle:
            r = run_under(0o022, ["bash", nk.reachable_copy(SCRIPT, work)], "/", cycle_env(node, binary, work))
        else:
            r = run_under(0o022, [binary] + truvel_args(node), node.root)
        probs = ended(r, "the run as root")
        probs += ["root's after the run as root: " + rel for rel in roots_files(node.root)]
        # The mail user's run: new mail, tossed; nothing it may not write.
        nk.put(node.netmail_dir, INCOMING, nk.netmail_bytes(b"LATER-NET"))
        os.lchown(node.path("netmail", INCOMING), MAIL_USER, MAIL_USER)
        r = run_under(0o007, [nk.reachable_copy(binary, work)] + truvel_args(node), node.root, prefix=prefix)
        probs += ended(r, "the mail user's run")
        if os.path.exists(node.path("netmail", INCOMING)):
            probs.append("the mail user's run did not toss the netmail")
        return probs
    return case


CASES = [
    ("truvel under umask 022 in a setgid directory", group_shared(False)),
    ("truvel under umask 022 in a directory without setgid", group_shared(False, setgid=False)),
    ("the mail cycle under umask 022 in a setgid directory", group_shared(True)),
    ("truvel as root then as the mail user", root_then_mail_user(False)),
    ("the mail cycle as root then truvel as the mail user", root_then_mail_user(True)),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    binary = os.path.abspath(args.truvel)
    # /tmp: crashmail takes short paths only, and the mail user must reach the node.
    return nk.run_cases_in_work_dirs(CASES, args.k, "truvel-shared-", lambda case, work: case(work, binary),
                                     parent=nd.SHORT_TMP)


if __name__ == "__main__":
    sys.exit(main())
