// SPDX-License-Identifier: Apache-2.0
// Show files: saving and loading a full V4 show (every chaser, submaster and
// preset filled, 300 events) through a real file. Set
// TOLMARA_SHOWFILE_BENCH_DIR to keep the file there (bench/showfile_vs_wc.sh
// times `wc -l` on it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "showfile/ShowFile.h"

using namespace tolmara;
namespace fs = std::filesystem;

namespace {

// Fills the tables by fixed arithmetic instead of random numbers, so each run encodes the same
// show and timings can be compared.
ShowFileData fullShow() {
    ShowFileData d;
    for (int i = 0; i < kSubmasters; ++i) d.submasterNames[i] = "Submaster " + std::to_string(i + 1);
    // The two escaped bytes are é in UTF-8, so names carry non-ASCII text. The number starts again
    // after 16: i = 16 gives 1, as i = 0 does.
    for (int i = 0; i < 64; ++i) d.chaserNames[i] = "Chaser caf\xC3\xA9 " + std::to_string(i % 16 + 1);
    for (int b = 1; b <= 4; ++b)
        for (int c = 1; c <= 64; ++c) {
            // The remainder keeps speeds within 0 to 400: bank 4, chaser 64 gives 388 + 832 =
            // 1220, stored as 17.
            d.chaseSpeed[ShowState::countIndex(b, c)] = static_cast<std::int16_t>((b * 97 + c * 13) % 401);
            d.chaseStepCount[ShowState::countIndex(b, c)] = 64;
        }
    for (int b = 1; b <= 4; ++b)
        for (int c = 1; c <= 16; ++c)
            for (int s = 1; s <= 64; ++s)
                for (int ch = 0; ch < 64; ++ch)
                    d.chaseMemory[static_cast<size_t>(ShowState::chaseIndex(b, c, s, ch))] = (b * 7 + c * 5 + s * 3 + ch) % 256;
    // 11 shares no factor with 256, so the levels pass through all 256 values before repeating; i
    // = 24 gives 264, stored as 8.
    for (size_t i = 0; i < d.submasterMemory.size(); ++i) d.submasterMemory[i] = static_cast<std::int32_t>((i * 11) % 256);
    for (int p = 0; p <= 32; ++p) {
        d.presetStored[static_cast<size_t>(p)] = true;
        for (int k = 1; k <= 4; ++k) {
            d.presetChasers[static_cast<size_t>(ShowState::presetPlayerIndex(p, k))] = static_cast<std::uint8_t>(k * 4);
            d.presetSpeeds[static_cast<size_t>(ShowState::presetPlayerIndex(p, k))] = static_cast<std::int16_t>(140 + p);
        }
        // The largest value, 32 * 7 + 12 = 236, still fits the byte, so no remainder is needed.
        for (int f = 0; f < 13; ++f) d.presetFaderPositions[static_cast<size_t>(ShowState::presetSubIndex(p, f))] = static_cast<std::uint8_t>(p * 7 + f);
    }
    d.transmitterInterval = 70;
    d.breakWait = 50;
    d.strobeWait = 20;
    d.byteGapWait = 20;
    // Times are stored as decimal text, 1234 apart; the last is 10368966.
    for (int i = 0; i < 300; ++i) d.events.push_back({std::to_string(10000000 + i * 1234), i % 107});
    return d;
}

// The folder of the bench file: the one named in the environment (kept),
// else a temporary one removed afterwards.
struct BenchFolder {
    fs::path path;
    bool keep = false;
    BenchFolder() {
        if (const char* dir = std::getenv("TOLMARA_SHOWFILE_BENCH_DIR")) {
            path = dir;
            keep = true;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "tolmara-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in pattern, so path is taken only after it
        // succeeds. On failure path stays empty, which the destructor checks before removing
        // anything.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~BenchFolder() {
        if (!keep && !path.empty()) fs::remove_all(path);
    }
    std::string show() const { return (path / "full.sld").string(); }
};

void BM_ShowEncodeV4(benchmark::State& st) {
    ShowFileData show = fullShow();
    size_t bytes = 0;
    for (auto _ : st) {
        std::string encoded = encodeShowV4(show);
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    // The show doesn't change between passes, so the size from the last one holds for them all.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_ShowEncodeV4)->Unit(benchmark::kMillisecond);

// Encode, write, fsync and rename.
void BM_ShowSaveV4(benchmark::State& st) {
    BenchFolder folder;
    ShowFileData show = fullShow();
    // Each pass saves to the same path, so from the second on it replaces an existing file.
    for (auto _ : st) saveShowV4(folder.show(), show);
}
BENCHMARK(BM_ShowSaveV4)->Unit(benchmark::kMillisecond);

// Read, check, parse sections 2 to 12 into a fresh value, apply, events.
void BM_ShowLoadV4(benchmark::State& st) {
    BenchFolder folder;
    // Saved once ahead of the loop, so the timing covers loading alone.
    saveShowV4(folder.show(), fullShow());
    auto state = std::make_unique<ShowState>();
    for (auto _ : st) {
        ShowFileReader reader = ShowFileReader::openFile(folder.show());
        if (!reader.version()) st.SkipWithError("not a show");
        ShowFileData show = reader.readTables();
        applyShowTables(show, *state);
        EventsSectionOutcome events = reader.readEvents();
        // 300 is the number of events fullShow() adds; change the two together.
        if (events.events.size() != 300) st.SkipWithError("events missing");
        benchmark::DoNotOptimize(state->chaseMemory.data());
    }
}
BENCHMARK(BM_ShowLoadV4)->Unit(benchmark::kMillisecond);

}  // namespace
