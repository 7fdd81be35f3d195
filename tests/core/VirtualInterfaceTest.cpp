// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "core/PortOutput.h"
#include "core/VirtualInterface.h"

namespace tolmara {
namespace {

using namespace std::chrono_literals;

// Feeds frames into a VirtualInterface, either through sendFrame or through single out() calls,
// and reads back what it decoded with lastFrame, framesDecoded and frameRate. Port 888 takes the
// data byte and port 890 the control bits, where 3 is the break and a change from 0 to 1 clocks in
// one slot. A frame counts as decoded once the next break or idle() closes it, so a test that
// writes by hand must end its frame that way before it looks. The last test reads from one thread
// while another sends.
FrameJob patternJob(std::int16_t lastSlot, std::uint16_t port, std::uint8_t seed = 11) {
    FrameJob job;
    // The step 37 is odd, so 256 slots in a row get 256 different low bytes and a shifted slot
    // shows up. With seed 11, slot 1 holds 48 and slot 7 holds 270 - 256 = 14.
    for (size_t s = 0; s < job.frame.size(); ++s) job.frame[s] = static_cast<std::uint8_t>(s * 37 + seed);
    // Without this, slot 256 would wrap round to the same byte as slot 0.
    job.frame[256] = 0;
    job.lastSlot = lastSlot;
    job.portAddress = port;
    return job;
}

// The second member is the clock, which the frame rate test fills in; the tests that use these
// options do not depend on time.
VirtualInterface::Options quiet() { return {false, {}}; }

// slots is lastSlot + 1, because slot 0 is sent too: a last slot of 64 means 65 slots.
struct DecodeCase {
    std::int16_t lastSlot;
    std::uint16_t port;
    int slots;
    friend std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
        return os << "last slot " << c.lastSlot << ", port " << c.port;
    }
};

class VirtualInterfaceDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(VirtualInterfaceDecode, KeepsExactlyTheFrameSent) {
    const auto [lastSlot, base, slots] = GetParam();
    const FrameJob job = patternJob(lastSlot, base);
    VirtualInterface vi(quiet());
    sendFrame(vi, job);

