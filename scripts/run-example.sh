#!/bin/sh
# Builds the libraries and the example client (the default preset) and runs
# the client in the directory this script was started from, so that its PNG
# file lands there. Arguments go to the client:
#   ./scripts/run-example.sh [--frames N] [--size WIDTHxHEIGHT] [--output FILE]
set -eu
here=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/setup-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
cd "$here"
exec "$root/build/default/examples/orvane_example" "$@"
