#!/usr/bin/python3
"""check_includes.py on small made-up trees: each forbidden include is found
with its file and line, and a tree that keeps to the layers passes."""

import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")

# A tree that keeps to the layers, using every kind of allowed edge, an
# include of the own folder written without it, standard headers anywhere
# and system headers in host/.
CLEAN = {
    "main.cpp": ['#include <cstdio>', '#include "run/run_sequence.h"', '#include "host/console.h"'],
    "host/file.cpp": ['#include <fcntl.h>', '#include <sys/stat.h>', '#include <csignal>', '#include "host/file.h"',
                      '#include "text/words.h"'],
    "report/failure.h": ['#include "host/file.h"', '#include "text/words.h"'],
    "run/run_sequence.h": ['#include "import/toss.h"', '#include "export/scan.h"', '#include "text/words.h"'],
    "run/run_sequence.cpp": ['#include "run_sequence.h"', '#  include "formats/base.h"'],
    "import/toss.h": ['#include "formats/base.h"', '#include "host/file.h"'],
    "export/scan.h": ['#include "formats/base.h"', '#include "text/words.h"'],
    "formats/base.h": ['#include "text/words.h"', '#include "host/file.h"', '#include "report/failure.h"'],
    "text/words.h": ['#include <string>'],
    "host/file.h": ['#include <cstdint>'],
    "host/console.h": ['#include "host/file.h"'],
}

# (what is added to the clean tree, the line the checker must print)
FORBIDDEN = [
    ({"import/toss.cpp": ['#include "import/toss.h"', '#include "export/scan.h"']},
     'src/import/toss.cpp:2: import -> export ("export/scan.h")'),
    ({"export/scan.cpp": ['// the scan', '', '#include "import/toss.h"']},
     'src/export/scan.cpp:3: export -> import ("import/toss.h")'),
    ({"formats/base.cpp": ['#include "formats/base.h"', '#include "run/run_sequence.h"']},
     'src/formats/base.cpp:2: formats -> run ("run/run_sequence.h")'),
    ({"text/words.cpp": ['#include "text/words.h"', '#include "host/file.h"']},
     'src/text/words.cpp:2: text -> host ("host/file.h")'),
    ({"host/file.cpp": ['#include "../report/failure.h"']},
     'src/host/file.cpp:1: host -> report ("../report/failure.h")'),
    ({"report/failure.cpp": ['#include "report/failure.h"', '#include "formats/base.h"']},
     'src/report/failure.cpp:2: report -> formats ("formats/base.h")'),
    ({"text/words.cpp": ['#include "report/failure.h"']},
     'src/text/words.cpp:1: text -> report ("report/failure.h")'),
    ({"report/output.cpp": ['#include <unistd.h>']},
     'src/report/output.cpp:1: report -> system header <unistd.h> (host/ only)'),
    ({"host/clock.cpp": ['#include "util/stuff.h"']},
     'src/host/clock.cpp:1: host -> ? ("util/stuff.h" names no layer)'),
    ({"export/scan.cpp": ['#include "export/scan.h"', '#include <string>', '#include <unistd.h>']},
     'src/export/scan.cpp:3: export -> system header <unistd.h> (host/ only)'),
    ({"formats/base.cpp": ['#  include <sys/made_up.h>']},
     'src/formats/base.cpp:1: formats -> system header <sys/made_up.h> (host/ only)'),
    ({"main.cpp": ['#include <csignal>', '#include "run/run_sequence.h"']},
     'src/main.cpp:1: main -> system header <csignal> (host/ only)'),
    ({"text/words.cpp": ['#include <cstdio>', '#include <linux/fs.h>']},
     'src/text/words.cpp:2: text -> system header <linux/fs.h> (host/ only)'),
]


def make_tree(root, files):
    for rel, lines in files.items():
        path = os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
    return os.path.join(root, "src")


def check(files):
    with tempfile.TemporaryDirectory() as root:
        src = make_tree(root, files)
        r = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


def main():
    failures = []
    code, out = check(CLEAN)
    if code != 0:
        failures.append(f"clean tree: exit {code}, expected 0\n{out}")
    for extra, line in FORBIDDEN:
        code, out = check({**CLEAN, **extra})
        if code != 1:
            failures.append(f"{line}: exit {code}, expected 1\n{out}")
        elif line not in out.splitlines():
            failures.append(f"expected the line\n  {line}\nin\n{out}")
        elif len([l for l in out.splitlines() if l.startswith("src/")]) != 1:
            failures.append(f"{line}: other lines reported too\n{out}")
    for f in failures:
        print("FAIL:", f)
    print(f"{1 + len(FORBIDDEN) - len(failures)} of {1 + len(FORBIDDEN)} trees judged right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
