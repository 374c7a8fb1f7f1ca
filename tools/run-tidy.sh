#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over src/ with a build's compile database.
#   tools/run-tidy.sh [BUILD_DIR]      (default: build)
# Prints each finding once and their count by check. Exits 1 when there is
# any finding, unless TIDY_REPORT_ONLY=1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
run_tidy=${RUN_CLANG_TIDY:-$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)}
if [[ -z $run_tidy ]]; then
  echo "run-tidy: run-clang-tidy not found" >&2
  exit 2
fi
if [[ ! -f $build/compile_commands.json ]]; then
  echo "run-tidy: no $build/compile_commands.json (configure with cmake -S . -B $build first)" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# gcc's own warning options in the database are unknown to clang: passed
# over, so that they do not stop a file's analysis.
"$run_tidy" -p "$build" -quiet -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option "$PWD/src/" >"$log" 2>&1 || true
# A file that could not be analysed counts as a finding.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): |^Error while processing' | sort -u || true)
if [[ -n $findings ]]; then
  echo "$findings"
  echo "$findings" | sed -E 's/.*\[([^]]+)\]$/\1/' | sort | uniq -c
fi
count=$(printf '%s' "$findings" | grep -c . || true)
echo "run-tidy: $count finding(s) in src/"
if ((count > 0)) && [[ ${TIDY_REPORT_ONLY:-0} != 1 ]]; then
  exit 1
fi
