#!/usr/bin/env bash
# mail-cycle.sh: one mail cycle of a FidoNet node whose board keeps a KOMB
# message base. Run it from cron, or as the mailer's after-session event:
#
#   1. the packet tosser's toss: arrived packets become stored messages
#      (n.msg) in the netmail directory and the echo areas' directories;
#   2. truvel -I -E: those messages go into the board's message base, and
#      what users wrote on the board comes out as new stored messages and
#      file-request lists (NNNNnnnn.REQ in the outbound);
#   3. the packet tosser's scan: the new stored messages are packed for the
#      mailer to send;
#   4. the poll: the mailer is told to call every node for which a request
#      list waits in the outbound (see POLL_COMMAND below).
#
# Each step runs only when the one before it succeeded: the first non-zero
# exit status stops the cycle, and the script exits with that status (so
# cron mails you, and the mailer's event log shows it). Two statuses of
# truvel are not failures:
#   75  another run holds truvel.lock: logged, the cycle ends with status 0
#       and the next cycle does the work; but when no run of truvel has
#       completed for TRUVEL_STALE seconds (default 3600), the lock is
#       taken to be stuck: logged, the cycle ends with status 75;
#   3   truvel finished but left something for the sysop (see its log): the
#       cycle goes on (scan, poll) and ends with status 3.
# When truvel last completed (status 0 or 3) is the time of truvel.stamp,
# beside truvel.lock; a cycle that finds no stamp makes one, so that the
# count starts then.
# A poll command that fails is logged; the other nodes are still called and
# the cycle ends with that command's status.
# Everything the steps print is appended to LOG_FILE, each line behind a
# timestamp.
#
# Locks: truvel takes flock(2) on truvel.lock in the board's directory for
# its whole run; the toss and the scan run under the same lock here, so
# nothing else that takes it (truvel run by hand, or
# "flock /var/lib/bbs/truvel.lock crashmail TOSS") writes the same message
# directories at the same time. A cycle waits at most TRUVEL_LOCK_WAIT
# seconds (default 60) for it, and then ends with status 0 as for 75 above.
# Cycles themselves never overlap: a cycle that finds the previous one still
# running (a long toss) leaves the work to it.
#
# Installed, it is lib/truvel/mail-cycle under the install prefix
# (/usr/local/lib/truvel/mail-cycle from cmake --install, /usr/lib/truvel/
# mail-cycle from the package). crontab example (every 15 minutes; settings
# can go in the line itself):
#   */15 * * * * NODE_DIR=/var/lib/bbs /usr/local/lib/truvel/mail-cycle
#
# The tosser here is Debian's crashmail; any tosser works that has a toss
# and a scan command: set TOSS_COMMAND and SCAN_COMMAND.

set -euo pipefail

# ---- Settings: in the settings file, in the environment, or here. ----

# The settings file: NAME=value lines, names in capitals, a value with
# blanks in double quotes, no $ expansions, no backslashes, no "export";
# lines beginning with # are comments. That is the form systemd's
# EnvironmentFile= reads too, so the service and the script see the same
# settings. A setting in the environment (a crontab line's) wins over the
# file. The install fills in where it put the file and truvel; a copy run
# from the source tree reads no file (unless SETTINGS_FILE names one) and
# finds truvel on PATH.
SETTINGS_FILE=${SETTINGS_FILE-'@TRUVEL_SETTINGS_FILE@'}
installed_truvel='@TRUVEL_PROGRAM@'

