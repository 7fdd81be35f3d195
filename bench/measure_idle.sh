#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# End-to-end: starts the desk under a private Xvfb, lets it settle, then
# measures its CPU use over 30 s of idle transmitting and its resident memory.
# Usage: bench/measure_idle.sh [path-to-tolmara] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${1:-./build/tolmara}"
SECONDS_TO_MEASURE="${2:-30}"

. bench/private_desk.sh
desk_work idle
desk_xserver
# As the desk starts on a machine with no settings: the show's printer port,
# which falls back to the virtual interface where there is none.
"$BIN" >"$WORK/out.txt" 2>&1 &
DESK=$!
sleep 5

t0=$(cpu_ticks "$DESK")
sleep "$SECONDS_TO_MEASURE"
t1=$(cpu_ticks "$DESK")
echo "idle CPU over ${SECONDS_TO_MEASURE} s: $(cpu_percent "$t0" "$t1" "$SECONDS_TO_MEASURE") % of one core"
echo "resident memory: $(($(rss_kb "$DESK") / 1024)) MB"
cat "$WORK/out.txt"
