#!/usr/bin/python3
"""Times truvel's toss (-I) and scan (-E) against the file-system floor, the
same code built without flushes, and Debian's crashmail.

For every size N the generator makes a node with N stored messages and a
base with N waiting records. Each measurement runs on a fresh copy of the
tree (copied and synced before the clock starts), on a disk file system
(never tmpfs, where a flush costs nothing: where the work directory is not on
a disk, an ext4 image on a loop device is made and said so):

  import  truvel -Pbase/ -Nnet/ -#1 -AAREAS.BBS -I   vs  reading every file
          once into one file and deleting it, with one fdatasync of that file
          and one fsync of the directory per batch (truvel-bench-floor read)
  export  truvel -Pbase/ -Nnet/ -#1 -AAREAS.BBS -E   vs  writing the same
          number of files of the same sizes unnamed, one syncfs per batch,
          then naming them, one fsync of the directory per batch
          (truvel-bench-floor write)

The floors' batch sizes are TOSS_BATCH and SCAN_BATCH below (or --toss-batch
and --scan-batch): set them to the batches truvel uses, so that the floors
make the same flushes and the ratio measures truvel's own work. The flush
counts of both are printed side by side.

With --truvel-noflush (a build configured with -DTRUVEL_NO_FLUSH=ON) the same
runs are timed on that build too: the ratio flushes on / flushes off; and the
floor once more without its flushes, which shows what the disk alone charges
for the same flushes.

Side by side with crashmail (skipped with a line when it is not installed),
on trees of netmail only (a board holds fewer than 26,000 messages, so up to
20,000): truvel -I against crashmail SCAN of the same stored messages (read,
packed into one packet, removed or marked sent), truvel -E against crashmail
TOSS of one packet holding the same messages into its netmail directory.

System calls are counted under strace: every call of the process except the
writes to the console (fds 1 and 2) and to the log file, per message handled
(imported, or exported), start-up included; the flushes alone (fdatasync,
fsync, syncfs, sync_file_range, sync) are counted at every size.

Times are the median of --runs runs, each ratio the median of the runs'
pairs (timed back to back); the peak resident memory is the largest of the
runs, as GNU time reports it for the child. The table goes to stdout and,
with --results, to a Markdown file (sections headed "## Earlier" in that
file are kept).

With --profile the sizes are run once each under callgrind instead.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "interop"))
import nodekit as nk  # noqa: E402
import ftn_packet as fp  # noqa: E402
import node as nd  # noqa: E402

TRUVEL_ARGS = ["-Pbase/", "-Nnet/", "-#1", "-AAREAS.BBS"]
# A netmail-only tree has no echo area: an areas file without one would end
# the run with 3, saying so.
NETMAIL_ARGS = [a for a in TRUVEL_ARGS if not a.startswith("-A")]

# Messages per batch in truvel's toss and scan; the floors flush as often.
TOSS_BATCH = nk.declared_batch(os.path.join("import", "toss_directory.cpp"))
SCAN_BATCH = nk.export_batch()

# The targets the benchmark checks.
MAX_RATIO = 1.5
MAX_GROWTH_20K = 11.0
MAX_RSS_MB = 10.0
MAX_FLUSH_COST_20K = 1.3
MAX_FLUSHES_PER_MESSAGE = 0.1      # a flush per ten messages would be per message, not per batch
MAX_CALLS = {"import": 6.0, "export": 4.0}
CRASHMAIL_GOAL = 1.0

FLUSH_CALLS = ("fdatasync", "fsync", "syncfs", "sync_file_range", "sync", "msync")
DISK_FILE_SYSTEMS = ("ext4", "ext3", "xfs", "btrfs", "f2fs")
KINDS = ("import", "export")
CRASHMAIL_MAX = 20000

GNU_TIME = "/usr/bin/time"


class Fail(Exception):
    pass


def read_plan(tree):
    plan = {"areas": []}
    with open(os.path.join(tree, "plan.txt")) as f:
        for line in f:
            words = line.split()
            if words[0] == "area":
                plan["areas"].append((int(words[1]), words[2], int(words[3])))
            else:
                plan[words[0]] = int(words[1])
    return plan


def handled(kind, n, plan):
    """Messages a run really moves: netmail for other systems stays put."""
    return n - plan["netmail_others"] if kind == "import" else n


def run_child(argv, cwd, stdout_path, env=None):
    """Runs argv, returns (wall seconds, user+sys seconds, peak RSS in KiB).

    The peak comes from GNU time when it is there: Linux carries the forking
    process's high-water mark over an exec, so wait4() from Python would
    report Python's own size for every child."""
    rss_path = stdout_path + ".rss"
    use_time = os.access(GNU_TIME, os.X_OK)
    wrapped = ([GNU_TIME, "-f", "%M", "-o", rss_path] if use_time else []) + argv
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen(wrapped, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                 env=env or nk.truvel_env())
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(stdout_path, "rb") as f:
            tail = f.read()[-2000:].decode("latin-1")
        raise Fail(f"{' '.join(argv)} exited with {code}:\n{tail}")
    rss = usage.ru_maxrss
    if use_time:
        with open(rss_path) as f:
            rss = int(f.read().split()[-1])
        os.remove(rss_path)
    return wall, usage.ru_utime + usage.ru_stime, rss


