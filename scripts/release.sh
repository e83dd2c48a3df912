#!/bin/bash
# release.sh - makes a release: sets up the machine, builds the native and
# windows presets, runs both suites (the large case aside; --no-tests skips
# them), makes both packages with CPack and copies them into dist/:
# VadelWin-<version>-win32.zip and vadelmik_<version>_<arch>.deb. The
# version is project(VERSION ...) in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests=1
case "${1:-}" in
  "") ;;
  --no-tests) run_tests=0 ;;
  *) echo "usage: scripts/release.sh [--no-tests]" >&2; exit 2 ;;
esac
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
for preset in native windows; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$run_tests" -eq 1 ]; then
    echo "=== $preset: tests"
    ctest --preset "$preset" -LE large --timeout 600
  fi
  echo "=== $preset: package"
  cmake --build --preset "$preset" --target package
done

rm -rf dist
mkdir dist
cp build/windows/VadelWin-*-win32.zip build/native/vadelmik_*.deb dist/
echo "=== release in dist/:"
ls -l dist
