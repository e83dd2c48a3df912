#!/bin/bash
# join_vs_cat.sh - whole joins with vadelmik against the floor of any tool
# that must read every part and write every byte:
#   cat   the parts into one file (coreutils cat copies inside the kernel
#         with copy_file_range where it can);
#   copy  a plain read/write copy of the parts (dd), what a joiner that
#         copies through its own buffer does at best.
# For masked and unmasked sets of 10 x 100 MiB and 100 x 10 MiB, in tmpfs
# (/dev/shm) and on disk (DISK_DIR, /var/tmp by default), it prints the
# median over PAIRS alternating runs (5 by default) of the ratios join/cat
# and join/copy, each taken within one pair, so that drift of the machine's
# speed cancels; then the join's peak RSS for these sets and for a set of
# 2 x 800 MiB. Uses the native build (cmake --preset native && cmake
# --build --preset native). Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/native}
pairs=${PAIRS:-5}
disk_dir=${DISK_DIR:-/var/tmp}
vadelmik=$build/cli/vadelmik
for tool in "$vadelmik" /usr/bin/time; do
  [ -x "$tool" ] || { echo "join_vs_cat: $tool is missing" >&2; exit 1; }
done

scratch=()
cleanup() { for d in "${scratch[@]}"; do rm -rf "$d"; done; }
trap cleanup EXIT
# new_dir PARENT: a scratch directory in NEW_DIR, removed on exit. Not a
# command substitution: its subshell would keep the list to itself.
new_dir() {
  NEW_DIR=$(mktemp -d -p "$1" vadel-bench.XXXXXX)
  scratch+=("$NEW_DIR")
}

new_dir /dev/shm
source=$NEW_DIR/source.bin
head -c $((1000 << 20)) /dev/urandom >"$source"

seconds() {  # seconds COMMAND...: wall-clock time of one run, output discarded
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
peak_kib() {  # peak_kib COMMAND...: maximum resident set size of one run
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'; }

join_set() { "$vadelmik" join -q -y "$1/set.000" -d "$1/out"; }
cat_set() { cat "$1"/set.* >"$1/out/joined.bin"; }
copy_set() { for p in "$1"/set.*; do dd if="$p" bs=256K status=none; done >"$1/out/joined.bin"; }
fresh_out() { rm -f "$1"/out/*; sync; }
# make_set DIR FILE PART_MIB [--mask]: DIR/set.000, ... cut from DIR/FILE by
# vadelmik split, storing the name joined.bin; FILE stays as it was.
make_set() {
  local dir=$1 file=$2 part_mib=$3
  shift 3
  mv "$dir/$file" "$dir/joined.bin"
  "$vadelmik" split "$dir/joined.bin" -s "${part_mib}M" -q "$@" >/dev/null
  mv "$dir/joined.bin" "$dir/$file"
  for part in "$dir"/joined.bin.*; do mv "$part" "$dir/set.${part##*.}"; done
}

printf '%-6s %-13s %-9s %8s %8s %8s %9s %10s %9s\n' where layout data join_s cat_s copy_s join/cat join/copy rss_MiB
measure() {  # measure WHERE_LABEL PARENT PARTS PART_MIB MASK
  local label=$1 parent=$2 parts=$3 part_mib=$4 mask=$5
  new_dir "$parent"
  local dir=$NEW_DIR
  head -c $((parts * part_mib << 20)) "$source" >"$dir/input.bin"
  make_set "$dir" input.bin "$part_mib" ${mask:+--mask}
  mkdir "$dir/out"
  join_set "$dir"
  cmp -s "$dir/input.bin" "$dir/out/joined.bin" || { echo "join_vs_cat: wrong output" >&2; exit 1; }
  rm -f "$dir/input.bin"
  local joins=() cats=() copies=() per_cat=() per_copy=() j c d
  for _ in $(seq "$pairs"); do
    fresh_out "$dir"; j=$(seconds join_set "$dir")
    fresh_out "$dir"; c=$(seconds cat_set "$dir")
    fresh_out "$dir"; d=$(seconds copy_set "$dir")
    joins+=("$j"); cats+=("$c"); copies+=("$d")
    per_cat+=("$(ratio "$j" "$c")"); per_copy+=("$(ratio "$j" "$d")")
  done
  fresh_out "$dir"
  local rss
  rss=$(peak_kib "$vadelmik" join -q -y "$dir/set.000" -d "$dir/out")
  printf '%-6s %-13s %-9s %8s %8s %8s %9s %10s %9s\n' "$label" "$parts x $part_mib MiB" \
    "${mask:-unmasked}" "$(median "${joins[@]}")" "$(median "${cats[@]}")" \
    "$(median "${copies[@]}")" "$(median "${per_cat[@]}")" "$(median "${per_copy[@]}")" \
    "$((rss / 1024))"
  rm -rf "$dir"
}

for where in tmpfs disk; do
  parent=/dev/shm
  [ "$where" = disk ] && parent=$disk_dir
  for layout in "10 100" "100 10"; do
    for mask in "" masked; do
      # shellcheck disable=SC2086
      measure "$where" "$parent" $layout "$mask"
    done
  done
done

# Memory must not follow the part size.
new_dir /dev/shm
dir=$NEW_DIR
head -c $((800 << 20)) "$source" >"$dir/input.bin"
cat "$dir/input.bin" "$dir/input.bin" >"$dir/double.bin"
rm "$dir/input.bin"
make_set "$dir" double.bin 800
rm "$dir/double.bin"
mkdir "$dir/out"
echo "peak RSS of the join of 2 x 800 MiB: $(($(peak_kib "$vadelmik" join -q -y "$dir/set.000" \
  -d "$dir/out") / 1024)) MiB"
echo "disk: $disk_dir ($(stat -f -c %T "$disk_dir")), $(nproc) CPUs; medians of $pairs pairs"
