#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target tolmara_bench
./build/bench/tolmara_bench --benchmark_min_time=0.2 "$@"
