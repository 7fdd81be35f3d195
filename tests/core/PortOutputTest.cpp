// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "core/PortOutput.h"
#include "core/RecordingPort.h"

namespace tolmara {
namespace {

// Checks the order of register writes and waits that sendFrame produces for a job, by recording
// them instead of driving hardware. A frame is a break on the control register, then a data byte
// with a strobe for each slot, and finally the idle line. The tests vary the slot count, the port
// address and the three wait counts, and compare the recorded waits with what frameWaitRounds
// predicts. A last test runs the real spinWait with the largest count.
FrameJob patternJob(std::int16_t lastSlot = 256, std::uint16_t port = 888) {
    FrameJob job;
    for (size_t s = 0; s < job.frame.size(); ++s) job.frame[s] = static_cast<std::uint8_t>(s * 37 + 11);
    job.frame[256] = 0;  // the mixer always clears the last slot
    job.lastSlot = lastSlot;
    job.portAddress = port;
    return job;
}

TEST(SendFrame, DefaultFrameIsTheExactRegisterSequence) {
    const FrameJob job = patternJob();
    RecordingPort port;
    sendFrame(port, job);

    // The break comes first: control 3, the break wait, then control 1. Control is the port
    // address plus 2, so 888 gives 890.
    std::vector<PortEvent> expected{PortEvent::write(890, 3), PortEvent::waitFor(50), PortEvent::write(890, 1)};
    for (size_t s = 0; s <= 256; ++s) {
        // The byte has to be on the data register before control drops to 0, and it stays there
        // through both waits until the next slot replaces it.
        expected.push_back(PortEvent::write(888, job.frame[s]));
        expected.push_back(PortEvent::write(890, 0));
        expected.push_back(PortEvent::waitFor(20));
        expected.push_back(PortEvent::write(890, 1));
        expected.push_back(PortEvent::waitFor(20));
    }
    expected.push_back(PortEvent::write(890, 1));
    expected.push_back(PortEvent::idleLine());

    EXPECT_EQ(port.events(), expected);
    EXPECT_EQ(port.writesTo(888).back(), 0);
    // 3 + 3 x 257 port writes and 50 + 257 x (20 + 20) loop rounds.
    EXPECT_EQ(port.writesTo(888).size() + port.writesTo(890).size(), 774u);
    EXPECT_EQ(port.roundsWaited(), 10330);
}

struct SlotCase {
    std::int16_t lastSlot;
    std::uint16_t port;
    // The number of bytes expected on the data register: slots 0 through lastSlot, so one more
    // than lastSlot. It is held between 0 and 257, which makes 300 give 257 and -1 give 0.
    size_t dataBytes;
    friend std::ostream& operator<<(std::ostream& os, const SlotCase& c) {
        return os << "last slot " << c.lastSlot << ", port " << c.port;
    }
};

class SendFrameSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SendFrameSlots, SendsSlotsZeroThroughLastOnTheChosenPort) {
    const auto [lastSlot, base, count] = GetParam();
    const FrameJob job = patternJob(lastSlot, base);
    RecordingPort port;
    sendFrame(port, job);

    const auto control = static_cast<std::uint16_t>(base + 2);
    const std::vector<std::uint8_t> data(job.frame.begin(), job.frame.begin() + static_cast<long>(count));
    EXPECT_EQ(port.writesTo(base), data);

    // With no slots at all, as for -1, the break and the closing write are still sent and the list
    // is 3, 1, 1.
    std::vector<std::uint8_t> controls{3, 1};
    for (size_t i = 0; i < count; ++i) controls.insert(controls.end(), {0, 1});
    controls.push_back(1);
    EXPECT_EQ(port.writesTo(control), controls);

    // Nothing is written anywhere but the chosen port's two registers.
    const auto events = port.events();
    // Counting the writes to any address and comparing with the two registers' totals would expose
    // a stray write to a third one.
    const auto writes = std::count_if(events.begin(), events.end(),
                                      [](const PortEvent& e) { return e.kind == PortEvent::Kind::Write; });
    EXPECT_EQ(port.writesTo(base).size() + port.writesTo(control).size(), static_cast<size_t>(writes));
    EXPECT_EQ(frameWaitRounds(job), port.roundsWaited()) << "the waits are counted for the slots sent";
}

INSTANTIATE_TEST_SUITE_P(Cases, SendFrameSlots,
                         ::testing::Values(SlotCase{256, 888, 257}, SlotCase{64, 888, 65}, SlotCase{256, 632, 257},
                                           SlotCase{64, 632, 65}, SlotCase{0, 888, 1},
                                           // A count from a damaged show never reads past the frame.
                                           SlotCase{300, 888, 257}, SlotCase{-1, 888, 0}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // minus sign is spelled out: -1 on port 888 becomes
                             // lastMinus1_port888.
                             const auto& c = info.param;
                             return "last" + std::string(c.lastSlot < 0 ? "Minus" : "") +
                                    std::to_string(std::abs(c.lastSlot)) + "_port" + std::to_string(c.port);
                         });

struct WaitCase {
    std::int32_t breakWait, strobeWait, byteGapWait;
    // The total is 64 bits wide because a large 32-bit count repeated for 257 slots would not fit
    // in 32 bits.
    std::int64_t rounds;
    friend std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
        return os << "waits " << c.breakWait << "/" << c.strobeWait << "/" << c.byteGapWait;
    }
};

class SendFrameWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SendFrameWaits, EachCountGoesToItsPlaceAndCountsBelowOneDoNotWait) {
    const WaitCase& c = GetParam();
    FrameJob job = patternJob();
    job.breakWait = c.breakWait;
    job.strobeWait = c.strobeWait;
    job.byteGapWait = c.byteGapWait;
    RecordingPort port;
    sendFrame(port, job);

    const auto events = port.events();
    // Index 7 is the highest one read below. The events before it are the break (0 to 2), then
    // data, control 0, strobe wait, control 1 and gap wait of slot 0 (3 to 7).
    ASSERT_GE(events.size(), 8u);
    // The port is handed the count as the job has it, even a negative one. Counts below one are
    // left out only when the rounds are added up.
    EXPECT_EQ(events[1], PortEvent::waitFor(c.breakWait));
    EXPECT_EQ(events[5], PortEvent::waitFor(c.strobeWait));
    EXPECT_EQ(events[7], PortEvent::waitFor(c.byteGapWait));
    EXPECT_EQ(port.roundsWaited(), c.rounds);
    EXPECT_EQ(frameWaitRounds(job), c.rounds);
}

// In the first case each slot waits 3 + 5 = 8 rounds, so the total is 7 + 257 x 8 = 2063. In the
// last, the gap of -3 counts as 0 and is not taken off the strobe wait: 257 x 4 = 1028.
INSTANTIATE_TEST_SUITE_P(Cases, SendFrameWaits,
                         ::testing::Values(WaitCase{7, 3, 5, 7 + 257 * 8}, WaitCase{0, 0, 0, 0},
                                           WaitCase{-5, -1, -20, 0}, WaitCase{0, 4, -3, 257 * 4}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace tolmara

TEST(SpinWait, TheLargestCountAFileCanCarryStillEnds) {
    // The counter must not overflow at the top of the 32-bit range.
    tolmara::spinWait(INT32_MAX);
    // The check is that this line is reached, since a counter that wrapped around would keep the
    // loop above running forever.
    SUCCEED();
}
