#!/bin/bash
# fuzz.sh - builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UBSan) and runs every fuzz target for a bounded time over its committed
# seed corpus in fuzz/corpus/<target>. Fails on any finding: a crash, a
# sanitizer report, a leak, a broken invariant or a hang.
#
#   bash scripts/fuzz.sh [--seeds] [SECONDS_PER_TARGET] [TARGET...]
#
# --seeds first writes the seed corpora again from the part builder.
# New inputs that a run finds go into build/fuzz/corpus/<target>, never
# into the committed corpus; a finding is kept as
# build/fuzz/findings/<target>/crash-* (or leak-*, timeout-*): add it to
# fuzz/corpus/<target> once it is fixed, as a regression case.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seeds=0
if [ "${1:-}" = "--seeds" ]; then seeds=1; shift; fi
seconds=${1:-30}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(part_checks part_info name join par2_packets)

jobs=$(nproc 2>/dev/null || echo 2)
echo "=== fuzz: configure and build"
if ! cmake --preset fuzz >/dev/null || ! cmake --build --preset fuzz -j "$jobs" >/dev/null; then
  echo "fuzz: BUILD FAILED"
  exit 1
fi
bin="$root/build/fuzz/fuzz"
if [ $seeds -eq 1 ]; then "$bin/vadel_fuzz_seeds" "$root/fuzz/corpus" || exit 1; fi

# The join target writes its scratch directories here, so that anything a
# crash leaves behind stays inside the build tree.
export TMPDIR="$root/build/fuzz/tmp"
mkdir -p "$TMPDIR"

# Each target's longest input: the report needs parts longer than its
# 36 KiB text to reach the cut; the others are small.
max_len() {
  case "$1" in
    part_info) echo 70000 ;;
    join) echo 8192 ;;
    par2_packets) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

status=0
summary=()
for t in "${targets[@]}"; do
  work="$root/build/fuzz/corpus/$t"
  findings="$root/build/fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  log="$root/build/fuzz/$t.log"
  echo "=== fuzz: $t for ${seconds}s"
  "$bin/${t}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -dict="$root/fuzz/vadel.dict" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  stats=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ $rc -ne 0 ]; then
    status=1
    summary+=("$t: FINDING (exit $rc), see $log and $findings")
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" | head -8
  else
    summary+=("$t: clean, ${stats:-?} runs in ${seconds}s")
  fi
done

echo
echo "=== fuzz summary"
printf '%s\n' "${summary[@]}"
exit $status
