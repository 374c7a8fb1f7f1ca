#!/usr/bin/env bash
# The version is written once, in project() of CMakeLists.txt; everything a
# sysop sees must agree with it: the banner the program prints, the man
# page's title line and, where the packaging exists, the newest entry of
# debian/changelog (its upstream part, before the last dash).
#
#   version.sh VERSION TRUVEL_BINARY SOURCE_DIR
set -u

version=$1 truvel=$(realpath "$2") source=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Without options the program prints its banner and usage, and exits 2.
cp "$source/examples/node/KOMBPARM.KMB" "$scratch/"
banner=$(cd "$scratch" && "$truvel" </dev/null 2>&1 | sed -n 3p)
[ "$banner" = "-=-=TRUVEL v$version=-=-" ] || fail "banner is '$banner', project version $version"

title=$(sed -n 's/^\.TH TRUVEL 1 [^ ]* "TRUVEL \([^"]*\)".*/\1/p' "$source/doc/truvel.1")
[ "$title" = "$version" ] || fail "man page title says '$title', project version $version"

changelog=$source/debian/changelog
if [ -f "$changelog" ]; then
  packaged=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$changelog")
  upstream=${packaged%-*}
  upstream=${upstream#*:}
  [ "$upstream" = "$version" ] || fail "debian/changelog says '$packaged', project version $version"
fi

((failures == 0)) && echo "version $version agrees everywhere"
exit $((failures > 0))
