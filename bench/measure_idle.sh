#!/usr/bin/env bash
# End-to-end: starts the desk under a private Xvfb, lets it settle, then
# measures its CPU use over 30 s of idle transmitting and its resident memory.
# Usage: bench/measure_idle.sh [path-to-tolmara] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${1:-./build/tolmara}"
SECONDS_TO_MEASURE="${2:-30}"
DISPLAY_NUM=":57"

export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
Xvfb "$DISPLAY_NUM" -nolisten tcp -screen 0 1366x768x24 >/dev/null 2>&1 &
XVFB=$!
trap 'kill $DESK $XVFB 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
sleep 1
DISPLAY="$DISPLAY_NUM" "$BIN" >"$XDG_RUNTIME_DIR/out.txt" 2>&1 &
DESK=$!
sleep 5

ticks() { awk '{print $14 + $15}' "/proc/$DESK/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$SECONDS_TO_MEASURE"
t1=$(ticks)
rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$DESK/status")
cpu=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$SECONDS_TO_MEASURE" 'BEGIN {printf "%.2f", (b - a) / hz / s * 100}')
echo "idle CPU over ${SECONDS_TO_MEASURE} s: ${cpu} % of one core"
echo "resident memory: $((rss_kb / 1024)) MB"
cat "$XDG_RUNTIME_DIR/out.txt"