def fresh_copy(src, dst):
    if os.path.exists(dst):
        shutil.rmtree(dst)
    subprocess.run(["cp", "-a", src, dst], check=True)
    os.sync()  # nothing of the copy left to write back while the clock runs


def files_in(path):
    return [n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n))]


def check_import(tree, plan, by_truvel):
    left = files_in(os.path.join(tree, "net"))
    if len(left) != plan["netmail_others"]:
        raise Fail(f"import left {len(left)} netmail files, expected {plan['netmail_others']}")
    for _, d, _ in plan["areas"]:
        if files_in(os.path.join(tree, d)):
            raise Fail(f"import left files in {d}")
    if by_truvel:
        expect = {1: plan["netmail"] - plan["netmail_others"]}
        for board, _, count in plan["areas"]:
            expect[board] = expect.get(board, 0) + count
        for board, count in expect.items():
            size = os.path.getsize(nk.index_name(os.path.join(tree, "base"), board))
            if size != count * nk.RECORD_SIZE:
                raise Fail(f"board {board}: index of {size} bytes, expected {count} records")


def check_export(tree, by_truvel):
    expected = {}
    with open(os.path.join(tree, "out.lst")) as f:
        for line in f:
            path, size = line.split()
            expected[path] = int(size)
    for path, size in expected.items():
        full = os.path.join(tree, path)
        if not os.path.exists(full):
            raise Fail(f"export did not write {path}")
        if os.path.getsize(full) != size:
            raise Fail(f"export wrote {path} with {os.path.getsize(full)} bytes, expected {size}")
    if by_truvel:
        base = os.path.join(tree, "base")
        for name in os.listdir(base):
            if name.startswith("MData."):
                records, _, _ = nk.read_board(base, int(name[6:]))
                waiting = sum(1 for r in records if r.status_flags & nk.ST_ECHO_PENDING
                              or r.status_flags & (nk.ST_KILLED | nk.ST_NET_PENDING | nk.ST_NETWORK)
                              == nk.ST_NET_PENDING | nk.ST_NETWORK)
                if waiting:
                    raise Fail(f"{name}: {waiting} records still waiting after the export")


def check_run(kind, tree, plan, by_truvel):
    if kind == "import":
        check_import(tree, plan, by_truvel)
    else:
        check_export(tree, by_truvel)


def truvel_flag(kind):
    return "-I" if kind == "import" else "-E"


def floor_argv(args, kind, tree, flushes=True):
    """The floor of a kind; without flushes, the floor of a build without them."""
    batch = (args.toss_batch if kind == "import" else args.scan_batch) if flushes else 0
    return [args.floor, "read" if kind == "import" else "write", tree, str(batch)]


def measure(args, work, pristine, kind, n, plan):
    """Median figures for one kind (import/export) at one size: truvel, its
    floor and (when given) the build without flushes, back to back."""
    run_dir = os.path.join(work, "run")
    console = os.path.join(work, "console.txt")
    programs = [("truvel", [args.truvel] + TRUVEL_ARGS + [truvel_flag(kind)], True),
                ("floor", floor_argv(args, kind, run_dir), False)]
    if args.truvel_noflush:
        programs.append(("noflush", [args.truvel_noflush] + TRUVEL_ARGS + [truvel_flag(kind)], True))
        programs.append(("floor0", floor_argv(args, kind, run_dir, flushes=False), False))
    samples = {name: {"wall": [], "cpu": [], "rss": []} for name, _, _ in programs}
    # The very first runs meet cold caches (the programs, the file system's
    # metadata): one round untimed before the smallest size.
    warm_up = n == args.sizes[0]
    for r in range(args.runs + warm_up):
        taken = []
        for name, argv, by_truvel in programs:
            fresh_copy(pristine, run_dir)
            wall, cpu, rss = run_child(argv, run_dir, console)
            check_run(kind, run_dir, plan, by_truvel)
            taken.append((name, wall, cpu, rss))
        line = ", ".join(f"{name} {wall:.3f} s" for name, wall, _, _ in taken)
        if warm_up and r == 0:
            print(f"  N={n:>6} {kind} warm-up: {line}", flush=True)
            continue
        for name, wall, cpu, rss in taken:
            samples[name]["wall"].append(wall)
            samples[name]["cpu"].append(cpu)
            samples[name]["rss"].append(rss)
        print(f"  N={n:>6} {kind} run {r + 1 - warm_up}: {line}", flush=True)
    shutil.rmtree(run_dir)
    m = {name: statistics.median(s["wall"]) for name, s in samples.items()}
    m["cpu"] = statistics.median(samples["truvel"]["cpu"])
    m["rss_mb"] = max(max(s["rss"]) for name, s in samples.items() if not name.startswith("floor")) / 1024.0
    # Each run's pair is timed back to back, so its ratio is the least
    # disturbed by the load of the machine drifting between runs.
    m["ratio"] = pair_ratio(samples["truvel"]["wall"], samples["floor"]["wall"])
    if args.truvel_noflush:
        m["flush_cost"] = pair_ratio(samples["truvel"]["wall"], samples["noflush"]["wall"])
        m["floor_flush_cost"] = pair_ratio(samples["floor"]["wall"], samples["floor0"]["wall"])
    return m


