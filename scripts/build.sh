#!/usr/bin/env bash
# Configures and builds the desk, its tests and benchmarks in ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMARA_WERROR="${TOLMARA_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)" "$@"
