#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# DMX out through OLA, end to end and per frame, against a private olad in a
# network namespace of the benchmark's own (needs root for the namespace; the
# daemon itself runs as the unprivileged tolmara-olad user).
# Goals: frames_received = frames_sent (1000), p99_interval_ms within 2 ms of
# the 10 ms interval, and BM_TransmitFrame_EventThread_Ola under 5 us.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target tolmara_bench
./build/bench/tolmara_bench --benchmark_filter='BM_Ola|BM_TransmitFrame_EventThread' --benchmark_min_time=0.2 "$@"
