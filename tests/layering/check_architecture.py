#!/usr/bin/python3
"""Checks that the figures ARCHITECTURE.md gives are the code's.

- Each "batch bounds (N messages or M MiB ...)" row of "Who decides" against
  the batchMessages and batchBytes that the row's source declares.
- The exit-status table against the exit constants of src/: the same
  values, and no constant missing from it or in it without being in src/.
- The constants `RunEnd` is said to carry against those src/ throws it with.
- Every "exit N" of the text is a status of the table.

    check_architecture.py [ROOT]      (default: the tree this file is in)
"""

import os
import re
import sys

BATCH_ROW = re.compile(r"^\|[^|\n]*batch bounds \((\d+) messages or (\d+) MiB[^|\n]*\| `([^`]+)` \|", re.M)
BATCH_MESSAGES = re.compile(r"constexpr std::size_t batchMessages = (\d+);")
BATCH_BYTES = re.compile(r"constexpr std::size_t batchBytes = (?:std::size_t\{)?(\d+)\}? << (\d+);")
EXIT_ROW = re.compile(r"^\| (\d+) \| `(exit\w+)` \|", re.M)
EXIT_CONSTANT = re.compile(r"inline constexpr int (exit\w+) = (\d+);")
RUN_END_THROW = re.compile(r"throw RunEnd\{(exit\w+)\}")
RUN_END_TEXT = re.compile(r"`RunEnd` carries(.*?)\n(?:- |\n)", re.S)
EXIT_IN_TEXT = re.compile(r"\bexit (\d+)\b")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def sources(src):
    """Path -> text of every .h and .cpp under src/."""
    found = {}
    for root, _, files in os.walk(src):
        for name in files:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                found[path] = read(path)
    return found


def batch_problems(root, doc):
    out = []
    rows = BATCH_ROW.findall(doc)
    if not rows:
        out.append("ARCHITECTURE.md: no batch bounds row")
    for messages, mib, source in rows:
        text = read(os.path.join(root, source))
        declared = BATCH_MESSAGES.search(text)
        shifted = BATCH_BYTES.search(text)
        if not declared or not shifted:
            out.append(f"{source}: no batchMessages or batchBytes of the form this check reads")
            continue
        code_mib = (int(shifted.group(1)) << int(shifted.group(2))) / (1 << 20)
        if int(messages) != int(declared.group(1)) or int(mib) != code_mib:
            out.append(f"ARCHITECTURE.md gives {source}'s batch as {messages} messages or {mib} MiB, "
                       f"the code as {declared.group(1)} or {code_mib:g} MiB")
    return out


def exit_problems(doc, code):
    out = []
    table = {name: int(value) for value, name in EXIT_ROW.findall(doc)}
    constants = {}
    for text in code.values():
        constants.update({name: int(value) for name, value in EXIT_CONSTANT.findall(text)})
    if not constants:
        out.append("src/: no exit constants of the form this check reads")
    for name in sorted(set(table) | set(constants)):
        if table.get(name) != constants.get(name):
            out.append(f"exit status {name}: ARCHITECTURE.md gives {table.get(name, 'none')}, "
                       f"the code {constants.get(name, 'none')}")
    for status in EXIT_IN_TEXT.findall(doc):
        if int(status) not in table.values():
            out.append(f"ARCHITECTURE.md: exit {status} is not in its exit-status table")
    said = RUN_END_TEXT.search(doc)
    carried = set(re.findall(r"`(exit\w+)`", said.group(1))) if said else set()
    thrown = {name for text in code.values() for name in RUN_END_THROW.findall(text)}
    if carried != thrown:
        out.append("ARCHITECTURE.md says RunEnd carries %s, src/ throws it with %s"
                   % (" ".join(sorted(carried)) or "nothing", " ".join(sorted(thrown)) or "nothing"))
    return out


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    root = os.path.normpath(root)
    doc = read(os.path.join(root, "ARCHITECTURE.md"))
    found = batch_problems(root, doc) + exit_problems(doc, sources(os.path.join(root, "src")))
    print("\n".join(found) or "ARCHITECTURE.md gives the code's batch bounds and exit statuses")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
