#!/usr/bin/python3
"""File requests end to end with the binkd mailer, on loopback only.

Two binkd nodes: ours, 2:250/11, and the remote, 2:250/7, which answers
*.req files through binkd's exec with this script's own request handler
(files from one directory, SECRET.TXT only with its password). A board
record with a file request is exported by truvel -E inside
examples/mail-cycle.sh, the cycle polls the remote with one binkd client
session (binkd -p -P), and the files must arrive in our inbound.

    binkd_test.py TRUVEL [--keep DIR]
    binkd_test.py --serve FILES-DIR SRIF      (run by the remote's binkd)

Exit 0 when every check holds, 1 on a failed check, 77 without binkd.
"""

import sys
sys.dont_write_bytecode = True      # keep the source tree clean when run from ctest

import fnmatch
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
import nodekit as nk  # noqa: E402

SKIP = 77
SCRIPT = os.path.join(HERE, "..", "..", "examples", "mail-cycle.sh")
SESSION_PASSWORD = "SessPw7"
# The remote's files and the one it serves only with a password.
OFFERED = {"FILES.LST": b"FILES.LST  what 2:250/7 offers\r\n",
           "SECRET.TXT": b"only for those who know the word\r\n",
           "README.TXT": b"read me\r\n",
           "OTHER.ZIP": b"PK never requested\r\n"}
PROTECTED = {"SECRET.TXT": "PASSWORD"}
REQUEST = b"FILES.LST SECRET.TXT !PASSWORD"
CYCLE_TIMEOUT = 60                  # seconds for one whole mail cycle


# ------------------------------------------------ the remote's handler

def serve(files_dir, srif):
    """binkd's exec for a received *.req: reads the request list named in
    the SRIF file, answers with the files that match, and logs each
    request line to requests.log beside the files directory."""
    fields = {}
    with open(srif, encoding="latin-1") as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            fields[key.lower()] = value.strip()
    with open(fields["requestlist"], "rb") as f:
        lines = [l.rstrip(b"\r\n").decode("latin-1") for l in f.read().split(b"\n")]
    answer = []
    with open(os.path.join(files_dir, "..", "requests.log"), "a", encoding="latin-1") as log:
        for line in filter(None, lines):
            log.write(line + "\n")
            words = line.split()
            name = words[0].upper()
            password = next((w[1:] for w in words[1:] if w.startswith("!")), None)
            for entry in sorted(os.listdir(files_dir)):
                if not fnmatch.fnmatchcase(entry.upper(), name):
                    continue
                wanted = PROTECTED.get(entry.upper())
                if wanted is not None and (password or "").upper() != wanted:
                    continue
                answer.append(os.path.join(files_dir, entry))
    # "+": send the file and keep it.
    with open(fields["responselist"], "w", encoding="latin-1") as f:
        f.writelines("+" + path + "\n" for path in answer)
    return 0