def pair_ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


def generate(args, work, n, netmail_only=False):
    trees = {}
    for kind in KINDS:
        tree = os.path.join(work, f"{kind}-{n}" + ("-netmail" if netmail_only else ""))
        subprocess.run([args.gen, kind, tree, str(n), str(args.seed)] + (["netmail"] if netmail_only else []),
                       check=True)
        trees[kind] = tree
    return trees


# ------------------------------------------------------------ system calls

STRACE_LINE = re.compile(r"^(\d+)\s+([a-z_0-9]+)\((.*)\)\s+=\s+(-?\d+|\?)")
OPENED = re.compile(r'^(?:AT_FDCWD|-?\d+), "([^"]*)"')


def strace_works():
    """strace is there and may trace a child (a container can forbid it)."""
    if not shutil.which("strace"):
        return False
    return subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"], capture_output=True).returncode == 0


def flush_counts(argv, cwd, work):
    """{call: count} of the flushes of one run (strace -c of those calls only;
    with --seccomp-bpf the other calls are not stopped, so the run keeps its
    speed)."""
    summary = os.path.join(work, "strace.flushes.txt")
    run_child(["strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=" + ",".join(FLUSH_CALLS),
               "-c", "-U", "name,calls", "-o", summary] + argv, cwd, os.path.join(work, "console.txt"))
    counts = {}
    with open(summary) as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[1].isdigit() and words[0] in FLUSH_CALLS:
                counts[words[0]] = int(words[1])
    os.remove(summary)
    return counts


def traced_calls(argv, cwd, work, log_name):
    """({call: count}, left out) of one run traced whole: every system call
    but the writes to the console (fds 1 and 2) and to the log file, which
    are counted apart."""
    trace = os.path.join(work, "strace.all.txt")
    run_child(["strace", "-f", "-qq", "-e", "signal=none", "-o", trace] + argv, cwd,
              os.path.join(work, "console.txt"))
    counts, left_out = {}, 0
    log_fds = {}                                # pid -> set of fds open on the log
    with open(trace, errors="replace") as f:
        for line in f:
            m = STRACE_LINE.match(line)
            if not m:
                if "resumed>" in line or line.startswith(("+++", "---")):
                    continue
                m = re.match(r"^(\d+)\s+([a-z_0-9]+)\(", line)
                if m:                           # an unfinished call, counted once
                    counts[m.group(2)] = counts.get(m.group(2), 0) + 1
                continue
            pid, call, params, result = m.groups()
            fds = log_fds.setdefault(pid, set())
            if call in ("write", "writev", "pwrite64", "pwritev", "pwritev2"):
                fd = int(params.split(",", 1)[0])
                if fd in (1, 2) or fd in fds:
                    left_out += 1
                    continue
            if call in ("open", "openat", "creat") and result.isdigit():
                o = OPENED.match(params) if call == "openat" else re.match(r'^"([^"]*)"', params)
                if o and os.path.basename(o.group(1)).upper() == log_name.upper():
                    fds.add(int(result))
            elif call == "close":
                fds.discard(int(params.strip() or -1))
            counts[call] = counts.get(call, 0) + 1
    os.remove(trace)
    return counts, left_out


def log_name_of(tree):
    """The log file's name, the first word of the parameter file's first line."""
    with open(os.path.join(tree, "KOMBPARM.KMB"), "rb") as f:
        return os.path.basename(f.readline().split()[0].decode("latin-1").replace("\\", "/"))


def count_calls(args, work, trees, n, plan, full):
    """System calls and flushes of truvel (and the floors' flushes) at one
    size; `full` traces every call, otherwise only the flushes."""
    run_dir = os.path.join(work, "run")
    result = {}
    for kind in KINDS:
        argv = [args.truvel] + TRUVEL_ARGS + [truvel_flag(kind)]
        fresh_copy(trees[kind], run_dir)
        r = {"flushes": flush_counts(argv, run_dir, work)}
        check_run(kind, run_dir, plan, True)
        if full:
            fresh_copy(trees[kind], run_dir)
            r["calls"], r["left_out"] = traced_calls(argv, run_dir, work, log_name_of(trees[kind]))
            check_run(kind, run_dir, plan, True)
        if args.truvel_noflush:
            fresh_copy(trees[kind], run_dir)
            r["noflush_flushes"] = flush_counts([args.truvel_noflush] + argv[1:], run_dir, work)
        fresh_copy(trees[kind], run_dir)
        console = os.path.join(work, "console.txt")
        run_child(floor_argv(args, kind, run_dir), run_dir, console)
        with open(console) as f:
            last = f.read().strip().splitlines()[-1]
        r["floor_flushes"] = {c: int(v) for v, c in re.findall(r"(\d+) (fdatasync|fsync|syncfs)", last)}
        r["handled"] = handled(kind, n, plan)
        result[kind] = r
    shutil.rmtree(run_dir)
    return result


