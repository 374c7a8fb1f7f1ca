#!/bin/sh
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs each
# from the seed corpus for a bounded time, all targets at once.
#
#   tests/fuzz/run_fuzz.sh [seconds per target] [build directory]
#
# CI runs 30 seconds each; for a longer hunt give more, for example
#   tests/fuzz/run_fuzz.sh 3600 build-fuzz
# New inputs found go to <build>/corpus/<target> (not into the repo); a
# crash leaves <build>/crash-<target>-* and makes the script fail. Put such
# an input into tests/fuzz/regressions/<target>/ once it is mended: every
# test run replays it.
set -eu

seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../../build-fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log"; exit 1; }

targets="stored_message areas_file parameter_file command_line dates toss_intent request_intent export_intent"
for t in $targets; do
  case $t in
    stored_message) max_len=20000 ;;
    *) max_len=4096 ;;
  esac
  mkdir -p "$build/corpus/$t"
  rm -f "$build/crash-$t-"* "$build/leak-$t-"* "$build/timeout-$t-"* "$build/oom-$t-"*
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_OPTIONS=detect_leaks=1 \
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=$max_len -print_final_stats=1 \
      -artifact_prefix="$build/crash-$t-" \
      "$build/corpus/$t" "$here/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
  eval "pid_$t=$!"
done

failed=0
for t in $targets; do
  if eval "wait \$pid_$t"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log")
    cov=$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*cov: \([0-9]*\).*/\1/p' "$build/fuzz-$t.log")
    echo "fuzz $t: ${seconds} s, ${runs:-?} runs, ${cov:-?} edges covered, no crash"
  else
    failed=1
    echo "fuzz $t: FAILED, see $build/fuzz-$t.log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$build/fuzz-$t.log" | head -5
    ls "$build/crash-$t-"* "$build/leak-$t-"* "$build/timeout-$t-"* "$build/oom-$t-"* 2>/dev/null || true
  fi
done
exit $failed
