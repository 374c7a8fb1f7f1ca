#!/usr/bin/env python3
"""The mistakes a new sysop makes setting a node up, one case each: the
run ends with the status that tells what happened (1 stopped, 2 the
command line, 3 less done than asked) and a line that names the thing:
the path and the system's reason, the file and line number, or the
option and its value. The run's usual lines stay as they are, before it.

  - a fatal stop (a missing log directory, a misspelt -P, -O or area
    directory, base files another user made, a full disk) keeps "Fatal
    Error # NN...aborting" and "Fatal Error # NN line..." and adds one
    line after them, "Cannot open base/MData.001: ...", on the console
    (also with -Q) and in the log;
  - an unreadable area directory is said with its reason, not as an
    empty one;
  - areas files that cannot be used, lines of one that do not read, a
    board out of range, two areas on one board or one directory, an area
    on the netmail board, an unknown option: exit 3 with a line each;
  - a value given as a word of its own ("-P base/"): exit 2, nothing
    written; a number that does not read ("1l" in KOMBPARM.KMB, -#3x):
    exit 1 before any mail is touched;
  - every word of the command line counts; --help and --version work
    without KOMBPARM.KMB; a notice never joins the "Scanning..." line.

Cases that need another user or a mount print SKIPPED: when not root.

    setup_mistakes_test.py --truvel BUILD/truvel
"""

import argparse
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402

BINARY = None  # the truvel under test
IMPORT = ["-I", "-Pbase/", "-Nnet/", "-#1"]
ECHO = ["-I", "-E", "-Pbase/", "-Nnet/", "-#1", "-Oout/", "-Aareas.bbs"]
ENOENT = "No such file or directory"


class Case:
    """A node made by `setup(node)`, run with `args`: the exit status, the
    lines that must be on the console (in this order, each whole), the
    log entries that must be there, and a check of what is left."""

    def __init__(self, name, setup, args, status, lines, logged=(), check=None,
                 other_user=False, as_root=None, err=None):
        self.name, self.setup, self.args, self.status = name, setup, args, status
        self.lines, self.logged, self.check = list(lines), list(logged), check
        # other_user: run as nobody (root only); as_root then makes what root owns.
        self.other_user, self.as_root, self.err = other_user, as_root, err


def node_with(netmail=1, areas=None, parameters=None, extra=None):
    def setup(node):
        nk.small_node(node, areas=areas or (nk.SMALL_AREA,))
        if parameters is not None:
            nk.write_parameter_file(node, lines=parameters)
        for i in range(netmail):
            nk.put(node, "net/%d.msg" % (i + 2), nk.netmail_bytes(b"SETUP-%d" % i))
        if extra:
            extra(node)
    return setup


def areas_lines(*lines):
    def extra(node):
        nk.write_text_file(os.path.join(node, "areas.bbs"), [b"1:250/11 system line"] + list(lines))
        for d in ("echo/a", "echo/b"):
            os.makedirs(os.path.join(node, d), exist_ok=True)
        nk.put(node, "echo/a/2.MSG", nk.echomail_bytes(b"FIRST", area_tag=b"ALPHA"))
        nk.put(node, "echo/b/2.MSG", nk.echomail_bytes(b"SECOND", area_tag=b"BRAVO"))
    return extra


def kept(*rels):
    """The files are still where they were (nothing read them away)."""
    def check(node, before):
        return ["%s is gone or changed" % r for r in rels if nk.read(node, r) != before.get(r)]
    return check


def nothing_written(node, before):
    after = nk.tree_bytes(node, leave_out=())
    return ["%s written or changed" % r for r in sorted(set(after) | set(before)) if after.get(r) != before.get(r)]


def logged_too(line):
    return lambda node, before: [] if line in nk.log_entries(node) else ["the log lacks %r" % line]


def fatal(code, why, log_form=" line # 0"):
    """The fatal report's two lines and the reason after them."""
    return ["Fatal Error # %d...aborting" % code, why], ["Fatal Error # %d%s" % (code, log_form), why]


def parameters(node=b"11"):
    lines = nk.parameter_lines()
    lines[9] = node
    return lines


def root_base(node):
    # Base files a run as root made earlier: the node's user cannot write them.
    for name in ("MData.001", "MBase.001"):
        open(os.path.join(node, "base", name), "wb").close()


def unreadable_area(node):
    os.chmod(os.path.join(node, "echo/a"), 0)


def missing_log_dir(node):
    nk.write_parameter_file(node, log="logs/truvel.log")


def file_request(node):
    nk.write_board(os.path.join(node, "base"), 1, [nk.waiting_record_bytes(
        b"please\r\n", attrs=nk.A_FILE_REQUEST, subject=b"FILES.LST")], b"please\r\n")