# --------------------------------------------------------------- crashmail

def crashmail_node(root):
    # The tosser's own address differs from the board's, so that the
    # board's netmail is for another system to it: packed by SCAN.
    return nd.build_node(nd.Node(root=root, areas=()))


def crashmail_scan_tree(import_tree, root):
    """A crashmail node whose netmail directory holds the import tree's
    stored messages, numbered from 2 (1.msg is a high-water mark to it) and
    marked Local (only local netmail is packed by a scan)."""
    node = crashmail_node(root)
    net = os.path.join(import_tree, "net")
    for name in os.listdir(net):
        with open(os.path.join(net, name), "rb") as f:
            data = bytearray(f.read())
        attribute, = struct.unpack_from("<H", data, nk.HEADER_SIZE - 4)
        struct.pack_into("<H", data, nk.HEADER_SIZE - 4, attribute | nk.M_LOCAL)
        with open(os.path.join(node.netmail_dir, f"{nk.msg_number(name) + 1}.msg"), "wb") as f:
            f.write(data)
    return node


def crashmail_toss_tree(export_tree, root):
    """A crashmail node with one packet in its inbound holding the export
    tree's waiting netmail, all for the tosser's own address."""
    node = crashmail_node(root)
    records, text, _ = nk.read_board(os.path.join(export_tree, "base"), nk.NET_BOARD)
    us, board = node.address, fp.Address(2, 250, 11)
    intl = f"\x01INTL {us.zone}:{us.net}/{us.node} {board.zone}:{board.net}/{board.node}\r".encode()
    messages = [fp.PackedMessage(board.net, board.node, us.net, us.node, nk.M_PRIVATE,
                                 b"01 Jan 24  10:00:00", r.to_name.rstrip(), r.from_name.rstrip(),
                                 r.subject.rstrip(), intl + nk.record_text(r, text).replace(b"\r\n", b"\r"))
                for r in records]
    fp.write_packet(node.path("inbound", "00000001.pkt"), fp.Packet(node.uplink, us, messages))
    return node, len(messages)


def packed_count(node):
    out = node.path("outbound")
    return sum(len(fp.read_packet(os.path.join(out, p)).messages) for p in os.listdir(out)
               if p.lower().endswith((".out", ".cut", ".hut", ".dut", ".pkt")))


def crashmail_side_by_side(args, work, n):
    """Median times of truvel against crashmail on the same kind of work."""
    trees = generate(args, work, n, netmail_only=True)
    plan = read_plan(trees["import"])
    run_dir = os.path.join(work, "run")
    console = os.path.join(work, "console.txt")
    pristine = {"import": crashmail_scan_tree(trees["import"], os.path.join(work, f"cm-scan-{n}")),
                "export": crashmail_toss_tree(trees["export"], os.path.join(work, f"cm-toss-{n}"))[0]}
    samples = {k: {"truvel": [], "noflush": [], "crashmail": []} for k in KINDS}
    # crashmail is given the run directory by a short name of its own.
    short_run, holder = nd.short_alias(run_dir)
    for r in range(args.runs):
        for kind in KINDS:
            s = samples[kind]
            builds = [("truvel", args.truvel)] + ([("noflush", args.truvel_noflush)] if args.truvel_noflush else [])
            for name, binary in builds:
                fresh_copy(trees[kind], run_dir)
                s[name].append(run_child([binary] + NETMAIL_ARGS + [truvel_flag(kind)], run_dir, console)[0])
                check_run(kind, run_dir, plan, True)
            shutil.rmtree(run_dir)
            fresh_copy(pristine[kind].root, run_dir)
            node = nd.Node(root=short_run, areas=())
            # The settings name the pristine tree's paths: the copy gets its own.
            with open(node.path("crashmail.prefs"), "w") as f:
                f.write(nd.crashmail_prefs(node))
            os.sync()
            argv = ["crashmail", "SETTINGS", node.path("crashmail.prefs"), "SCAN" if kind == "import" else "TOSS"]
            s["crashmail"].append(run_child(argv, run_dir, console, env=dict(os.environ))[0])
            if kind == "import":
                if packed_count(node) != n:
                    raise Fail(f"crashmail SCAN packed {packed_count(node)} of {n} messages")
            elif len(nk.list_dir(node.netmail_dir)) != n:
                raise Fail(f"crashmail TOSS wrote {len(nk.list_dir(node.netmail_dir))} of {n} messages")
            shutil.rmtree(run_dir)
            print(f"  N={n:>6} netmail {kind} run {r + 1}: truvel {s['truvel'][-1]:.3f} s,"
                  f" crashmail {'SCAN' if kind == 'import' else 'TOSS'} {s['crashmail'][-1]:.3f} s", flush=True)
    for tree in list(trees.values()) + [p.root for p in pristine.values()] + [holder]:
        shutil.rmtree(tree)
    result = {}
    for kind, s in samples.items():
        result[kind] = {name: statistics.median(v) for name, v in s.items() if v}
        result[kind]["ratio"] = pair_ratio(s["truvel"], s["crashmail"])
        if s["noflush"]:
            result[kind]["noflush_ratio"] = pair_ratio(s["noflush"], s["crashmail"])
    return result


