#!/bin/bash
# windows_join_vs_cat.sh - the 32-bit Windows vadelmik.exe under Wine
# against cat, next to the native vadelmik against cat, on one set of
# 10 x 100 MiB in tmpfs (/dev/shm), unmasked and masked.
#
# Each round runs, in turn: Wine's start-up alone (vadelmik.exe --version),
# the Windows join, the native join, cat, and two plain copies through a
# 256 KiB buffer on one thread: win32_copy.exe under Wine (bench/
# win32_copy.cpp) and dd natively. Each time is divided by that round's
# cat, the Windows programs' less that round's start-up; the figures are
# the medians over PAIRS rounds (7 by default), so that drift of the
# machine's speed cancels. The two copies tell what reading and writing
# cost through Wine by themselves, with no join around them.
#
# Uses build/windows (cmake --preset windows && cmake --build --preset
# windows) and build/native. Wine runs in a prefix of its own under
# build/windows, with one wineserver kept up for the run (as the test
# session does) and ended by this script alone. Takes a minute or two.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
pairs=${PAIRS:-7}
exe=$root/build/windows/cli/vadelmik.exe
copy_exe=$root/build/windows/bench/win32_copy.exe
native=$root/build/native/cli/vadelmik
for tool in "$exe" "$copy_exe" "$native"; do
  [ -f "$tool" ] || { echo "windows_join_vs_cat: $tool is missing" >&2; exit 1; }
done

export WINEPREFIX=$root/build/windows/bench-wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY  # a console program: no window, no display

scratch=""
cleanup() {
  [ -n "$scratch" ] && rm -rf "$scratch"
  # The wineserver of our own prefix only; it takes its service processes.
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
fi
wineserver -p >/dev/null 2>&1 </dev/null
wine "$exe" --version >/dev/null 2>&1 </dev/null  # the service processes start now

scratch=$(mktemp -d -p /dev/shm vadel-winbench.XXXXXX)
seconds() {  # seconds COMMAND...: wall-clock time of one run, output discarded
  local TIMEFORMAT=%R
  { time "$@" >/dev/null 2>&1 </dev/null; } 2>&1
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a - b}'; }

printf '%-9s %7s %7s %8s %7s %8s %8s %11s %8s\n' data wine_s win_s native_s cat_s win/cat nat/cat w32copy/cat dd/cat
measure() {  # measure MASK: one set, PAIRS rounds
  local mask=$1 dir
  dir=$(mktemp -d -p "$scratch")
  head -c $((1000 << 20)) /dev/urandom >"$dir/joined.bin"
  (cd "$dir" && "$native" split joined.bin -s 100M -q ${mask:+--mask} >/dev/null)
  mv "$dir/joined.bin" "$dir/input.bin"
  mkdir "$dir/out"
  local wdir
  wdir=$(winepath -w "$dir")
  win_join() { wine "$exe" join -q -y "$wdir\\joined.bin.000" -d "$wdir\\out"; }
  native_join() { "$native" join -q -y "$dir/joined.bin.000" -d "$dir/out"; }
  cat_set() { cat "$dir"/joined.bin.[0-9]* >"$dir/out/joined.bin"; }
  local parts=("$dir"/joined.bin.[0-9]*) wparts=() p
  for p in "${parts[@]}"; do wparts+=("$wdir\\${p##*/}"); done
  win_copy() { wine "$copy_exe" "$wdir\\out\\joined.bin" "${wparts[@]}"; }
  dd_copy() { for p in "${parts[@]}"; do dd if="$p" bs=256K status=none; done >"$dir/out/joined.bin"; }
  fresh() { rm -f "$dir"/out/*; }
  fresh; win_join >/dev/null 2>&1 </dev/null
  cmp -s "$dir/input.bin" "$dir/out/joined.bin" || { echo "windows_join_vs_cat: wrong output" >&2; exit 1; }
  local starts=() wins=() natives=() cats=() per_win=() per_native=() per_wcopy=() per_dd=()
  local s w n c x d
  for _ in $(seq "$pairs"); do
    s=$(seconds wine "$exe" --version)
    fresh; w=$(seconds win_join)
    fresh; n=$(seconds native_join)
    fresh; c=$(seconds cat_set)
    fresh; x=$(seconds win_copy)
    fresh; d=$(seconds dd_copy)
    starts+=("$s"); wins+=("$w"); natives+=("$n"); cats+=("$c")
    per_win+=("$(ratio "$(minus "$w" "$s")" "$c")"); per_native+=("$(ratio "$n" "$c")")
    per_wcopy+=("$(ratio "$(minus "$x" "$s")" "$c")"); per_dd+=("$(ratio "$d" "$c")")
  done
  printf '%-9s %7s %7s %8s %7s %8s %8s %11s %8s\n' "${mask:-unmasked}" "$(median "${starts[@]}")" \
    "$(median "${wins[@]}")" "$(median "${natives[@]}")" "$(median "${cats[@]}")" \
    "$(median "${per_win[@]}")" "$(median "${per_native[@]}")" "$(median "${per_wcopy[@]}")" \
    "$(median "${per_dd[@]}")"
  rm -rf "$dir"
}
measure ""
measure masked
echo "10 x 100 MiB in tmpfs; win_s includes wine_s (Wine's start-up), which win/cat leaves out;"
echo "$(wine --version), $(nproc) CPUs; medians of $pairs rounds"