def echo_waiting(node):
    text = b"to the area\r\n"
    nk.write_board(os.path.join(node, "base"), 2, [nk.waiting_record_bytes(text, echo=True)], text)


def misspelt_area(node):
    # The directory the areas file names is not there (the real one is echo/general/).
    os.rmdir(os.path.join(node, "echo/genral"))
    os.makedirs(os.path.join(node, "echo/general"))
    echo_waiting(node)


REFUSED = "; refused, its directory left alone."
F_BAD, F_SHORT = fatal(52, "Cannot open basex/MData.001: " + ENOENT)

TABLE = [
    # A fatal stop names the path and the reason.
    Case("a missing log directory in KOMBPARM.KMB", node_with(extra=missing_log_dir), IMPORT, 1,
         ["Fatal Error # 52...aborting", "Cannot open logs/truvel.log: " + ENOENT],
         err="Cannot open logs/truvel.log: " + ENOENT),
    Case("a misspelt -P directory", node_with(), ["-I", "-Pbasex/", "-Nnet/", "-#1"], 1, F_BAD, F_SHORT,
         kept("net/2.msg")),
    Case("a misspelt -P directory with -Q", node_with(), ["-Q", "-I", "-Pbasex/", "-Nnet/", "-#1"], 1, F_BAD,
         F_SHORT),
    Case("a misspelt -O directory with a file request", node_with(netmail=0, extra=file_request),
         ["-E", "-Pbase/", "-Nnet/", "-#1", "-Ooutx/"], 1,
         *fatal(52, "Cannot open outx/: " + ENOENT)),
    Case("a misspelt area directory at export", node_with(netmail=0, areas=((2, "echo/genral/", b"GENERAL"),),
                                                          extra=misspelt_area),
         ["-E", "-Pbase/", "-Aareas.bbs"], 1,
         *fatal(52, "Cannot open echo/genral/: " + ENOENT)),
    Case("base files another user made", node_with(), IMPORT, 1,
         *fatal(52, "Cannot open base/MData.001: Permission denied"), check=kept("net/2.msg"), other_user=True,
         as_root=root_base),
    Case("an unreadable area directory", node_with(netmail=0, extra=unreadable_area), ECHO, 3,
         ["Cannot read echo/a/: Permission denied; left alone."],
         ["Cannot read echo/a/: Permission denied; left alone."], other_user=True),
    # Setups that do less than asked end 3 with a line saying what and where.
    Case("a misspelt areas file", node_with(netmail=0), ECHO[:-1] + ["-AAREAS.BSB"], 3,
         ["Unable to find areas file AREAS.BSB",
          "Cannot open AREAS.BSB: %s; no echomail in this run." % ENOENT],
         ["Unable to find areas file AREAS.BSB", "Cannot open AREAS.BSB: %s; no echomail in this run." % ENOENT]),
    Case("an areas file without an area line", node_with(netmail=0, extra=areas_lines(b"; only a comment", b"")),
         ECHO, 3, ["Handling 0 Echo Areas.", "areas.bbs has no area line; no echomail in this run."]),
    Case("an areas line with its words in the wrong order",
         node_with(netmail=0, extra=areas_lines(b"2 echo/a/ ALPHA", b"GENERAL 1 echo/general")), ECHO, 3,
         ["Handling 1 Echo Areas.",
          "Line 3 of areas.bbs does not read as board, directory and tag: GENERAL 1 echo/general; passed over."]),
    Case("an areas line without blanks between board and directory",
         node_with(netmail=0, extra=areas_lines(b"1echo/general GENERAL", b"2 echo/a/ ALPHA")), ECHO, 3,
         ["Line 2 of areas.bbs does not read as board, directory and tag: 1echo/general GENERAL; passed over."]),
    Case("areas lines with boards 0 and 300",
         node_with(netmail=0, extra=areas_lines(b"0 echo/b/ ZERO", b"300 echo/b/ BIG", b"2 echo/a/ ALPHA")),
         ECHO, 3,
         ["Line 2 of areas.bbs names a board outside 1 to 212: 0 echo/b/ ZERO; passed over.",
          "Line 3 of areas.bbs names a board outside 1 to 212: 300 echo/b/ BIG; passed over."],
         check=kept("echo/b/2.MSG")),
    Case("an unknown option word", node_with(), IMPORT + ["-X"], 3,
         ["Unknown option '-X' ignored.", "Option '-X' is unknown; the run goes on without it."]),
    # Areas that would share a board or a directory are refused.
    Case("two areas on one board",
         node_with(netmail=0, extra=areas_lines(b"2 echo/a/ ALPHA", b"2 echo/b/ BRAVO")), ECHO, 3,
         ["Area BRAVO (line 3 of areas.bbs) is on board #2, which area ALPHA has" + REFUSED],
         check=kept("echo/b/2.MSG")),
    Case("two areas on one directory",
         node_with(netmail=0, extra=areas_lines(b"2 echo/b/ ALPHA", b"3 ./echo/b BRAVO")), ECHO, 3,
         ["Area BRAVO (line 3 of areas.bbs) uses directory ./echo/b/, which area ALPHA has" + REFUSED]),
    Case("an area on the netmail board",
         node_with(netmail=0, extra=areas_lines(b"1 echo/b/ NETBOARD", b"2 echo/a/ ALPHA")), ECHO, 3,
         ["Area NETBOARD (line 2 of areas.bbs) is on board #1, the netmail board" + REFUSED],
         check=kept("echo/b/2.MSG")),
    # A value as a word of its own is a usage error; nothing is written.
    Case("-P base/", node_with(), ["-I", "-P", "base/"], 2,
         ["Option -P takes its value in the same word: -Pbase/"], check=nothing_written),
    Case("-N netmail/", node_with(), ["-I", "-N", "netmail/"], 2,
         ["Option -N takes its value in the same word: -Nnetmail/"], check=nothing_written),
    Case("-A AREAS.BBS", node_with(), ["-I", "-A", "AREAS.BBS"], 2,
         ["Option -A takes its value in the same word: -AAREAS.BBS"], check=nothing_written),
    Case("-O out/", node_with(), ["-E", "-O", "out/"], 2,
         ["Option -O takes its value in the same word: -Oout/"], check=nothing_written),
    Case("-# 3, a board as a word of its own", node_with(), ["-I", "-#", "3"], 2,
         ["Option -# takes its value in the same word: -#3"], check=nothing_written),
    # Numbers that do not read stop the run before any mail is touched.
    Case("a letter in the node number of KOMBPARM.KMB", node_with(parameters=parameters(b"1l")), IMPORT, 1,
         ["Line 10 of KOMBPARM.KMB is not a number: 1l"], ["Line 10 of KOMBPARM.KMB is not a number: 1l"],
         kept("net/2.msg")),
    Case("a letter in the value of -#", node_with(), ["-I", "-Pbase/", "-Nnet/", "-#1x"], 1,
         ["The value of option -#1x is not a number: 1x"], check=kept("net/2.msg")),
    # Every word counts: the twelfth here is the export.
    Case("twelve words", node_with(netmail=0, extra=echo_waiting),
         ["-Pbase/", "-Aareas.bbs", "-Z", "-Z", "-Z", "-Z", "-Z", "-Z", "-Z", "-R", "-L", "-E"], 0,
         ["Exporting Echo Mail from Board #2 (ALPHA)", "1 message(s) exported."]),
]