# ------------------------------------------------------------------ driver

def bench(args, work):
    args.load = os.getloadavg()[0]
    args.started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    results = {"times": {}, "calls": {}, "crashmail": {}}
    have_strace = strace_works()
    if not have_strace:
        print("strace is missing or may not trace here: no system calls or flushes counted", flush=True)
    # Every call is traced at the smallest size and the largest up to 20,000
    # (a trace of 50,000 takes long and says nothing more); flushes at all.
    traced = {min(args.sizes)} | {s for s in args.sizes if s <= 20000}
    traced = {min(traced), max(traced)}
    for n in args.sizes:
        print(f"Generating N = {n} ...", flush=True)
        trees = generate(args, work, n)
        plan = read_plan(trees["import"])
        results["times"][n] = {kind: measure(args, work, trees[kind], kind, n, plan) for kind in KINDS}
        if have_strace:
            print(f"  N={n:>6} counting system calls", flush=True)
            results["calls"][n] = count_calls(args, work, trees, n, plan, full=n in traced)
        for tree in trees.values():
            shutil.rmtree(tree)
    if not shutil.which("crashmail"):
        args.crashmail_note = "crashmail is not installed (apt-get install crashmail): no side-by-side figures."
        print(args.crashmail_note, flush=True)
    else:
        for n in (s for s in args.sizes if s <= CRASHMAIL_MAX):
            results["crashmail"][n] = crashmail_side_by_side(args, work, n)
    return results


def verdict(ok):
    return "met" if ok else "MISSED"


def flush_text(counts):
    shown = [f"{v:,} {c}" for c, v in sorted(counts.items()) if v]
    return ", ".join(shown) if shown else "none"


