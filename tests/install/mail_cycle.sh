#!/usr/bin/env bash
# Runs examples/mail-cycle.sh with stub crashmail, truvel and binkd commands
# on PATH that record their arguments and working directory: the steps must
# run in order (toss, truvel -I -E, scan, poll), the first failing step must
# stop the cycle with its exit status (truvel's 75 and 3 are not failures),
# the toss and the scan must run under truvel.lock and truvel without it, a
# node with a waiting request list must be polled (a new empty .flo, or the
# poll command) without a byte of an existing flow file changed, and the
# log must get every step's output, each line behind a timestamp, appended
# run after run; a held lock when no run of truvel has completed for
# TRUVEL_STALE seconds (truvel.stamp, which a run ending with 0 or 3 renews)
# must end the cycle with 75.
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
# Whether the board's run lock is held while the step runs.
if flock -n "$PWD/truvel.lock" true 2>/dev/null; then lock=free; else lock=held; fi
echo "$name $lock" >>"$STUB_CALLS.lock"
echo "$name TRUVEL_LOCK_WAIT=${TRUVEL_LOCK_WAIT-unset}" >>"$STUB_CALLS.env"
echo "$name output"
echo "$name diagnostics" >&2
if [ -n "$STUB_FAIL" ] && [[ "$name $*" == "${STUB_FAIL%:*}"* ]]; then exit "${STUB_FAIL##*:}"; fi
EOF
chmod +x "$work/bin/stub"
ln -s stub "$work/bin/crashmail"
ln -s stub "$work/bin/truvel"
ln -s stub "$work/bin/binkd"
# Line 8 of the parameter file: the zone of the nodes polled.
printf '%s\r\n' truvel.log Board Sysop x x x x 2 250 11 Alias >"$work/node/KOMBPARM.KMB"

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
  : >"$work/calls.lock"
  : >"$work/calls.env"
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
  "truvel:75|0|$toss;$truvel|truvel: another run holds truvel.lock (exit status 75); cycle ends, the next one does the work|"
  "truvel:3|3|$toss;$truvel;$scan|mail cycle done with exit status 3|"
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

grep -q 'truvel finished, something needs the sysop' "$work/cycle-8.log" ||
  fail "truvel's exit status 3 is not logged"

# The toss and the scan hold truvel.lock; truvel takes it itself.
run_cycle "$work/lock.log" ""
[ "$(cat "$work/calls.lock")" = $'crashmail held\ntruvel free\ncrashmail held' ] ||
  fail "truvel.lock while the steps ran:"$'\n'"$(cat "$work/calls.lock")"
[ -f "$node/truvel.lock" ] || fail "truvel.lock is not left in the board's directory"

# Another run holding truvel.lock: nothing runs, the cycle ends quietly.
if command -v flock >/dev/null; then
  exec 7>>"$node/truvel.lock"
  flock 7
  run_cycle "$work/held.log" "" TRUVEL_LOCK_WAIT=0
  flock -u 7
  exec 7>&-
  [ "$status" = 0 ] || fail "a cycle behind a held truvel.lock exited with $status"
  [ ! -s "$work/calls" ] || fail "a cycle behind a held truvel.lock ran:"$'\n'"$(cat "$work/calls")"
  [ "$(tail -n 1 "$work/held.log" | cut -c 21-)" = \
    "another run holds truvel.lock; cycle ends, the next one does the work" ] ||
    fail "a held truvel.lock: the log ends with '$(tail -n 1 "$work/held.log")'"
fi

# When no run of truvel has completed for TRUVEL_STALE seconds (the time of
# truvel.stamp), a held lock is taken to be stuck: the cycle ends with 75.
stale_line="no run of truvel has completed for [0-9]+ seconds \(TRUVEL_STALE=[0-9]+\); cycle stopped with exit status 75"
if command -v flock >/dev/null; then
  exec 7>>"$node/truvel.lock"
  flock 7
  # name | stamp | settings | exit status | how the log ends
  stale_cases=(
    "no stamp yet|none||0|cycle ends, the next one does the work"
    "a stamp of two hours ago|2 hours ago||75|$stale_line"
    "a stamp of two hours ago, TRUVEL_STALE a day|2 hours ago|TRUVEL_STALE=86400|0|cycle ends, the next one does the work"
    "a stamp of a minute ago, TRUVEL_STALE 30|1 minute ago|TRUVEL_STALE=30|75|$stale_line"
  )
  for case in "${stale_cases[@]}"; do
    IFS='|' read -r what stamped extra want_status want_end <<<"$case"
    rm -f "$node/truvel.stamp"
    [ "$stamped" = none ] || touch -d "$stamped" "$node/truvel.stamp"
    # shellcheck disable=SC2086  # extra is zero or one VAR=VALUE word
    run_cycle "$work/stale.log" "" TRUVEL_LOCK_WAIT=0 $extra
    [ "$status" = "$want_status" ] || fail "held lock, $what: exit status $status, not $want_status"
    tail -n 1 "$work/stale.log" | grep -qE "^$stamp""another run holds truvel.lock; $want_end\$" ||
      fail "held lock, $what: the log ends with '$(tail -n 1 "$work/stale.log")'"
    [ -e "$node/truvel.stamp" ] || fail "held lock, $what: no truvel.stamp made"
  done
  flock -u 7
  exec 7>&-
