// SPDX-License-Identifier: Apache-2.0
// A MIDI beat clock drives the desk's beat clock and a beat-locked player.
#include <gtest/gtest.h>

#include "playback/PlaybackFixture.h"

namespace tolmara::testing {
namespace {

using MidiBeat = PlaybackFixture;

TEST_F(MidiBeat, ARunningClockDrivesThePlayersAndASilentOneLeavesTheTempo) {
    program(2, 1, {10, 20, 30});
    select(2, 1);
    play().setBeatMode(1, 2);
    desk->midiRealtime(MidiClockReader::kStart, static_cast<double>(scheduler.nowMs()));
    // 128 Bpm: a clock every 19.53 ms, for eight beats.
    const double start = static_cast<double>(scheduler.nowMs()) + 1.0;
    const double period = 60000.0 / 128.0 / 24.0;
    int steps = 0, last = player(2).step;
    for (int n = 0; n < 24 * 8; ++n) {
        const double at = start + n * period;
        scheduler.advance(static_cast<long long>(at) - scheduler.nowMs());
        desk->midiRealtime(MidiClockReader::kClock, at);
        if (player(2).step != last) {
            last = player(2).step;
            ++steps;
        }
    }
    const BeatClock& clock = desk->beatClock();
    EXPECT_EQ(clock.source(), BeatSource::Midi);
    EXPECT_NEAR(clock.bpm(), 128.0, 0.05);
    EXPECT_EQ(column(2).tempoText.text(), " 128 Bpm");
    EXPECT_GE(steps, 6) << "the player follows from the first beats with a tempo";
    // Silent for over a second: the clock counts as stopped, the tempo stays.
    scheduler.advance(1500);
    EXPECT_EQ(clock.source(), BeatSource::Off);
    EXPECT_NEAR(clock.bpm(), 128.0, 0.05);
    last = player(2).step;
    scheduler.advance(468);
    EXPECT_NE(player(2).step, last) << "and the player steps on at it";
}

TEST_F(MidiBeat, StopStopsTheSourceAtOnce) {
    const double period = 60000.0 / 120.0 / 24.0;
    for (int n = 0; n < 48; ++n) desk->midiRealtime(MidiClockReader::kClock, n * period);
    EXPECT_EQ(desk->beatClock().source(), BeatSource::Midi);
    desk->midiRealtime(MidiClockReader::kStop, 48 * period);
    EXPECT_EQ(desk->beatClock().source(), BeatSource::Off);
    EXPECT_NEAR(desk->beatClock().bpm(), 120.0, 0.05);
}

}  // namespace
}  // namespace tolmara::testing
