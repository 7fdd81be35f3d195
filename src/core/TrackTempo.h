// SPDX-License-Identifier: Apache-2.0
// The tempo and beats of a piece of music, found with aubio's beat tracker.
// aubio's defaults read a little fast and take quick tempi as two thirds of
// what they are: a hop of 128 samples and folding the tempo into the
// operator's range (by halving and doubling) fix both. The result is a
// tempo, the time of one beat, and a confidence: how evenly the beats
// found fall on that tempo's grid. No Qt; runs on any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace tolmara {

struct TempoRange {
    double lowBpm = 90.0;
    double highBpm = 180.0;
};

struct TrackTempo {
    double bpm = 0.0;          // 0: no beat found
    double firstBeatMs = 0.0;  // a beat of the grid, from the start of the audio
    double confidence = 0.0;   // 0..1; below kClearBeat the beat is not clear
    static constexpr double kClearBeat = 0.5;
    bool clear() const { return bpm > 0.0 && confidence >= kClearBeat; }
};

// Mono samples at `rate` Hz.
TrackTempo analyseTempo(const float* samples, std::size_t count, int rate, TempoRange range = {});

// A tempo folded into the range by halving and doubling.
double foldTempo(double bpm, TempoRange range);

}  // namespace tolmara
