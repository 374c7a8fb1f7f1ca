#!/usr/bin/python3
"""Lists the cases of a Python suite, one a line, as `ENTRY<TAB>NAME`.

The suite's module-level CASES (each a tuple whose first item is the case's
name) is read by importing the file; ENTRY is the name reduced to letters,
digits and underscores, for the ctest entry. CMake runs this when it
configures, so that each case is a ctest entry of its own, run with
TRUVEL_CASE=NAME (see nodekit.selected).

    list_cases.py SUITE.py
"""

import importlib.util
import os
import re
import sys

sys.dont_write_bytecode = True  # keep the source tree clean


def entries(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))  # the suite's own helpers
    spec = importlib.util.spec_from_file_location("suite", path)
    suite = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(suite)
    names = [case[0] for case in suite.CASES]
    out, seen = [], set()
    for name in names:
        if re.search(r"[;\[\]\\\t\n]", name):
            raise ValueError("case name %r holds a character a CMake list cannot carry" % name)
        entry = re.sub(r"[^A-Za-z0-9]+", "_", name).strip("_")
        if entry in seen:
            raise ValueError("two cases reduce to the entry %r" % entry)
        seen.add(entry)
        out.append((entry, name))
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        for entry, name in entries(argv[1]):
            print("%s\t%s" % (entry, name))
    except ValueError as why:
        print("list_cases: %s: %s" % (argv[1], why), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
