#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds libFuzzer targets for the show, events and patch file readers in
# build-fuzz/ and runs each for a short time (FUZZ_SECONDS, 20 by default)
# from a small seed corpus made at run time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
out=build-fuzz
mkdir -p "$out"

flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc)
readers=(src/platform/LineFile.cpp src/platform/CodePage.cpp src/platform/RegularFile.cpp
         src/platform/AtomicSave.cpp src/platform/NumberText.cpp src/showfile/ShowFile.cpp
         src/showfile/PatchFile.cpp src/showfile/EventsFile.cpp)
for target in show events patch; do
    clang++ "${flags[@]}" "fuzz/${target}_fuzz.cpp" "${readers[@]}" -o "$out/${target}_fuzz"
done

# Seeds: the sample files of the tests plus a few short ones.
seeds="$out/seeds"
rm -rf "$seeds"
python3 tests/showfile/generate_files.py "$seeds/files"
mkdir -p "$seeds/show" "$seeds/events" "$seeds/patch"
cp "$seeds/files/v3.sld" "$seeds/show/"
printf ' 2 \r\n10000123\r\n 5 \r\n20000000\r\n-7 \r\n' > "$seeds/show/events-section"
printf 'LUMAVOXV4\r\nSub 1\r\n' > "$seeds/show/short"
cp "$seeds/files/old.EVE" "$seeds/events/"
printf 'EVENTS4\r\n 2 \r\n10000123\r\n 5 \r\n20000000\r\n 106 \r\n' > "$seeds/events/v4.EVE"
printf 'EVENTS4\r\n 0 \r\n' > "$seeds/events/empty.EVE"
cp "$seeds/files/v3.sld" "$seeds/events/"
cp "$seeds/files/patch.PAT" "$seeds/patch/"

status=0
for target in show events patch; do
    corpus="$out/corpus/$target"
    mkdir -p "$corpus"
    echo "== fuzzing the $target reader for ${seconds}s"
    if ! "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=500000 -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$out/${target}-" "$corpus" "$seeds/$target" \
            > "$out/${target}.log" 2>&1; then
        echo "fuzzing the $target reader found a fault; see $out/${target}.log"
        tail -n 40 "$out/${target}.log"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^Done' "$out/${target}.log" || true
    fi
done
exit "$status"
