// SPDX-License-Identifier: Apache-2.0
#include "core/MidiClockReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace tolmara;

namespace {

// A clock source with up to ±2 ms of jitter on each clock (a fixed
// pseudo-random sequence, so the test is the same every run).
class ClockSource {
public:
    explicit ClockSource(MidiClockReader& r) : r_(r) {}
    double jitter() {
        seed_ = seed_ * 1103515245u + 12345u;
        return (static_cast<double>((seed_ >> 8) % 4001) / 1000.0) - 2.0;
    }
    // n clocks at bpm from the true time t_; returns the beats the reader reported.
    int clocks(int n, double bpm) {
        int reports = 0;
        const double period = 60000.0 / bpm / 24.0;
        for (int i = 0; i < n; ++i) {
            reports += r_.message(MidiClockReader::kClock, t_ + jitter());
            t_ += period;
        }
        return reports;
    }
    void send(std::uint8_t status) { r_.message(status, t_); }
    double t_ = 1000.0;

private:
    MidiClockReader& r_;
    std::uint32_t seed_ = 7;
};

}  // namespace

// Steady clocks: the tempo within 0.1 %, the beat within 2 ms of where the
// true clock put it.
TEST(MidiClockReader, SmoothsJitteredClocks) {
    for (double bpm : {120.0, 128.0, 174.0}) {
        SCOPED_TRACE(bpm);
        MidiClockReader reader;
        ClockSource source(reader);
        source.send(MidiClockReader::kStart);
        const double start = source.t_;
        const int reports = source.clocks(24 * 16 + 1, bpm);
        EXPECT_EQ(reports, 16) << "one report a beat, from the first with a tempo";
        ASSERT_TRUE(reader.running());
        EXPECT_NEAR(reader.bpm(), bpm, bpm * 0.001);
        EXPECT_NEAR(reader.beatAtMs(), start + 16 * 60000.0 / bpm, 2.0);
        EXPECT_DOUBLE_EQ(reader.confidence(), 1.0);
    }
}

TEST(MidiClockReader, FollowsATempoChangeWithinTwoBeats) {
    MidiClockReader reader;
    ClockSource source(reader);
    source.clocks(24 * 8, 120.0);
    EXPECT_NEAR(reader.bpm(), 120.0, 0.2);
    source.clocks(24, 140.0);
    EXPECT_GT(reader.bpm(), 125.0) << "one beat on, the tempo is on its way";
    source.clocks(24, 140.0);
    EXPECT_NEAR(reader.bpm(), 140.0, 0.2) << "two beats on, it is there";
}

// Stop halts the clock at once; Continue counts on, so the beat stays on
// the same clocks; Start counts from the first clock again.
TEST(MidiClockReader, StopContinueAndStart) {
    MidiClockReader reader;
    ClockSource source(reader);
    source.send(MidiClockReader::kStart);
    source.clocks(24 * 4 + 11, 120.0);  // counts 0..106: half way through beat 4
    EXPECT_TRUE(reader.message(MidiClockReader::kStop, source.t_)) << "the owner hears of the stop";
    EXPECT_FALSE(reader.running());
    EXPECT_EQ(source.clocks(30, 120.0), 0) << "clocks after Stop keep no time";
    source.t_ += 3000.0;
    source.send(MidiClockReader::kContinue);
    // Counts 107..119 finish beat 4; count 120 is beat 5.
    EXPECT_EQ(source.clocks(13, 120.0), 0);
    const double beatFive = source.t_;
    EXPECT_EQ(source.clocks(1, 120.0), 1);
    EXPECT_TRUE(reader.running());
    EXPECT_NEAR(reader.beatAtMs(), beatFive, 2.5);
    // Start: the next clock is a beat.
    source.clocks(5, 120.0);
    source.send(MidiClockReader::kStart);
    const double first = source.t_;
    source.clocks(24 * 2, 120.0);
    EXPECT_EQ(source.clocks(1, 120.0), 1);
    EXPECT_NEAR(reader.beatAtMs(), first + 1000.0, 2.5);
}

TEST(MidiClockReader, ASilentClockCountsAsStoppedAfterASecond) {
    MidiClockReader reader;
    ClockSource source(reader);
    source.clocks(48, 128.0);
    const double last = source.t_;
    const double bpm = reader.bpm();
    EXPECT_FALSE(reader.idle(last + 900.0));
    EXPECT_TRUE(reader.running());
    EXPECT_TRUE(reader.idle(last + 1100.0));
    EXPECT_FALSE(reader.running());
    EXPECT_FALSE(reader.idle(last + 1200.0)) << "said once";
    EXPECT_DOUBLE_EQ(reader.bpm(), bpm) << "the last tempo stays";
    // Clocks again: the fit starts afresh, not across the silence.
    source.t_ = last + 5000.0;
    source.clocks(12, 100.0);
    EXPECT_NEAR(reader.bpm(), 100.0, 1.0);
}

TEST(MidiClockReader, OtherMessagesAreIgnored) {
    MidiClockReader reader;
    for (std::uint8_t status : {0xF9, 0xFE, 0xFF, 0x90, 0xF2}) EXPECT_FALSE(reader.message(status, 10.0));
    EXPECT_FALSE(reader.running());
    EXPECT_FALSE(reader.hasTempo());
}
