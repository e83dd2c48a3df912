#!/bin/bash
# join_vs_cat.sh [SIZE_MB] [PART_MB] - times a whole join of a set with
# vadelmik against concatenating the same parts with cat, the floor for a
# tool that must read every part and write every byte. Uses the native
# build (cmake --preset native && cmake --build --preset native).
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-256}
part_mb=${2:-16}
build=build/native
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/joined.bin"
"$build/cli/vadelmik" split "$work/joined.bin" -s "${part_mb}M" --mask -q >/dev/null
for part in "$work"/joined.bin.*; do mv "$part" "$work/set.${part##*.}"; done
mv "$work/joined.bin" "$work/source.bin"
mkdir "$work/out"

TIMEFORMAT=%R
best() {  # best of five wall-clock runs, in seconds
  local best=999999 t
  for _ in 1 2 3 4 5; do
    rm -f "$work/out/"*
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
    best=$(echo "$t $best" | awk '{print ($1 < $2) ? $1 : $2}')
  done
  echo "$best"
}

join_s=$(best "$build/cli/vadelmik" join -q -y "$work/set.000" -d "$work/out")
cmp "$work/source.bin" "$work/out/joined.bin"
cat_s=$(best sh -c "cat '$work'/set.* >'$work/out/cat.bin'")
echo "join of ${size_mb} MiB in ${part_mb} MiB parts: vadelmik ${join_s}s, cat ${cat_s}s"
