#!/usr/bin/python3
"""Checks that the crash model and the code keep to each other.

src/run/crash_model.h lists every step of the writes as a labelled item,
"//   T3. ..." (a capital letter for the kind of step, T, E, R or any other,
and a number). Every such label must be cited in a comment of some other
file under src/ at the call that performs it ("// T3", "(T3)"), and every
label a comment cites must be one that the model lists. A numbered item of
the model without a letter is a step without a label. Each finding is
printed as

    src/run/crash_model.h:20: step 4. has no label
    src/run/crash_model.h: T7 is cited nowhere
    src/import/toss.cpp:12: T13 is no step of the crash model

and the check exits 1.

    check_crash_labels.py [SRC_DIR]      (default: src/ next to tests/)
"""

import os
import re
import sys

MODEL = os.path.join("run", "crash_model.h")
STEP = re.compile(r"^//\s+([A-Z])(\d+)\.\s")
UNLABELLED = re.compile(r"^//\s+(\d+)\.\s")
CITED = re.compile(r"\b([A-Z])(\d+)\b")
SUFFIXES = (".h", ".cpp")


def model_steps(path):
    steps, findings = {}, []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = STEP.match(line)
            if m:
                steps[m.group(1) + m.group(2)] = n
            elif UNLABELLED.match(line):
                findings.append("%s:%d: step %s. has no label" % (path, n, UNLABELLED.match(line).group(1)))
    return steps, findings


def citations(src, prefixes):
    """(file, line, label) of every label a comment of a source cites."""
    found = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not name.endswith(SUFFIXES) or os.path.relpath(path, src) == MODEL:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    at = line.find("//")
                    if at < 0:
                        continue
                    for m in CITED.finditer(line[at:]):
                        if m.group(1) in prefixes:
                            found.append((path, n, m.group(1) + m.group(2)))
    return found


def findings(src):
    model = os.path.join(src, MODEL)
    steps, out = model_steps(model)
    prefixes = {label[0] for label in steps} | {"T", "E", "R"}
    cited = set()
    for path, n, label in citations(src, prefixes):
        cited.add(label)
        if label not in steps:
            out.append("%s:%d: %s is no step of the crash model" % (path, n, label))
    out += ["%s: %s is cited nowhere" % (model, label) for label in sorted(steps, key=lambda l: (l[0], int(l[1:])))
            if label not in cited]
    return out


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                             "src")
    out = findings(os.path.normpath(src))
    for line in out:
        print(line)
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main())
