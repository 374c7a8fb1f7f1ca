#!/bin/sh
# freq-handler.sh: answers a file request for binkd's exec keyword:
#
#   exec "/bin/sh /var/lib/bbs/freq-handler.sh *S FILES-DIR [LOG]" *.req
#
# binkd gives the SRIF file (*S), which names the received request list
# (RequestList) and the response list to write (ResponseList). Each line of
# the request list is a file name or pattern (FILES.LST, *.TXT), optionally
# followed by !password and +time words; every file of FILES-DIR that
# matches it, regardless of case, is sent ("+path": send and keep). A file
# named in FILES-DIR/.passwords ("NAME PASSWORD" lines) goes only to a
# request that gives its password. LOG, when given, gets each request line.
set -u
srif=$1 files=$2 log=${3:-}

field() { sed -n "s/^$1[[:blank:]]\{1,\}//Ip" "$srif" | tr -d '\r' | head -n 1; }
requests=$(field RequestList)
responses=$(field ResponseList)
[ -n "$requests" ] && [ -n "$responses" ] || exit 1

password_of() {
  [ -f "$files/.passwords" ] || return 0
  awk -v name="$1" 'toupper($1) == toupper(name) { print $2; exit }' "$files/.passwords"
}

: >"$responses"
tr -d '\r' <"$requests" | while read -r name words; do
  [ -n "$name" ] || continue
  [ -z "$log" ] || printf '%s\n' "$name${words:+ $words}" >>"$log"
  given=
  for word in $words; do
    case $word in !*) given=${word#!} ;; esac
  done
  pattern=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
  for path in "$files"/*; do
    [ -f "$path" ] || continue
    entry=$(basename "$path" | tr '[:lower:]' '[:upper:]')
    # shellcheck disable=SC2254 # the request is a pattern
    case $entry in $pattern) ;; *) continue ;; esac
    wanted=$(password_of "${path##*/}")
    if [ -n "$wanted" ] && [ "$(printf '%s' "$given" | tr '[:lower:]' '[:upper:]')" != \
      "$(printf '%s' "$wanted" | tr '[:lower:]' '[:upper:]')" ]; then
      continue
    fi
    printf '+%s\n' "$path" >>"$responses"
  done
done
exit 0
