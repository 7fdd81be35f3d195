#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds the desk, its tests and benchmarks in ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# ccache, where installed, makes rebuilds in other checkouts cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMARA_WERROR="${TOLMARA_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)" "$@"
