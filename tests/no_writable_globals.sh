#!/bin/bash
# no_writable_globals.sh NM LIBRARY [NAME...] - fails when LIBRARY defines
# writable data of its own: any symbol that nm puts in a data or bss
# section (D, d, B, b, and the small-data G, g, S, s). The core keeps all
# its state in what its callers own; read-only tables are R and r. NAMEs
# are symbols still allowed, each named with the reason beside its use.
set -u
nm_tool=$1
library=$2
shift 2
allowed=("$@")
# COFF lists each object's .data and .bss as section symbols: not ours.
found=$("$nm_tool" -C --defined-only "$library" | awk '$2 ~ /^[DdBbGgSs]$/ && $3 !~ /^\./ { $1 = ""; print }')
status=0
while IFS= read -r line; do
  [ -z "$line" ] && continue
  name=${line#* }
  name=${name#* }
  keep=0
  for a in "${allowed[@]}"; do [[ "$name" == *"$a" ]] && keep=1; done
  if [ "$keep" -eq 0 ]; then
    echo "writable global data in $(basename "$library"):$line"
    status=1
  fi
done <<<"$found"
[ "$status" -eq 0 ] && echo "no writable global data in $(basename "$library")"
exit $status
