#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The headless desk's idle CPU without clients and with 10 idle WebSocket
# clients connected to its remote listener.
# Usage: bench/measure_remote_idle.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
SECS="${1:-20}"
PORT=$((20000 + RANDOM % 20000))
. bench/private_desk.sh
desk_work remote-idle
env -u DISPLAY ./build/tolmara --headless --output virtual --remote "127.0.0.1:$PORT" >/dev/null 2>&1 &
DESK=$!
sleep 3
measure() {
  local t0 t1
  t0=$(cpu_ticks "$DESK"); sleep "$SECS"; t1=$(cpu_ticks "$DESK")
  cpu_percent "$t0" "$t1" "$SECS"
}
alone=$(measure)
./build/bench/remote_bench idle "$PORT" 10 $((SECS + 5)) &
CLIENTS=$!
sleep 3
crowd=$(measure)
wait $CLIENTS || true
echo "headless desk idle CPU, no clients:       ${alone} % of one core"
echo "headless desk idle CPU, 10 idle clients:  ${crowd} % of one core"
