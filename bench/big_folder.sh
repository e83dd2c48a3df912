#!/bin/bash
# big_folder.sh - `vadelmik test` of a set that misses one part, in a folder
# of many other files: every name the check looks for (up to 17,576 in
# letters) must cost no reading of the folder of its own. Cases: 20,000
# files in 000 style; 2,000, 5,000 and 20,000 in aaa style; and `test
# --scan` among 20,000 (one header read per file). In tmpfs (/dev/shm).
# Prints the median over PAIRS runs (3 by default) of the build's time and,
# with BASELINE=path/to/an/older/vadelmik, of that binary's time and the
# ratio new/old, each taken within one alternating pair, so that drift of
# the machine's speed cancels. Uses the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/native}
pairs=${PAIRS:-3}
baseline=${BASELINE:-}
vadelmik=$build/cli/vadelmik
[ -x "$vadelmik" ] || { echo "big_folder: $vadelmik is missing" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "big_folder: $baseline is missing" >&2; exit 1; }

dir=$(mktemp -d -p /dev/shm vadel-folder.XXXXXX)
trap 'rm -rf "$dir"' EXIT

seconds() {  # seconds COMMAND...: wall-clock time of one run, output discarded
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1 || true; } 2>&1
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", (b > 0) ? a / b : 0}'; }

# fill COUNT: the folder holds COUNT files besides the set (grown, never shrunk).
filled=0
fill() {
  while [ "$filled" -lt "$1" ]; do
    filled=$((filled + 1))
    : >"$dir/other-$filled"
  done
}
# make_set STYLE: four parts of set.bin in STYLE, the second one removed.
make_set() {
  rm -f "$dir"/set.bin*
  head -c 4000 /dev/urandom >"$dir/set.bin"
  "$vadelmik" split "$dir/set.bin" -s 1000 --style "$1" -q >/dev/null
  rm -f "$dir/set.bin"
  local second
  second=$(ls "$dir"/set.bin.* | sort | sed -n 2p)
  rm -f "$second"
}

printf '%-7s %6s %-7s %10s %10s %10s\n' style files command new_s old_s new/old
measure() {  # measure STYLE FILES [--scan]
  local style=$1 files=$2 scan=${3:-}
  fill "$files"
  make_set "$style"
  local first
  first=$(ls "$dir"/set.bin.* | sort | head -1)
  local news=() olds=() per=() n o
  for _ in $(seq "$pairs"); do
    n=$(seconds "$vadelmik" test $scan "$first")
    news+=("$n")
    if [ -n "$baseline" ]; then
      o=$(seconds "$baseline" test $scan "$first")
      olds+=("$o")
      per+=("$(ratio "$n" "$o")")
    fi
  done
  printf '%-7s %6s %-7s %10s %10s %10s\n' "$style" "$files" "test${scan:+ $scan}" "$(median "${news[@]}")" \
    "${olds:+$(median "${olds[@]}")}" "${per:+$(median "${per[@]}")}"
}

measure 000 20000
measure aaa 2000
measure aaa 5000
measure aaa 20000
measure aaa 20000 --scan
