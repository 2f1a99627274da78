#!/bin/sh
# Builds and runs every test: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and the threaded tests under
# ThreadSanitizer. Fails on the first failure.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
