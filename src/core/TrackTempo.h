// SPDX-License-Identifier: Apache-2.0
// The tempo and beats of a piece of music, found with aubio's beat tracker.
// aubio's defaults read a little fast and take quick tempi as two thirds of
// what they are: a hop of 128 samples and folding the tempo into the
// operator's range (by halving and doubling) fix both. The result is a
// tempo, the time of one beat, and a confidence: how evenly the beats
// found fall on that tempo's grid. No Qt; runs on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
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

// The same, fed a piece at a time (a file as it is decoded).
class TempoTracker {
public:
    TempoTracker(int rate, TempoRange range);
    ~TempoTracker();
    TempoTracker(const TempoTracker&) = delete;
    TempoTracker& operator=(const TempoTracker&) = delete;
    void feed(const float* samples, std::size_t count);
    TrackTempo finish();

private:
    struct Aubio;
    Aubio* aubio_ = nullptr;
    TempoRange range_;
    std::vector<float> pending_;
    std::vector<double> beats_;  // ms from the start
    std::size_t fed_ = 0;
};

// A file's tempo: whatever audio the system's decoders read (WAV, FLAC, MP3,
// Ogg, the sound of a video), mixed down to mono. Stops early, with an
// empty result, once `cancel` turns true. At most kMaxFileSeconds are read:
// one tempo for longer than that means little.
struct FileTempo {
    TrackTempo tempo;
    std::string error;      // why the file could not be read; empty when it was
    double seconds = 0.0;   // how much audio was analysed
};
inline constexpr double kMaxFileSeconds = 20 * 60;
FileTempo analyseFile(const std::string& path, TempoRange range, const std::atomic<bool>* cancel = nullptr);

// A tempo folded into the range by halving and doubling.
double foldTempo(double bpm, TempoRange range);

}  // namespace tolmara
