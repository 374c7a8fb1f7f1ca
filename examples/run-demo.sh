#!/usr/bin/env bash
# The demo: one truvel run with -I and -E on a copy of the sample node.
#
#   bash examples/run-demo.sh PATH-TO-TRUVEL COPY-OF-examples/node
#
# The build's `demo` target copies examples/node and calls this script. It
# shows what the node holds, runs truvel once, and shows what the run left:
# the files gone, new and changed, the new stored messages, the board records
# with their flags, the file-request list and the log. It exits 0 whatever
# truvel does, so the target shows a failed run instead of failing itself.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 PATH-TO-TRUVEL NODE-DIRECTORY" >&2
  exit 2
fi
# A relative path counts from here, not from the node copy; a bare name is
# looked up on PATH.
truvel=$1
case $truvel in /*) ;; */*) truvel=$PWD/$truvel ;; esac
cd "$2" || exit 2

command=("$truvel" -I -E -Pbase/ -Nnetmail/ -#3 -Aareas.bbs -Ooutbound/)
dirs=(netmail echo/general echo/tech base outbound)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

heading() { printf '\n=== %s ===\n' "$*"; }

# Every regular file with its size, one "path size" line each, sorted.
snapshot() { find . -type f ! -name '.*' -printf '%P %s\n' | LC_ALL=C sort; }

listing() {
  local d
  for d in "${dirs[@]}"; do
    printf '%-14s' "$d/"
    if [ -d "$d" ]; then
      (cd "$d" && find . -maxdepth 1 -type f ! -name '.*' -printf '%P(%s)\n' | sort -V | tr '\n' ' ')
    fi
    echo
  done
}

# Little-endian numbers, and text up to its NUL or trailing blanks, at a
# byte offset.
int16() { od --endian=little -An -t d2 -j "$2" -N 2 "$1" | tr -d ' '; }
int32() { od --endian=little -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '; }
byte() { od -An -t u1 -j "$2" -N 1 "$1" | tr -d ' '; }
field() { dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr '\0' '\n' | head -n 1 | sed 's/ *$//'; }

# A message text on standard input, one line per CR (a LF after it shows
# as ^J, other control bytes as cat -v shows them).
show_text() {
  sed -z 's/\r\n/\r^J/g' | cat -v | sed 's/\^M\(\^J\)\{0,1\}/&\n/g' | sed 's/^/  | /'
  echo
}

show_message() {
  local f=$1
  printf -- '--- %s (%s bytes)\n' "$f" "$(stat -c %s "$f")"
  printf '  from %s (%s/%s) to %s (%s/%s)\n' "$(field "$f" 0 36)" "$(int16 "$f" 172)" \
    "$(int16 "$f" 168)" "$(field "$f" 36 36)" "$(int16 "$f" 174)" "$(int16 "$f" 166)"
  printf '  subject "%s", date "%s", attribute 0x%04x\n' "$(field "$f" 72 72)" \
    "$(field "$f" 144 20)" "$(( $(int16 "$f" 186) & 0xffff ))"
  tail -c +191 "$f" | show_text
}

# The records of one index; with a second argument N, also the texts of
# the records after the first N (those the run added).
show_board() {
  local index=$1 known=${2:-} n size texts
  size=$(stat -c %s "$index")
  texts=$(dirname "$index")/MBase.${index##*.}
  printf -- '--- %s: %s record(s)\n' "$index" $((size / 177))
  for ((n = 0; n < size / 177; n++)); do
    local at=$((n * 177))
    printf '  #%d from %-12s subject %-30s status 0x%02x attributes 0x%02x\n' $((n + 1)) \
      "$(field "$index" "$at" 34)" "\"$(field "$index" $((at + 46)) 71)\"" \
      "$(byte "$index" $((at + 169)))" "$(byte "$index" $((at + 170)))"
    if [ -n "$known" ] && [ "$n" -ge "$known" ] && [ -f "$texts" ]; then
      tail -c +"$(int32 "$index" $((at + 119)))" "$texts" |
        head -c "$(int16 "$index" $((at + 117)))" | show_text
    fi
  done
}

# Every board's records; remembers how many each had for the second call.
declare -A records_before
show_boards() {
  local index
  for index in base/*; do
    case ${index##*/} in
      [Mm][Dd][Aa][Tt][Aa].*)
        show_board "$index" "${1:+${records_before[$index]:-0}}"
        [ -n "${1:-}" ] || records_before[$index]=$(($(stat -c %s "$index") / 177))
        ;;
    esac
  done
}

heading "The sample node: Demo BBS, 2:250/11, sysop Demo Sysop (alias Demo)"
cat <<'EOF'
netmail/2.MSG and 3.msg are for this node (one to SYSOP), 7.MSG is for 250/99.
echo/general/2.msg was sent from here earlier (Local), 3.MSG and 4.msg and
the two in echo/tech/ arrived from the net. Board 3 (netmail) holds a message
to 250/7 and a file request waiting to be sent; board 1 (GENERAL) holds one
echomail waiting. Status 0x06 = net pending + network, 0x20 = echo pending;
attributes 0x80 = file request, 0x02 = sent.
EOF
echo
listing
show_boards
snapshot >"$scratch/before"

heading "Running: truvel ${command[*]:1}"
"${command[@]}"
status=$?
case $status in
  0) meaning="normal end" ;;
  1) meaning="fatal stop, or KOMBPARM.KMB missing" ;;
  2) meaning="usage text shown" ;;
  *) meaning="not a status truvel sets: not built yet, or it crashed" ;;
esac
heading "truvel exited with status $status ($meaning)"

heading "What is left in each directory"
listing

heading "Files gone, new and changed"
snapshot >"$scratch/after"
join -a1 -a2 -e- -o 0,1.2,2.2 "$scratch/before" "$scratch/after" |
  while read -r path before after; do
    if [ "$before" = - ]; then echo "new:     $path ($after bytes)"
    elif [ "$after" = - ]; then echo "gone:    $path"
    elif [ "$before" != "$after" ]; then echo "changed: $path ($before -> $after bytes)"
    fi
  done

heading "The stored messages now in the directories"
for d in netmail echo/general echo/tech; do
  for f in "$d"/*; do
    case $f in *.[Mm][Ss][Gg] | *.[Bb][Aa][Kk]) show_message "$f" ;; esac
  done
done

heading "The board records now, with the texts tossed in (sent ones lost their pending flags)"
show_boards after

heading "File-request lists in outbound/ (cat -v: ^M is CR)"
found=0
for f in outbound/*; do
  case $f in *.[Rr][Ee][Qq]) echo "--- $f"; cat -v "$f"; found=1 ;; esac
done
[ $found = 1 ] || echo "(none)"

heading "The log, truvel.log (cat -v)"
if [ -f truvel.log ]; then cat -v truvel.log; else echo "(no log written)"; fi
echo
echo "The demo node is left in $(pwd) for a closer look."
exit 0
