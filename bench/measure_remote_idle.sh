#!/usr/bin/env bash
# The headless desk's idle CPU without clients and with 10 idle WebSocket
# clients connected to its remote listener.
# Usage: bench/measure_remote_idle.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
SECS="${1:-20}"
PORT=$((20000 + RANDOM % 20000))
export XDG_RUNTIME_DIR="$(mktemp -d)" XDG_CONFIG_HOME="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
env -u DISPLAY ./build/tolmara --headless --output virtual --remote "127.0.0.1:$PORT" >/dev/null 2>&1 &
DESK=$!
trap 'kill $DESK 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"' EXIT
sleep 3
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$DESK/stat"; }
measure() {
  local t0 t1
  t0=$(ticks); sleep "$SECS"; t1=$(ticks)
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$SECS" 'BEGIN {printf "%.2f", (b - a) / hz / s * 100}'
}
alone=$(measure)
./build/bench/remote_bench idle "$PORT" 10 $((SECS + 5)) &
CLIENTS=$!
sleep 3
crowd=$(measure)
wait $CLIENTS || true
echo "headless desk idle CPU, no clients:       ${alone} % of one core"
echo "headless desk idle CPU, 10 idle clients:  ${crowd} % of one core"