def help_and_version(work):
    """Outside a board directory, without KOMBPARM.KMB: exit 0."""
    probs = []
    r = nk.run(BINARY, work, ["-I", "--help"])
    lines = r.lines()
    if r.status != 0 or "Usage:" not in lines or "-Pbase/ -Nnetmail/" not in r.out.decode("latin-1") \
            or not any(line.startswith("--version") for line in lines):
        probs.append("--help: exit %d, %r" % (r.status, lines[:3] + lines[-3:]))
    if any("Error in argument(s)" in line or line == "Aborting..." for line in lines):
        probs.append("--help shows the lines of a wrong command line")
    for command in ("--check", "--list", "--post"):
        if not any(line.startswith(command + " ") for line in lines) \
                or not any(line.startswith("truvel " + command) for line in lines):
            probs.append("--help does not tell %s" % command)
    # Beside a command, --help still wins.
    r = nk.run(BINARY, work, ["--post", "--help"])
    if r.status != 0 or "Usage:" not in r.lines():
        probs.append("--post --help: exit %d, %r" % (r.status, r.lines()[:3]))
    r = nk.run(BINARY, work, ["--version"])
    if r.status != 0 or r.lines() != ["truvel 1.41"]:
        probs.append("--version: exit %d, %r" % (r.status, r.lines()))
    return probs


def full_disk(work):
    """The base's file system fills up: the report's lines and the reason,
    on the console and in the log (which lives elsewhere)."""
    if os.geteuid() != 0:
        raise nk.Skip("SKIPPED: a small file system needs root")
    node = os.path.join(work, "node")
    node_with(netmail=20)(node)
    for i in range(20):
        nk.put(node, "net/%d.msg" % (i + 2), nk.netmail_bytes(b"BIG-%d" % i, size=9000))
    nk.small_fs(node, "base", "64k")
    try:
        r = nk.run(BINARY, node, IMPORT)
    finally:
        nk.umount(os.path.join(node, "base"))
    why = "Cannot write base/MBase.001: No space left on device"
    probs = nk.outcome(r, 1, 61)
    if r.lines()[-1:] != [why]:
        probs.append("last console line %r, expected %r" % (r.lines()[-1:], why))
    entries = nk.log_entries(node)
    if entries[-2:] != ["Fatal Error # 61 line # 0", why]:
        probs.append("log ends %r" % entries[-2:])
    return probs