def report(args, results):
    times, calls, cm = results["times"], results["calls"], results["crashmail"]
    sizes = sorted(times)
    lines, checks = [], []
    noflush = bool(args.truvel_noflush)
    head = "| N | phase | truvel s | msgs/s | floor s | ratio |"
    rule = "|---:|---|---:|---:|---:|---:|"
    if noflush:
        head += " no-flush build s | flushes on / off | the floor's flushes on / off |"
        rule += "---:|---:|---:|"
    lines += [head + " CPU s | peak RSS MB |", rule + "---:|---:|"]
    for n in sizes:
        for kind in KINDS:
            m = times[n][kind]
            row = (f"| {n:,} | {kind} | {m['truvel']:.3f} | {n / m['truvel']:,.0f} |"
                   f" {m['floor']:.3f} | {m['ratio']:.2f} |")
            if noflush:
                row += f" {m['noflush']:.3f} | {m['flush_cost']:.2f} | {m['floor_flush_cost']:.2f} |"
            lines.append(row + f" {m['cpu']:.3f} | {m['rss_mb']:.1f} |")
            checks.append((f"{kind} at N = {n:,} within {MAX_RATIO}× its floor", f"{m['ratio']:.2f}×",
                           m["ratio"] <= MAX_RATIO))
            if noflush and n == 20000:
                checks.append((f"{kind} at N = 20,000 at most {MAX_FLUSH_COST_20K}× the build without flushes",
                               f"{m['flush_cost']:.2f}×", m["flush_cost"] <= MAX_FLUSH_COST_20K))
    lines.append("")
    base = sizes[0]
    if len(sizes) > 1:
        lines += ["| growth of the time | phase | truvel | floor |", "|---|---|---:|---:|"]
        for n in sizes[1:]:
            for kind in KINDS:
                g = times[n][kind]["truvel"] / times[base][kind]["truvel"]
                gf = times[n][kind]["floor"] / times[base][kind]["floor"]
                lines.append(f"| {base:,} → {n:,} (×{n / base:g} messages) | {kind} | ×{g:.1f} | ×{gf:.1f} |")
                if n == 10 * base:
                    checks.append((f"{kind} growth {base:,} → {n:,} at most ×{MAX_GROWTH_20K:g}", f"×{g:.1f}",
                                   g <= MAX_GROWTH_20K))
        lines.append("")
    worst = max(times[n][k]["rss_mb"] for n in sizes for k in KINDS)
    checks.append((f"peak resident memory under {MAX_RSS_MB:g} MB", f"{worst:.1f} MB", worst < MAX_RSS_MB))

    if calls:
        lines += [f"Flushes per run (strace; floor batches of {args.toss_batch} for the import,"
                  f" {args.scan_batch} for the export):", "",
                  "| N | phase | truvel | per 1,000 messages | floor |" + (" no-flush build |" if noflush else ""),
                  "|---:|---|---|---:|---|" + ("---|" if noflush else "")]
        for n in sorted(calls):
            for kind in KINDS:
                c = calls[n][kind]
                total = sum(c["flushes"].values())
                row = (f"| {n:,} | {kind} | {flush_text(c['flushes'])} | {1000 * total / c['handled']:.1f} |"
                       f" {flush_text(c['floor_flushes'])} |")
                if noflush:
                    row += f" {flush_text(c.get('noflush_flushes', {}))} |"
                lines.append(row)
        lines.append("")
        top = max(calls)
        for kind in KINDS:
            total = sum(calls[top][kind]["flushes"].values())
            per = total / calls[top][kind]["handled"]
            checks.append((f"{kind} flushes at N = {top:,} made per batch (some, and at most"
                           f" {MAX_FLUSHES_PER_MESSAGE:g} a message)", f"{total:,} ({per:.3f} a message)",
                           0 < total and per <= MAX_FLUSHES_PER_MESSAGE))
        full = sorted(n for n in calls if "calls" in calls[n]["import"])
        if full:
            lines += ["System calls per message handled (strace -f: every call of the run, start-up"
                      " included, but the writes to the console and the log; flushes included):", "",
                      "| N | phase | messages handled | calls | per message handled | per message of the node |"
                      " console and log writes (left out) |",
                      "|---:|---|---:|---:|---:|---:|---:|"]
            for n in full:
                for kind in KINDS:
                    c = calls[n][kind]
                    total = sum(c["calls"].values())
                    lines.append(f"| {n:,} | {kind} | {c['handled']:,} | {total:,} | {total / c['handled']:.2f} |"
                                 f" {total / n:.2f} | {c['left_out']:,} |")
            lines += ["", "A toss also opens and reads the netmail for other systems, which it leaves in place:"
                      " the first column counts those calls against the messages it handles, the second"
                      " against all N."]
            lines.append("")
            n = full[-1]
            lines += [f"The calls at N = {n:,}, per message handled:", "",
                      "| call | import | export |", "|---|---:|---:|"]
            names = sorted(set(calls[n]["import"]["calls"]) | set(calls[n]["export"]["calls"]),
                           key=lambda c: -(calls[n]["import"]["calls"].get(c, 0) + calls[n]["export"]["calls"].get(c, 0)))
            for name in names:
                per = [calls[n][k]["calls"].get(name, 0) / calls[n][k]["handled"] for k in KINDS]
                if max(per) >= 0.005:
                    lines.append(f"| {name} | {per[0]:.3f} | {per[1]:.3f} |")
            lines.append("| (calls under 0.005 a message left out) | | |")
            lines.append("")
            for kind in KINDS:
                c = calls[n][kind]
                per = sum(c["calls"].values()) / c["handled"]
                checks.append((f"{kind} system calls per message at N = {n:,} at most {MAX_CALLS[kind]:g}",
                               f"{per:.2f}", per <= MAX_CALLS[kind]))

    if cm:
        lines += ["Beside crashmail, netmail only (the same stored messages; crashmail flushes nothing):", "",
                  "| N | truvel | s | crashmail | s | truvel / crashmail |" + (" no-flush build / crashmail |"
                                                                              if noflush else ""),
                  "|---:|---|---:|---|---:|---:|" + ("---:|" if noflush else "")]
        for n in sorted(cm):
            for kind, theirs in (("import", "SCAN (read, packed, removed or marked)"),
                                 ("export", "TOSS (one packet to *.msg)")):
                m = cm[n][kind]
                row = (f"| {n:,} | {truvel_flag(kind)} | {m['truvel']:.3f} | {theirs} | {m['crashmail']:.3f} |"
                       f" {m['ratio']:.2f} |")
                if noflush:
                    row += f" {m['noflush_ratio']:.2f} |"
                lines.append(row)
        lines.append("")
        top = max(cm)
        for kind, theirs in (("import", "SCAN"), ("export", "TOSS")):
            checks.append((f"goal: truvel {truvel_flag(kind)} no slower than crashmail {theirs} at N = {top:,}",
                           f"{cm[top][kind]['ratio']:.2f}×", cm[top][kind]["ratio"] <= CRASHMAIL_GOAL))
    elif getattr(args, "crashmail_note", None):
        lines += [args.crashmail_note, ""]

    lines += ["| target | measured | |", "|---|---:|---|"]
    lines += [f"| {what} | {value} | {verdict(ok)} |" for what, value, ok in checks]
    return "\n".join(lines), all(ok for what, _, ok in checks if not what.startswith("goal"))


# ------------------------------------------------------- the file system

def mount_info(path):
    """[type, source, mount point] of the file system holding path."""
    out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE,TARGET", "--target", path],
                         capture_output=True, text=True).stdout.split("\n")[0].split()
    if len(out) == 3:
        return out
    fstype = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()
    return [{"ext2/ext3": "ext4"}.get(fstype, fstype or "unknown"), "?", "?"]


MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs", "devtmpfs")


