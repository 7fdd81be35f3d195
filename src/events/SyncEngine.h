// SPDX-License-Identifier: Apache-2.0
// The sync engine: follows the music player's status and place tick by
// tick and decides which events fire. It knows the events only as their
// time codes in list order (ascending; equal codes keep the order they were
// added); the events panel shows what the engine read and runs the actions.
//
// Firing rules:
// - Each tick while the music plays finds the first event after the music
//   (candidateIndex). When that has changed since the moment fired last,
//   the music has passed a moment and the latest moment passed fires: once,
//   whether the music reached it in steady play or jumped over several.
// - The last moment has no later event to reveal it: once the events
//   before it have fired, it is armed itself and fires when the music
//   reaches it or jumps past it.
// - Events placed on one moment are one cue: every line sharing the time
//   code fires, in list order.
// - When the music stands still (paused, stopped, gone) or is sent to
//   another place, every line counts as fired and nothing stays armed; the
//   first tick that finds it playing with an event ahead fires the latest
//   moment passed, so a resumed pause fires that moment once more.
//
// The tick reads the player and decides without allocating.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "events/MusicPlayer.h"

namespace tolmara {

// Time code units per track: an event's time code is track × kTrackSpan +
// ms within the track, tracks counted from 1.
inline constexpr std::int64_t kTrackSpan = 10000000;

class SyncEngine {
public:
    explicit SyncEngine(MusicPlayer& player) : player_(player) {}

    // While the music stands still (paused, stopped, no player) the player
    // needs asking only this often.
    static constexpr int kStillPaceMs = 500;

    // What the player said at a tick.
    enum class Music {
        Lost,      // no player found
        Still,     // found, but not playing
        Playing,
    };

    // A moment that fires: lines first..last share the time code time.
    // selectFirst: each line is selected before its action runs as well as
    // after (a moment fired by a jump or as the last moment).
    struct Cue {
        int first = 0;
        int last = 0;
        std::int64_t time = 0;
        bool selectFirst = false;
    };

    // What one tick found and what fires now, in order.
    struct Tick {
        Music music = Music::Lost;
        int cueCount = 0;
        std::array<Cue, 2> cues{};
    };

    // One tick: reads the player's status and place; while the music plays,
    // finds the next event (candidateIndex), arms it and says which moments
    // fire. times are the events' time codes in list order.
    Tick tick(std::span<const std::int64_t> times);

    // Back to the start: nothing read from the player yet, nothing armed,
    // the eventCount lines of the list taken as fired.
    void reset(int eventCount);
    // The music stands still or is sent elsewhere: nothing armed, the
    // eventCount lines taken as fired until a tick finds it playing.
    void disarm(int eventCount);

    // The music is playing (as the player's last answer said).
    bool playing() const { return playState == 1; }
    // No player, or the music stands still: ask only every kStillPaceMs.
    bool musicStill() const { return !player_.found() || !playing(); }

    // Read from the player at the last tick.
    std::int32_t playState = -1;            // the player's status; 1 = playing, -1 = not asked yet
    std::int64_t songBase = kTrackSpan;     // time code of the current track's start
    std::int32_t songPositionMs = -1;       // ms into the track; -1 = no position
    std::int64_t nowTimeCode = kTrackSpan;  // where the music is

    // The decision.
    int candidateIndex = -1;  // the first line after the music; -1 = none
    int armedIndex = -1;      // candidateIndex while the moment before it is still to
                              // fire; the line count when the last moment is armed;
                              // -1 = nothing armed
    int firedIndex = 0;       // the armedIndex whose moment fired last; the line
                              // count = everything counts as fired

private:
    void findNext(std::span<const std::int64_t> times);

    MusicPlayer& player_;
};

}  // namespace tolmara
