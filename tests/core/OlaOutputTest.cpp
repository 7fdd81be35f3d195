// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/LineWriter.h"
#include "core/OlaOutput.h"

namespace tolmara {
namespace {

using namespace std::chrono_literals;

// Checks how frame jobs reach an OLA daemon, using a fake daemon and a hand-moved clock so that no
// test waits in real time. A job goes through OlaOutput::send, and the tests compare what the
// daemon received with the job's slots. Later tests take the daemon away and bring it back to pin
// down the one-second reconnect interval and the single report per outage. The last test runs the
// same outage through LineWriter, where frames fall back to the virtual interface.
FrameJob rampJob(std::int16_t lastSlot = 256) {
    FrameJob job;
    for (size_t s = 0; s < job.frame.size(); ++s) job.frame[s] = static_cast<std::uint8_t>(s + 3);
    job.frame[256] = 0;
    job.lastSlot = lastSlot;
    return job;
}

// A clock the test moves by hand.
struct ManualClock {
    // The function from fn() reads this field through a captured pointer, so the clock must
    // outlive the output that uses it. The tests declare the clock first, which means it is
    // destroyed last.
    OlaOutput::Clock::time_point now{};
    OlaOutput::ClockFn fn() {
        return [this] { return now; };
    }
};

// lastSlot is what the job asks for and channels is how many the daemon should get. The two differ
// when the count is out of range: -5 gives 0 channels and 900 gives 256.
struct ChannelCase {
    std::int16_t lastSlot;
    size_t channels;
};

class OlaChannelMapping : public ::testing::TestWithParam<ChannelCase> {};

// Slot i carries DMX address i + 1: channel c of the universe is slot c - 1.
TEST_P(OlaChannelMapping, ChannelCCarriesSlotCMinusOne) {
    FakeOlaDaemon daemon;
    ManualClock clock;
    OlaOutput out(daemon.links(), clock.fn());
    const FrameJob job = rampJob(GetParam().lastSlot);
    std::optional<std::string> report;
    ASSERT_TRUE(out.send(7, job, report));
    EXPECT_FALSE(report);

    const auto got = daemon.received();
    // The checks below index got[0], so the test has to stop here if nothing arrived.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].universe, 7u);
    ASSERT_EQ(got[0].channels.size(), GetParam().channels);
    for (size_t c = 1; c <= got[0].channels.size(); ++c) {
        EXPECT_EQ(got[0].channels[c - 1], job.frame[c - 1]) << "channel " << c;
    }
    // Counts of 0 and -5 still send a frame, but an empty one, so there is no channel 1 to look
    // at. The ramp starts at 3 because a mapping that was off by one would then show 0 or 4 here.
    if (!got[0].channels.empty()) {
        EXPECT_EQ(got[0].channels[0], 3) << "channel 1 is slot 0";
    }
}

// With 64, slots 0 to 63 are sent and slot 64 is not. With 256, slot 256 stays out in the same
// way.
INSTANTIATE_TEST_SUITE_P(Counts, OlaChannelMapping,
                         ::testing::Values(ChannelCase{256, 256}, ChannelCase{64, 64}, ChannelCase{0, 0},
                                           ChannelCase{-5, 0}, ChannelCase{900, 256}));

struct AddressCase {
    std::uint16_t address;
    std::int16_t lastSlot;
};

class OlaStartAddress : public ::testing::TestWithParam<AddressCase> {};

// The desk's slots start at DMX address A: channel A + i carries slot i, the
// channels below A are 0, and the frame goes at the priority asked for.
TEST_P(OlaStartAddress, SlotIGoesToChannelAPlusI) {
    const auto [address, lastSlot] = GetParam();
    FakeOlaDaemon daemon;
    ManualClock clock;
    OlaOutput out(daemon.links(), clock.fn());
    const FrameJob job = rampJob(lastSlot);
    std::optional<std::string> report;
    // The target is given as universe, start address and priority. The plain universe number used
    // in the other tests takes a different overload.
    ASSERT_TRUE(out.send({2, address, 90}, job, report));
    const auto got = daemon.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].universe, 2u);
    EXPECT_EQ(got[0].priority, 90);
    // The frame ends at the last desk slot instead of being padded to a full universe. Address 100
    // with 64 slots gives 99 + 64 = 163 channels.
    ASSERT_EQ(got[0].channels.size(), size_t(address - 1 + lastSlot));
    ASSERT_LE(got[0].channels.size(), 512u);
    for (size_t c = 1; c < address; ++c) EXPECT_EQ(got[0].channels[c - 1], 0) << "channel " << c;
    for (size_t i = 0; i < size_t(lastSlot); ++i) {
        EXPECT_EQ(got[0].channels[address - 1 + i], job.frame[i]) << "slot " << i;
    }
    // A frame at one address leaves nothing behind for the next.
    ASSERT_TRUE(out.send({2, 2, 90}, job, report));
    // Address 2 leaves only channel 1 below the desk. After the case at address 1 that channel
    // held 3, so the 0 shows it was cleared, and the size shows that a longer frame sent before
    // was cut back.
    EXPECT_EQ(daemon.received().back().channels.size(), size_t(1 + lastSlot));
    EXPECT_EQ(daemon.received().back().channels[0], 0);
}

