#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How often the running desk wakes, under a private Xvfb with openbox:
#  1. idle as started;
#  2. four chasers running (a 4-step chaser on each bank at 140 Bpm, speed
#     100, player 1 crossfading);
#  3. the same with mpv playing a generated WAV (in a network namespace of
#     its own, no audio output) and 300 events in the list.
# For each: wake-ups a second (voluntary and involuntary context switches of
# all the desk's threads, from /proc/<pid>/task/*/status), CPU in % of one
# core and resident memory, over the measuring time. Then the time from
# launch to the first window on the screen, best of five.
# Usage: bench/measure_wakeups.sh [path-to-tolmara] [seconds]
# Case 3 needs mpv and root (for unshare -n); it is skipped otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath "${1:-./build/tolmara}")"
SECONDS_TO_MEASURE="${2:-20}"

. bench/private_desk.sh
desk_work wakeups
desk_xserver --wm
MPV=""

switches() {  # all threads: voluntary involuntary
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches/ {v += $2} /^nonvoluntary_ctxt_switches/ {n += $2} END {print v + 0, n + 0}'
}

# measure <label> <pid>
measure() {
    local label="$1" pid="$2" c0 c1 w0 w1 rss
    c0=$(cpu_ticks "$pid"); w0=$(switches "$pid")
    sleep "$SECONDS_TO_MEASURE"
    c1=$(cpu_ticks "$pid"); w1=$(switches "$pid")
    rss=$(rss_kb "$pid")
    # Involuntary switches are preemptions: they grow with the machine's
    # load rather than with the desk's own wakes, so they are shown apart.
    awk -v label="$label" -v c0="$c0" -v c1="$c1" -v w0="$w0" -v w1="$w1" -v hz="$DESK_HZ" -v s="$SECONDS_TO_MEASURE" -v rss="$rss" \
        'BEGIN {split(w0, a, " "); split(w1, b, " "); v = (b[1] - a[1]) / s; n = (b[2] - a[2]) / s;
                printf "%-40s %7.1f wake-ups/s (%6.1f voluntary + %6.1f involuntary) %6.2f %% CPU %6.1f MB RSS\n",
                       label, v + n, v, n, (c1 - c0) / hz / s * 100, rss / 1024}'
}

# start_desk <env assignments...>
start_desk() {
    env "$@" "$BIN" --output virtual >"$WORK/out.txt" 2>&1 &
    DESK=$!
    sleep 4
}
stop_desk() {
    kill "$DESK" 2>/dev/null || true
    wait "$DESK" 2>/dev/null || true
    DESK=""
    desk_fresh_state
}

start_desk TOLMARA_NONE=1
measure "idle as started" "$DESK"
stop_desk

PLAYERS=(TOLMARA_MEASURE_PLAYERS="$WORK/players.txt" TOLMARA_MEASURE_SECONDS=$((SECONDS_TO_MEASURE + 10)))
start_desk "${PLAYERS[@]}"
measure "four chasers, player 1 crossfading" "$DESK"
stop_desk

if command -v mpv >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    # 90 s of silence, 44.1 kHz 16-bit mono.
    python3 - "$WORK/music.wav" <<'EOF'
import sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"\0\0" * 44100 * 90)
EOF
    unshare -n mpv --no-config --idle=yes --no-terminal --ao=null --vo=null --ytdl=no \
        --input-ipc-server="$XDG_RUNTIME_DIR/tolmara-mpv.sock" >/dev/null 2>&1 &
    MPV=$!
    desk_track "$MPV"
    for _ in $(seq 1 50); do [ -S "$XDG_RUNTIME_DIR/tolmara-mpv.sock" ] && break; sleep 0.1; done
    start_desk "${PLAYERS[@]}" TOLMARA_MEASURE_MUSIC="$WORK/music.wav"
    measure "the same, mpv playing, 300 events" "$DESK"
    stop_desk
    kill "$MPV" 2>/dev/null || true
    MPV=""
else
    echo "the same, mpv playing, 300 events: skipped (needs mpv and root)"
fi

# Start-up: launch to the first mapped window of the desk, best of five.
if command -v xdotool >/dev/null 2>&1; then
    best=""
    for _ in 1 2 3 4 5; do
        t0=$(date +%s%N)
        "$BIN" --output virtual >"$WORK/out.txt" 2>&1 &
        DESK=$!
        # At most 20 s, and not past the desk's end.
        for _ in $(seq 4000); do
            xdotool search --onlyvisible --pid "$DESK" >/dev/null 2>&1 && break
            kill -0 "$DESK" 2>/dev/null || { cat "$WORK/out.txt" >&2; exit 1; }
            sleep 0.005
        done
        t1=$(date +%s%N)
        ms=$(((t1 - t0) / 1000000))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        stop_desk
        sleep 0.5
    done
    echo "start-up to the first window: ${best} ms (best of five)"
fi
