#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The headless desk's start: the time from exec to its first frame's notice
# on standard error, its resident memory once settled, and whether Qt's
# window libraries are mapped. Best and median of RUNS starts.
# Usage: bench/measure_headless.sh [program [arguments...]]
#   default: ./build/tolmara-headless; e.g. ./build/tolmara --headless
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${RUNS:-7}"
[ $# -gt 0 ] || set -- ./build/tolmara-headless

. bench/private_desk.sh
desk_work headless

starts=()
for ((i = 0; i < RUNS; i++)); do
    desk_fresh_state
    out="$WORK/out-$i.txt"
    t0=$(date +%s%N)
    "$@" --output virtual >"$out" 2>&1 &
    DESK=$!
    for _ in $(seq 2000); do grep -q "DMX frames go to" "$out" && break; sleep 0.002; done
    t1=$(date +%s%N)
    starts+=($(((t1 - t0) / 1000000)))
    if [ "$i" -eq 0 ]; then
        sleep 2
        echo "resident memory after 2 s: $(($(rss_kb "$DESK") / 1024)) MB ($(rss_kb "$DESK") kB)"
        if grep -q -E 'libQt6(Widgets|Gui)' "/proc/$DESK/maps"; then
            echo "window libraries mapped: yes"
        else
            echo "window libraries mapped: no"
        fi
    fi
    desk_end "$DESK"
    DESK=""
done
sorted=($(printf '%s\n' "${starts[@]}" | sort -n))
echo "start to the first frame's notice over $RUNS starts: best ${sorted[0]} ms, median ${sorted[$((RUNS / 2))]} ms"
