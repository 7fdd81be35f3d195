// SPDX-License-Identifier: Apache-2.0
#include "core/BeatClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tolmara;

namespace {

struct TapCase {
    const char* name;
    std::vector<double> taps;  // times in ms
    double bpm;                // expected tempo
    double tolerance;
    int count;                 // taps in the present count
    double beatAt;             // a beat falls here (the phase follows the last tap)
};

// 500 ms apart with up to 20 ms of jitter either way.
std::vector<double> jittered120() {
    const double jitter[] = {0, 20, -15, 8, -20, 12, -5, 18, -11, 3};
    std::vector<double> t;
    for (int i = 0; i < 10; ++i) t.push_back(1000.0 + 500.0 * i + jitter[i]);
    return t;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<double> even(double from, double gap, int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(from + gap * i);
    return t;
}

}  // namespace

TEST(BeatClockTaps, FollowTheTable) {
    const TapCase cases[] = {
        {"jitter of 20 ms at 120", jittered120(), 120.0, 1.0, 8, 1000.0 + 500.0 * 9 + 3},
        // A pause over 2 s starts a new count: the old taps are not averaged in.
        {"pause", concat(even(0, 500, 6), even(6000, 600, 3)), 100.0, 0.005, 3, 7200},
        // 40 % of a beat early: a new tempo starts at that tap, which the
        // next taps make.
        {"off-beat tap", concat(even(0, 500, 5), even(2300, 400, 4)), 150.0, 0.005, 4, 3500},
        // 20 % late is still the same tempo: averaged in.
        {"late tap within the beat", concat(even(0, 500, 5), {2600}), 117.65, 2.0, 6, 2600},
        // Only the last eight taps count.
        {"eight taps", concat(even(0, 500, 8), even(3980, 480, 8)), 125.0, 0.005, 8, 3980 + 480 * 7},
        // A key that bounces gives one tap.
        {"bounce", {0, 500, 530, 1000, 1500}, 120.0, 0.005, 4, 1500},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.name);
        BeatClock clock;
        for (double t : c.taps) clock.tap(t);
        ASSERT_TRUE(clock.hasTempo());
        EXPECT_NEAR(clock.bpm(), c.bpm, c.tolerance);
        EXPECT_EQ(clock.tapCount(), c.count);
        EXPECT_EQ(clock.source(), BeatSource::Tap);
        EXPECT_NEAR(clock.phaseAt(c.beatAt + 0.001), 0.0, 1e-4);
    }
}

TEST(BeatClockTaps, TempoIsKeptToHundredthsAndConfidenceGrowsWithTaps) {
    BeatClock clock;
    clock.tap(0);
    EXPECT_FALSE(clock.hasTempo()) << "one tap gives no tempo";
    clock.tap(469);
    EXPECT_DOUBLE_EQ(clock.bpm(), 127.93);
    EXPECT_NEAR(clock.confidence(), 1.0 / 3.0, 1e-9);
    clock.tap(938);
    clock.tap(1407);
    EXPECT_DOUBLE_EQ(clock.confidence(), 1.0);
    EXPECT_DOUBLE_EQ(clock.beatMs(), 60000.0 / 127.93);
}

TEST(BeatClockTaps, OneTapAfterAPauseMovesTheBeatAndKeepsTheTempo) {
    BeatClock clock;
    for (double t : even(0, 500, 4)) clock.tap(t);
    clock.tap(9000.0 + 123);
    EXPECT_DOUBLE_EQ(clock.bpm(), 120.0);
    EXPECT_DOUBLE_EQ(clock.nextBeatAfter(9123), 9623);
}

// Every grid lines up on the same beats: a 2-beat and a 4-beat grid fall on
// beats of the 1-beat grid, a half-beat grid between them.
TEST(BeatClockGrid, GridsOfHalfBeatsToBarsLineUp) {
    BeatClock clock;
    clock.follow(BeatSource::Midi, 120.0, 1000.0, 1.0);
    EXPECT_DOUBLE_EQ(clock.nextGridPoint(1000.0, 1), 1250.0);
    EXPECT_DOUBLE_EQ(clock.nextGridPoint(1000.0, 2), 1500.0);
    EXPECT_DOUBLE_EQ(clock.nextGridPoint(1000.0, 4), 2000.0);
    EXPECT_DOUBLE_EQ(clock.nextGridPoint(1000.0, 8), 3000.0);
    EXPECT_DOUBLE_EQ(clock.nextGridPoint(2999.0, 8), 3000.0);
    EXPECT_DOUBLE_EQ(clock.nextGridPoint(999.0, 8), 1000.0);
    EXPECT_DOUBLE_EQ(clock.nextGridPoint(-10.0, 4), 0.0) << "before the beat it was set on";
    EXPECT_EQ(clock.beatIndexAt(1499.0), 0);
    EXPECT_EQ(clock.beatIndexAt(1500.0), 1);
    EXPECT_NEAR(clock.phaseAt(1125.0), 0.25, 1e-12);
}

TEST(BeatClockGrid, TenMinutesAt128AreExactly1280Beats) {
    BeatClock clock;
    clock.follow(BeatSource::Track, 128.0, 0.0, 1.0);
    int beats = 0;
    for (double t = 0.0; (t = clock.nextGridPoint(t, 2)) <= 600000.0;) ++beats;
    EXPECT_EQ(beats, 1280);
    EXPECT_DOUBLE_EQ(clock.beatTime(1280), 600000.0);
}

TEST(BeatClockSources, AStoppedSourceLeavesTheGridRunningAtTheLastTempo) {
    BeatClock clock;
    clock.follow(BeatSource::Midi, 128.0, 0.0, 0.9);
    const auto revision = clock.revision();
    clock.sourceStopped(BeatSource::Track);
    EXPECT_EQ(clock.source(), BeatSource::Midi) << "only the source in use stops it";
    clock.sourceStopped(BeatSource::Midi);
    EXPECT_EQ(clock.source(), BeatSource::Off);
    EXPECT_GT(clock.revision(), revision);
    EXPECT_DOUBLE_EQ(clock.bpm(), 128.0);
    EXPECT_DOUBLE_EQ(clock.nextBeatAfter(100000.0), 468.75 * 214);
    // A tap takes over from another source.
    clock.tap(200000.0);
    EXPECT_EQ(clock.source(), BeatSource::Tap);
    EXPECT_DOUBLE_EQ(clock.nextBeatAfter(200000.0), 200468.75);
}

TEST(BeatClockSources, TemposOutsideTheRangeAreRefused) {
    BeatClock clock;
    for (double bpm : {0.0, -5.0, 5.0, 1000.0, std::nan("")}) clock.follow(BeatSource::Midi, bpm, 0.0, 1.0);
    EXPECT_FALSE(clock.hasTempo());
    EXPECT_EQ(clock.source(), BeatSource::Off);
}
