// SPDX-License-Identifier: Apache-2.0
#include "core/TrackTempo.h"

#include <gtest/gtest.h>

#include "DrumTrack.h"

#include <cmath>
#include <random>
#include <vector>

using namespace tolmara;

namespace {

constexpr int kRate = 44100;

std::vector<float> drumTrack(double bpm, double seconds = 20.0) { return tolmara::testing::drumTrack(bpm, seconds, kRate); }

}  // namespace

// Each tempo within 0.5 %, never its half or double, and the grid on the kicks.
TEST(TrackTempo, DrumTracksAreFoundWithinHalfAPercent) {
    for (double bpm : {96.0, 120.0, 128.0, 140.0, 174.0}) {
        SCOPED_TRACE(bpm);
        const std::vector<float> track = drumTrack(bpm);
        const TrackTempo found = analyseTempo(track.data(), track.size(), kRate);
        EXPECT_NEAR(found.bpm, bpm, bpm * 0.005);
        EXPECT_TRUE(found.clear()) << found.confidence;
        // The kicks start on 0: a beat of the grid lies within 20 ms of one.
        const double period = 60000.0 / found.bpm;
        const double off = std::fmod(found.firstBeatMs, period);
        EXPECT_LT(std::min(off, period - off), 20.0);
    }
}

TEST(TrackTempo, TheRangeDecidesBetweenHalfAndDouble) {
    const std::vector<float> track = drumTrack(174.0);
    EXPECT_NEAR(analyseTempo(track.data(), track.size(), kRate, {60.0, 120.0}).bpm, 87.0, 0.5);
    EXPECT_NEAR(foldTempo(45.0, {}), 90.0, 1e-9);
    EXPECT_NEAR(foldTempo(200.0, {}), 100.0, 1e-9);
    EXPECT_NEAR(foldTempo(200.0, {100.0, 150.0}), 100.0, 1e-9);
}

TEST(TrackTempo, NoiseHasNoClearBeat) {
    std::vector<float> noise(static_cast<size_t>(20 * kRate));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (float& x : noise) x = u(rng);
    EXPECT_FALSE(analyseTempo(noise.data(), noise.size(), kRate).clear());
    std::vector<float> silence(static_cast<size_t>(5 * kRate), 0.0f);
    EXPECT_FALSE(analyseTempo(silence.data(), silence.size(), kRate).clear());
    EXPECT_EQ(analyseTempo(nullptr, 0, kRate).bpm, 0.0);
    EXPECT_EQ(analyseTempo(silence.data(), 100, kRate).bpm, 0.0) << "too short";
}

// Over a whole four-minute song the grid stays on the kicks: a tempo off by
// a hundredth of a percent would be 25 ms off at the end.
TEST(TrackTempo, TheGridHoldsOverAWholeSong) {
    for (double bpm : {128.0, 96.0}) {
        SCOPED_TRACE(bpm);
        const std::vector<float> track = drumTrack(bpm, 240.0);
        const TrackTempo found = analyseTempo(track.data(), track.size(), kRate);
        ASSERT_TRUE(found.clear()) << found.confidence;
        const double truePeriod = 60000.0 / bpm;
        for (double at : {5000.0, 120000.0, 235000.0}) {
            // The grid's beat nearest `at` against the kick nearest it.
            const double period = 60000.0 / found.bpm;
            const double gridBeat = found.firstBeatMs + std::round((at - found.firstBeatMs) / period) * period;
            const double kick = std::round(gridBeat / truePeriod) * truePeriod;
            EXPECT_LT(std::fabs(gridBeat - kick), 6.0) << "at " << at << " ms";
        }
    }
}
