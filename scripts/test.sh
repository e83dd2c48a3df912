#!/bin/bash
# test.sh - sets up the machine, builds every preset and runs every suite:
# native, Windows under Wine, and the native suite under AddressSanitizer
# (with UBSan) and ThreadSanitizer. Fails when any test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
status=0
summary=()
for preset in native windows asan tsan; do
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

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
