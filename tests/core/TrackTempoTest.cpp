// SPDX-License-Identifier: Apache-2.0
#include "core/TrackTempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace tolmara;

namespace {

constexpr int kRate = 44100;

// About 20 s of a drum track: a kick on every beat, a hi-hat on the
// eighths, a bass note each beat and a little noise under it all.
std::vector<float> drumTrack(double bpm, double seconds = 20.0) {
    std::vector<float> s(static_cast<size_t>(seconds * kRate));
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double beat = 60.0 / bpm;
    const double bass[4] = {55.0, 55.0, 65.4, 49.0};
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inBeat = std::fmod(t, beat);
        const double inEighth = std::fmod(t, beat / 2.0);
        const auto n = static_cast<size_t>(t / beat);
        double v = 0.01 * noise(rng);
        if (inBeat < 0.15) {
            v += 0.8 * std::exp(-inBeat * 30.0) * std::sin(2.0 * M_PI * (50.0 + 100.0 * std::exp(-inBeat * 40.0)) * inBeat);
        }
        if (inEighth < 0.03) v += 0.25 * std::exp(-inEighth * 150.0) * noise(rng);
        v += 0.2 * std::sin(2.0 * M_PI * bass[n % 4] * t) * std::exp(-inBeat * 3.0);
        s[i] = static_cast<float>(v);
    }
    return s;
}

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
