#!/usr/bin/python3
"""Checks that the hand-written source lists name every source on disk.

A .cpp file under src/ (main.cpp aside) that src/sources.cmake does not
name, or a test .cpp under the unit and end-to-end folders of tests/ that
tests/CMakeLists.txt does not name, is never built: its code or its tests
would be missed without a word. Names listed but gone are reported too.

    check_source_lists.py [ROOT]      (default: the tree this file is in)
"""

import os
import re
import sys

TEST_FOLDERS = ("run", "formats", "import", "export", "report", "host", "text", "e2e")
LISTED = re.compile(r"^\s+([\w/]+\.cpp)\b", re.M)


def on_disk(top, folders):
    found = set()
    for folder in folders:
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in files:
                if name.endswith(".cpp"):
                    found.add(os.path.relpath(os.path.join(root, name), top).replace(os.sep, "/"))
    return found


def listed(path):
    with open(path, encoding="utf-8") as f:
        return set(LISTED.findall(f.read()))


def problems(root):
    src, tests = os.path.join(root, "src"), os.path.join(root, "tests")
    core_folders = [d for d in sorted(os.listdir(src)) if os.path.isdir(os.path.join(src, d))]
    pairs = [
        ("src/sources.cmake", on_disk(src, core_folders), listed(os.path.join(src, "sources.cmake"))),
        ("tests/CMakeLists.txt", on_disk(tests, TEST_FOLDERS), listed(os.path.join(tests, "CMakeLists.txt"))),
    ]
    out = []
    for list_file, disk, names in pairs:
        out += [f"{list_file}: {n} is not listed" for n in sorted(disk - names)]
        out += [f"{list_file}: {n} is listed but missing" for n in sorted(names - disk)]
    return out


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    found = problems(os.path.normpath(root))
    for line in found:
        print(line)
    if found:
        return 1
    print("every source is listed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
