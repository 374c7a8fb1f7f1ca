"""A scratch FidoNet node shared by the crashmail tosser and truvel.

Layout under the node's root directory:

    crashmail.prefs   tosser settings (netmail area, BAD, two echo areas)
    KOMBPARM.KMB      the board's 11-line parameter file, CR LF lines
    AREAS.BBS         truvel's areas file, CR LF lines
    inbound/          packets arriving from the uplink
    outbound/         Binkley-style outbound: packets, flow and request files
    netmail/ echo1/ echo2/ bad/   *.msg directories
    base/             the board's message base (MBase.NNN, MData.NNN)
"""

import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

from ftn_packet import Address

import nodekit as nk  # noqa: E402


@dataclass
class EchoArea:
    tag: str
    board: int
    directory: str            # name of the directory under the node's root


@dataclass
class Node:
    root: str
    address: Address = field(default_factory=lambda: Address(2, 250, 7))
    uplink: Address = field(default_factory=lambda: Address(2, 250, 1))
    # Netmail the tosser files into the netmail directory although it is
    # not for this board's net/node (a shared netmail directory).
    also_imported: tuple = ("2:250/99", "2:251/7", "1:250/7", "2:250/7.1")
    sysop_name: str = "Hanna Sysop"
    sysop_alias: str = "Boardkeeper"
    netmail_board: int = 1
    areas: tuple = (EchoArea("ECHO.ONE", 10, "echo1"), EchoArea("ECHO.TWO", 11, "echo2"))
    import_seen_by: bool = True
    extra_prefs: tuple = ()          # further tosser keywords, one a line

    def path(self, *parts) -> str:
        return os.path.join(self.root, *parts)

    @property
    def netmail_dir(self) -> str:
        return self.path("netmail")

    def area_dir(self, area: EchoArea) -> str:
        return self.path(area.directory)

    @property
    def crashmail_log(self) -> str:
        return self.path("crashmail.log")

    @property
    def truvel_log(self) -> str:
        return self.path("truvel.log")


# Where the suites put crashmail's nodes, whatever TMPDIR says: the paths
# in its settings must stay short (see short_alias).
SHORT_TMP = "/tmp"


def short_alias(path: str) -> tuple:
    """(alias, holder): a short name for `path`, a symbolic link in a new
    directory /tmp/tvXXXXXXXX (holder, for the caller to remove). crashmail
    refuses settings whose paths are longer than about 80 characters (it
    then finds two areas "with the same path"), and a build tree may be
    deeper than that."""
    holder = tempfile.mkdtemp(prefix="tv", dir=SHORT_TMP)
    alias = os.path.join(holder, "n")
    os.symlink(os.path.abspath(path), alias)
    return alias, holder


def crashmail_prefs(node: Node) -> str:
    a = node.address
    lines = [
        f'SYSOP "{node.sysop_name}"',
        f'LOGFILE "{node.crashmail_log}"',
        "LOGLEVEL 4",
        f'DUPEFILE "{node.path("crashmail.dupes")}" 5000',
        "DUPEMODE BAD",
        f"DEFAULTZONE {a.zone}",
        f'INBOUND "{node.path("inbound")}"',
        f'OUTBOUND "{node.path("outbound")}"',
        f'TEMPDIR "{node.path("tmp")}"',
        f'CREATEPKTDIR "{node.path("tmp")}"',
        f'PACKETDIR "{node.path("outbound")}"',
        f'STATSFILE "{node.path("crashmail.stats")}"',
        # truvel marks every netmail it writes KillSent; let the tosser
        # remove it once packed instead of leaving it in the directory.
        "ALLOWKILLSENT",
    ]
    if node.import_seen_by:
        lines.append("IMPORTSEENBY")
    lines += list(node.extra_prefs)
    lines += [
        f"AKA {a}",
        f'NODE {node.uplink} "" ""',
        f'ROUTE "*:*/*.*" "{node.uplink}" {a}',
        f'NETMAIL "NETMAIL" {a} MSG "{node.netmail_dir}"',
        "IMPORT " + " ".join(node.also_imported),
        f'AREA "BAD" {a} MSG "{node.path("bad")}"',
    ]
    for area in node.areas:
        lines += [f'AREA "{area.tag}" {a} MSG "{node.area_dir(area)}"',
                  f"EXPORT %{node.uplink}"]
    return "\n".join(lines) + "\n"


def write_board_files(node: Node) -> None:
    """KOMBPARM.KMB and AREAS.BBS of the board, for truvel."""
    lines = nk.parameter_lines(log=f"{node.truvel_log} ; the event log".encode("latin-1"),
                               sysop=node.sysop_name.encode("latin-1"), zone=node.address.zone,
                               net=node.address.net, node=node.address.node,
                               alias=node.sysop_alias.encode("latin-1"), unused=b"")
    lines[1] = b"line two, not used"
    nk.write_parameter_file(node.root, lines=lines)
    nk.write_areas_file(node.root, [(area.board, node.area_dir(area), area.tag.encode(),
                                     f"{node.uplink.net}/{node.uplink.node}".encode())
                                    for area in node.areas],
                        system_line=f"{node.address} {node.sysop_name}".encode("latin-1"),
                        name="AREAS.BBS")


def build_node(node: Node) -> Node:
    if os.path.exists(node.root):
        shutil.rmtree(node.root)
    for d in ("inbound", "outbound", "tmp", "netmail", "bad", "base") + tuple(
            a.directory for a in node.areas):
        os.makedirs(node.path(d))
    with open(node.path("crashmail.prefs"), "w") as f:
        f.write(crashmail_prefs(node))
    write_board_files(node)
    return node


def run_crashmail(node: Node, *args) -> str:
    """Run the tosser on this node; its console output is returned."""
    result = subprocess.run(["crashmail", "SETTINGS", node.path("crashmail.prefs"), *args],
                            cwd=node.root, capture_output=True, text=True,
                            errors="replace", timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"crashmail {' '.join(args)} exit {result.returncode}:\n"
                           f"{result.stdout}{result.stderr}")
    return result.stdout


def truvel_command(node: Node, truvel: str, *flags) -> list:
    return [truvel, *flags, f"-P{node.path('base')}", f"-N{node.netmail_dir}",
            f"-#{node.netmail_board}", f"-A{node.path('AREAS.BBS')}",
            f"-O{node.path('outbound')}"]


def run_truvel(node: Node, truvel: str, *flags) -> str:
    """Run truvel in the node's root (where KOMBPARM.KMB lives); its console
    output is returned, and a failed run raises."""
    return nk.run(truvel, node.root, truvel_command(node, truvel, *flags)[1:],
                  timeout=300, check=True).text()


SKIP = 77


def truvel_and_crashmail(argv, doc: str, what: str):
    """(truvel binary named on the command line, 0), or (None, exit status)
    when none is named (2, the usage shown) or crashmail is missing (77)."""
    if len(argv) < 2:
        print(doc)
        return None, 2
    if shutil.which("crashmail") is None:
        print(f"SKIPPED: crashmail is not installed (apt-get install crashmail); {what} not run")
        return None, SKIP
    return os.path.abspath(argv[1]), 0