fi
# truvel's own 75 counts the same; it does not renew the stamp, a
# completed run does.
touch -d "2 hours ago" "$node/truvel.stamp"
run_cycle "$work/stale75.log" "truvel:75"
[ "$status" = 75 ] || fail "truvel's 75 behind a stale stamp: exit status $status, not 75"
tail -n 1 "$work/stale75.log" | grep -qE "truvel: another run holds truvel.lock \(exit status 75\); $stale_line\$" ||
  fail "truvel's 75 behind a stale stamp: the log ends with '$(tail -n 1 "$work/stale75.log")'"
for completed in 0 3; do
  touch -d "2 hours ago" "$node/truvel.stamp"
  run_cycle "$work/stamp.log" "truvel:$completed"
  [ -n "$(find "$node/truvel.stamp" -newermt "1 hour ago")" ] ||
    fail "a run of truvel that ended with $completed did not renew truvel.stamp"
done

# The settings file, as cron runs the script: nothing in the environment
# but PATH. Its settings are exported to the steps; one in the environment
# wins over the file's; a line of another form stops the cycle unrun.
settings=$work/mail-cycle.conf
cat >"$settings" <<EOF
# The node of the settings test.

  NODE_DIR=$node
TRUVEL_OPTIONS = "-Pbase/ -Nnetmail/ -#3 -Aareas.bbs"
TOSSER_CONFIG=
 LOG_FILE='$work/settings.log'
TRUVEL_LOCK_WAIT=7
EOF
# run_settings [VAR=VALUE...]: runs the script with only PATH, the stubs'
# settings and SETTINGS_FILE in the environment; sets $status.
run_settings() {
  : >"$work/calls"
  : >"$work/calls.lock"
  : >"$work/calls.env"
  env -i PATH="$work/bin:/usr/bin:/bin" STUB_CALLS="$work/calls" STUB_FAIL= SETTINGS_FILE="$settings" \
    "$@" bash "$script" >"$work/stdout" 2>&1
  status=$?
}
run_settings
{ [ "$status" = 0 ] && [ "$(cat "$work/calls")" = "truvel -Pbase/ -Nnetmail/ -#3 -Aareas.bbs -I -E (in $node)" ]; } ||
  fail "settings from the file: exit status $status, calls"$'\n'"$(cat "$work/calls" "$work/stdout")"
[ "$(cat "$work/calls.env")" = "truvel TRUVEL_LOCK_WAIT=7" ] ||
  fail "a setting of the file is not exported to truvel: $(cat "$work/calls.env")"
grep -q "mail cycle done" "$work/settings.log" 2>/dev/null || fail "the log named in the settings file was not written"
run_settings "TRUVEL_OPTIONS=-Pother/" TRUVEL_LOCK_WAIT=0
[ "$(cat "$work/calls" "$work/calls.env")" = "truvel -Pother/ -I -E (in $node)"$'\n'"truvel TRUVEL_LOCK_WAIT=0" ] ||
  fail "the environment does not win over the settings file:"$'\n'"$(cat "$work/calls" "$work/calls.env")"
echo "POLL_COMMAND binkd -P" >>"$settings"
rm -f "$work/settings.log"
run_settings
[ "$status" = 1 ] || fail "a malformed settings line: exit status $status, not 1"
{ [ ! -s "$work/calls" ] && [ ! -e "$work/settings.log" ]; } || fail "a malformed settings line: the cycle ran"
[ "$(cat "$work/stdout")" = "mail-cycle: $settings line 8 is not NAME=value; cycle not run" ] ||
  fail "a malformed settings line: the script printed '$(cat "$work/stdout")'"