// Address 257 with 256 slots ends exactly on channel 512, the last one in a DMX universe. Address
// 1 has no channels below it, so the zero check runs no rounds.
INSTANTIATE_TEST_SUITE_P(Addresses, OlaStartAddress,
                         ::testing::Values(AddressCase{1, 256}, AddressCase{2, 256}, AddressCase{257, 256},
                                           AddressCase{257, 64}, AddressCase{100, 64}));

TEST(OlaOutput, APriorityAbove200IsSentAs200) {
    FakeOlaDaemon daemon;
    ManualClock clock;
    OlaOutput out(daemon.links(), clock.fn());
    std::optional<std::string> report;
    ASSERT_TRUE(out.send({1, 1, 255}, rampJob(), report));
    EXPECT_EQ(daemon.received()[0].priority, 200);
}

TEST(OlaOutput, AMissingDaemonIsReportedOnceAndTriedAtMostOnceASecond) {
    FakeOlaDaemon daemon;
    daemon.setUp(false);
    ManualClock clock;
    OlaOutput out(daemon.links(), clock.fn());
    int reports = 0;
    // 3 s of frames every 10 ms.
    for (int i = 0; i < 300; ++i) {
        // A new optional for each frame keeps an earlier report from being counted twice.
        std::optional<std::string> report;
        EXPECT_FALSE(out.send(1, rampJob(), report));
        if (report) {
            ++reports;
            // rfind with position 0 can match only at the start, so this checks that the text
            // begins with these words.
            EXPECT_EQ(report->rfind("OLA is not running: start it with", 0), 0u) << *report;
            EXPECT_NE(report->find("frames go to the virtual interface"), std::string::npos);
        }
        clock.now += 10ms;
    }
    EXPECT_EQ(reports, 1);
    // The frames run from 0 ms to 2990 ms, so attempts fall at 0, 1000 and 2000 ms. The fourth
    // would be due at 3000 ms, just after the loop.
    EXPECT_EQ(daemon.connectAttempts(), 3);
    EXPECT_EQ(out.framesSent(), 0u);
}

