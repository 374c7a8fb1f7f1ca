#!/usr/bin/env bash
# The Debian package, as CI checks it (as root, on a machine it may install
# a package on): built with dpkg-buildpackage from a copy of the checkout's
# files (the tree stays clean), lintian without an error or a warning,
# installed with dpkg -i; the installed truvel run on a copy of the
# installed sample node gives what the build's truvel gives on the source's
# (console, exit status, every file, on a frozen clock); man -w finds the
# page; systemd-analyze verifies the units where it is installed; the timer
# is not enabled; the installed cycle runs under env -i PATH=/usr/bin:/bin
# (installed_cycle.sh); then the package is removed and purged, and every
# path it brought is as before it came, /etc/truvel gone. Whatever ends the
# script, a package it installed is purged again.
#
#   package.sh SOURCE_DIR BUILD_TRUVEL
# DEB_BUILD_OPTIONS passes on to dpkg-buildpackage (CI gives nocheck: the
# suite has run already).
set -u

source=$(cd "$1" && pwd) truvel=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
installed=
cleanup() {
  [ -z "$installed" ] || dpkg --purge truvel >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# stop WHAT: a step that the ones after it need has failed.
stop() {
  echo "FAIL: $*"
  exit 1
}

state=$(dpkg-query -W -f='${db:Status-Status}' truvel 2>/dev/null)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
  stop "truvel is on this machine already ($state); purge it first (dpkg --purge truvel)"
fi

# The changelog's version (the install.package_version test holds it to
# the program's).
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
deb=$work/truvel_${version}_$arch.deb

# Built from the checkout's files, in a copy.
copy=$work/truvel-${version%-*}
mkdir "$copy"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached | tar --null -T - -cf -) | tar -x -C "$copy"
else
  (cd "$source" && tar --exclude='./build*' -cf - .) | tar -x -C "$copy"
fi
start=$SECONDS
(cd "$copy" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log"
  stop "dpkg-buildpackage failed"
}
[ -f "$deb" ] || stop "dpkg-buildpackage made $(cd "$work" && ls ./*.deb) but not ${deb##*/}"
echo "built ${deb##*/} in $((SECONDS - start)) s (DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-})"

# lintian, all its tags shown; an error or a warning fails. The overrides
# (each with its reason) are in debian/truvel.lintian-overrides.
lintian --info --pedantic --fail-on error,warning "$work/truvel_${version}_$arch.changes" \
  >"$work/lintian.log" 2>&1
status=$?
grep -v 'running with root privileges is not recommended' "$work/lintian.log"
[ "$status" = 0 ] || fail "lintian reports errors or warnings (exit status $status)"
[ "$status" != 0 ] ||
  echo "lintian: no error, no warning; overridden: $(grep -v '^#' "$source/debian/truvel.lintian-overrides" | cut -d' ' -f2 | xargs)"

# Every path the package brings, and which of them are there before it.
paths=$(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | sed 's|/$||' | grep . | sort)
present() { while read -r p; do [ ! -e "$p" ] || echo "$p"; done <<<"$paths"; }
before=$(present)

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log"
  stop "dpkg -i failed"
}
installed=1
echo "installed: $(dpkg-query -W -f='${Package} ${Version} ${Architecture}' truvel)"
for f in /usr/bin/truvel /usr/lib/truvel/mail-cycle; do
  [ -x "$f" ] || fail "$f is not installed as an executable"
done
for f in /etc/truvel/mail-cycle.conf /usr/share/man/man1/truvel.1.gz /usr/share/doc/truvel/README.md.gz \
  /usr/share/doc/truvel/copyright /usr/share/doc/truvel/examples/node/KOMBPARM.KMB \
  /usr/share/doc/truvel/examples/crashmail.prefs /usr/share/doc/truvel/examples/binkd.conf \
  /usr/share/doc/truvel/examples/freq-handler.sh /etc/logrotate.d/truvel \
  /lib/systemd/system/truvel-mail-cycle.service /lib/systemd/system/truvel-mail-cycle.timer; do
  [ -f "$f" ] || fail "$f is not installed"
done
for f in /etc/truvel/mail-cycle.conf /etc/logrotate.d/truvel; do
  grep -qx "$f" /var/lib/dpkg/info/truvel.conffiles 2>/dev/null || fail "$f is not a conffile"
