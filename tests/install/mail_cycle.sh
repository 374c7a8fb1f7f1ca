#!/usr/bin/env bash
# Runs examples/mail-cycle.sh with stub crashmail and truvel commands on
# PATH that record their arguments and working directory: the steps must run
# in order (toss, truvel -I -E, scan), the first failing step must stop the
# cycle with its exit status, and the log must get every step's output,
# each line behind a timestamp, appended run after run.
#
#   mail_cycle.sh PATH-TO-mail-cycle.sh
set -u

script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir "$work/bin" "$work/node"
# STUB_FAIL="WORDS:STATUS" makes the call whose command line starts with
# WORDS fail with STATUS.
cat >"$work/bin/stub" <<'EOF'
#!/usr/bin/env bash
name=$(basename "$0")
echo "$name $* (in $PWD)" >>"$STUB_CALLS"
echo "$name output"
echo "$name diagnostics" >&2
if [ -n "$STUB_FAIL" ] && [[ "$name $*" == "${STUB_FAIL%:*}"* ]]; then exit "${STUB_FAIL##*:}"; fi
EOF
chmod +x "$work/bin/stub"
ln -s stub "$work/bin/crashmail"
ln -s stub "$work/bin/truvel"

node=$work/node config=$work/crashmail.prefs
options="-Pbase/ -Nnetmail/ -#3 -Aareas.bbs -Ooutbound/"
toss="crashmail TOSS SETTINGS $config (in $node)"
truvel="truvel $options -I -E (in $node)"
scan="crashmail SCAN SETTINGS $config (in $node)"
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

# run_cycle LOG STUB_FAIL [VAR=VALUE...]: runs the script; sets $status.
run_cycle() {
  local log=$1 stub_fail=$2
  shift 2
  : >"$work/calls"
  env PATH="$work/bin:$PATH" STUB_CALLS="$work/calls" STUB_FAIL="$stub_fail" \
    NODE_DIR="$node" TOSSER_CONFIG="$config" LOG_FILE="$log" TRUVEL_OPTIONS="$options" \
    "$@" bash "$script" >"$work/stdout" 2>&1
  status=$?
}

# Each case: what fails | the expected exit status | the calls made, in
# order | the line that ends the log | extra settings.
cases=(
  "|0|$toss;$truvel;$scan|mail cycle done|"
  "crashmail TOSS:3|3|$toss|toss failed with exit status 3; cycle stopped|"
  "truvel:1|1|$toss;$truvel|truvel failed with exit status 1; cycle stopped|"
  "crashmail SCAN:4|4|$toss;$truvel;$scan|scan failed with exit status 4; cycle stopped|"
  "|0|$truvel|mail cycle done|TOSSER_CONFIG="
  "truvel:2|2|$truvel|truvel failed with exit status 2; cycle stopped|TOSSER_CONFIG="
)
n=0
for case in "${cases[@]}"; do
  IFS='|' read -r stub_fail want_status want_calls last_line extra <<<"$case"
  n=$((n + 1))
  log=$work/cycle-$n.log
  # shellcheck disable=SC2086  # extra is zero or one VAR=VALUE word
  run_cycle "$log" "$stub_fail" $extra
  what="case $n (${stub_fail:-nothing} fails${extra:+, $extra})"
  [ "$status" = "$want_status" ] || fail "$what: exit status $status, not $want_status"
  [ "$(cat "$work/calls")" = "$(tr ';' '\n' <<<"$want_calls")" ] ||
    fail "$what: calls were"$'\n'"$(cat "$work/calls")"
  [ ! -s "$work/stdout" ] || fail "$what: the script printed"$'\n'"$(cat "$work/stdout")"
  if [ ! -s "$log" ]; then
    fail "$what: no log"
    continue
  fi
  bad=$(grep -Evc "^$stamp" "$log")
  [ "$bad" = 0 ] || fail "$what: $bad log line(s) without a timestamp"
  [ "$(tail -n 1 "$log" | cut -c 21-)" = "$last_line" ] ||
    fail "$what: the log ends with '$(tail -n 1 "$log")'"
  # Every step that ran has its standard output and error in the log.
  while read -r name _; do
    for text in output diagnostics; do
      grep -qE "^$stamp  $name $text\$" "$log" || fail "$what: the log lacks '$name $text'"
    done
  done <"$work/calls"
done

# A second cycle appends to the log of the first.
run_cycle "$work/cycle-1.log" ""
[ "$(grep -c 'mail cycle started' "$work/cycle-1.log")" = 2 ] ||
  fail "a second cycle did not append to the log"

# A cycle that finds the previous one still running leaves the work to it.
if command -v flock >/dev/null; then
  exec 8>>"$work/busy.log"
  flock 8
  run_cycle "$work/busy.log" ""
  flock -u 8
  [ "$status" = 0 ] || fail "a cycle behind a running one exited with $status"
  [ ! -s "$work/calls" ] || fail "a cycle behind a running one ran:"$'\n'"$(cat "$work/calls")"
  grep -q 'still running; this one skipped' "$work/busy.log" ||
    fail "a skipped cycle is not logged"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "mail-cycle.sh runs its steps in order, stops on failure and logs them"
