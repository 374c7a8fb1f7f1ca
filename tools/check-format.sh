#!/usr/bin/env bash
# Checks C and C++ sources against .clang-format without changing them.
#   tools/check-format.sh            every tracked source
#   tools/check-format.sh REV        only the sources changed since REV (e.g. main)
# Prints each file that differs with its count of differing lines, then the
# total. Exits 1 when any line differs, unless FORMAT_REPORT_ONLY=1.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
if [[ -z $clang_format ]]; then
  echo "check-format: clang-format not found" >&2
  exit 2
fi

patterns=('*.cpp' '*.h' '*.c')
if (($# > 0)); then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- "${patterns[@]}")
else
  mapfile -t files < <(git ls-files -- "${patterns[@]}")
fi

total=0
for f in "${files[@]}"; do
  n=$("$clang_format" --style=file "$f" | diff "$f" - | grep -c '^<' || true)
  if ((n > 0)); then
    echo "$n $f"
    total=$((total + n))
  fi
done
version=$("$clang_format" --version | grep -o 'version [0-9.]*')
echo "check-format: $total line(s) differ in ${#files[@]} file(s) checked ($version)"
if ((total > 0)) && [[ ${FORMAT_REPORT_ONLY:-0} != 1 ]]; then
  exit 1
fi
