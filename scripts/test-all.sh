#!/bin/sh
# Builds and runs every test: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build and a ThreadSanitizer build (races, and
# lock-order inversions from its deadlock detector, which every test can
# show, threaded or not), and then the 32-bit ARM build (the device's own
# ABI) with its whole suite under the qemu-arm emulator. Fails on the first
# failure.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
jobs=$(nproc)
for preset in default asan tsan armhf; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
