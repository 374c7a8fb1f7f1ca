#!/usr/bin/env bash
# The package's version must be the program's: the upstream part of the
# newest debian/changelog entry (no epoch, no Debian revision) against the
# version of project() in CMakeLists.txt; and the package file the README
# installs must be that version's.
#
#   package_version.sh CHANGELOG PROJECT_VERSION
set -u

changelog=$1 want=$2
# "truvel (1:1.41-1) bookworm; urgency=medium" -> 1.41
version=$(sed -n '1s/^truvel (\([^)]*\)).*/\1/p' "$changelog")
upstream=${version#*:}
upstream=${upstream%-*}
if [ -z "$version" ]; then
  echo "FAIL: the first line of $changelog is not a truvel entry: $(head -n 1 "$changelog")"
  exit 1
fi
if [ "$upstream" != "$want" ]; then
  echo "FAIL: debian/changelog is at $version, the program at $want: add an entry for $want-1 (dch -v $want-1)"
  exit 1
fi
# The package file the README installs is this one.
readme=$(dirname "$changelog")/../README.md
named=$(grep -o 'truvel_[^ _]*_' "$readme" | sort -u)
if [ "$named" != "truvel_${version}_" ]; then
  echo "FAIL: README.md installs ${named:-no package file}, the package is truvel_${version}_"
  exit 1
fi
echo "debian/changelog's $version is the program's $want, and the README's"
