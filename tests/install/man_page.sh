#!/usr/bin/env bash
# Lints the man page and holds it to the program: groff (and mandoc, where
# it is installed) must not warn; OPTIONS must describe exactly the option
# letters of the usage text that the program prints; FILES must name the
# files the program reads and writes.
#
#   man_page.sh MAN_PAGE TRUVEL_BINARY
# Exits 77 (skipped) when groff is not installed.
set -u

page=$1 truvel=$2
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! command -v groff >/dev/null; then
  echo "groff is not installed; man page not checked"
  exit 77
fi

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns:"$'\n'"$warnings"
if command -v mandoc >/dev/null; then
  warnings=$(mandoc -T lint -W warning "$page" 2>&1)
  [ -z "$warnings" ] || fail "mandoc warns:"$'\n'"$warnings"
fi

# The text of one section: from its .SH line to the next.
section() {
  awk -v name="$1" '/^\.SH/ { sub(/^\.SH +"?/, ""); sub(/"$/, ""); inside = ($0 == name); next }
                    inside' "$page"
}

for name in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" DIAGNOSTICS ENVIRONMENT EXAMPLES "SEE ALSO"; do
  [ -n "$(section "$name")" ] || fail "section $name is missing or empty"
done

# The usage text needs a parameter file in the current directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%s\r\n' "*" "" "Test Sysop" "" "" "" "" 2 250 11 >"$scratch/KOMBPARM.KMB"
(cd "$scratch" && "$truvel" >usage)
status=$?
[ "$status" -eq 2 ] || fail "truvel without arguments exited with $status, not 2"
# Option lines read "-X... [what it does]"; the banner line does not.
usage_letters=$(sed -n 's/^-\(.\)[^ ]* \[.*/\1/p' "$scratch/usage" | sort)
[ -n "$usage_letters" ] || fail "no option lines in the usage text of $truvel"

# An option's entry in OPTIONS is a tag line ".B \-X" or ".BI \-X..." after .TP.
man_letters=$(section OPTIONS | awk 'tag { if (match($0, /^\.BI? \\-./)) print substr($0, RSTART + RLENGTH - 1, 1) }
                                     { tag = /^\.TP/ }' | sort)
missing=$(comm -23 <(echo "$usage_letters") <(echo "$man_letters") | tr '\n' ' ')
extra=$(comm -13 <(echo "$usage_letters") <(echo "$man_letters") | tr '\n' ' ')
[ -z "${missing// /}" ] || fail "OPTIONS lacks usage-text options: $missing"
[ -z "${extra// /}" ] || fail "OPTIONS has options the usage text lacks: $extra"

files=$(section FILES)
for name in KOMBPARM.KMB MBase MData .REQ .BAK .B01 .msg "log file" "areas file" truvel.lock .bsy .claim.; do
  grep -qF -- "$name" <<<"$files" || fail "FILES does not name $name"
done
for name in NO_COLOR TRUVEL_LOCK_WAIT TRUVEL_BOARD_LOCK_WAIT TRUVEL_STALE; do
  grep -qF "$name" <<<"$(section ENVIRONMENT)" || fail "ENVIRONMENT does not name $name"
done
for status in 0 1 2 3 75; do
  grep -qx "\.B $status" <<<"$(section "EXIT STATUS")" || fail "EXIT STATUS lacks status $status"
done

# Every code a fatal stop can give has its entry, causes and what to do.
for code in 6 7 52 53 57 58 61 62 64 75 76; do
  grep -qx "\.B $code" <<<"$(section DIAGNOSTICS)" || fail "DIAGNOSTICS lacks code $code"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "man page is clean and lists the options $(tr -d '\n' <<<"$usage_letters")"
