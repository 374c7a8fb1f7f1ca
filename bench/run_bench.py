#!/usr/bin/python3
"""Times truvel's toss (-I) and scan (-E) against the file-system floor.

For every size N the generator makes a node with N stored messages and a
base with N waiting records. Each measurement runs on a fresh copy of the
tree (copied and synced before the clock starts):

  import  truvel -Pbase/ -Nnet/ -#1 -AAREAS.BBS -I   vs  reading every file
          once into one file and deleting it (truvel-bench-floor read)
  export  truvel -Pbase/ -Nnet/ -#1 -AAREAS.BBS -E   vs  writing the same
          number of files of the same sizes (truvel-bench-floor write)

Times are the median of --runs runs, the ratio the median of the runs'
truvel/floor pairs; the peak resident memory is the largest of the runs, as
GNU time reports it for the child. The table goes to stdout and, with
--results, to a Markdown file.

With --profile the sizes are run once each under callgrind instead: the
instruction counts, the costliest functions and (with strace) the system
calls per message are printed. With --syscalls only the system calls are
counted (strace -f -c, no valgrind needed): every kind of call, its count
per message of the size and how many of them failed.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import nodekit as nk  # noqa: E402

TRUVEL_ARGS = ["-Pbase/", "-Nnet/", "-#1", "-AAREAS.BBS"]

# The targets the benchmark checks.
MAX_RATIO = 1.5
MAX_GROWTH_20K = 11.0
MAX_RSS_MB = 10.0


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


GNU_TIME = "/usr/bin/time"


def run_child(argv, cwd, stdout_path):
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
                                 env=nk.truvel_env())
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


def measure(args, work, pristine, kind, n, plan):
    """Median figures for one kind (import/export) at one size."""
    run_dir = os.path.join(work, "run")
    console = os.path.join(work, "console.txt")
    flag = "-I" if kind == "import" else "-E"
    samples = {"truvel": [], "floor": [], "cpu": [], "rss": [], "floor_rss": []}
    for r in range(args.runs):
        fresh_copy(pristine, run_dir)
        wall, cpu, rss = run_child([args.truvel] + TRUVEL_ARGS + [flag], run_dir, console)
        if kind == "import":
            check_import(run_dir, plan, True)
        else:
            check_export(run_dir, True)
        samples["truvel"].append(wall)
        samples["cpu"].append(cpu)
        samples["rss"].append(rss)

        fresh_copy(pristine, run_dir)
        floor_mode = "read" if kind == "import" else "write"
        wall, _, rss = run_child([args.floor, floor_mode, run_dir], run_dir, console)
        if kind == "import":
            check_import(run_dir, plan, False)
        else:
            check_export(run_dir, False)
        samples["floor"].append(wall)
        samples["floor_rss"].append(rss)
        print(f"  N={n:>6} {kind} run {r + 1}: truvel {samples['truvel'][-1]:.3f} s,"
              f" floor {wall:.3f} s", flush=True)
    shutil.rmtree(run_dir)
    return {
        "truvel": statistics.median(samples["truvel"]),
        "floor": statistics.median(samples["floor"]),
        # Each run's pair is timed back to back, so its ratio is the least
        # disturbed by the load of the machine drifting between runs.
        "ratio": statistics.median(t / f for t, f in zip(samples["truvel"], samples["floor"])),
        "cpu": statistics.median(samples["cpu"]),
        "rss_mb": max(samples["rss"]) / 1024.0,
        "floor_rss_mb": max(samples["floor_rss"]) / 1024.0,
    }


def generate(args, work, n):
    trees = {}
    for kind in ("import", "export"):
        tree = os.path.join(work, f"{kind}-{n}")
        subprocess.run([args.gen, kind, tree, str(n), str(args.seed)], check=True)
        trees[kind] = tree
    return trees


def bench(args, work):
    args.load = os.getloadavg()[0]
    args.started = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    results = {}
    for n in args.sizes:
        print(f"Generating N = {n} ...", flush=True)
        trees = generate(args, work, n)
        plan = read_plan(trees["import"])
        results[n] = {kind: measure(args, work, trees[kind], kind, n, plan)
                      for kind in ("import", "export")}
        for tree in trees.values():
            shutil.rmtree(tree)
    return results


def verdict(ok):
    return "met" if ok else "MISSED"


def report(args, results):
    sizes = sorted(results)
    lines = []
    lines.append("| N | phase | truvel s | msgs/s | floor s | ratio | CPU s | peak RSS MB |")
    lines.append("|---:|---|---:|---:|---:|---:|---:|---:|")
    for n in sizes:
        for kind in ("import", "export"):
            m = results[n][kind]
            lines.append(f"| {n:,} | {kind} | {m['truvel']:.3f} | {n / m['truvel']:,.0f} |"
                         f" {m['floor']:.3f} | {m['ratio']:.2f} | {m['cpu']:.3f} |"
                         f" {m['rss_mb']:.1f} |")
    lines.append("")
    base = sizes[0]
    growth_rows = []
    if len(sizes) > 1:
        lines.append(f"| growth of the time | phase | truvel | floor |")
        lines.append("|---|---|---:|---:|")
        for n in sizes[1:]:
            for kind in ("import", "export"):
                g = results[n][kind]["truvel"] / results[base][kind]["truvel"]
                gf = results[n][kind]["floor"] / results[base][kind]["floor"]
                growth_rows.append((n, kind, g))
                lines.append(f"| {base:,} → {n:,} (×{n / base:g} messages) | {kind} | ×{g:.1f} | ×{gf:.1f} |")
        lines.append("")

    checks = []
    for n in sizes:
        for kind in ("import", "export"):
            m = results[n][kind]
            ratio = m["ratio"]
            checks.append((f"{kind} at N = {n:,} within {MAX_RATIO}× the floor",
                           f"{ratio:.2f}×", ratio <= MAX_RATIO))
    for n, kind, g in growth_rows:
        if n == 10 * base:
            checks.append((f"{kind} growth {base:,} → {n:,} at most ×{MAX_GROWTH_20K:g}",
                           f"×{g:.1f}", g <= MAX_GROWTH_20K))
    worst = max(results[n][k]["rss_mb"] for n in sizes for k in ("import", "export"))
    checks.append((f"peak resident memory under {MAX_RSS_MB:g} MB", f"{worst:.1f} MB",
                   worst < MAX_RSS_MB))
    lines.append("| target | measured | |")
    lines.append("|---|---:|---|")
    for what, value, ok in checks:
        lines.append(f"| {what} | {value} | {verdict(ok)} |")
    return "\n".join(lines), all(ok for _, _, ok in checks)


def fs_type(path):
    for argv in (["findmnt", "-n", "-o", "FSTYPE", "--target", path], ["stat", "-f", "-c", "%T", path]):
        try:
            out = subprocess.run(argv, capture_output=True, text=True).stdout.strip()
        except OSError:
            continue
        if out:
            return out
    return "unknown"


def write_results(args, table, work):
    text = f"""# Benchmark results

