#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# End-to-end timing of the playback desk's players in the running desk, under
# a private Xvfb with the playback desk shown:
#  1. idle: no player running; CPU over the measuring time;
#  2. four players at 140 Bpm and speed 100, player 1 crossfading: each
#     player's mean step period against the timing table (as seen when the
#     steps are observed: the 5 ms clock's ticks run in batches before each
#     transmitter tick and repaint), the spread of those runs, CPU and
#     resident memory;
#  3. the same with both cores kept busy by two other processes.
# Usage: bench/measure_players.sh [path-to-tolmara] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${1:-./build/tolmara}"
SECONDS_TO_MEASURE="${2:-60}"

. bench/private_desk.sh
desk_work players
desk_xserver

cpu_over() {  # pid seconds -> percent of one core
    local t0 t1
    t0=$(cpu_ticks "$1"); sleep "$2"; t1=$(cpu_ticks "$1")
    cpu_percent "$t0" "$t1" "$2"
}

# run <label> <measure-file or empty>
run() {
    local label="$1" file="$2"
    if [ -n "$file" ]; then
        TOLMARA_MEASURE_PLAYERS="$file" TOLMARA_MEASURE_SECONDS="$SECONDS_TO_MEASURE" \
            "$BIN" --output virtual >"$WORK/out.txt" 2>&1 &
    else
        "$BIN" --output virtual >"$WORK/out.txt" 2>&1 &
    fi
    DESK=$!
    sleep 4
    local cpu rss
    cpu=$(cpu_over "$DESK" "$SECONDS_TO_MEASURE")
    rss=$(rss_kb "$DESK")
    echo "== $label"
    echo "CPU over ${SECONDS_TO_MEASURE} s: ${cpu} % of one core; resident memory $((rss / 1024)) MB"
    if [ -n "$file" ]; then
        for _ in $(seq 1 30); do [ -s "$file" ] && break; sleep 1; done
        cat "$file"
    fi
    kill "$DESK"; wait "$DESK" 2>/dev/null || true
    DESK=""
    desk_fresh_state
}

run "idle, playback desk shown, no player running" ""
run "four players at 140 Bpm, speed 100, player 1 crossfading" "$WORK/players.txt"
for _ in 1 2; do
    sh -c 'while :; do :; done' &
    desk_track $!
done
run "the same with both cores kept busy by two other processes" "$WORK/players-busy.txt"