# Polls. The outbound: request lists for 250/7 (in both cases), 0/12 and
# three nodes that already have a flow file or packet; names that are not
# request lists.
out=$node/outbound
reset_outbound() {
  rm -rf "$out"
  mkdir "$out"
  : >"$out/00FA0007.REQ"
  printf 'A.ZIP\r\n' >"$out/00fa0007.req"
  : >"$out/0000000C.req"
  : >"$out/00FA0008.REQ"
  printf '^/var/ftn/file.zip\r\n' >"$out/00fa0008.flo"
  : >"$out/00FA0009.REQ"
  printf 'packet bytes' >"$out/00FA0009.HUT"
  : >"$out/00FA000A.REQ"
  printf '#/var/ftn/x.tic\r\n' >"$out/00fa000a.Dlo"
  : >"$out/README.REQ"
  : >"$out/00FA000B.REQ.tmp"
  rm -rf "$work/before"
  cp -a "$out" "$work/before"
}

# The default: an empty normal-flavour flow file for the nodes without one.
reset_outbound
for round in 1 2; do
  run_cycle "$work/poll.log" ""
  [ "$status" = 0 ] || fail "poll round $round: exit status $status"
  made=$(cd "$out" && for f in *; do [ -e "$work/before/$f" ] || echo "$f"; done)
  [ "$made" = $'0000000c.flo\n00fa0007.flo' ] || fail "poll round $round: new files '$made'"
  for f in 0000000c.flo 00fa0007.flo; do
    { [ -f "$out/$f" ] && [ ! -s "$out/$f" ]; } || fail "poll round $round: $f is not an empty file"
  done
  for f in "$work/before"/*; do
    cmp -s "$f" "$out/${f##*/}" || fail "poll round $round: ${f##*/} changed"
  done
done
grep -qE "^$stamp""poll: 2:250/7 \(request list 00[Ff][Aa]0007\.[Rr][Ee][Qq]\), created outbound/00fa0007.flo\$" \
  "$work/poll.log" || fail "the poll flag is not logged"
[ "$(grep -c 'poll: 2:250/7' "$work/poll.log")" = 1 ] ||
  fail "250/7 polled more than once, or again in round 2"
# A flag someone else wrote meanwhile is never truncated.
printf '^/var/ftn/new.zip\r\n' >"$out/00fa0007.flo"
run_cycle "$work/poll.log" ""
[ "$(cat "$out/00fa0007.flo")" = $'^/var/ftn/new.zip\r' ] || fail "an existing 00fa0007.flo was changed"

# A poll command: called once a node with the address in place of {} (or
# after its last word), after the scan; no flag files made.
reset_outbound
run_cycle "$work/pollcmd.log" "" "POLL_COMMAND=binkd -p -P {} binkd.conf"
binkd_calls=$(grep '^binkd ' "$work/calls" | sort)
want=$(printf 'binkd -p -P %s binkd.conf (in %s)\n' 2:0/12 "$node" 2:250/10 "$node" \
  2:250/7 "$node" 2:250/8 "$node" 2:250/9 "$node" | sort)
[ "$binkd_calls" = "$want" ] || fail "poll command calls:"$'\n'"$binkd_calls"
[ "$(sed -n 3p "$work/calls" | cut -d' ' -f1-2)" = "crashmail SCAN" ] || fail "the poll ran before the scan"
{ [ "$(grep -c . "$work/calls.lock")" = 8 ] && ! grep -q 'binkd held' "$work/calls.lock"; } ||
  fail "the poll command ran under truvel.lock"
[ "$(cd "$out" && printf '%s\n' * | sort)" = "$(cd "$work/before" && printf '%s\n' * | sort)" ] ||
  fail "a poll command left files in the outbound"
run_cycle "$work/pollcmd.log" "" "POLL_COMMAND=binkd -P" POLL_ZONE=3
grep -qxF "binkd -P 3:250/7 (in $node)" "$work/calls" || fail "address not put last, or POLL_ZONE not used"
# A failing poll is logged, the other nodes are still called, the cycle
# ends with its status.
run_cycle "$work/pollfail.log" "binkd -P 2:250/7:5" "POLL_COMMAND=binkd -P"
[ "$status" = 5 ] || fail "a failing poll: exit status $status, not 5"
[ "$(grep -c '^binkd ' "$work/calls")" = 5 ] || fail "a failing poll stopped the others"
grep -q 'poll of 2:250/7 failed with exit status 5' "$work/pollfail.log" || fail "a failing poll is not logged"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "mail-cycle.sh runs its steps in order, stops on failure, polls and logs them"
