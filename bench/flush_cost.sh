#!/bin/bash
# flush_cost.sh - what the flush before a good copy goes costs. A join into
# a free name with the parts kept flushes nothing; join -y over an existing
# file and join --rm flush the joined file and its folder before the old
# copy goes. Each is timed against
#   cat       the parts into one file (the floor of any joiner), and
#   cat+sync  the same followed by an fsync of that file (coreutils sync
#             FILE), what a careful copy that must survive a power cut costs.
# Likewise a split into free names flushes nothing and split -y over an
# old set flushes every new part before the old set goes; they are timed
# against cp of the file and cp followed by sync of the copy,
# on disk (DISK_DIR, /tmp by default) and in tmpfs (/dev/shm), for a set of
# SIZE_MIB MiB (256 by default) in parts of 64 MiB. It prints the medians
# over PAIRS alternating runs (5 by default) of each time and of the ratios
# taken within one run, so that drift of the machine's speed cancels. The
# page cache is flushed (sync) before every timed command. Uses the native
# build (cmake --preset native && cmake --build --preset native).
#
# Measured (ext4 on a virtual disk and tmpfs, 15 CPUs, 256 MiB, 5 pairs):
#          new/cat  over/cat+sync  rm/cat+sync    split: new/cp  over/cp+sync
#   disk    0.84        1.56          1.40                1.19       3.42
#   tmpfs   0.97        1.31          1.55                1.09       1.34
# The fast paths (a join or a split into free names) cost what cat or cp
# does. split -y's figure is mostly its renames over the old parts, each
# of which frees 64 MiB of blocks (35 ms or so each on that disk), a cost
# any tool that replaces them pays; its four flushes take about 0.1 s.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/native}
pairs=${PAIRS:-5}
size_mib=${SIZE_MIB:-256}
disk_dir=${DISK_DIR:-/tmp}
vadelmik=$build/cli/vadelmik
[ -x "$vadelmik" ] || { echo "flush_cost: $vadelmik is missing" >&2; exit 1; }

scratch=()
cleanup() { for d in "${scratch[@]}"; do rm -rf "$d"; done; }
trap cleanup EXIT
new_dir() {  # new_dir PARENT: a scratch directory in NEW_DIR, removed on exit
  NEW_DIR=$(mktemp -d -p "$1" vadel-flush.XXXXXX)
  scratch+=("$NEW_DIR")
}