# read_settings FILE: exports each setting of FILE that the environment
# does not set (exported, as systemd does, so that truvel sees
# TRUVEL_LOCK_WAIT or TZ). A line of another form stops the cycle before
# it starts.
read_settings() {
  local line name value number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    line=${line#"${line%%[![:space:]]*}"}
    line=${line%"${line##*[![:space:]]}"}
    case $line in '' | '#'* | ';'*) continue ;; esac
    if ! [[ $line =~ ^([A-Z_][A-Z0-9_]*)[[:blank:]]*=[[:blank:]]*(.*)$ ]]; then
      echo "mail-cycle: $1 line $number is not NAME=value; cycle not run" >&2
      exit 1
    fi
    name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    if [[ $value =~ ^\"(.*)\"$ || $value =~ ^\'(.*)\'$ ]]; then
      value=${BASH_REMATCH[1]}
    fi
    [[ -v $name ]] || export "$name=$value"
  done <"$1"
}
if [ -n "$SETTINGS_FILE" ] && [ -e "$SETTINGS_FILE" ]; then
  read_settings "$SETTINGS_FILE"
fi

# cron gives PATH=/usr/bin:/bin and systemd a PATH of its own: the usual
# places go behind it, so that a tosser or mailer in /usr/local is found.
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
  [[ :${PATH:-}: == *:$dir:* ]] || PATH=${PATH:+$PATH:}$dir
done

# The board's directory: KOMBPARM.KMB is here, and truvel runs here, so the
# relative paths in TRUVEL_OPTIONS count from it.
NODE_DIR=${NODE_DIR:-/var/lib/bbs}

# truvel, and its options for this node besides -I -E (see truvel(1)):
# message base, netmail directory, netmail board, areas file, outbound.
# They come first on its command line, so a -Q here also drops the banner;
# truvel reads at most 11 words, -I and -E included. Unless TRUVEL says
# otherwise, truvel is the installed one, so that it needs no PATH.
if [ -z "${TRUVEL:-}" ]; then
  TRUVEL=truvel
  [ ! -x "$installed_truvel" ] || TRUVEL=$installed_truvel
fi
TRUVEL_OPTIONS=${TRUVEL_OPTIONS:--Pbase/ -Nnetmail/ -#3 -AAREAS.BBS -Ooutbound/}

# The packet tosser. Leave TOSSER_CONFIG empty to skip both tosser steps,
# for a mailer event that runs the tosser itself.
TOSSER_CONFIG=${TOSSER_CONFIG-$NODE_DIR/crashmail.prefs}
TOSS_COMMAND=${TOSS_COMMAND:-crashmail TOSS SETTINGS}
SCAN_COMMAND=${SCAN_COMMAND:-crashmail SCAN SETTINGS}

# The cycle's own log; truvel keeps its own log too (line 1 of KOMBPARM.KMB).
LOG_FILE=${LOG_FILE:-$NODE_DIR/mail-cycle.log}

# The outbound where truvel leaves request lists: empty means the -O
# directory of TRUVEL_OPTIONS (relative paths count from NODE_DIR).
OUTBOUND_DIR=${OUTBOUND_DIR:-}

# How a node with a waiting request list is called. Empty (the default):
# the poll is left to the mailer's own outbound scan, BinkleyTerm style:
# an empty normal-flavour flow file nnnnnnnn.flo is created in the outbound
# for a node that has no flow file or netmail packet of any flavour yet (an
# existing one is never touched; the mailer then calls for it anyway).
# Set: a command run once per node, with the node's address
# (zone:net/node) in place of a word "{}", or after the last word when
# there is none; for example, one binkd session for each node:
#   POLL_COMMAND="binkd -p -P {} /etc/binkd/binkd.conf"
# The zone is POLL_ZONE, or line 8 of KOMBPARM.KMB when that is empty; net
# and node come from the list's name (00FA0007.REQ is 250/7).
POLL_COMMAND=${POLL_COMMAND:-}
POLL_ZONE=${POLL_ZONE:-}

# ---- The cycle. ----

log() {
  printf '%(%Y-%m-%d %H:%M:%S)T %s\n' -1 "$*" >>"$LOG_FILE"
}

# Copies standard input to the log, each line behind a timestamp (the printf
# built-in reads the clock without starting a process per line).
stamp_lines() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%(%Y-%m-%d %H:%M:%S)T   %s\n' -1 "$line"
  done >>"$LOG_FILE"
}

# step NAME COMMAND...: runs the command with its output in the log and its
# exit status in $status. The lock descriptors stay with the script.
step() {
  local name=$1
  shift
  log "$name: $*"
  status=0
  # With pipefail the pipeline fails with the command's status; the
  # "|| status=" keeps set -e from ending the script before it is logged.
  "$@" </dev/null 2>&1 8>&- 9>&- | stamp_lines || status=$?
}

# run_step NAME COMMAND...: as step; stops the cycle with the command's exit
# status when it fails.
run_step() {
  step "$@"
  if [ "$status" -ne 0 ]; then
    log "$1 failed with exit status $status; cycle stopped"
    exit "$status"
  fi
}

# How long truvel may go without completing a run before a held lock is
# taken to be stuck.
stale=${TRUVEL_STALE:-3600}
[[ $stale =~ ^[0-9]+$ ]] || stale=3600

# Another run holds truvel.lock: nothing is wrong, the next cycle does it,
# unless no run has completed for $stale seconds.
try_later() {
  local now then
  printf -v now '%(%s)T' -1
  # No stamp yet (a new node, or one from before the stamp): the count
  # starts now.
  [ -e truvel.stamp ] || : >>truvel.stamp 2>/dev/null || true
  then=$(stat -c %Y truvel.stamp 2>/dev/null || echo "$now")
  if [ $((now - then)) -ge "$stale" ]; then
    log "$1; no run of truvel has completed for $((now - then)) seconds (TRUVEL_STALE=$stale); cycle stopped with exit status 75"
    exit 75
  fi
  log "$1; cycle ends, the next one does the work"
  exit 0
}

lock_wait=${TRUVEL_LOCK_WAIT:-60}
have_flock=$(command -v flock || true)

# Takes truvel.lock on descriptor 8 (waiting as truvel itself would), or
# ends the cycle quietly.
lock_board() {
  [ -n "$have_flock" ] || return 0
  if [ "$lock_wait" = 0 ]; then
    flock -n 8 || try_later "another run holds truvel.lock"
  else
    flock -w "$lock_wait" 8 || try_later "another run holds truvel.lock"
  fi
}

unlock_board() {
  [ -z "$have_flock" ] || flock -u 8
}

# The outbound directory: OUTBOUND_DIR, or truvel's -O option.
outbound_dir() {
  local word
  if [ -n "$OUTBOUND_DIR" ]; then
    printf '%s\n' "$OUTBOUND_DIR"
    return
  fi
  for word in "${options[@]}"; do
    case $word in -[Oo]?*) printf '%s\n' "${word:2}" ;; esac
  done | tail -n 1
}

# The zone of the nodes called: POLL_ZONE, or line 8 of KOMBPARM.KMB.
poll_zone() {
  if [ -n "$POLL_ZONE" ]; then
    printf '%s\n' "$POLL_ZONE"
    return
  fi
  local zone
  zone=$(sed -n '8{s/\r$//;s/^[[:blank:]]*//;s/[[:blank:]]*$//;p;q}' KOMBPARM.KMB 2>/dev/null || true)
  printf '%s\n' "${zone:-1}"
}

# poll: every node with a request list in the outbound is called, once.
poll_nodes() {
  local outbound entry name hex zone address flag word placed
  local -a command
  local -A seen=() flows=()
  outbound=$(outbound_dir)
  [ -n "$outbound" ] && [ -d "$outbound" ] || return 0
  # Both separators are allowed in truvel's options.
  outbound=${outbound//\\//}
  outbound=${outbound%/}
  for entry in "$outbound"/*; do
    name=${entry##*/}
    name=${name,,}
    [[ $name =~ ^[0-9a-f]{8}\.([fcdhi]lo|out|cut|dut|hut|iut)$ ]] && flows[${name:0:8}]=1
  done
  zone=$(poll_zone)
  for entry in "$outbound"/*; do
    name=${entry##*/}
    [[ $name =~ ^[0-9A-Fa-f]{8}\.[Rr][Ee][Qq]$ ]] || continue
    hex=${name:0:8}
    hex=${hex,,}
    [ -z "${seen[$hex]:-}" ] || continue
    seen[$hex]=1
    address="$zone:$((16#${hex:0:4}))/$((16#${hex:4:4}))"
    if [ -z "$POLL_COMMAND" ]; then
      [ -z "${flows[$hex]:-}" ] || continue
      flag="$outbound/$hex.flo"
      # noclobber: created only when missing (O_EXCL), never truncated.
      if (set -o noclobber; : >"$flag") 2>/dev/null; then
        log "poll: $address (request list $name), created $flag"
      fi
      continue
    fi
    command=()
    placed=
    for word in "${poll[@]}"; do
      if [ "$word" = "{}" ]; then
        command+=("$address")
        placed=1
      else
        command+=("$word")
      fi
    done
    [ -n "$placed" ] || command+=("$address")
    step poll "${command[@]}"
    if [ "$status" -ne 0 ]; then
      log "poll of $address failed with exit status $status"
      cycle_status=$status
    fi
  done
}