Run on {args.started}, {os.cpu_count()} cores (load average {args.load:.1f} at the start),
{platform.system()} {platform.release()}, trees on {fs_type(work)} under {os.path.dirname(work)}.
Times are the median of {args.runs} runs; the ratio is the median of each run's
truvel time over the floor time measured right after it; peak RSS is the largest
of the runs (GNU time). Command:

    cmake --build build --target bench

Each size N is a node of N stored messages (a tenth netmail, of which a fifth
is for other systems and stays in place; the rest echomail over areas of at most
20,000 messages, one board each), each 1-3 KB of text, and a base of N waiting
records (netmail on board 1, echomail on the area boards). The import floor
reads every stored message once into one file and deletes it; the export floor
writes the same number of files of the same sizes.

{table}
"""
    with open(args.results, "w") as f:
        f.write(text)
    print(f"\nWritten to {args.results}")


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


def syscall_counts(path):
    """(name, calls, errors) from an strace -c summary, most frequent first.
    The errors column is blank for calls that never failed."""
    counts = []
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 5 and words[0][0].isdigit() and words[-1] != "total":
                errors = int(words[4]) if len(words) >= 6 else 0
                counts.append((words[-1], int(words[3]), errors))
    return sorted(counts, key=lambda c: (-c[1], c[0]))


def count_syscalls(args, tree, work, kind, flag, n, plan):
    """Runs truvel once under strace -f -c on a fresh copy of `tree` and
    prints every kind of system call with its count per message."""
    run_dir = os.path.join(work, "run")
    fresh_copy(tree, run_dir)
    summary = os.path.join(work, f"strace.{kind}.txt")
    run_child(["strace", "-f", "-c", "-o", summary, args.truvel] + TRUVEL_ARGS + [flag],
              run_dir, os.path.join(work, "console.txt"))
    if kind == "import":
        check_import(run_dir, plan, True)
    else:
        check_export(run_dir, True)
    shutil.rmtree(run_dir)
    counts = syscall_counts(summary)
    total = sum(c for _, c, _ in counts)
    # The netmail for other systems is looked at but stays where it is.
    handled = n - plan["netmail_others"] if kind == "import" else n
    done = "imported" if kind == "import" else "exported"
    print(f"--- system calls, truvel {flag}, N = {n:,}: {total:,} in all,"
          f" {total / n:.2f} per message, {total / handled:.2f} per {done} one ({handled:,}) ---")
    print(f"  {'call':<18} {'calls':>8} {'per msg':>8} {'failed':>7}")
    for name, calls, errors in counts:
        print(f"  {name:<18} {calls:>8,} {calls / n:>8.3f} {errors:>7,}")


def syscalls(args, work):
    if not shutil.which("strace"):
        raise Fail("strace is not installed (apt-get install strace)")
    for n in args.sizes:
        trees = generate(args, work, n)
        plan = read_plan(trees["import"])
        for kind, flag in (("import", "-I"), ("export", "-E")):
            count_syscalls(args, trees[kind], work, kind, flag, n, plan)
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
        for kind, flag in (("import", "-I"), ("export", "-E")):
            run_dir = os.path.join(work, "run")
            fresh_copy(trees[kind], run_dir)
            out = os.path.join(keep or work, f"callgrind.{kind}.{n}.out")
            run_child(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                       args.truvel] + TRUVEL_ARGS + [flag], run_dir, os.path.join(work, "console.txt"))
            if kind == "import":
                check_import(run_dir, read_plan(trees["import"]), True)
            else:
                check_export(run_dir, True)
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
                count_syscalls(args, trees[kind], work, kind, flag, n, read_plan(trees["import"]))
        for tree in trees.values():
            shutil.rmtree(tree)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--truvel", required=True)
    p.add_argument("--gen", required=True, help="truvel-bench-gen")
    p.add_argument("--floor", required=True, help="truvel-bench-floor")
    p.add_argument("--sizes", default="2000,20000,50000")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--seed", type=int, default=1989)
    p.add_argument("--results", help="Markdown file for the table")
    p.add_argument("--workdir", default=tempfile.gettempdir(),
                   help="where the temporary trees go (default: the system's temp dir)")
    p.add_argument("--profile", action="store_true", help="callgrind instead of timing")
    p.add_argument("--profile-dir", help="keep the callgrind output files here")
    p.add_argument("--syscalls", action="store_true",
                   help="count the system calls of -I and -E under strace -f -c instead of timing")
    p.add_argument("--strict", action="store_true", help="exit 1 when a target is missed")
    p.add_argument("--top", type=int, default=15, help="functions shown per profile listing")
    args = p.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",")]
    args.truvel = os.path.abspath(args.truvel)
    args.gen = os.path.abspath(args.gen)
    args.floor = os.path.abspath(args.floor)
    if args.runs < 1:
        p.error("--runs must be at least 1")

    work = tempfile.mkdtemp(prefix="truvel-bench-", dir=args.workdir)
    try:
        if args.profile:
            profile(args, work)
            return 0
        if args.syscalls:
            syscalls(args, work)
            return 0
        results = bench(args, work)
        table, all_met = report(args, results)
        print()
        print(table)
        if args.results:
            write_results(args, table, work)
        return 0 if all_met or not args.strict else 1
    except Fail as e:
        print(f"run_bench: {e}", file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