# ------------------------------------------------ the two nodes

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def binkd_config(root, address, peer, peer_host, port, extra=()):
    """One binkd's settings: zone 2 outbound root/out, inbound root/in."""
    lines = [
        f"domain fidonet {root}/out 2",
        f"address {address}@fidonet",
        f'sysname "node {address}"', 'location "loopback"', 'sysop "Test Sysop"',
        "nodeinfo 115200,TCP,BINKP",
        f"log {root}/binkd.log", "loglevel 6", "conlog 0",
        f"inbound {root}/in", f"inbound-nonsecure {root}/in", f"temp-inbound {root}/tmp",
        "bindaddr 127.0.0.1", f"iport {port}", f"oport {port}",
        "timeout 20s", "connect-timeout 5s", "call-delay 1s", "rescan-delay 1s",
        "try 3", "hold 5s", "kill-dup-partial-files", "kill-old-partial-files 1d",
        f"node {peer}@fidonet {peer_host} {SESSION_PASSWORD}",
    ] + list(extra)
    for sub in ("out", "in", "tmp"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    path = os.path.join(root, "binkd.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def start_remote(root, binkd):
    """The remote 2:250/7 as a server on a free loopback port, answering
    file requests; returns (process, port)."""
    files = os.path.join(root, "files")
    os.makedirs(files)
    for name, data in OFFERED.items():
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
    port = free_port()
    handler = f'exec "{sys.executable} -B {os.path.abspath(__file__)} --serve {files} *S" *.req'
    conf = binkd_config(root, "2:250/7", "2:250/11", "-", port, [handler])
    proc = subprocess.Popen([binkd, "-s", conf], cwd=root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                            start_new_session=True)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"the remote binkd ended with {proc.returncode}: {tail(root)}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.1)
    raise AssertionError("the remote binkd does not listen after 10 s")


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def tail(root, n=15):
    try:
        with open(os.path.join(root, "binkd.log"), encoding="latin-1") as f:
            return "".join(f.readlines()[-n:])
    except OSError:
        return "(no binkd log)"


def our_node(root, binkd, remote_port):
    """Our board, 2:250/11 in zone 2, and our binkd's settings; binkd's
    outbound is truvel's -O directory."""
    nk.small_node(root, zone=2)
    os.makedirs(os.path.join(root, "in"), exist_ok=True)
    return binkd_config(root, "2:250/11", "2:250/7", f"127.0.0.1:{remote_port}", free_port())


def run_cycle(node, truvel, binkd, conf):
    """examples/mail-cycle.sh without a tosser, binkd polling each node
    with a request list; killed with everything it started after
    CYCLE_TIMEOUT seconds."""
    env = dict(os.environ, NO_COLOR="1", NODE_DIR=node, TRUVEL=truvel, TOSSER_CONFIG="",
               TRUVEL_OPTIONS="-Pbase/ -Nnet/ -#1 -Aareas.bbs -Oout/",
               POLL_COMMAND=f"{binkd} -p -P {{}} {conf}", LOG_FILE=os.path.join(node, "cycle.log"),
               TRUVEL_LOCK_WAIT="5")
    proc = subprocess.Popen(["bash", SCRIPT], cwd="/", env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=CYCLE_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise AssertionError(f"the mail cycle did not end within {CYCLE_TIMEOUT} s: {tail(node)}")
    return proc.returncode, out.decode("latin-1")


def listing(directory):
    return sorted(os.listdir(directory))


def request_lists(node):
    return [n for n in listing(os.path.join(node, "out")) if n.lower().endswith(".req")]


def record_pending(node, number):
    records, _, _ = nk.read_board(os.path.join(node, "base"), nk.NET_BOARD)
    return bool(records[number - 1].status_flags & nk.ST_NET_PENDING)


def requested_lines(remote):
    try:
        with open(os.path.join(remote, "requests.log"), encoding="latin-1") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def received(node, names):
    """The names whose bytes arrived whole in our inbound."""
    inbound = {n.upper(): n for n in listing(os.path.join(node, "in"))}
    got = []
    for name in names:
        if name in inbound:
            with open(os.path.join(node, "in", inbound[name]), "rb") as f:
                if f.read() == OFFERED[name]:
                    got.append(name)
    return got


# ------------------------------------------------ the test

def main(argv):
    if len(argv) == 4 and argv[1] == "--serve":
        return serve(argv[2], argv[3])
    if len(argv) < 2:
        print(__doc__)
        return 2
    truvel = os.path.abspath(argv[1])
    binkd = shutil.which("binkd", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if binkd is None:
        print("SKIPPED: binkd is not installed (apt-get install binkd); file requests not run")
        return SKIP
    keep = argv[argv.index("--keep") + 1] if "--keep" in argv else None
    root = keep or tempfile.mkdtemp(prefix="truvel-binkd-")
    node, remote = os.path.join(root, "ours"), os.path.join(root, "remote")
    os.makedirs(remote)
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok

    figures = dict(requested=0, received=0, left=0)
    server = None
    try:
        server, port = start_remote(remote, binkd)
        conf = our_node(node, binkd, port)
        base = os.path.join(node, "base")
        first = nk.append_waiting(base, nk.NET_BOARD, b"Files, please.\r\n", subject=REQUEST,
                                  attrs=1 << 7, dest=(250, 7))

        status, out = run_cycle(node, truvel, binkd, conf)
        check(status == 0, f"first cycle: exit {status}\n{out}\n{tail(node)}")
        lines = requested_lines(remote)
        figures["requested"] = len(lines)
        check(lines == ["FILES.LST", "SECRET.TXT !PASSWORD"],
              f"the remote got the request lines {lines}")
        wanted = ["FILES.LST", "SECRET.TXT"]
        got = received(node, wanted)
        figures["received"] = len(got)
        check(got == wanted, f"received {got} of {wanted}; inbound {listing(os.path.join(node, 'in'))}"
                             f"\nremote's log:\n{tail(remote)}")
        check(not [n for n in listing(os.path.join(node, "in")) if n.upper() not in wanted],
              f"files nobody asked for: {listing(os.path.join(node, 'in'))}")
        left = [n for n in listing(os.path.join(node, "out"))
                if n.lower().endswith((".req", ".ilo", ".flo", ".bsy"))]
        figures["left"] = len(left)
        check(left == [], f"left in the outbound after the session: {left}")
        check(not record_pending(node, first), "the request record is still pending")

        # Nothing waits: a second cycle neither lists nor polls anything.
        inbound_before = listing(os.path.join(node, "in"))
        status, out = run_cycle(node, truvel, binkd, conf)
        check(status == 0, f"second cycle: exit {status}\n{out}")
        check(requested_lines(remote) == lines, f"requested again: {requested_lines(remote)[len(lines):]}")
        check(listing(os.path.join(node, "in")) == inbound_before, "the second cycle received files")
        with open(os.path.join(node, "cycle.log"), encoding="latin-1") as f:
            polls = [l for l in f if " poll" in l[19:26]]
        check(len(polls) == 1, f"poll lines in the cycle log: {polls}")

        # The remote is busy with us (its flag in our outbound): the record
        # waits, and goes out with the next cycle once the flag is gone.
        busy = os.path.join(node, "out", "00fa0007.bsy")
        with open(busy, "w") as f:
            f.write(f"{os.getpid()}\n")
        later = nk.append_waiting(base, nk.NET_BOARD, b"Later.\r\n", subject=b"README.TXT",
                                  attrs=1 << 7, dest=(250, 7))
        status, out = run_cycle(node, truvel, binkd, conf)
        check(status == 0, f"busy cycle: exit {status}\n{out}")
        check(record_pending(node, later), "a record for the busy node was exported")
        check(request_lists(node) == [], f"a request list was written for the busy node: {request_lists(node)}")
        with open(os.path.join(node, "truvel.log"), encoding="latin-1") as f:
            check("250/7 is busy" in f.read(), "truvel's log does not say 250/7 is busy")
        os.unlink(busy)
        status, out = run_cycle(node, truvel, binkd, conf)
        check(status == 0, f"cycle after the busy one: exit {status}\n{out}")
        check(not record_pending(node, later), "the waiting request did not go out after the flag went")
        got_later = received(node, ["README.TXT"])
        check(got_later == ["README.TXT"], f"README.TXT not received after the busy flag went:\n{tail(node)}")
        check(requested_lines(remote)[len(lines):] == ["README.TXT"],
              f"requests after the busy flag went: {requested_lines(remote)[len(lines):]}")
    except Exception:               # a crashed helper is a failed check too
        failures.append(traceback.format_exc())
    finally:
        if server is not None:
            stop(server)
    for failure in failures:
        print("FAIL:", failure)
    print(f"binkd: requested {figures['requested']}, received {figures['received']}, "
          f"left {figures['left']}")
    if not keep and not failures:
        shutil.rmtree(root)
    elif failures:
        print(f"nodes kept for inspection in {root}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
