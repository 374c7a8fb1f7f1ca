#!/usr/bin/env bash
# mail-cycle.sh: one mail cycle of a FidoNet node whose board keeps a KOMB
# message base. Run it from cron, or as the mailer's after-session event:
#
#   1. the packet tosser's toss: arrived packets become stored messages
#      (n.msg) in the netmail directory and the echo areas' directories;
#   2. truvel -I -E: those messages go into the board's message base, and
#      what users wrote on the board comes out as new stored messages and
#      file-request lists;
#   3. the packet tosser's scan: the new stored messages are packed for the
#      mailer to send.
#
# Each step runs only when the one before it succeeded: the first non-zero
# exit status stops the cycle, and the script exits with that status (so
# cron mails you, and the mailer's event log shows it). Everything the steps
# print is appended to LOG_FILE, each line behind a timestamp.
#
# crontab example (every 15 minutes; settings can go in the line itself):
#   */15 * * * * NODE_DIR=/var/lib/bbs /usr/local/bin/mail-cycle.sh
#
# The tosser here is Debian's crashmail; any tosser works that has a toss
# and a scan command: set TOSS_COMMAND and SCAN_COMMAND.

set -euo pipefail

# ---- Settings: edit here, or set them in the environment. ----

# The board's directory: KOMBPARM.KMB is here, and truvel runs here, so the
# relative paths in TRUVEL_OPTIONS count from it.
NODE_DIR=${NODE_DIR:-/var/lib/bbs}

# truvel, and its options for this node besides -I -E (see truvel(1)):
# message base, netmail directory, netmail board, areas file, outbound.
# They come first on its command line, so a -Q here also drops the banner;
# truvel reads at most 11 words, -I and -E included.
TRUVEL=${TRUVEL:-truvel}
TRUVEL_OPTIONS=${TRUVEL_OPTIONS:--Pbase/ -Nnetmail/ -#3 -AAREAS.BBS -Ooutbound/}

# The packet tosser. Leave TOSSER_CONFIG empty to skip both tosser steps,
# for a mailer event that runs the tosser itself.
TOSSER_CONFIG=${TOSSER_CONFIG-$NODE_DIR/crashmail.prefs}
TOSS_COMMAND=${TOSS_COMMAND:-crashmail TOSS SETTINGS}
SCAN_COMMAND=${SCAN_COMMAND:-crashmail SCAN SETTINGS}

# The cycle's own log; truvel keeps its own log too (line 1 of KOMBPARM.KMB).
LOG_FILE=${LOG_FILE:-$NODE_DIR/mail-cycle.log}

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

# run_step NAME COMMAND...: runs the command with its output in the log;
# stops the cycle with the command's exit status when it fails.
run_step() {
  local name=$1 status=0
  shift
  log "$name: $*"
  # With pipefail the pipeline fails with the command's status; the
  # "|| status=" keeps set -e from ending the script before it is logged.
  "$@" </dev/null 2>&1 | stamp_lines || status=$?
  if [ "$status" -ne 0 ]; then
    log "$name failed with exit status $status; cycle stopped"
    exit "$status"
  fi
}

# truvel reads KOMBPARM.KMB from the current directory.
cd "$NODE_DIR"
exec 9>>"$LOG_FILE"

# One cycle at a time: a cron run that finds the previous cycle still
# running (a long toss) leaves the work to it.
if command -v flock >/dev/null && ! flock -n 9; then
  log "another mail cycle is still running; this one skipped"
  exit 0
fi

read -r -a toss <<<"$TOSS_COMMAND"
read -r -a scan <<<"$SCAN_COMMAND"
read -r -a options <<<"$TRUVEL_OPTIONS"

log "mail cycle started in $NODE_DIR"
if [ -n "$TOSSER_CONFIG" ]; then
  run_step toss "${toss[@]}" "$TOSSER_CONFIG"
fi
run_step truvel "$TRUVEL" "${options[@]}" -I -E
if [ -n "$TOSSER_CONFIG" ]; then
  run_step scan "${scan[@]}" "$TOSSER_CONFIG"
fi
log "mail cycle done"