class Workplace:
    """The directory the trees go to, on a disk: the first of the candidates
    on a disk file system; else an ext4 image on a loop device, made in the
    first candidate that is not in memory (an overlay, say), unmounted and
    removed again at the end, also on SIGTERM."""

    def __init__(self, candidates, image_mb, anywhere=False):
        self.image = self.mountpoint = None
        found = [(c, mount_info(c)) for c in candidates if os.path.isdir(c)]
        on_disk = [c for c, (fstype, _, _) in found if fstype in DISK_FILE_SYSTEMS or anywhere]
        if on_disk:
            parent = on_disk[0]
        else:
            backed = [(c, info) for c, info in found if info[0] not in MEMORY_FILE_SYSTEMS]
            if not backed:
                raise Fail(f"none of {', '.join(candidates)} is on a disk (tmpfs costs nothing to flush):"
                           " give --workdir on a disk")
            if os.geteuid() != 0:
                raise Fail(f"{backed[0][0]} is on {backed[0][1][0]}, not a disk file system, and making an ext4"
                           " image needs root: give --workdir on a disk")
            parent, (fstype, source, _) = backed[0]
            self.image = tempfile.mktemp(prefix="truvel-bench-", suffix=".ext4", dir=parent)
            subprocess.run(["truncate", "-s", f"{image_mb}M", self.image], check=True)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-i", "8192", self.image], check=True)  # room for the inodes
            self.mountpoint = self.image + ".mnt"
            os.mkdir(self.mountpoint)
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
            subprocess.run(["mount", "-o", "loop", self.image, self.mountpoint], check=True)
            self.note = (f"an ext4 image of {image_mb} MB on a loop device, the file in {parent}"
                         f" ({fstype} on {source}, the only file system at hand)")
            parent = self.mountpoint
        self.path = tempfile.mkdtemp(prefix="truvel-bench-", dir=parent)
        fstype, source, target = mount_info(self.path)
        if not self.image:
            self.note = f"{fstype} on {source} (mounted at {target})"

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)
        if self.mountpoint:
            subprocess.run(["umount", self.mountpoint])
            os.rmdir(self.mountpoint)
            os.remove(self.image)


def kept_sections(path):
    """The sections of an earlier results file that a new run keeps."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return ""
    at = re.search(r"^## Earlier", text, re.M)
    return "\n" + text[at.start():] if at else ""


def write_results(args, table, where):
    kept = kept_sections(args.results)
    noflush = ("Beside it, the same code built with -DTRUVEL_NO_FLUSH=ON (flushes left out), and the floor"
               " without its flushes: what the disk alone charges for the same flushes."
               if args.truvel_noflush else "No build without flushes was given.")
    text = f"""# Benchmark results

Run on {args.started}, {os.cpu_count()} cores (load average {args.load:.1f} at the start),
{platform.system()} {platform.release()}, trees on {where}.
Times are the median of {args.runs} run(s); each ratio is the median of the
runs' pairs, timed back to back; peak RSS is the largest of the runs of
truvel (GNU time). {noflush} Command:

    {args.command}

Each size N is a node of N stored messages (a tenth netmail, of which a fifth
is for other systems and stays in place; the rest echomail over areas of at most
20,000 messages, one board each), each 1-3 KB of text, and a base of N waiting
records (netmail on board 1, echomail on the area boards). The import floor
reads every stored message once into one file and deletes it, with one
fdatasync of that file and one fsync of the directory per {args.toss_batch}
messages; the export floor writes the same number of files of the same sizes
unnamed, one syncfs per {args.scan_batch} files, then links their names and
fsyncs the directory. The side by side with crashmail uses nodes of N netmail
messages only, all for the board (import) or waiting on board 1 (export).

