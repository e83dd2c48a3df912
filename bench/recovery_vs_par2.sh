#!/bin/bash
# recovery_vs_par2.sh - vadelmik's PAR2 work against the system's par2 on
# the same files, in tmpfs (/dev/shm when it has room, else /tmp):
#   repair   one missing part of PARTS parts rebuilt by vadelmik repair
#            and by par2 repair, from the same recovery files (made once by
#            par2 create -r10 -s1048576);
#   create   vadelmik split --recovery 10 --block-size 1M against vadelmik
#            split followed by par2 create -r10 -s1048576 over the parts.
# Prints the median over PAIRS alternating pairs (5 by default) of the
# times and of the ratio vadelmik/par2 taken within each pair, so that
# drift of the machine's speed cancels, and each one's peak RSS.
# PART_MIB (default 8) is the size of a part: FULL=1 takes the full
# 10 x 100 MiB. Uses the native build (cmake --preset native && cmake
# --build --preset native) and par2 (scripts/setup.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/native}
pairs=${PAIRS:-5}
parts=${PARTS:-10}
part_mib=${PART_MIB:-8}
[ "${FULL:-0}" = 1 ] && part_mib=100
vadelmik=$(realpath "$build/cli/vadelmik")
par2=${PAR2:-$(command -v par2 || true)}
for tool in "$vadelmik" "$par2" /usr/bin/time; do
  [ -x "$tool" ] || { echo "recovery_vs_par2: ${tool:-par2} is missing" >&2; exit 1; }
done

need_mib=$((parts * part_mib * 4 + 64))
parent=/dev/shm
if [ "$(df -m --output=avail /dev/shm 2>/dev/null | tail -1)" -lt "$need_mib" ] 2>/dev/null; then
  parent=/tmp
fi
dir=$(mktemp -d -p "$parent" vadel-recovery-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT

seconds() {  # seconds COMMAND...: wall-clock time of one run, output discarded
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1; } 2>&1
}
peak_mib() {  # peak_mib COMMAND...: maximum resident set size of one run
  echo $(($(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1) / 1024))
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'; }

head -c $((parts * part_mib << 20)) /dev/urandom >"$dir/big.bin"
total_mib=$((parts * part_mib))

# ---------------------------------------------------------------- repair
mkdir "$dir/set"
(cd "$dir/set" && cp ../big.bin . && "$vadelmik" split -q big.bin -s "${part_mib}M" >/dev/null &&
  rm big.bin && "$par2" create -qq -r10 -s1048576 big.bin.par2 big.bin.0* >/dev/null)
middle=$(printf 'big.bin.%03d' $((parts / 2)))
cp "$dir/set/$middle" "$dir/part.keep"
ours_repair() { (cd "$dir/set" && "$vadelmik" repair -q big.bin.000); }
theirs_repair() { (cd "$dir/set" && "$par2" repair -qq big.bin.par2); }
lose_part() { rm -f "$dir/set/$middle" "$dir"/set/*.1; }
checked() {  # checked WHO: the rebuilt part is the lost one
  cmp -s "$dir/part.keep" "$dir/set/$middle" || { echo "recovery_vs_par2: $1 rebuilt a wrong part" >&2; exit 1; }
}
ours=() theirs=() ratios=()
for _ in $(seq "$pairs"); do
  lose_part; o=$(seconds ours_repair); checked vadelmik
  lose_part; t=$(seconds theirs_repair); checked par2
  ours+=("$o") theirs+=("$t") ratios+=("$(ratio "$o" "$t")")
done
lose_part; ours_rss=$(peak_mib "$vadelmik" repair -q "$dir/set/big.bin.000")
lose_part; theirs_rss=$(cd "$dir/set" && peak_mib "$par2" repair -qq big.bin.par2)
printf '%-8s %-16s %10s %9s %8s %10s %10s\n' task set vadelmik_s par2_s ratio rss_MiB par2_MiB
printf '%-8s %-16s %10s %9s %8s %10s %10s\n' repair "$parts x $part_mib MiB" "$(median "${ours[@]}")" \
  "$(median "${theirs[@]}")" "$(median "${ratios[@]}")" "$ours_rss" "$theirs_rss"
rm -rf "$dir/set" "$dir/part.keep"

# ---------------------------------------------------------------- create
mkdir "$dir/a" "$dir/b"
ln "$dir/big.bin" "$dir/a/big.bin"
ln "$dir/big.bin" "$dir/b/big.bin"
ours_create() { "$vadelmik" split -q "$dir/a/big.bin" -s "${part_mib}M" --recovery 10 --block-size 1M; }
theirs_create() {
  "$vadelmik" split -q "$dir/b/big.bin" -s "${part_mib}M" &&
    (cd "$dir/b" && "$par2" create -qq -r10 -s1048576 big.bin.par2 big.bin.0*)
}
clean() { rm -f "$dir"/a/big.bin.* "$dir"/b/big.bin.*; }
ours=() theirs=() ratios=()
for _ in $(seq "$pairs"); do
  clean; o=$(seconds ours_create)
  (cd "$dir/a" && "$par2" verify -qq big.bin.par2 >/dev/null) ||
    { echo "recovery_vs_par2: par2 refuses what split --recovery wrote" >&2; exit 1; }
  clean; t=$(seconds theirs_create)
  ours+=("$o") theirs+=("$t") ratios+=("$(ratio "$o" "$t")")
done
clean; ours_rss=$(peak_mib "$vadelmik" split -q "$dir/a/big.bin" -s "${part_mib}M" --recovery 10 --block-size 1M)
clean; "$vadelmik" split -q "$dir/b/big.bin" -s "${part_mib}M" >/dev/null
theirs_rss=$(cd "$dir/b" && peak_mib "$par2" create -qq -r10 -s1048576 big.bin.par2 big.bin.0*)
printf '%-8s %-16s %10s %9s %8s %10s %10s\n' create "$parts x $part_mib MiB" "$(median "${ours[@]}")" \
  "$(median "${theirs[@]}")" "$(median "${ratios[@]}")" "$ours_rss" "$theirs_rss"
echo "$total_mib MiB in $parent ($(stat -f -c %T "$parent")), $(nproc) CPUs; medians of $pairs pairs;"
echo "create: par2_s is split followed by par2 create, par2_MiB par2 create alone"
