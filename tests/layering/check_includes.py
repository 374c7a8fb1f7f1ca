#!/usr/bin/python3
"""Checks that src/ keeps to its layers.

Every #include "..." line of every file under the source directory is
resolved to the folder it names; an include from one folder into another
that the table below does not allow is printed as

    src/formats/dates.cpp:5: formats -> run ("run/numbers.h")

and the check exits 1. A file may always include headers of its own folder.
A quoted include that names no folder of the table (nor a file beside the
including one) is also reported: it either points outside the project or
at a folder the table does not know yet, and both want a decision.

System calls are host's alone: outside src/host/ a file may include only
headers of the C++ standard library (signals, too, are host's), so that a
POSIX or Linux header elsewhere is printed as

    src/export/scan.cpp:3: export -> system header <unistd.h> (host/ only)

    check_includes.py [SRC_DIR]      (default: src/ next to tests/)
"""

import os
import re
import sys

# Folder -> the other folders whose headers it may include. main.cpp stands
# at the top of src/ and is the layer "main".
# report holds the program's own failure policy and output interface, above
# the system calls; text is at the bottom, so that host may use it too.
ALLOWED = {
    "main": {"run", "import", "export", "formats", "report", "text", "host"},
    "run": {"import", "export", "formats", "report", "text", "host"},
    "import": {"formats", "report", "text", "host"},
    "export": {"formats", "report", "text", "host"},
    "formats": {"report", "text", "host"},
    "report": {"text", "host"},
    "host": {"text"},
    "text": set(),
}

# The headers of the C++ standard library, which any layer may include;
# <csignal> and <csetjmp> are left out: signals and jumps are host's.
STANDARD_HEADERS = set("""
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
    cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
    filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd
    iostream istream iterator latch limits list locale map memory memory_resource mutex new numbers
    numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
    shared_mutex source_location span sstream stack stdexcept stop_token streambuf string string_view
    syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
    utility valarray variant vector version
""".split())

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def layer_of(rel_path):
    """The layer of a file given relative to src/, or None when unknown."""
    parts = rel_path.split("/")
    if len(parts) == 1:
        return "main" if parts[0] == "main.cpp" else None
    return parts[0] if parts[0] in ALLOWED else None


def target_of(src, including_rel, included):
    """The path relative to src/ that an include names: beside the including
    file first (as the compiler looks), then from the top of src/."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_rel), included))
    if os.path.isfile(os.path.join(src, beside)) and not beside.startswith(".."):
        return beside.replace(os.sep, "/")
    return os.path.normpath(included).replace(os.sep, "/")


def violations(src):
    """(file, line number, message) for every include the table forbids."""
    found = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            shown = os.path.join(os.path.basename(os.path.normpath(src)), rel)
            here = layer_of(rel)
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                system = SYSTEM_INCLUDE.match(line)
                if system and here not in (None, "host") and system.group(1) not in STANDARD_HEADERS:
                    found.append((shown, number, f"{here} -> system header <{system.group(1)}> (host/ only)"))
                m = INCLUDE.match(line)
                if not m:
                    continue
                included = m.group(1)
                if here is None:
                    found.append((shown, number, f"{rel.split('/')[0]} is not a known layer"))
                    break  # one line per unknown file is enough
                there = layer_of(target_of(src, rel, included))
                if there is None:
                    found.append((shown, number, f'{here} -> ? ("{included}" names no layer)'))
                elif there != here and there not in ALLOWED[here]:
                    found.append((shown, number, f'{here} -> {there} ("{included}")'))
    return found


def main(argv):
    if len(argv) > 2:
        print(__doc__, file=sys.stderr)
        return 2
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    src = os.path.normpath(argv[1] if len(argv) == 2 else default)
    if not os.path.isdir(src):
        print(f"check_includes: no directory {src}", file=sys.stderr)
        return 2
    found = violations(src)
    for path, number, message in found:
        print(f"{path}:{number}: {message}")
    if found:
        edges = sorted({m.split(" (")[0] for _, _, m in found})
        print(f"{len(found)} forbidden include(s); edges: {', '.join(edges)}")
        return 1
    print(f"{src}: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