{table}
{kept}"""
    with open(args.results, "w") as f:
        f.write(text.rstrip("\n") + "\n")
    print(f"\nWritten to {args.results}")


# ----------------------------------------------------------------- profile

def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise Fail(f"no totals in {path}")


def top_functions(annotated, count):
    """(cost, short name) of the first rows of a callgrind_annotate listing,
    without the start-up frames that every inclusive listing begins with."""
    rows, seen = [], set()
    for line in annotated.splitlines():
        m = re.match(r"\s*([\d,]+ \(\s*[\d.]+%\))\s+(\S.*)$", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        where = m.group(2)
        name = where.split(":", 1)[1] if ":" in where else where
        name = re.sub(r" \[[^\]]*\]$", "", name)
        if "below main" in name or name.startswith("0x") or name.startswith("__libc_start"):
            continue
        name = re.sub(r"\(.*\)", "()", name)  # drop parameter lists
        if name in seen or name == "main":
            continue
        seen.add(name)
        rows.append((m.group(1), name))
        if len(rows) == count:
            break
    return rows


def print_calls(n, kind, r):
    total = sum(r["calls"].values())
    print(f"--- system calls, truvel {truvel_flag(kind)}, N = {n:,}: {total:,} (console and log writes,"
          f" {r['left_out']:,}, left out), {total / r['handled']:.2f} per message handled ({r['handled']:,}) ---")
    for name, calls in sorted(r["calls"].items(), key=lambda c: -c[1]):
        print(f"  {name:<18} {calls:>8,} {calls / r['handled']:>8.3f}")
    print(f"  flushes: {flush_text(r['flushes'])}; the floor's: {flush_text(r['floor_flushes'])}")


def syscalls(args, work):
    if not strace_works():
        raise Fail("strace is not installed (apt-get install strace) or may not trace here")
    for n in args.sizes:
        trees = generate(args, work, n)
        counted = count_calls(args, work, trees, n, read_plan(trees["import"]), full=True)
        for kind in KINDS:
            print_calls(n, kind, counted[kind])
            print()
        for tree in trees.values():
            shutil.rmtree(tree)


def profile(args, work):
    if not shutil.which("valgrind"):
        raise Fail("valgrind is not installed")
    keep = args.profile_dir
    if keep:
        os.makedirs(keep, exist_ok=True)
    for n in args.sizes:
        trees = generate(args, work, n)
        plan = read_plan(trees["import"])
        for kind in KINDS:
            flag = truvel_flag(kind)
            run_dir = os.path.join(work, "run")
            fresh_copy(trees[kind], run_dir)
            out = os.path.join(keep or work, f"callgrind.{kind}.{n}.out")
            run_child(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                       args.truvel] + TRUVEL_ARGS + [flag], run_dir, os.path.join(work, "console.txt"))
            check_run(kind, run_dir, plan, True)
            total = callgrind_total(out)
            print(f"\n=== truvel {flag}, N = {n:,}: {total:,} instructions"
                  f" ({total / n:,.0f} per message) ===")
            for inclusive in ("no", "yes"):
                ann = subprocess.run(["callgrind_annotate", f"--inclusive={inclusive}", out],
                                     capture_output=True, text=True, check=True).stdout
                label = "self" if inclusive == "no" else "inclusive"
                print(f"--- top functions, {label} cost ---")
                for cost, name in top_functions(ann, args.top):
                    print(f"{cost:>28}  {name}")
            if keep:
                print(f"(full profile: callgrind_annotate {out})")
            shutil.rmtree(run_dir)
        if shutil.which("strace"):
            counted = count_calls(args, work, trees, n, plan, full=True)
            for kind in KINDS:
                print_calls(n, kind, counted[kind])
        for tree in trees.values():
            shutil.rmtree(tree)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--truvel", required=True)
    p.add_argument("--truvel-noflush", help="truvel built with -DTRUVEL_NO_FLUSH=ON")
    p.add_argument("--gen", required=True, help="truvel-bench-gen")
    p.add_argument("--floor", required=True, help="truvel-bench-floor")
    p.add_argument("--sizes", default="2000,20000,50000")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--quick", action="store_true", help="N = 2,000 only, one run of each")
    p.add_argument("--toss-batch", type=int, default=TOSS_BATCH, help="messages per flush in the import floor")
    p.add_argument("--scan-batch", type=int, default=SCAN_BATCH, help="files per flush in the export floor")
    p.add_argument("--seed", type=int, default=1989)
    p.add_argument("--results", help="Markdown file for the table")
    p.add_argument("--workdir", action="append",
                   help="where the temporary trees go, on a disk (default: the first of /var/tmp, /tmp and the"
                        " current directory on one; else an ext4 image in one of them); may be repeated")
    p.add_argument("--any-file-system", action="store_true",
                   help="the trees on the first --workdir whatever its file system (for a check of the driver,"
                        " not for figures)")
    p.add_argument("--image-mb", type=int, default=3072, help="size of the ext4 image, when one is needed")
    p.add_argument("--profile", action="store_true", help="callgrind instead of timing")
    p.add_argument("--profile-dir", help="keep the callgrind output files here")
    p.add_argument("--syscalls", action="store_true",
                   help="count the system calls of -I and -E under strace instead of timing")
    p.add_argument("--strict", action="store_true", help="exit 1 when a target is missed")
    p.add_argument("--top", type=int, default=15, help="functions shown per profile listing")
    args = p.parse_args()
    if args.quick:
        args.sizes, args.runs = "2000", 1
    args.sizes = sorted(int(s) for s in args.sizes.split(","))
    for name in ("truvel", "truvel_noflush", "gen", "floor"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.runs < 1:
        p.error("--runs must be at least 1")
    if args.toss_batch < 1 or args.scan_batch < 1:
        p.error("a batch holds at least one message")
    args.command = "cmake --build build --target " + ("bench-quick" if args.quick else "bench")

    place = None
    try:
        place = Workplace(args.workdir or ["/var/tmp", "/tmp", os.getcwd()], args.image_mb, args.any_file_system)
        print(f"Trees on {place.note}", flush=True)
        if args.profile:
            profile(args, place.path)
            return 0
        if args.syscalls:
            syscalls(args, place.path)
            return 0
        results = bench(args, place.path)
        table, all_met = report(args, results)
        print()
        print(table)
        if args.results:
            write_results(args, table, place.note)
        return 0 if all_met or not args.strict else 1
    except Fail as e:
        print(f"run_bench: {e}", file=sys.stderr)
        return 2
    finally:
        if place:
            place.close()


if __name__ == "__main__":
    sys.exit(main())
