#!/usr/bin/env bash
# Runs an installed mail cycle as cron would, under env -i PATH=/usr/bin:/bin
# and nothing else, on a copy of the sample node, with the node's settings
# added to the installed settings file: the cycle must exit 0 and print
# nothing, and its log must show every step in order (toss, the installed
# truvel, scan, the poll of 250/7, done). The tosser is Debian's crashmail
# where it is installed; without it the node's settings leave the tosser
# steps out, and the script says so.
#
#   installed_cycle.sh CYCLE SETTINGS_FILE TRUVEL SAMPLE_NODE
# CYCLE is the installed script, SETTINGS_FILE the settings file it reads
# (appended to), TRUVEL the installed program the log must name.
set -u

cycle=$1 settings=$2 truvel=$3 sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node=$work/node
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cp -a "$sample" "$node"
mkdir "$node/inbound" "$node/tmp" "$node/bad"
steps=(toss truvel scan poll)
if PATH=/usr/bin:/bin command -v crashmail >/dev/null; then
  # The tosser for the sample node, 2:250/11 with its uplink 250/1.
  cat >"$node/crashmail.prefs" <<EOF
SYSOP "Demo Sysop"
LOGFILE "$node/crashmail.log"
DUPEFILE "$node/crashmail.dupes" 5000
DEFAULTZONE 2
INBOUND "$node/inbound"
OUTBOUND "$node/outbound"
TEMPDIR "$node/tmp"
CREATEPKTDIR "$node/tmp"
PACKETDIR "$node/outbound"
STATSFILE "$node/crashmail.stats"
ALLOWKILLSENT
AKA 2:250/11.0
NODE 2:250/1.0 "" ""
ROUTE "*:*/*.*" "2:250/1.0" 2:250/11.0
NETMAIL "NETMAIL" 2:250/11.0 MSG "$node/netmail"
AREA "BAD" 2:250/11.0 MSG "$node/bad"
AREA "GENERAL" 2:250/11.0 MSG "$node/echo/general"
EXPORT %2:250/1.0
AREA "TECH" 2:250/11.0 MSG "$node/echo/tech"
EXPORT %2:250/1.0
EOF
  tosser="TOSSER_CONFIG=$node/crashmail.prefs"
else
  echo "crashmail is not installed: the cycle runs without its toss and scan"
  steps=(truvel poll)
  tosser="TOSSER_CONFIG="
fi
cat >>"$settings" <<EOF

# The sample node of the install test.
NODE_DIR=$node
TRUVEL_OPTIONS="-Pbase/ -Nnetmail/ -#3 -Aareas.bbs -Ooutbound/"
$tosser
EOF

env -i PATH=/usr/bin:/bin "$cycle" >"$work/output" 2>&1
status=$?
[ "$status" = 0 ] || fail "the cycle exited with $status"
[ ! -s "$work/output" ] || fail "the cycle printed:"$'\n'"$(cat "$work/output")"

log=$node/mail-cycle.log
# The log's own lines (a step's output is indented), without their stamps.
own=$(grep -E '^[0-9-]{10} [0-9:]{8} [^ ]' "$log" 2>/dev/null | cut -c 21-)
want=("mail cycle started in $node")
for step in "${steps[@]}"; do
  case $step in
    toss) want+=("toss: crashmail TOSS SETTINGS $node/crashmail.prefs") ;;
    truvel) want+=("truvel: $truvel -Pbase/ -Nnetmail/ -#3 -Aareas.bbs -Ooutbound/ -I -E") ;;
    scan) want+=("scan: crashmail SCAN SETTINGS $node/crashmail.prefs") ;;
    poll) want+=("poll: 2:250/7 (request list 00FA0007.REQ), created outbound/00fa0007.flo") ;;
  esac
done
want+=("mail cycle done")
[ "$own" = "$(printf '%s\n' "${want[@]}")" ] || fail "the log's steps were"$'\n'"$own"
# Each step's own output is there: truvel's export, and the tosser's.
grep -q '   #1 to 250/7 as netmail/2.msg$' "$log" 2>/dev/null || fail "truvel's output is not in the log"
if [ "${steps[0]}" = toss ]; then
  grep -q 'CrashMail end' "$log" 2>/dev/null || fail "crashmail's output is not in the log"
  ls "$node/outbound"/*.pkt >/dev/null 2>&1 || fail "the scan packed nothing into the outbound"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the installed cycle failed; its log:"
  cat "$log" 2>/dev/null
  exit 1
fi
echo "the installed cycle ran under env -i PATH=/usr/bin:/bin: ${steps[*]}, exit 0"
