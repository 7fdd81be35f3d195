#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Loading and saving a full V4 show beside `wc -l` on the same file.
# Usage: bench/showfile_vs_wc.sh [build folder]   (default: build)
# The goal is that each of load and save takes at most 5 times `wc -l`.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/tolmara_bench"
if [ ! -x "$bench" ]; then
    echo "build $bench first: cmake --build $build --target tolmara_bench" >&2
    exit 1
fi
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
TOLMARA_SHOWFILE_BENCH_DIR="$dir" "$bench" --benchmark_filter='BM_Show' --benchmark_min_time=0.5 \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json > "$dir/bench.json"
python3 - "$dir" <<'PY'
import json, os, subprocess, sys, time

folder = sys.argv[1]
show = os.path.join(folder, "full.sld")
runs = json.load(open(os.path.join(folder, "bench.json")))["benchmarks"]
# The median of the repetitions.
ms = {r["run_name"]: r["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[r["time_unit"]]
      for r in runs if r.get("aggregate_name") == "median"}

def wc_ms(path, n=300):
    # The fastest of many runs: the machine may be busy with other work.
    times = []
    for _ in range(n):
        t = time.perf_counter()
        subprocess.run(["wc", "-l", path], stdout=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - t) * 1000)
    return min(times)

lines = sum(1 for _ in open(show, "rb"))
wc = wc_ms(show)
start = wc_ms(os.devnull)  # starting wc alone
net = max(wc - start, 1e-3)
print(f"show file: {lines} lines, {os.path.getsize(show)} bytes")
print(f"wc -l: {wc:.3f} ms (of which {start:.3f} ms is starting the program; {net:.3f} ms counting)")
for name in ("BM_ShowLoadV4", "BM_ShowSaveV4", "BM_ShowEncodeV4"):
    if name in ms:
        print(f"{name}: {ms[name]:.3f} ms = {ms[name] / wc:.2f} x wc -l, {ms[name] / net:.1f} x its counting alone")
PY