# Started as root (the service without its User= drop-in, or by hand), the
# cycle runs as the owner of the node's directory, with that user's groups,
# so that every file its steps make is the node's user's and no later cycle
# finds one it may not write. The settings read above go along in the
# environment.
node_owner=$(stat -c %u "$NODE_DIR" 2>/dev/null || echo 0)
if [ "$(id -u)" = 0 ] && [ "$node_owner" != 0 ] && command -v setpriv >/dev/null; then
  groups=--clear-groups
  getent passwd "$node_owner" >/dev/null && groups=--init-groups
  export SETTINGS_FILE=
  exec setpriv --reuid="$node_owner" --regid="$(stat -c %g "$NODE_DIR")" "$groups" \
    -- bash "$0" "$@"
fi

# The node's directories are shared by its group: a umask that takes write
# from the group (the usual 022) would make files the board's users cannot
# change. truvel gives the group its access in setgid directories itself;
# the tosser and the mailer do not.
if (($(umask) & 8#020)); then
  umask 007
fi

# truvel reads KOMBPARM.KMB from the current directory.
cd "$NODE_DIR"
exec 9>>"$LOG_FILE"

# One cycle at a time: a cron run that finds the previous cycle still
# running (a long toss) leaves the work to it.
if [ -n "$have_flock" ] && ! flock -n 9; then
  log "another mail cycle is still running; this one skipped"
  exit 0
fi
# The board's run lock, shared with truvel: created when missing (for the
# board's group only, as truvel makes it), never deleted (removing it would
# let two runs hold "the" lock at once), opened read-only by a user who may
# not write it (flock needs no more).
[ -e truvel.lock ] && new_lock= || new_lock=1
cycle_umask=$(umask)
umask 007
if ! { exec 8>>truvel.lock; } 2>/dev/null && ! { exec 8<truvel.lock; } 2>/dev/null; then
  why=$( (exec 8<truvel.lock) 2>&1 || true)
  log "Cannot open truvel.lock: ${why##*: }; cycle stopped"
  exit 1
fi
umask "$cycle_umask"
[ -z "$new_lock" ] || chgrp "$(stat -c %g .)" truvel.lock 2>/dev/null || true

read -r -a toss <<<"$TOSS_COMMAND"
read -r -a scan <<<"$SCAN_COMMAND"
read -r -a options <<<"$TRUVEL_OPTIONS"
read -r -a poll <<<"$POLL_COMMAND"
cycle_status=0

log "mail cycle started in $NODE_DIR"
if [ -n "$TOSSER_CONFIG" ]; then
  lock_board
  run_step toss "${toss[@]}" "$TOSSER_CONFIG"
  unlock_board
fi
# truvel takes truvel.lock itself (and waits TRUVEL_LOCK_WAIT for it).
step truvel "$TRUVEL" "${options[@]}" -I -E
case $status in 0 | 3) touch truvel.stamp 2>/dev/null || log "cannot touch truvel.stamp" ;; esac
case $status in
  0) ;;
  75) try_later "truvel: another run holds truvel.lock (exit status 75)" ;;
  3)
    log "truvel finished, something needs the sysop (exit status 3; see truvel's log)"
    cycle_status=3
    ;;
  *)
    log "truvel failed with exit status $status; cycle stopped"
    exit "$status"
    ;;
esac
if [ -n "$TOSSER_CONFIG" ]; then
  lock_board
  run_step scan "${scan[@]}" "$TOSSER_CONFIG"
  unlock_board
fi
# After the scan, so that a mailer calling at once takes the packed mail too.
poll_nodes
if [ "$cycle_status" -eq 0 ]; then
  log "mail cycle done"
else
  log "mail cycle done with exit status $cycle_status"
fi
exit "$cycle_status"
