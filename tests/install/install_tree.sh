#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a sysop gets:
# the program, the man page, the sample node byte for byte, the mail-cycle
# script, and that the installed program runs (no arguments: the usage text
# and exit status 2).
#
#   install_tree.sh CMAKE BUILD_DIR SOURCE_DIR
set -u

cmake=$1 build=$2 source=$3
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
for f in bin/truvel share/doc/truvel/examples/mail-cycle.sh; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as an executable"
done
cmp -s "$source/doc/truvel.1" "$prefix/share/man/man1/truvel.1" ||
  fail "share/man/man1/truvel.1 is missing or differs from doc/truvel.1"
cmp -s "$source/examples/mail-cycle.sh" "$examples/mail-cycle.sh" ||
  fail "mail-cycle.sh differs from examples/mail-cycle.sh"
# The sample node must arrive whole, dot-files and CR LF line ends included.
diff -r "$source/examples/node" "$examples/node" >/dev/null ||
  fail "share/doc/truvel/examples/node differs from examples/node"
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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; installed tree:"
  (cd "$prefix" && find . | sort)
  exit 1
fi
echo "installed tree is complete and the installed truvel runs"
