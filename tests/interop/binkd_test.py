#!/usr/bin/python3
"""Two systems exchange mail and files through crashmail and binkd, on
loopback only, each set up from the shipped examples (crashmail.prefs,
binkd.conf, freq-handler.sh) with its own directory in place of
/var/lib/bbs.

Ours is 2:250/11, the remote 2:250/7; the remote's binkd listens, ours
calls it from examples/mail-cycle.sh (binkd -p -P) for the node a request
list waits for. Board mail written on each system (netmail and echomail)
must reach the other's board, and the files requested on ours (SECRET.TXT
only with its password) must arrive in our inbound. A node whose busy
flag is in our outbound waits for a later cycle.

    binkd_test.py TRUVEL [--keep DIR]

Exit 0 when every check holds, 1 on a failed check, 77 without binkd or
crashmail.
"""

import sys
sys.dont_write_bytecode = True      # keep the source tree clean when run from ctest

import os
import re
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
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
SCRIPT = os.path.join(EXAMPLES, "mail-cycle.sh")
OURS, REMOTE = (2, 250, 11), (2, 250, 7)
NETMAIL_BOARD = 3
AREAS = ((1, "echo/general", "GENERAL"), (2, "echo/tech", "TECH"))
# The remote's files and the one it serves only with a password.
OFFERED = {"FILES.LST": b"FILES.LST  what 2:250/7 offers\r\n",
           "SECRET.TXT": b"only for those who know the word\r\n",
           "README.TXT": b"read me\r\n",
           "PRIVATE.TXT": b"not for a wrong word\r\n",
           "OTHER.ZIP": b"PK never requested\r\n"}
PASSWORDS = b"SECRET.TXT PASSWORD\nprivate.txt Other\n"
REQUEST = b"FILES.LST SECRET.TXT !PASSWORD"
EXCHANGE = re.compile(rb"#exchange (\d+)\r")
CYCLE_TIMEOUT = 60                  # seconds for one whole mail cycle


def address(a):
    return "%d:%d/%d" % a


# ------------------------------------------------ the two systems

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def from_example(name, root, us, peer, port, peer_port):
    """An example's text for the system in `root`: its directory for
    /var/lib/bbs, its address and its peer's, loopback ports."""
    with open(os.path.join(EXAMPLES, name), encoding="latin-1") as f:
        text = f.read()
    text = text.replace("/var/lib/bbs", root).replace(address(OURS), "@US@")
    text = text.replace(address(REMOTE), address(peer)).replace("@US@", address(us))
    text = text.replace("iport 24554", f"iport {port}\nbindaddr 127.0.0.1")
    text = text.replace("oport 24554", f"oport {peer_port}")
    return text.replace("uplink.example.net", f"127.0.0.1:{peer_port}")


def make_system(root, us, peer, port, peer_port):
    """The node of the README in `root`, with the examples' settings."""
    for sub in ("base", "netmail", "outbound", "inbound/insecure", "inbound/partial", "tmp", "bad",
                "files") + tuple(d for _, d, _ in AREAS):
        os.makedirs(os.path.join(root, sub))
    nk.write_parameter_file(root, zone=us[0], net=us[1], node=us[2])
    nk.write_areas_file(root, [(b, d, t.encode()) for b, d, t in AREAS],
                        system_line=address(us).encode(), name="AREAS.BBS")
    for name in ("crashmail.prefs", "binkd.conf"):
        with open(os.path.join(root, name), "w", encoding="latin-1") as f:
            f.write(from_example(name, root, us, peer, port, peer_port))
    shutil.copy(os.path.join(EXAMPLES, "freq-handler.sh"), root)


def start_binkd(root, binkd):
    """The system's binkd as a server on its loopback port."""
    conf = os.path.join(root, "binkd.conf")
    port = int(next(l.split()[1] for l in open(conf) if l.startswith("iport ")))
    proc = subprocess.Popen([binkd, "-s", conf], cwd=root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                            start_new_session=True)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"binkd of {root} ended with {proc.returncode}: {tail(root)}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.1)
    raise AssertionError("binkd does not listen after 10 s")


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def tail(root, name="binkd.log", n=15):
    try:
        with open(os.path.join(root, name), encoding="latin-1") as f:
            return "".join(f.readlines()[-n:])
    except OSError:
        return f"(no {name})"


