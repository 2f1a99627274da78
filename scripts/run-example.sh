#!/bin/sh
# Builds the libraries and runs the example client on the default display.
# Arguments are passed to the client (see examples/README in the top README).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
exec ./build/default/examples/orvane_example "$@"