done
if ls /etc/systemd/system/*.wants/truvel-mail-cycle.* >/dev/null 2>&1; then
  fail "the package enabled a unit: $(ls /etc/systemd/system/*.wants/truvel-mail-cycle.*)"
fi

# The installed truvel against the build's, each on its own sample node.
failures_before=$failures
same_run() {
  local which=$1 program=$2 node=$work/run-$1
  cp -a "$3" "$node"
  (cd "$node" && env NO_COLOR=1 TZ=UTC faketime -f '2024-03-14 09:00:00' \
    "$program" -I -E -Pbase/ -Nnetmail/ -#3 -Aareas.bbs -Ooutbound/ >"$work/$which.out" 2>"$work/$which.err")
  echo "status $?" >>"$work/$which.out"
}
same_run build "$truvel" "$source/examples/node"
same_run package /usr/bin/truvel /usr/share/doc/truvel/examples/node
grep -q 'message(s) exported' "$work/package.out" || fail "/usr/bin/truvel exported nothing: $(cat "$work/package.out")"
for stream in out err; do
  cmp -s "$work/build.$stream" "$work/package.$stream" ||
    fail "console ($stream) of /usr/bin/truvel differs:"$'\n'"$(diff "$work/build.$stream" "$work/package.$stream")"
done
diff -r "$work/run-build" "$work/run-package" >"$work/nodes.diff" ||
  fail "the nodes after the runs differ:"$'\n'"$(cat "$work/nodes.diff")"
[ "$failures" != "$failures_before" ] || echo "/usr/bin/truvel on the installed sample node: console and files as build/truvel's"

page=$(man -w truvel 2>&1)
[ "$page" = /usr/share/man/man1/truvel.1.gz ] || fail "man -w truvel: $page"
[ "$page" != /usr/share/man/man1/truvel.1.gz ] || echo "man -w truvel: $page"
# The page names every file the package installs outside the documentation.
text=$(zcat /usr/share/man/man1/truvel.1.gz | sed 's/\\-/-/g')
for f in $(dpkg -L truvel | grep -v '^/usr/share/'); do
  [ ! -f "$f" ] || grep -qF -- "$f" <<<"$text" || fail "the man page does not name $f"
done

if command -v systemd-analyze >/dev/null; then
  if systemd-analyze verify /lib/systemd/system/truvel-mail-cycle.service \
    /lib/systemd/system/truvel-mail-cycle.timer >"$work/verify.log" 2>&1; then
    echo "systemd-analyze verify: the service and the timer pass"
  else
    fail "systemd-analyze verify:"$'\n'"$(cat "$work/verify.log")"
  fi
else
  echo "systemd-analyze is not installed: the units are not verified"
fi

bash "$here/installed_cycle.sh" /usr/lib/truvel/mail-cycle /etc/truvel/mail-cycle.conf /usr/bin/truvel \
  /usr/share/doc/truvel/examples/node || failures=$((failures + 1))

# Removed: the settings file stays, as a conffile does; purged: nothing stays.
dpkg -r truvel >"$work/dpkg.log" 2>&1 || fail "dpkg -r truvel:"$'\n'"$(cat "$work/dpkg.log")"
[ ! -e /usr/bin/truvel ] || fail "/usr/bin/truvel is still there after dpkg -r"
[ -f /etc/truvel/mail-cycle.conf ] || fail "dpkg -r took the settings file away"
dpkg --purge truvel >"$work/dpkg.log" 2>&1 || fail "dpkg --purge truvel:"$'\n'"$(cat "$work/dpkg.log")"
installed=
[ ! -e /etc/truvel ] || fail "/etc/truvel is still there after the purge"
after=$(present)
[ "$after" = "$before" ] || fail "paths of the package not as before it:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
leftovers=$(find /etc/systemd /var/lib/systemd -name '*truvel*' 2>/dev/null)
[ -z "$leftovers" ] || fail "systemd state left after the purge: $leftovers"
state=$(dpkg-query -W -f='${db:Status-Status}' truvel 2>/dev/null)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "dpkg still has truvel: $state"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the package failed"
  exit 1
fi
echo "removed and purged: nothing of the package is left"