seconds() {  # seconds COMMAND...: wall-clock time of one run, output discarded
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'; }

# DIR/keep holds the set as split made it; DIR/set is what a run joins.
join_new() { "$vadelmik" join -q "$1/set/joined.bin.000" -d "$1/out"; }
join_over() { "$vadelmik" join -q -y "$1/set/joined.bin.000" -d "$1/out"; }
join_rm() { "$vadelmik" join -q --rm "$1/set/joined.bin.000" -d "$1/out"; }
cat_set() { cat "$1"/set/joined.bin.* >"$1/out/joined.bin"; }
cat_sync() { cat "$1"/set/joined.bin.* >"$1/out/joined.bin" && sync "$1/out/joined.bin"; }
empty_out() { rm -f "$1"/out/*; sync; }
old_out() { rm -f "$1"/out/*; head -c $((size_mib << 20)) /dev/zero >"$1/out/joined.bin"; sync; }
fresh_set() { rm -rf "$1/set"; cp -r "$1/keep" "$1/set"; sync; }
# DIR/whole is the file a split run splits into DIR/parts.
split_new() { "$vadelmik" split -q -s 64M "$1/whole/joined.bin" -d "$1/parts"; }
split_over() { "$vadelmik" split -q -y -s 64M "$1/whole/joined.bin" -d "$1/parts"; }
cp_whole() { cp "$1/whole/joined.bin" "$1/parts/joined.bin"; }
cp_sync() { cp "$1/whole/joined.bin" "$1/parts/joined.bin" && sync "$1/parts/joined.bin"; }
empty_parts() { rm -f "$1"/parts/*; sync; }
old_parts() { rm -f "$1"/parts/*; cp "$1"/keep/* "$1/parts/"; sync; }

join_table=() split_table=()
for where in disk tmpfs; do
  parent=$disk_dir
  [ "$where" = tmpfs ] && parent=/dev/shm
  new_dir "$parent"
  dir=$NEW_DIR
  mkdir "$dir/keep" "$dir/out" "$dir/whole" "$dir/parts"
  head -c $((size_mib << 20)) /dev/urandom >"$dir/whole/joined.bin"
  "$vadelmik" split -q -s 64M "$dir/whole/joined.bin" -d "$dir/keep" >/dev/null
  fresh_set "$dir"
  news=() overs=() rms=() cats=() syncs=() r_new=() r_over=() r_over_sync=() r_rm=()
  for _ in $(seq "$pairs"); do
    empty_out "$dir"; n=$(seconds join_new "$dir")
    empty_out "$dir"; c=$(seconds cat_set "$dir")
    old_out "$dir"; o=$(seconds join_over "$dir")
    empty_out "$dir"; s=$(seconds cat_sync "$dir")
    empty_out "$dir"; fresh_set "$dir"; r=$(seconds join_rm "$dir")
    [ ! -e "$dir/set/joined.bin.000" ] || { echo "flush_cost: --rm kept the parts" >&2; exit 1; }
    fresh_set "$dir"
    news+=("$n"); overs+=("$o"); rms+=("$r"); cats+=("$c"); syncs+=("$s")
    r_new+=("$(ratio "$n" "$c")"); r_over+=("$(ratio "$o" "$c")")
    r_over_sync+=("$(ratio "$o" "$s")"); r_rm+=("$(ratio "$r" "$s")")
  done
  join_table+=("$(printf '%-6s %7s %7s %7s %7s %7s %9s %9s %10s %10s' "$where" \
    "$(median "${news[@]}")" "$(median "${overs[@]}")" "$(median "${rms[@]}")" \
    "$(median "${cats[@]}")" "$(median "${syncs[@]}")" "$(median "${r_new[@]}")" \
    "$(median "${r_over[@]}")" "$(median "${r_over_sync[@]}")" "$(median "${r_rm[@]}")")")

  snews=() sovers=() cps=() csyncs=() r_snew=() r_sover=() r_sover_sync=()
  for _ in $(seq "$pairs"); do
    empty_parts "$dir"; n=$(seconds split_new "$dir")
    empty_parts "$dir"; c=$(seconds cp_whole "$dir")
    old_parts "$dir"; o=$(seconds split_over "$dir")
    [ "$(ls "$dir/parts")" = "$(ls "$dir/keep")" ] || { echo "flush_cost: split -y wrote no set" >&2; exit 1; }
    empty_parts "$dir"; s=$(seconds cp_sync "$dir")
    snews+=("$n"); sovers+=("$o"); cps+=("$c"); csyncs+=("$s")
    r_snew+=("$(ratio "$n" "$c")"); r_sover+=("$(ratio "$o" "$c")")
    r_sover_sync+=("$(ratio "$o" "$s")")
  done
  split_table+=("$(printf '%-6s %7s %7s %7s %7s %9s %9s %10s' "$where" \
    "$(median "${snews[@]}")" "$(median "${sovers[@]}")" "$(median "${cps[@]}")" \
    "$(median "${csyncs[@]}")" "$(median "${r_snew[@]}")" "$(median "${r_sover[@]}")" \
    "$(median "${r_sover_sync[@]}")")")
  rm -rf "$dir"
done
printf '%-6s %7s %7s %7s %7s %7s %9s %9s %10s %10s\n' join new_s over_s rm_s cat_s \
  catsync new/cat over/cat over/csync rm/csync
printf '%s\n' "${join_table[@]}"
printf '%-6s %7s %7s %7s %7s %9s %9s %10s\n' split new_s over_s cp_s cpsync new/cp over/cp \
  over/csync
printf '%s\n' "${split_table[@]}"
echo "disk: $disk_dir ($(stat -f -c %T "$disk_dir")), $size_mib MiB in 64 MiB parts, $(nproc) CPUs;" \
  "medians of $pairs pairs"