TEST(OlaOutput, ADaemonThatGoesAndComesBackIsReportedOnceAndTakenBackWithinASecond) {
    FakeOlaDaemon daemon;
    ManualClock clock;
    OlaOutput out(daemon.links(), clock.fn());
    std::optional<std::string> report;
    ASSERT_TRUE(out.send(1, rampJob(), report));

    daemon.setUp(false);
    int reports = 0;
    for (int i = 0; i < 50; ++i) {
        std::optional<std::string> r;
        EXPECT_FALSE(out.send(1, rampJob(), r));
        reports += r ? 1 : 0;
        clock.now += 10ms;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(out.connected());

    daemon.setUp(true);
    // -1 means the daemon has not been reached yet, and the loop below stops at the first frame
    // that gets through.
    int backAfter = -1;
    for (int i = 0; i < 200 && backAfter < 0; ++i) {
        std::optional<std::string> r;
        if (out.send(1, rampJob(), r)) backAfter = i;
        EXPECT_FALSE(r) << "coming back is not an error";
        clock.now += 10ms;
    }
    // This has to come before the upper limit, because -1 would pass that one.
    ASSERT_GE(backAfter, 0);
    // 100 frames of 10 ms make the one second that may pass before the next attempt.
    EXPECT_LE(backAfter, 100) << "within one reconnect interval";
    EXPECT_TRUE(out.connected());
}

// The clock stands still here, so the second send falls inside the reconnect interval and neither
// connects nor reports. Only retryNow() can account for the second attempt and the new report.
TEST(OlaOutput, RetryNowConnectsAtOnceAndReportsAgain) {
    FakeOlaDaemon daemon;
    daemon.setUp(false);
    ManualClock clock;
    OlaOutput out(daemon.links(), clock.fn());
    std::optional<std::string> first, second, third;
    out.send(1, rampJob(), first);
    out.send(1, rampJob(), second);
    out.retryNow();
    out.send(1, rampJob(), third);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(third);
    EXPECT_EQ(daemon.connectAttempts(), 2);
}

TEST(OlaOutput, WithoutLibolaNothingIsSentAndTheDeskIsToldOnce) {
    ManualClock clock;
    OlaOutput out(OlaLinkFactory{}, clock.fn());
    std::optional<std::string> a, b;
    EXPECT_FALSE(out.send(1, rampJob(), a));
    EXPECT_FALSE(out.send(1, rampJob(), b));
    ASSERT_TRUE(a);
    EXPECT_NE(a->find("without OLA support"), std::string::npos);
    EXPECT_FALSE(b);
}

TEST(FrameRateMeter, MeasuresTheRateAndFallsToZeroWhenQuiet) {
    FrameRateMeter meter;
    FrameRateMeter::Clock::time_point t{};
    EXPECT_EQ(meter.rate(t), 0.0);
    for (int i = 0; i < 40; ++i) {
        meter.record(t);
        t += 25ms;
    }
    // 40 records 25 ms apart cover 1000 ms, which gives 40 frames a second.
    EXPECT_NEAR(meter.rate(t), 40.0, 0.01);
    EXPECT_EQ(meter.rate(t + 3s), 0.0);
}

// The line writer with the OLA route: frames go to the fake daemon, to the
// virtual interface while it is away, and the target names where they went.
TEST(LineWriterOla, RouteFollowsTheDaemonAndReportsOnce) {
    FakeOlaDaemon daemon;
    ManualClock clock;
    LineWriter writer(nullptr, nullptr, {false, {}}, daemon.links(), clock.fn());
    writer.setRoute({OutputRoute::Kind::Ola, 3});
    // The frame is flushed before the clock moves on, so it is handled at the time it was
    // submitted and the checks after a tick see its result.
    auto tick = [&] {
        writer.submit(rampJob(64));
        writer.flush();
        clock.now += 10ms;
    };
    tick();
    EXPECT_EQ(writer.currentTarget(), "OLA universe 3");
    EXPECT_EQ(daemon.received().size(), 1u);

    daemon.setUp(false);
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);
    // This equals the number of ticks since the daemon went away, so even the frame that found it
    // gone was passed on to the virtual interface.
    EXPECT_EQ(writer.virtualInterface().framesDecoded(), 20u);
    const auto report = writer.takeReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ola);
    // Taking the report also clears it, and the other 19 frames of the outage added no new one.
    EXPECT_FALSE(writer.takeReport());

    daemon.setUp(true);
    // 110 ticks are 1.1 s, a little more than the reconnect interval.
    for (int i = 0; i < 110; ++i) tick();
    EXPECT_EQ(writer.currentTarget(), "OLA universe 3");
    EXPECT_FALSE(writer.takeReport());

    writer.setRoute({OutputRoute::Kind::Virtual, 1});
    const auto before = daemon.received().size();
    tick();
    EXPECT_EQ(daemon.received().size(), before);
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);
}

}  // namespace
}  // namespace tolmara
