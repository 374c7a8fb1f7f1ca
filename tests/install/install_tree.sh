#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a sysop gets:
# the program, the man page, the README and the sample node byte for byte,
# the mail-cycle script with the install's paths filled in and its settings
# file (kept when changed, on a second install), that the installed program
# runs (no arguments: the usage text and exit status 2), and that the
# installed cycle runs as cron runs it (installed_cycle.sh).
#
#   install_tree.sh CMAKE BUILD_DIR SOURCE_DIR [INSTALL_DIR...]
# INSTALL_DIRs are the build's GNUInstallDirs settings: when one is
# absolute, an install under a scratch prefix would still write there, so
# the test is skipped (exit 77) rather than touch the system.
set -u

cmake=$1 build=$2 source=$3
shift 3
for dir in "$@"; do
  case $dir in /*)
    echo "the build installs into $dir whatever the prefix; install tree not checked"
    exit 77
    ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi

examples=$prefix/share/doc/truvel/examples
cycle=$prefix/lib/truvel/mail-cycle settings=$prefix/etc/truvel/mail-cycle.conf
for f in bin/truvel lib/truvel/mail-cycle; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as an executable"
done
cmp -s "$source/doc/truvel.1" "$prefix/share/man/man1/truvel.1" ||
  fail "share/man/man1/truvel.1 is missing or differs from doc/truvel.1"
cmp -s "$source/README.md" "$prefix/share/doc/truvel/README.md" ||
  fail "share/doc/truvel/README.md is missing or differs from README.md"
# The script as in the source, but for where the install put truvel and
# the settings file.
sed -e "s|@TRUVEL_PROGRAM@|$prefix/bin/truvel|" -e "s|@TRUVEL_SETTINGS_FILE@|$settings|" \
  "$source/examples/mail-cycle.sh" >"$work/mail-cycle"
cmp -s "$work/mail-cycle" "$cycle" ||
  fail "lib/truvel/mail-cycle is not examples/mail-cycle.sh with the install's paths:"$'\n'"$(diff "$work/mail-cycle" "$cycle")"
grep -q '@' <<<"$(grep -E '^(SETTINGS_FILE|installed_truvel)=' "$cycle")" &&
  fail "lib/truvel/mail-cycle still has a path to fill in"
cmp -s "$source/examples/mail-cycle.conf" "$settings" ||
  fail "etc/truvel/mail-cycle.conf is missing or differs from examples/mail-cycle.conf"
# A sysop's own settings survive the next install.
echo "NODE_DIR=/srv/bbs" >>"$settings"
cp "$settings" "$work/changed.conf"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "a second cmake --install failed:"$'\n'"$(cat "$work/install.log")"
cmp -s "$work/changed.conf" "$settings" || fail "a second install replaced a changed etc/truvel/mail-cycle.conf"
cp "$source/examples/mail-cycle.conf" "$settings"
# The sample node must arrive whole, dot-files and CR LF line ends included.
diff -r "$source/examples/node" "$examples/node" >/dev/null ||
  fail "share/doc/truvel/examples/node differs from examples/node"
for f in crashmail.prefs binkd.conf freq-handler.sh; do
  cmp -s "$source/examples/$f" "$examples/$f" || fail "share/doc/truvel/examples/$f is missing or differs"
done
for f in KOMBPARM.KMB AREAS.BBS netmail/2.MSG base/MData.003 outbound/.keep; do
  [ -f "$examples/node/$f" ] || fail "sample node lacks $f"
done

# The installed program, run where the parameter file is, as a sysop would.
if [ -x "$prefix/bin/truvel" ]; then
  run=$work/run
  mkdir "$run"
  cp "$examples/node/KOMBPARM.KMB" "$run/"
  (cd "$run" && "$prefix/bin/truvel" >stdout 2>stderr)
  status=$?
  [ "$status" -eq 2 ] || fail "truvel without arguments exited with $status, not 2"
  for line in "No command line arguments passed." "Usage:" "TRUVEL [Options...]" \
    "-I [Import messages]" "-E [Export messages]" "Aborting..."; do
    grep -qxF -- "$line" "$run/stdout" || fail "usage text lacks the line '$line'"
  done
  [ ! -s "$run/stderr" ] || fail "truvel wrote to standard error: $(cat "$run/stderr")"
  [ ! -e "$run/truvel.log" ] || fail "the usage run wrote a log"
fi

# The crontab lines of the README and the man page name the script where
# an install under /usr/local puts it.
for doc in README.md doc/truvel.1; do
  script=$(sed -n 's/\\-/-/g; s|^ *\*/15 \* \* \* \* .*\(/usr/local/[^ ]*\).*|\1|p' "$source/$doc")
  [ -n "$script" ] || fail "$doc has no crontab line with a script under /usr/local"
  for path in $script; do
    [ -x "$prefix/${path#/usr/local/}" ] || fail "the crontab line of $doc runs $path, which the install does not make"
  done
done

# The installed cycle, as cron runs it.
if [ -x "$cycle" ] && [ -f "$settings" ]; then
  bash "$(dirname "$0")/installed_cycle.sh" "$cycle" "$settings" "$prefix/bin/truvel" "$examples/node" ||
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; installed tree:"
  (cd "$prefix" && find . | sort)
  exit 1
fi
echo "installed tree is complete, and the installed truvel and mail cycle run"