def full_log_disk(work):
    """The log's own file system is full: the console has the report, and
    standard error says why the log has not."""
    if os.geteuid() != 0:
        raise nk.Skip("SKIPPED: a small file system needs root")
    node = os.path.join(work, "node")
    node_with()(node)
    os.makedirs(os.path.join(node, "logs"))
    nk.write_parameter_file(node, log="logs/truvel.log")
    nk.small_fs(node, "logs", "16k")
    try:
        with open(os.path.join(node, "logs", "filler"), "wb", buffering=0) as f:
            for size in (4096, 1):
                try:
                    while True:
                        f.write(b"\0" * size)
                except OSError:
                    pass
        r = nk.run(BINARY, node, ["-I", "-Pbasex/", "-Nnet/", "-#1"])
    finally:
        nk.umount(os.path.join(node, "logs"))
    probs = nk.outcome(r, 1, 52)
    if "Cannot write logs/truvel.log: No space left on device" not in r.err.decode("latin-1"):
        probs.append("standard error %r" % r.err[-200:])
    return probs


def scanning_line(work):
    """A notice during the toss (a text file at 2 GiB) waits for the
    "Scanning..." line to end."""
    node = os.path.join(work, "node")
    node_with(netmail=1)(node)
    with open(os.path.join(node, "base", "MBase.001"), "wb") as f:
        f.truncate((1 << 31) - 100)
    r = nk.run(BINARY, node, IMPORT)
    probs = nk.end_problems(r, 3)
    notices = [line for line in r.lines() if "cannot grow past 2 GiB" in line]
    if len(notices) != 1 or not notices[0].startswith("base/MBase.001 cannot grow"):
        probs.append("the notice as shown: %r" % notices)
    return probs


CASES = [(c.name, c) for c in TABLE] + [
    ("--help and --version without KOMBPARM.KMB", help_and_version),
    ("a full disk under the base", full_disk),
    ("a full disk under the log", full_log_disk),
    ("a notice during the Scanning line", scanning_line),
]


def run_table_case(case, work):
    node = os.path.join(work, "node")
    case.setup(node)
    prefix = []
    if case.other_user:
        if os.geteuid() != 0:
            raise nk.Skip("SKIPPED: another user's files need root")
        prefix = nk.as_user(node)
        if case.as_root:
            case.as_root(node)
    before = nk.tree_bytes(node, leave_out=())
    r = nk.run(BINARY, node, case.args, prefix=prefix)
    probs = []
    if r.hung or r.status != case.status:
        probs.append("exit status %s, expected %d" % ("hung" if r.hung else r.status, case.status))
    lines = r.lines()
    # The fatal report may continue a line left open ("Scanning...2.msg: ").
    shown = [line[line.find("Fatal Error # "):] if "Fatal Error # " in line else line for line in lines]
    at = 0
    for want in case.lines:
        try:
            at = shown.index(want, at) + 1
        except ValueError:
            probs.append("no console line %r (in order)" % want)
    if case.status == 1 and case.lines[0].startswith("Fatal Error") and shown[-2:] != case.lines:
        probs.append("the console does not end with %r: %r" % (case.lines, lines[-2:]))
    entries = nk.log_entries(node)
    probs += ["the log lacks %r" % e for e in case.logged if e not in entries]
    if case.err and case.err not in r.err.decode("latin-1"):
        probs.append("standard error lacks %r: %r" % (case.err, r.err[-200:]))
    if case.check:
        probs += case.check(node, before)
    return probs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truvel", required=True)
    ap.add_argument("-k", help="run only cases whose name contains this")
    args = ap.parse_args()
    global BINARY
    work = nk.work_dir("truvel-setup-", parent="/tmp")
    os.chmod(work, 0o755)
    # A copy another user may run, whatever the permissions of the build tree.
    BINARY = os.path.join(work, "truvel")
    shutil.copy(args.truvel, BINARY)
    os.chmod(BINARY, 0o755)
    def run(case, case_work):
        os.chmod(case_work, 0o755)
        try:
            return run_table_case(case, case_work) if isinstance(case, Case) else case(case_work)
        finally:
            nk.make_writable(case_work)

    return nk.run_cases_in_work_dirs(CASES, args.k, "case-", run, parent=work)


if __name__ == "__main__":
    sys.exit(main())
