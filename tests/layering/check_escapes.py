#!/usr/bin/python3
"""Finds hex escapes that run on into the next character in C and C++ text.

A hex escape takes every hex digit that follows it: "\\x01CHRS:" is the
byte 0x1C and "HRS:", which compiles without a word and silently matches
nothing. Every escape of three or more hex digits is reported as

    src/import/x.cpp:12: \\x01C

and the check exits 1; write such a literal as two, "\\x01" "CHRS:".

    check_escapes.py DIR...
"""

import os
import re
import sys

# An escape of three hex digits or more, not itself behind an escaped backslash.
LONG_ESCAPE = re.compile(r"(?<!\\)(?:\\\\)*(\\x[0-9A-Fa-f]{3,})")
SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".cc", ".inc")


def findings(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    for m in LONG_ESCAPE.finditer(line):
                        yield "%s:%d: %s" % (path, number, m.group(1))


def main(roots):
    found = [line for root in roots for line in findings(root)]
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
