#!/usr/bin/env python3
"""Kills `truvel -I -E` at many points of a run and checks that nothing is lost.

A generated node (netmail for this node and others, echomail in four areas
of which two share a board, over-long messages, messages waiting on the
boards, file requests) is run once to completion to count its console
lines. Then each scenario takes a fresh copy, starts truvel, sends SIGKILL
after the k-th console line read from its stdout (k spread over the whole
run, so the kills land in tossing and in scanning; some scenarios kill the
recovering run again), or, with --kill-shim, at the n-th call of one of
its writes, renames or flushes (where a line-timed kill rarely lands),
runs it once more to completion and checks:

  - every message is on its board or still in its directory (matched by
    sender, subject and text), and every file meant to stay is unchanged;
  - every index is whole records, every record points inside its text
    file, no two texts overlap, old records changed only in their flags;
  - every stored message written by the export is complete (it equals the
    file its record must give), and no file was overwritten;
  - every record marked sent has its stored message on disk;
  - no message is tossed twice: a killed toss is finished exactly once;
  - no message is exported twice and no request line is there twice: a
    killed export is finished exactly once.

Exit status 0 when all holds, 1 otherwise.
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
import nodekit as nk  # noqa: E402


def snapshot_dirs(node, dirs):
    snap = {}
    for d in dirs:
        try:
            snap[d] = [n for n in os.listdir(os.path.join(node, d))
                       if not n.startswith(".")]
        except FileNotFoundError:
            snap[d] = []
    return snap


def run_truvel(binary, node, kill_after=None, rng=None, dirs=(), env=None):
    """Runs truvel in node; with kill_after, SIGKILLs it after that many lines;
    `env` adds to its environment."""
    snapshot = snapshot_dirs(node, dirs)
    run = nk.run_until_line(binary, node, nk.truvel_args(), kill_after=kill_after, rng=rng, env=env)
    run.snapshot = snapshot     # directory -> names in readdir order
    return run


# ------------------------------------------------------------- checking

class Figures:
    def __init__(self):
        self.lost = 0
        self.inconsistent = 0
        self.overwritten = 0
        self.import_dups = 0
        self.export_dups = 0
        self.request_dups = 0
        self.stale_temps = 0
        self.faults = []

    def fault(self, text):
        if len(self.faults) < 40:
            self.faults.append(text)


class Expectations:
    """What the untouched node holds and what a complete run must leave."""

    def __init__(self, template, manifest):
        self.manifest = manifest
        self.area_board = {d: b for b, d, _ in manifest["areas"]}
        self.export_dir = {nk.NET_BOARD: "net/"}
        for b, d, _ in manifest["areas"]:
            self.export_dir.setdefault(b, d)
        self.boards = sorted(self.export_dir)
        self.dirs = ["net/"] + [d for _, d, _ in manifest["areas"]]
        self.files = {}
        self.import_key = {}          # path -> (board, key)
        for f in manifest["files"]:
            with open(os.path.join(template, f["path"]), "rb") as fh:
                data = fh.read()
            self.files[f["path"]] = (f, data)
            if f["fate"] == "import":
                board = (self.area_board[os.path.dirname(f["path"]) + "/"]
                         if f["echo"] else nk.NET_BOARD)
                self.import_key[f["path"]] = (board, nk.expected_import(data, f["echo"]))
        self.original = {}            # board -> (records, text, raw index)
        for b in self.boards:
            records, text, _ = nk.read_board(os.path.join(template, "base"), b)
            with open(os.path.join(template, "base", "MData." + nk.board_suffix(b)), "rb") as fh:
                raw = fh.read()
            self.original[b] = (records, text, raw)
        self.exports = {}             # (board, number) -> expected bytes
        self.export_owner = {}        # (dir, bytes) -> (board, number)
        for w in manifest["waiting"]:
            records, text, _ = self.original[w["board"]]
            rec = records[w["number"] - 1]
            data = nk.expected_export(rec, nk.record_text(rec, text), w["echo"])
            self.exports[(w["board"], w["number"])] = data
            self.export_owner[(self.export_dir[w["board"]], data)] = (w["board"], w["number"])
        self.requests = collections.defaultdict(collections.Counter)
        for (b, n) in self.exports:
            rec = self.original[b][0][n - 1]
            if rec.attribute_flags & 0x80:
                name = "%04X%04X.REQ" % (rec.dest_net & 0xFFFF, rec.dest_node & 0xFFFF)
                for word in rec.subject.split()[:11]:
                    self.requests[name][word] += 1


def check_node(node, exp, runs, fig):
    """Checks a node after its runs; adds to the figures."""
    kills = [r for r in runs if r.killed]
    base = os.path.join(node, "base")

    # --- message base ---
    board_keys = {}
    final_records = {}
    for b in exp.boards:
        records, text, index_len = nk.read_board(base, b)
        final_records[b] = records
        old_records, _, old_raw = exp.original[b]
        if index_len % nk.RECORD_SIZE:
            fig.inconsistent += 1
            fig.fault("board %d: index of %d bytes is not whole records" % (b, index_len))
        spans = []
        for i, rec in enumerate(records):
            start, length = rec.text_start, rec.text_length
            if start < 1 or length < 0 or start - 1 + length > len(text):
                fig.inconsistent += 1
                fig.fault("board %d record %d points outside MBase (start %d length %d, file %d)"
                          % (b, i + 1, start, length, len(text)))
                continue
            if length:
                spans.append((start, start + length, i + 1))
        spans.sort()
        for (s1, e1, n1), (s2, e2, n2) in zip(spans, spans[1:]):
            if s2 < e1:
                fig.inconsistent += 1
                fig.fault("board %d: texts of records %d and %d overlap" % (b, n1, n2))
        with open(os.path.join(base, "MData." + nk.board_suffix(b)), "rb") as fh:
            raw = fh.read()
        for i in range(len(old_records)):
            o = i * nk.RECORD_SIZE
            old, new = old_raw[o:o + nk.RECORD_SIZE], raw[o:o + nk.RECORD_SIZE]
            if old[:169] != new[:169] or old[171:] != new[171:]:
                fig.inconsistent += 1
                fig.fault("board %d record %d changed outside its flag bytes" % (b, i + 1))
        keys = collections.Counter()
        for rec in records[len(old_records):]:
            if rec.status_flags & (nk.ST_KILLED | nk.ST_NET_PENDING | nk.ST_ECHO_PENDING):
                fig.inconsistent += 1
                fig.fault("board %d: an imported record carries a pending or killed flag" % b)
            keys[nk.text_key(rec, text)] += 1
        board_keys[b] = keys

    # --- files in the message directories ---
    present = {}
    for d in exp.dirs:
        names = os.listdir(os.path.join(node, d))
        upper = collections.Counter(n.upper() for n in names)
        for n, c in upper.items():
            if c > 1:
                fig.inconsistent += 1
                fig.fault("%s: %d names differ only in case: %s" % (d, c, n))
        for n in names:
            path = os.path.join(node, d, n)
            if n.startswith("."):
                fig.stale_temps += 1
                continue
            with open(path, "rb") as fh:
                present[d + n] = fh.read()

    # --- imports: nothing lost, duplicates counted ---
    expected_keys = collections.defaultdict(set)
    for path, (f, data) in exp.files.items():
        fate = f["fate"]
        still_there = present.get(path) == data
        if fate == "stay":
            if not still_there:
                fig.lost += 1
                if path in present:
                    fig.overwritten += 1
                fig.fault("%s was to stay untouched but is %s" %
                          (path, "changed" if path in present else "gone"))
            continue
        if fate == "delete":
            if path in present and present[path] == data:
                fig.fault("%s was to be removed but is still there" % path)
                fig.inconsistent += 1
            continue
        board, key = exp.import_key[path]
        expected_keys[board].add(key)
        count = board_keys[board].get(key, 0)
        bak = path[:-3] + "BAK"
        if count == 0:
            fig.lost += 1
            fig.fault("%s is lost (not on board %d%s)" %
                      (path, board, ", file still there" if still_there else ""))
        else:
            if still_there:
                fig.inconsistent += 1
                fig.fault("%s was imported but is still in its directory" % path)
            if count > 1:
                fig.import_dups += count - 1
                fig.fault("%s is on board %d %d times" % (path, board, count))
        if len(data) > (nk.ECHO_FILE_LIMIT if f["echo"] else nk.HEADER_SIZE + nk.NET_TEXT_LIMIT):
            if present.get(bak) != data:
                fig.lost += 1
                fig.fault("%s was too long but %s is missing or changed" % (path, bak))
    for b, keys in board_keys.items():
        for key, c in keys.items():
            if key not in expected_keys[b]:
                fig.inconsistent += c
                fig.fault("board %d holds %d record(s) of no input message: %r" %
                          (b, c, key[1][:40]))

    # --- exports: every file complete, every sent record has its file ---
    export_files = collections.Counter()
    for path, data in present.items():
        d = os.path.dirname(path) + "/"
        if path in exp.files and exp.files[path][1] == data:
            continue                  # an original left in place
        if path.endswith(".BAK") and (path[:-3] + "MSG" in exp.files
                                      or path[:-3] + "msg" in exp.files):
            continue                  # checked above
        owner = exp.export_owner.get((d, data))
        if owner is None:
            fig.overwritten += 1
            fig.fault("%s (%d bytes) is neither an original nor a complete export"
                      % (path, len(data)))
            continue
        if not re.fullmatch(r"[0-9]+\.msg", os.path.basename(path)):
            fig.inconsistent += 1
            fig.fault("%s: an export not named n.msg" % path)
        export_files[owner] += 1
    dup_exports = {}
    for (b, n), data in exp.exports.items():
        rec0 = exp.original[b][0][n - 1]
        rec = final_records[b][n - 1]
        files = export_files.get((b, n), 0)
        sent = not (rec.status_flags & (nk.ST_NET_PENDING | nk.ST_ECHO_PENDING))
        if sent and files == 0:
            fig.inconsistent += 1
            fig.fault("board %d record %d is marked sent but has no stored message" % (b, n))
        if not sent:
            fig.inconsistent += 1
            fig.fault("board %d record %d still waits after a complete run" % (b, n))
        elif (rec.status_flags, rec.attribute_flags) != nk.record_after_export(rec0, b != nk.NET_BOARD):
            fig.inconsistent += 1
            fig.fault("board %d record %d has flags %02x/%02x after export" %
                      (b, n, rec.status_flags, rec.attribute_flags))
        if files > 1:
            dup_exports[(b, n)] = files - 1
            fig.export_dups += files - 1

    # --- file requests ---
    for name, words in exp.requests.items():
        try:
            with open(os.path.join(node, "out", name), "rb") as fh:
                content = fh.read()
        except FileNotFoundError:
            content = b""
        lines = content.split(b"\r\n")
        if lines[-1] != b"":
            fig.inconsistent += 1
            fig.fault("out/%s ends in a partial line" % name)
        got = collections.Counter(lines[:-1])
        for word, c in got.items():
            if word not in words:
                fig.inconsistent += 1
                fig.fault("out/%s holds a line that no request asked for: %r" % (name, word))
            elif c > words[word]:
                fig.request_dups += c - words[word]
                fig.fault("out/%s holds %r %d times" % (name, word, c))
        for word, c in words.items():
            if got[word] < c:
                fig.lost += 1
                fig.fault("out/%s lacks the request line %r" % (name, word))

    for (b, n), extra in dup_exports.items():
        fig.fault("board %d record %d was exported %d extra time(s)" % (b, n, extra))


IMPORT_NET = re.compile(r"^Importing Net Mail to board #")
IMPORT_ECHO = re.compile(r"^Importing Echo Mail to Board #(\d+) \((.*)\)$")
EXPORT_NET = re.compile(r"^Exporting Net Mail from board #(\d+)")
EXPORT_ECHO = re.compile(r"^Exporting Echo Mail from Board #(\d+) \(")
EXPORT_LINE = re.compile(r"^#(\d+) (?:to|from) .* as ")


# ------------------------------------------------------------- main

def fresh_copy(template, dest):
    if os.path.exists(dest):
        shutil.rmtree(dest)
    shutil.copytree(template, dest)


# Where a line-timed kill rarely lands: between two writes a few
# microseconds apart (a record appended and its source removed).
KILL_CALLS = ("pwrite", "fdatasync", "fsync", "renameat2", "unlinkat")


def kill_at_calls(args, binary, template, node, exp, rng, fig):
    """Kills truvel at exact calls spread over a run (some recovering runs
    are killed again), reruns it to the end and checks the node each time.
    Returns the kills made, by call."""
    shim = nk.preload_environment(os.path.abspath(args.kill_shim))
    counts_file = os.path.join(os.path.dirname(node), "calls")
    fresh_copy(template, node)
    run_truvel(binary, node, env=dict(shim, KILL_COUNTS=counts_file))
    with open(counts_file) as f:
        totals = {name: int(n) for name, n in (line.split() for line in f)}
    made = collections.Counter()
    per_call = (args.call_kills + len(KILL_CALLS) - 1) // len(KILL_CALLS)
    for i in range(args.call_kills):
        call = KILL_CALLS[i % len(KILL_CALLS)]
        if totals.get(call, 0) == 0:
            continue
        j = i // len(KILL_CALLS)
        at = 1 + int((j + rng.random()) * totals[call] / per_call)
        plan = [(call, min(at, totals[call]))]
        if i % 4 == 3:
            plan.append((rng.choice(KILL_CALLS), rng.randint(1, 40)))
        fresh_copy(template, node)
        runs = []
        for c, n in plan:
            runs.append(run_truvel(binary, node, dirs=exp.dirs, env=dict(shim, KILL_AT="%s:%d" % (c, n))))
            runs[-1].killed = runs[-1].returncode == -signal.SIGKILL
            if runs[-1].killed:
                made[c] += 1
        final = run_truvel(binary, node, dirs=exp.dirs)
        runs.append(final)
        if final.returncode != 0 or not final.lines or not final.lines[-1].startswith("Run Time: "):
            fig.fault("the run after kills at %s ended with status %s" % (plan, final.returncode))
            fig.inconsistent += 1
        check_node(node, exp, runs, fig)
    return made


PHASES = ((IMPORT_NET, "netmail import"), (EXPORT_NET, "netmail export"),
          (IMPORT_ECHO, "echomail import"), (EXPORT_ECHO, "echomail export"))


def phase_of(run):
    """The phase a run was in when it died, from its own console lines."""
    name = "start-up"
    for line in run.lines:
        for pat, phase in PHASES:
            if pat.match(line):
                name = phase
    return name


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--truvel", required=True, help="the truvel binary")
    ap.add_argument("--kills", type=int, default=50, help="kill points to try (at least)")
    ap.add_argument("--seed", type=int, default=8)
    ap.add_argument("--work", help="working directory (default: a new one in /dev/shm or /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    ap.add_argument("--scale", type=float, default=1.0, help="size of the node")
    ap.add_argument("--kill-shim", help="the preloaded library that kills truvel at its n-th call")
    ap.add_argument("--call-kills", type=int, default=40, help="kills at exact calls (with --kill-shim)")
    args = ap.parse_args()
    binary = os.path.abspath(args.truvel)
    rng = random.Random(args.seed)

    parent = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = args.work or tempfile.mkdtemp(prefix="truvel-crash-", dir=parent)
    os.makedirs(work, exist_ok=True)
    template = os.path.join(work, "template")
    fresh_copy_dir = os.path.join(work, "node")
    if os.path.exists(template):
        shutil.rmtree(template)
    os.makedirs(template)
    s = args.scale
    manifest = nk.generate_node(template, seed=args.seed, netmail=int(600 * s),
                                others=int(120 * s), area_msgs=int(450 * s),
                                waiting_net=int(200 * s), waiting_echo=int(80 * s))
    exp = Expectations(template, manifest)
    n_import = sum(1 for f in manifest["files"] if f["fate"] == "import")
    print("node: %d stored messages (%d to toss), %d records waiting, %d areas"
          % (len(manifest["files"]), n_import, len(manifest["waiting"]),
             len(manifest["areas"])))

    started = time.monotonic()
    fig = Figures()
    fresh_copy(template, fresh_copy_dir)
    calib = run_truvel(binary, fresh_copy_dir, dirs=exp.dirs)
    if calib.returncode != 0:
        print("calibration run failed with status %s" % calib.returncode)
        print("\n".join(calib.lines[-15:]))
        print(calib.stderr.decode("latin-1")[-2000:])
        return 1
    check_node(fresh_copy_dir, exp, [calib], fig)
    total = len(calib.lines)
    marks = nk.phase_starts(calib.lines)
    print("uninterrupted run: %d console lines, %.2f s; phases start at %s"
          % (total, time.monotonic() - started,
             ", ".join("%s line %d" % (n, l) for l, n in marks)))
    if fig.faults:
        print("the uninterrupted run already breaks the invariants:")
        for f in fig.faults:
            print("  " + f)
        return 1

    # Kill points spread over every phase; every fifth scenario also kills
    # the recovering run.
    plans = []
    for i, k in enumerate(nk.kill_points(calib.lines, args.kills, rng)):
        plan = [k]
        if i % 5 == 4:
            plan.append(rng.randint(1, max(2, total // 3)))
        plans.append(plan)

    fig = Figures()
    kills = 0
    by_phase = collections.Counter()
    points = []
    failed_final = 0
    hangs = 0
    for plan in plans:
        for _ in range(4):
            fresh_copy(template, fresh_copy_dir)
            first = run_truvel(binary, fresh_copy_dir, kill_after=plan[0], rng=rng, dirs=exp.dirs)
            if first.killed or first.hung:
                break
            # It ended before the kill came: aim earlier on a fresh copy.
            plan[0] = max(1, plan[0] - 150)
        runs = [first]
        for k in plan[1:]:
            runs.append(run_truvel(binary, fresh_copy_dir, kill_after=k, rng=rng, dirs=exp.dirs))
        for r in runs:
            if r.hung:
                hangs += 1
            if r.killed:
                kills += 1
                points.append(len(r.lines))
                by_phase[phase_of(r)] += 1
        final = run_truvel(binary, fresh_copy_dir, dirs=exp.dirs)
        runs.append(final)
        if final.returncode != 0 or not final.lines or not final.lines[-1].startswith("Run Time: "):
            failed_final += 1
            fig.fault("the run after kills at %s ended with status %s: %s"
                      % (plan, final.returncode, final.lines[-1:] if final.lines else ""))
        check_node(fresh_copy_dir, exp, runs, fig)

    call_kills = kill_at_calls(args, binary, template, fresh_copy_dir, exp, rng, fig) if args.kill_shim else {}
    kills += sum(call_kills.values())

    elapsed = time.monotonic() - started
    points.sort()
    print("kill points tried: %d (console line reached at death: %s)"
          % (kills, " ".join(str(p) for p in points)))
    print("kills by phase: %s" % ", ".join("%s %d" % (n, by_phase[n]) for _, n in marks
                                             if by_phase[n]) if by_phase else "none")
    if call_kills:
        print("kills at exact calls: %s" % ", ".join("%s %d" % kv for kv in sorted(call_kills.items())))
    print("messages lost: %d" % fig.lost)
    print("inconsistent records: %d" % fig.inconsistent)
    print("overwritten exports: %d" % fig.overwritten)
    print("duplicates seen: %d (tossed twice %d, exported twice %d, request lines %d)"
          % (fig.import_dups + fig.export_dups, fig.import_dups, fig.export_dups,
             fig.request_dups))
    print("temporary files left by kills: %d" % fig.stale_temps)
    print("runs after the kills that failed: %d, hung runs: %d" % (failed_final, hangs))
    print("time: %.1f s" % elapsed)
    for f in fig.faults:
        print("FAULT: " + f)
    ok = (kills >= args.kills + (args.call_kills if args.kill_shim else 0) and fig.lost == 0 and fig.import_dups == 0 and fig.inconsistent == 0
          and fig.export_dups == 0 and fig.request_dups == 0
          and fig.overwritten == 0 and failed_final == 0
          and hangs == 0)
    if kills < args.kills + (args.call_kills if args.kill_shim else 0):
        print("only %d kill points hit a running program" % kills)
    if not args.keep and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    print("crash test: %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
