// SPDX-License-Identifier: Apache-2.0
// The beat clock: a tempo and a grid of beat times that beat-locked players
// and the AUTO sequence step on. Tap tempo, MIDI beat clock and the analysed
// beats of the playing track feed it; each says where a beat falls and how
// far apart beats are, and the clock keeps the grid between them.
//
// Times are milliseconds on the desk's scheduler clock, passed in by the
// caller (nothing here reads a clock). A beat falls at origin + n × period
// for every whole n, so a grid that nothing moves never drifts: ten minutes
// at 128 Bpm are exactly 1280 beats.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tolmara {

enum class BeatSource { Off, Tap, Midi, Track };
const char* beatSourceName(BeatSource s);

class BeatClock {
public:
    // Tap rules: a pause longer than this starts a new count; a tap further
    // than kOffBeatShare of a beat from where the next beat was due starts a
    // new tempo; the tempo comes from the last kMaxTaps taps.
    static constexpr double kTapPauseMs = 2000.0;
    static constexpr double kOffBeatShare = 0.30;
    static constexpr int kMaxTaps = 8;
    static constexpr int kFullTaps = 4;
    // Taps closer than this are one press seen twice (a bouncing key).
    static constexpr double kTapBounceMs = 100.0;
    // The tempi the clock keeps.
    static constexpr double kMinBpm = 20.0;
    static constexpr double kMaxBpm = 400.0;

    // One tap of the TAP button, key or command.
    void tap(double nowMs);

    // A source other than the taps sets the grid: a beat at beatAtMs and
    // this tempo. The tempo is kept to 0.01 Bpm. Tap input takes over again
    // at the next tap.
    void follow(BeatSource source, double bpm, double beatAtMs, double confidence);
    // The source in use stopped (a MIDI Stop, a clock gone quiet, a track
    // without a clear beat): the grid runs on at the last tempo, and the
    // source reads Off.
    void sourceStopped(BeatSource source);
    // Forgets the tempo (a new show, tests).
    void clear();

    bool hasTempo() const { return periodMs_ > 0.0; }
    double bpm() const { return bpm_; }
    double beatMs() const { return periodMs_; }
    BeatSource source() const { return source_; }
    double confidence() const { return confidence_; }
    // Moves whenever the grid, the source or the confidence changes.
    std::uint64_t revision() const { return revision_; }

    // Beat n of the grid (n may be negative); the grid must have a tempo.
    double beatTime(long long n) const { return originMs_ + static_cast<double>(n) * periodMs_; }
    // The whole beat at or before t.
    long long beatIndexAt(double t) const;
    // The first point after t of the grid of every `halfBeats` half beats
    // (1: every half beat, 2: every beat, 8: every second bar of four).
    // Points of a coarser grid fall on beats n with n a multiple of
    // halfBeats / 2, so players on 2 and 4 beats a step keep in step.
    double nextGridPoint(double t, int halfBeats) const;
    // Where t lies in its beat, 0 (on the beat) to 1.
    double phaseAt(double t) const;
    // When the next beat after t falls; -1 without a tempo.
    double nextBeatAfter(double t) const { return hasTempo() ? nextGridPoint(t, 2) : -1.0; }
    // Taps counted towards the present tempo.
    int tapCount() const { return tapCount_; }

private:
    void setGrid(BeatSource source, double bpm, double originMs, double confidence);
    void tempoFromTaps();

    double bpm_ = 0.0;
    double periodMs_ = 0.0;
    double originMs_ = 0.0;
    double confidence_ = 0.0;
    BeatSource source_ = BeatSource::Off;
    std::uint64_t revision_ = 0;
    // The present count of taps, oldest first.
    std::array<double, kMaxTaps> taps_{};
    int tapCount_ = 0;
};

// What the playing track offers as the clock's source, for the BEAT box and
// the remote state.
struct TrackBeatReading {
    enum class State { None, Analysing, Clear, Unclear, Unreadable };
    State state = State::None;
    double bpm = 0.0;
    double confidence = 0.0;
    // The track sets the clock now (playing, clear, and no tap or MIDI clock
    // took over).
    bool driving = false;
    bool operator==(const TrackBeatReading&) const = default;
};
const char* trackBeatStateName(TrackBeatReading::State s);

// The state's number forms: 120.00 and " 120.5" style texts.
std::string bpmText(double bpm);

}  // namespace tolmara
