#!/usr/bin/python3
"""check_crash_labels.py on small made-up trees: a tree whose labels and
citations match passes; each way of breaking it is found and printed."""

import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_crash_labels.py")

MODEL = ["// TOSS", "//   T1. the texts;", "//   T2. the records;", "// EXPORT", "//   E1. the files;"]
CLEAN = {
    "run/crash_model.h": MODEL,
    "import/toss.cpp": ["  appendTexts();  // T1", "  // Then the records (T2)."],
    "export/scan.cpp": ["  write();  // E1", "  errno = E2BIG;  // not a citation: code, and no word"],
}

# (what replaces files of the clean tree, the line the checker must print)
BROKEN = [
    ({"import/toss.cpp": ["  appendTexts();  // T1"]}, "src/run/crash_model.h: T2 is cited nowhere"),
    ({"export/scan.cpp": ["  write();  // E1 and E2"]}, "src/export/scan.cpp:1: E2 is no step of the crash model"),
    ({"export/scan.cpp": ["  write();  // E1, then R1"]}, "src/export/scan.cpp:1: R1 is no step of the crash model"),
    ({"run/crash_model.h": MODEL + ["//   2. a step without its letter;"]},
     "src/run/crash_model.h:6: step 2. has no label"),
]


def check(files):
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for rel, lines in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w") as f:
                f.write("\n".join(lines) + "\n")
        r = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
        return r.returncode, [line.replace(root + os.sep, "") for line in r.stdout.splitlines()]


def main():
    probs = []
    status, lines = check(CLEAN)
    if status != 0 or lines:
        probs.append("the clean tree fails: %s" % lines)
    for change, expected in BROKEN:
        status, lines = check(dict(CLEAN, **change))
        if status != 1 or expected not in lines:
            probs.append("expected %r, got status %d: %s" % (expected, status, lines))
    for p in probs:
        print(p)
    return 1 if probs else 0


if __name__ == "__main__":
    sys.exit(main())