def run_cycle(root, truvel, binkd):
    """examples/mail-cycle.sh on one system, binkd polling each node with a
    request list; killed with everything it started after CYCLE_TIMEOUT."""
    env = dict(os.environ, NO_COLOR="1", NODE_DIR=root, TRUVEL=truvel,
               POLL_COMMAND=f"{binkd} -p -P {{}} {root}/binkd.conf", TRUVEL_LOCK_WAIT="5")
    proc = subprocess.Popen(["bash", SCRIPT], cwd="/", env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=CYCLE_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise AssertionError(f"the mail cycle did not end within {CYCLE_TIMEOUT} s: {tail(root)}")
    if proc.returncode != 0:
        out += ("\n" + tail(root, "mail-cycle.log", 25)).encode()
    return proc.returncode, out.decode("latin-1")


def write_on_board(root, us, serial, board, dest=None, subject=None, attrs=0):
    """A message a user left waiting: netmail to `dest`, or echomail."""
    flags = nk.ST_NET_PENDING | nk.ST_NETWORK if dest else nk.ST_ECHO_PENDING
    rec = nk.BaseRecord(from_name=nk.padded(b"Board User", 34), entry_date=bytes([3, 14, 24]),
                        entry_time=bytes([9, 0, 0]), origin_date=bytes([3, 14, 24]),
                        origin_time=bytes([9, 0, 0]),
                        subject=nk.padded(subject or b"Exchange %d" % serial, 71),
                        to_name=nk.padded(b"Remote Op" if dest else b"All", 34),
                        dest_net=dest[1] if dest else 0, dest_node=dest[2] if dest else 0,
                        orig_net=us[1], orig_node=us[2], status_flags=flags, attribute_flags=attrs)
    return nk.append_message(os.path.join(root, "base"), board, rec,
                             b"#exchange %d\r\nWritten on %s.\r\n" % (serial, address(us).encode()))


def serials_on(root, board):
    found = []
    for rec in nk.read_records(os.path.join(root, "base"), board):
        m = EXCHANGE.search(nk.read_text(os.path.join(root, "base"), board, rec))
        if m:
            found.append(int(m.group(1)))
    return sorted(found)


def listing(directory):
    return sorted(os.listdir(directory))


def record_pending(root, number):
    records, _, _ = nk.read_board(os.path.join(root, "base"), NETMAIL_BOARD)
    return bool(records[number - 1].status_flags & nk.ST_NET_PENDING)


def requested_lines(remote):
    try:
        with open(os.path.join(remote, "freq.log"), encoding="latin-1") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def received(root, names):
    """The names whose bytes arrived whole in the inbound."""
    inbound = {n.upper(): n for n in listing(os.path.join(root, "inbound"))}
    got = []
    for name in names:
        if name in inbound:
            with open(os.path.join(root, "inbound", inbound[name]), "rb") as f:
                if f.read() == OFFERED[name]:
                    got.append(name)
    return got


def inbound_files(root):
    return [n for n in listing(os.path.join(root, "inbound"))
            if os.path.isfile(os.path.join(root, "inbound", n))]


# ------------------------------------------------ the test

def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    truvel = os.path.abspath(argv[1])
    binkd = shutil.which("binkd", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    for program, found in (("binkd", binkd), ("crashmail", shutil.which("crashmail"))):
        if found is None:
            print(f"SKIPPED: {program} is not installed (apt-get install {program}); the exchange not run")
            return SKIP
    keep = argv[argv.index("--keep") + 1] if "--keep" in argv else None
    # crashmail takes paths of about 80 characters at most: a short root.
    root = keep or tempfile.mkdtemp(prefix="tvb", dir="/tmp")
    ours, remote = os.path.join(root, "ours"), os.path.join(root, "remote")
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok

    figures = {"sent": 0, "got": 0, "back": 0, "returned": 0, "requested": 0, "received": 0}
    server = None
    try:
        our_port, remote_port = free_port(), free_port()
        make_system(ours, OURS, REMOTE, our_port, remote_port)
        make_system(remote, REMOTE, OURS, remote_port, our_port)
        for name, data in OFFERED.items():
            nk.put(remote, os.path.join("files", name), data)
        nk.put(remote, "files/.passwords", PASSWORDS)
        server = start_binkd(remote, binkd)

        # Board mail both ways: netmail and echomail, serials 1-2 ours, 11-12 the remote's.
        outgoing = {1: NETMAIL_BOARD, 2: AREAS[0][0]}
        incoming = {11: NETMAIL_BOARD, 12: AREAS[1][0]}
        for serial, board in outgoing.items():
            write_on_board(ours, OURS, serial, board, REMOTE if board == NETMAIL_BOARD else None)
        for serial, board in incoming.items():
            write_on_board(remote, REMOTE, serial, board, OURS if board == NETMAIL_BOARD else None)
        first = write_on_board(ours, OURS, 3, NETMAIL_BOARD, REMOTE, subject=REQUEST, attrs=1 << 7)
        figures["sent"], figures["back"] = len(outgoing), len(incoming)

        # The remote packs its mail for us; our cycle packs ours and calls
        # it (a request list waits); the next cycle on each side tosses.
        for system, what in ((remote, "the remote's first"), (ours, "our first"), (ours, "our second"),
                             (remote, "the remote's second")):
            status, out = run_cycle(system, truvel, binkd)
            check(status == 0, f"{what} cycle: exit {status}\n{out}\n{tail(system)}")
        for system, want, key in ((remote, outgoing, "got"), (ours, incoming, "returned")):
            for board in sorted(set(want.values())):
                on_board = [s for s in serials_on(system, board) if s in want]
                expected = sorted(s for s, b in want.items() if b == board)
                if check(on_board == expected, f"{system} board {board}: {on_board}, want {expected}\n"
                                               f"{tail(system, 'crashmail.log')}"):
                    figures[key] += len(on_board)

        lines = requested_lines(remote)
        figures["requested"] = len(lines)
        check(lines == ["FILES.LST", "SECRET.TXT !PASSWORD"], f"the remote got the request lines {lines}")
        wanted = ["FILES.LST", "SECRET.TXT"]
        got = received(ours, wanted)
        figures["received"] = len(got)
        check(got == wanted, f"received {got} of {wanted}; inbound {listing(os.path.join(ours, 'inbound'))}"
                             f"\nremote's log:\n{tail(remote)}")
        check([n for n in inbound_files(ours) if n.upper() not in wanted] == [],
              f"left in our inbound: {inbound_files(ours)}")
        left = [n for n in listing(os.path.join(ours, "outbound"))
                if n.lower().endswith((".req", ".ilo", ".flo", ".bsy", ".out"))]
        check(left == [], f"left in our outbound after the session: {left}")
        check(not record_pending(ours, first), "the request record is still pending")
        with open(os.path.join(ours, "mail-cycle.log"), encoding="latin-1") as f:
            polls = [l for l in f if " poll" in l[19:26]]
        check(len(polls) == 1, f"poll lines in our cycle log (the second cycle has none to make): {polls}")

        # The remote is busy with us (its flag in our outbound): the record
        # waits, and goes out with the next cycle once the flag is gone.
        busy = os.path.join(ours, "outbound", "00fa0007.bsy")
        with open(busy, "w") as f:
            f.write(f"{os.getpid()}\n")
        # A wrong password gets nothing.
        later = write_on_board(ours, OURS, 4, NETMAIL_BOARD, REMOTE, subject=b"README.TXT PRIVATE.TXT !WRONG",
                               attrs=1 << 7)
        status, out = run_cycle(ours, truvel, binkd)
        check(status == 0, f"busy cycle: exit {status}\n{out}")
        check(record_pending(ours, later), "a record for the busy node was exported")
        with open(os.path.join(ours, "truvel.log"), encoding="latin-1") as f:
            check("250/7 is busy" in f.read(), "truvel's log does not say 250/7 is busy")
        os.unlink(busy)
        status, out = run_cycle(ours, truvel, binkd)
        check(status == 0, f"cycle after the busy one: exit {status}\n{out}")
        check(not record_pending(ours, later), "the waiting request did not go out after the flag went")
        check(received(ours, ["README.TXT"]) == ["README.TXT"],
              f"README.TXT not received after the busy flag went:\n{tail(ours)}")
        check(requested_lines(remote)[len(lines):] == ["README.TXT", "PRIVATE.TXT !WRONG"],
              f"requests after the busy flag went: {requested_lines(remote)[len(lines):]}")
        check(sorted(inbound_files(ours)) == ["FILES.LST", "README.TXT", "SECRET.TXT"],
              f"our inbound after the second request: {inbound_files(ours)}")
    except Exception:               # a crashed helper is a failed check too
        failures.append(traceback.format_exc())
    finally:
        if server is not None:
            stop(server)
    for failure in failures:
        print("FAIL:", failure)
    print(f"exchange: 2:250/11 -> 2:250/7 {figures['sent']} written, {figures['got']} on the remote's boards; "
          f"2:250/7 -> 2:250/11 {figures['back']} written, {figures['returned']} on ours; "
          f"requested {figures['requested']}, received {figures['received']}")
    if not keep and not failures:
        shutil.rmtree(root)
    elif failures:
        print(f"systems kept for inspection in {root}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