    const auto frame = vi.lastFrame();
    EXPECT_EQ(frame.slotCount, slots);
    EXPECT_EQ(frame.portAddress, base);
    EXPECT_EQ(frame.number, 1u);
    // The loop runs to kMaxSlots, so the bytes beyond the frame must read 0 even where the job
    // itself holds pattern bytes.
    for (int s = 0; s < VirtualInterface::kMaxSlots; ++s) {
        const std::uint8_t want = s < slots ? job.frame[static_cast<size_t>(s)] : 0;
        ASSERT_EQ(frame.bytes[static_cast<size_t>(s)], want) << "slot " << s;
    }
    EXPECT_EQ(vi.lastPortAddress(), base);
}

INSTANTIATE_TEST_SUITE_P(Cases, VirtualInterfaceDecode,
                         ::testing::Values(DecodeCase{256, 888, 257}, DecodeCase{64, 888, 65},
                                           DecodeCase{256, 632, 257}, DecodeCase{64, 632, 65}),
                         [](const auto& info) {
                             return "last" + std::to_string(info.param.lastSlot) + "_port" +
                                    std::to_string(info.param.port);
                         });

// The long frame leaves 45 in slot 65 and 176 in slot 200, so a byte kept from it could not pass
// for 0.
TEST(VirtualInterface, ShorterFrameAfterLongerOneLeavesNoOldBytes) {
    VirtualInterface vi(quiet());
    sendFrame(vi, patternJob(256, 888, 200));
    const FrameJob shortJob = patternJob(64, 888, 3);
    sendFrame(vi, shortJob);

    const auto frame = vi.lastFrame();
    ASSERT_EQ(frame.slotCount, 65);
    EXPECT_EQ(frame.number, 2u);
    EXPECT_EQ(frame.bytes[64], shortJob.frame[64]);
    EXPECT_EQ(frame.bytes[65], 0);
    EXPECT_EQ(frame.bytes[200], 0);
}

// Writes driven by hand, to pin down what the interface takes as a slot.
TEST(VirtualInterface, TakesTheDataByteAtEachStrobePulseOnly) {
    VirtualInterface vi(quiet());
    vi.out(888, 0x44);   // before any break: not part of a frame
    vi.out(890, 0);
    vi.out(890, 1);
    vi.out(890, 3);      // break
    vi.out(890, 1);      // Auto-Feed released, Strobe stays active: no pulse
    vi.out(888, 0x10);
    vi.out(888, 0x20);   // rewritten before the pulse: the latest byte counts
    vi.out(890, 0);
    vi.out(890, 1);
    vi.out(890, 0);      // a pulse with no new data sends the latched byte again
    vi.out(890, 1);
    vi.out(888, 0x30);   // written but never strobed
    // The control bit is already 1, so there is no change from 0 to 1 and 0x30 never becomes a
    // third slot.
    vi.out(890, 1);
    vi.idle();

    const auto frame = vi.lastFrame();
    ASSERT_EQ(frame.slotCount, 2);
    EXPECT_EQ(frame.bytes[0], 0x20);
    EXPECT_EQ(frame.bytes[1], 0x20);
    EXPECT_EQ(frame.bytes[2], 0);
}

TEST(VirtualInterface, NextBreakCompletesAFrameAndAnEmptyBreakIsNoFrame) {
    VirtualInterface vi(quiet());
    EXPECT_EQ(vi.lastFrame().slotCount, 0);
    vi.out(890, 3);
    vi.out(890, 1);
    vi.idle();
    EXPECT_EQ(vi.framesDecoded(), 0u);

    vi.out(890, 3);
    vi.out(890, 1);
    vi.out(888, 9);
    vi.out(890, 0);
    vi.out(890, 1);
    EXPECT_EQ(vi.framesDecoded(), 0u);
    vi.out(890, 3);  // the next break, no idle in between
    EXPECT_EQ(vi.framesDecoded(), 1u);
    EXPECT_EQ(vi.lastFrame().slotCount, 1);
    EXPECT_EQ(vi.lastFrame().bytes[0], 9);
}

TEST(VirtualInterface, FrameRateFollowsTheRecentFrames) {
    auto t = VirtualInterface::Clock::time_point{} + 100s;
    // The clock reads t by reference, so adding to t moves the interface's time.
    VirtualInterface vi({false, [&t] { return t; }});
    const FrameJob job = patternJob(64, 888);

    sendFrame(vi, job);
    EXPECT_EQ(vi.frameRate(), 0.0) << "one frame has no rate";
    for (int i = 0; i < 20; ++i) {
        t += 25ms;
        sendFrame(vi, job);
    }
    EXPECT_DOUBLE_EQ(vi.frameRate(), 40.0);

    // After a full window at the slower pace the old frames no longer count.
    for (int i = 0; i < VirtualInterface::kRateWindow; ++i) {
        t += 70ms;
        sendFrame(vi, job);
    }
    EXPECT_NEAR(vi.frameRate(), 1000.0 / 70.0, 1e-9);

    // The limit is inclusive: at exactly kQuietAfter the last rate still stands, and 1 ms later it
    // is 0.
    t += VirtualInterface::kQuietAfter;
    EXPECT_NEAR(vi.frameRate(), 1000.0 / 70.0, 1e-9);
    t += 1ms;
    EXPECT_EQ(vi.frameRate(), 0.0) << "a line that stopped has no rate";
}

TEST(VirtualInterface, ReaderNeverSeesAHalfWrittenFrame) {
    VirtualInterface vi(quiet());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 0; k < 300; ++k) {
            FrameJob job;
            job.frame.fill(static_cast<std::uint8_t>(k));
            // The length follows the parity of k, which survives the cut to one byte because 256
            // is even: k = 257 fills with 1 and still means 65 slots. The reader can thus check
            // the length against the bytes of the same frame.
            job.lastSlot = k % 2 ? 64 : 256;
            sendFrame(vi, job);
        }
        done = true;
    });
    int checked = 0;
    // The second condition makes sure of at least one read even if the writer finishes first.
    while (!done || checked == 0) {
        const auto frame = vi.lastFrame();
        ++checked;
        if (frame.slotCount == 0) continue;
        const std::uint8_t k = frame.bytes[0];
        ASSERT_EQ(frame.slotCount, k % 2 ? 65 : 257);
        for (int s = 0; s < frame.slotCount; ++s) ASSERT_EQ(frame.bytes[static_cast<size_t>(s)], k);
    }
    writer.join();
    EXPECT_EQ(vi.framesDecoded(), 300u);
}

}  // namespace
}  // namespace tolmara
