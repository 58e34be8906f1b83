#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs it.
# Arguments are passed on to the program (an optional start address).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DDORVO_BUILD_TESTS=OFF -DDORVO_BUILD_BENCH=OFF
exec build/release/src/shell/dorvo-cold-chain "$@"
