#!/bin/bash
# test.sh - sets up the machine, builds every preset and runs every suite:
# native, Windows under Wine, ARM64 under qemu-aarch64 (with a split and a
# join of the cross-built vadelmik of its own), and the native suite under
# AddressSanitizer (with UBSan) and ThreadSanitizer; then every fuzz target
# for a bounded time (scripts/fuzz.sh). Fails when any test fails or a
# fuzzer finds anything.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
status=0
summary=()
for preset in native windows aarch64 asan tsan; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    summary+=("$preset: BUILD FAILED")
    status=1
    continue
  fi
  echo "=== $preset: tests"
  log="build/$preset/ctest.log"
  # A hung Wine or worker must fail the run, not stall it.
  ctest --preset "$preset" --timeout 600 2>&1 | tee "$log"
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then status=1; fi
  summary+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -1)")
done

# The cross-built vadelmik as a user would run it on an ARM64 machine:
# split a file, join the set elsewhere, compare.
if [ -x build/aarch64/cli/vadelmik ]; then
  echo "=== aarch64: split and join under qemu-aarch64"
  smoke=$(mktemp -d)
  run_arm() { qemu-aarch64 -L /usr/aarch64-linux-gnu build/aarch64/cli/vadelmik "$@"; }
  head -c 300000 /dev/urandom >"$smoke/sample.bin"
  mkdir "$smoke/out"
  if run_arm split "$smoke/sample.bin" -s 100K -q >/dev/null &&
     run_arm join "$smoke/sample.bin.000" -d "$smoke/out" -q &&
     cmp "$smoke/sample.bin" "$smoke/out/sample.bin"; then
    summary+=("aarch64 smoke: split and join under qemu-aarch64 give the file back")
  else
    summary+=("aarch64 smoke: FAILED")
    status=1
  fi
  rm -rf "$smoke"
fi

# FUZZ_SECONDS: time per fuzz target (30 unless set; 0 skips fuzzing).
fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  if bash scripts/fuzz.sh "$fuzz_seconds"; then
    summary+=("fuzz: every target clean for ${fuzz_seconds}s")
  else
    summary+=("fuzz: FINDINGS (see above)")
    status=1
  fi
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
