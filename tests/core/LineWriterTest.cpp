// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/LineWriter.h"
#include "core/RecordingPort.h"

namespace tolmara {
namespace {

// Slot s holds (s * 7 + seed) modulo 256, so slot 40 with seed 1 is 281 - 256 = 25. Two different
// seeds therefore differ in each slot below 256, which is how a test tells one frame from another.
// Slot 256 is cleared whatever the seed.
FrameJob patternJob(std::uint8_t seed, std::int16_t lastSlot = 256, std::uint16_t port = 888) {
    FrameJob job;
    for (size_t s = 0; s < job.frame.size(); ++s) job.frame[s] = static_cast<std::uint8_t>(s * 7 + seed);
    job.frame[256] = 0;
    job.lastSlot = lastSlot;
    job.portAddress = port;
    job.breakWait = 3;
    job.strobeWait = 2;
    job.byteGapWait = 1;
    return job;
}

// The expected events come from running sendFrame on a plain recorder, not from a handwritten
// list. The tests thus check that the writer passes on what sendFrame does; a change to sendFrame
// itself moves both sides together.
std::vector<PortEvent> eventsOf(const FrameJob& job) {
    RecordingPort reference;
    sendFrame(reference, job);
    return reference.events();
}

// lastSlot is inclusive, hence the + 1: the default 256 gives 257 values. They are widened to int
// to compare with the bytes the fake system calls recorded.
std::vector<int> dataBytes(const FrameJob& job) {
    return {job.frame.begin(), job.frame.begin() + job.lastSlot + 1};
}

// Call this only once the frame has surely been decoded, after a flush or an inline submit. An
// ASSERT that fails here leaves just this helper, and the calling test goes on.
void expectOnVirtual(const LineWriter& writer, const FrameJob& job) {
    const auto frame = writer.virtualInterface().lastFrame();
    // The length is checked first because the loop below indexes the decoded bytes up to lastSlot.
    ASSERT_EQ(frame.slotCount, job.lastSlot + 1);
    EXPECT_EQ(frame.portAddress, job.portAddress);
    for (int s = 0; s <= job.lastSlot; ++s) {
        ASSERT_EQ(frame.bytes[static_cast<size_t>(s)], job.frame[static_cast<size_t>(s)]) << "slot " << s;
    }
}

// The opener keeps a reference to sys, so the fake has to outlive the writer; the tests declare it
// first for that reason.
LineWriter::PortOpener fakePorts(FakePpdevSyscalls& sys) {
    return [&sys](std::uint16_t base, PpdevError& error) { return PpdevPort::open(base, sys, error); };
}

// Failed attempts count as well: with an open error set, one frame still gives a count of 1.
int opens(const FakePpdevSyscalls& sys) {
    int n = 0;
    for (const auto& c : sys.calls()) n += c.kind == FakePpdevSyscalls::Call::Kind::Open ? 1 : 0;
    return n;
}

TEST(LineWriter, FixedOutputGetsEachFrameIntact) {
    RecordingPort port;
    LineWriter writer(nullptr, &port);
    // Even with a fixed port, no target is named until a frame has been written.
    EXPECT_EQ(writer.currentTarget(), LineWriter::kNoTarget);
    const FrameJob a = patternJob(1), b = patternJob(2, 64, 632);

    // Each submit is flushed before the next, since a job still waiting can be replaced by a newer
    // one and the first frame would then be lost.
    writer.submit(a);
    writer.flush();
    writer.submit(b);
    writer.flush();

    auto expected = eventsOf(a);
    const auto second = eventsOf(b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(port.events(), expected);
    EXPECT_EQ(writer.framesWritten(), 2u);
    EXPECT_EQ(writer.currentTarget(), LineWriter::kFixedTarget);
}

TEST(LineWriter, WithoutPrinterPortsFramesGoToTheVirtualInterface) {
    LineWriter writer(nullptr);
    // Length and address both differ from the defaults, so the checks would notice a writer that
    // ignored the job's own values.
    const FrameJob job = patternJob(5, 64, 632);
    writer.submit(job);
    writer.flush();

    expectOnVirtual(writer, job);
    EXPECT_EQ(writer.virtualInterface().lastPortAddress(), 632);
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);
    EXPECT_FALSE(writer.takeReport().has_value());
}

TEST(LineWriter, OpenedPortGetsTheFramesAndIsReleasedAtTheEnd) {
    FakePpdevSyscalls sys;
    {
        // The inner scope ends the writer's life before the fake's, so the closing of the port can
        // be checked afterwards.
        LineWriter writer(fakePorts(sys));
        const FrameJob job = patternJob(9);
        writer.submit(job);
        writer.flush();
        writer.submit(job);
        writer.flush();

        EXPECT_EQ(writer.currentTarget(), "/dev/parport0");
        const auto written = sys.bytes(ppdev::kWriteData);
        // Two frames of 257 bytes make 514, and the second begins at offset 257. Comparing that
        // half shows that the open port is reused without losing or repeating a byte.
        ASSERT_EQ(written.size(), 2u * 257u);
        EXPECT_EQ(std::vector<int>(written.begin() + 257, written.end()), dataBytes(job));
        EXPECT_EQ(writer.virtualInterface().framesDecoded(), 0u);
        EXPECT_EQ(opens(sys), 1);
        EXPECT_FALSE(writer.takeReport().has_value());
    }
    EXPECT_EQ(sys.calls().back().kind, FakePpdevSyscalls::Call::Kind::Close);
    EXPECT_EQ(sys.openFds(), 0);
}

TEST(LineWriter, MissingPortFallsBackToVirtualWithOneReport) {
    FakePpdevSyscalls sys;
    sys.setOpenError(ENOENT);
    LineWriter writer(fakePorts(sys));
    const FrameJob job = patternJob(4);
    // Only the first of the three frames tries the port. The failure is remembered, so the other
    // two go to the virtual interface without another open or another report.
    for (int i = 0; i < 3; ++i) {
        writer.submit(job);
        writer.flush();
    }

    const auto report = writer.takeReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->message,
              "The printer port LPT1 (378h) could not be opened: /dev/parport0: No such file or directory");
    EXPECT_TRUE(report->deviceMissing);
    EXPECT_EQ(report->portAddress, 888);
    // Taking the report also clears it, so a second call finds nothing until a new failure occurs.
    EXPECT_FALSE(writer.takeReport().has_value());
    EXPECT_EQ(opens(sys), 1);
    EXPECT_EQ(writer.virtualInterface().framesDecoded(), 3u);
    expectOnVirtual(writer, job);
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);
}

TEST(LineWriter, RetryTriesTheOpenAgainAndReportsEachFailedAttempt) {
    FakePpdevSyscalls sys;
    // The failure is in the claim, after the device was opened, so each attempt still counts as an
    // open. A busy port is reported with deviceMissing false, unlike ENOENT and ENODEV in the
    // other tests.
    sys.setIoctlError(ppdev::kClaim, EBUSY);
    LineWriter writer(fakePorts(sys));
    const FrameJob job = patternJob(6);
    writer.submit(job);
    writer.flush();
    auto report = writer.takeReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->deviceMissing);

    writer.requestRetry();
    writer.submit(job);
    writer.flush();
    EXPECT_TRUE(writer.takeReport().has_value()) << "still busy: the new attempt is reported";
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);

    // An error of 0 lets the claim succeed again, and the third attempt takes the port.
    sys.setIoctlError(ppdev::kClaim, 0);
    writer.requestRetry();
    writer.submit(job);
    writer.flush();
    EXPECT_FALSE(writer.takeReport().has_value());
    EXPECT_EQ(writer.currentTarget(), "/dev/parport0");
    // Exactly one frame is on the port: the two sent during failed attempts went to the virtual
    // interface and are not replayed.
    EXPECT_EQ(sys.bytes(ppdev::kWriteData), dataBytes(job));
    EXPECT_EQ(opens(sys), 3);
}

TEST(LineWriter, SwitchingPortsReportsAMissingPortOnlyOnce) {
    FakePpdevSyscalls sys;
    LineWriter writer(fakePorts(sys));
    // The flush makes each switch of port complete before the test looks at the fake or changes
    // its errors.
    auto send = [&](std::uint16_t port) {
        writer.submit(patternJob(1, 64, port));
        writer.flush();
    };
    send(888);
    EXPECT_EQ(writer.currentTarget(), "/dev/parport0");

    sys.setOpenError(ENODEV);
    send(632);
    // The old port is closed although the new one cannot be opened, so a failed switch leaves no
    // descriptor behind.
    EXPECT_EQ(sys.openFds(), 0) << "the port no longer used is released";
    const auto report = writer.takeReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->portAddress, 632);
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);

    sys.setOpenError(0);
    send(888);
    EXPECT_EQ(writer.currentTarget(), "/dev/parport0");
    // The error is already cleared, so an open of 632 would now succeed. None is tried, because
    // its earlier failure is still remembered even though 888 has worked in between.
    send(632);
    // The frame for 632 made the writer let go of 888, so this one has to open it again, as the
    // fourth open.
    send(888);
    EXPECT_FALSE(writer.takeReport().has_value());
    // parport0 twice, parport1 once, parport0 again: the failed one is not retried.
    EXPECT_EQ(opens(sys), 4);
}

TEST(LineWriter, PortThatStopsWorkingIsReportedAndTheFrameGoesToVirtual) {
    FakePpdevSyscalls sys;
    // The error is on the data write, not on the open or the claim, so the port is taken first and
    // fails while a frame is being written.
    sys.setIoctlError(ppdev::kWriteData, ENODEV, 10);
    LineWriter writer(fakePorts(sys));
    const FrameJob job = patternJob(8);
    writer.submit(job);
    writer.flush();

    const auto report = writer.takeReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->message, "The printer port LPT1 (378h) stopped working: /dev/parport0: No such device");
    EXPECT_TRUE(report->deviceMissing);
    // The interrupted frame is decoded whole on the virtual interface, from slot 0, not just from
    // where the port gave up.
    expectOnVirtual(writer, job);
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);
    EXPECT_EQ(sys.openFds(), 0);

    // An unchanged number of system calls shows that the second frame did not touch the device at
    // all, not even for a failed open.
    const auto callsBefore = sys.calls().size();
    writer.submit(job);
    writer.flush();
    EXPECT_EQ(sys.calls().size(), callsBefore) << "no retry until asked";
    EXPECT_EQ(writer.virtualInterface().framesDecoded(), 2u);
    EXPECT_FALSE(writer.takeReport().has_value());
}

// The new port object may reuse the freed one's address: the target must
// still name the port the frames now reach.
TEST(LineWriter, TargetNamesEachPortAfterSwitchingBackAndForth) {
    FakePpdevSyscalls sys;
    LineWriter writer(fakePorts(sys));
    const struct {
        std::uint16_t port;
        const char* path;
    } steps[] = {{888, "/dev/parport0"}, {632, "/dev/parport1"}, {888, "/dev/parport0"}, {632, "/dev/parport1"}};
    for (const auto& step : steps) {
        writer.submit(patternJob(2, 64, step.port));
        writer.flush();
        EXPECT_EQ(writer.currentTarget(), step.path) << "after choosing " << step.port;
        // The local variable keeps one list alive for the whole search, so rbegin and rend belong
        // to the same container. Searching from the back finds the latest open.
        const auto calls = sys.calls();
        const auto lastOpen = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) {
            return c.kind == FakePpdevSyscalls::Call::Kind::Open;
        });
        ASSERT_NE(lastOpen, calls.rend());
        EXPECT_EQ(lastOpen->path, step.path) << "the frames went there";
    }
    // Four switches leave one descriptor, so each change closed the port before it.
    EXPECT_EQ(sys.openFds(), 1);
}

// Holds the writer inside its first register write until the test lets go.
class GatePort : public RecordingPort {
public:
    void out(std::uint16_t address, std::uint8_t value) override {
        // exchange returns the old value, so only the first write finds false and stops here;
        // later writes go straight through.
        if (!entered_.exchange(true)) {
            entered_.notify_all();
            // The wait returns at once if open_ is already true, so a release that comes before
            // the writer arrives is not missed.
            open_.wait(false);
        }
        // The held write is recorded once it is let go, so the event list comes out the same as
        // without the gate.
        RecordingPort::out(address, value);
    }
    void waitUntilEntered() { entered_.wait(false); }
    // The value is stored before the notify, because a woken waiter looks at it again and would go
    // back to sleep on false.
    void release() {
        open_ = true;
        open_.notify_all();
    }

private:
    std::atomic<bool> entered_{false};
    std::atomic<bool> open_{false};
};

TEST(LineWriter, SubmitDoesNotWaitForTheLineAndTheNewestJobWins) {
    GatePort port;
    LineWriter writer(nullptr, &port);
    const FrameJob first = patternJob(1);
    writer.submit(first);
    // Only after this is the first job certainly taken. Without the wait, a later submit could
    // replace it and the expected events would not match.
    port.waitUntilEntered();

    // The writer is stuck mid-frame; every submit must still return.
    for (std::uint8_t k = 2; k <= 10; ++k) writer.submit(patternJob(k, k % 2 ? 64 : 256));
    // A frame counts when it is finished, so the one held in its first write is not in the number
    // yet.
    EXPECT_EQ(writer.framesWritten(), 0u);
    port.release();
    writer.flush();

    auto expected = eventsOf(first);
    // Jobs 2 to 9 were each replaced while waiting, and job 10 is even, so it has the full 256 as
    // its last slot. That leaves two frames written out of ten submitted.
    const auto newest = eventsOf(patternJob(10, 256));
    expected.insert(expected.end(), newest.begin(), newest.end());
    EXPECT_EQ(port.events(), expected);
    EXPECT_EQ(writer.framesWritten(), 2u);
}

// A virtual interface whose clock (read as each frame completes) can hold
// the writing thread until the test lets go, and says which thread read it.
struct HeldClock {
    std::atomic<bool> hold{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<int> readsOffTestThread{0};
    // Set when the object is built, so it has to be built on the thread that submits.
    std::thread::id testThread = std::this_thread::get_id();

    VirtualInterface::Options options() {
        VirtualInterface::Options o;
        o.spinWaits = false;
        // The callback captures this, so the HeldClock has to outlive the writer that was given
        // its options.
        o.clock = [this] {
            if (std::this_thread::get_id() != testThread) ++readsOffTestThread;
            // Reading the flag also clears it, so one arming holds a single read and later frames
            // pass.
            if (hold.exchange(false)) {
                entered = true;
                entered.notify_all();
                open.wait(false);
            }
            return VirtualInterface::Clock::now();
        };
        return o;
    }
};

TEST(LineWriter, SettledVirtualRouteDecodesOnTheSubmittingThread) {
    HeldClock clock;
    LineWriter writer(nullptr, nullptr, clock.options());
    writer.setRoute({OutputRoute::Kind::Virtual, 1});
    const FrameJob first = patternJob(1), second = patternJob(2, 64, 632);

    writer.submit(first);
    writer.flush();
    EXPECT_EQ(writer.framesWrittenInline(), 0u) << "the first frame on a route goes through the writer";
    EXPECT_EQ(clock.readsOffTestThread, 1);

    // No flush: the frame is on the interface when submit returns.
    writer.submit(second);
    expectOnVirtual(writer, second);
    EXPECT_EQ(writer.framesWrittenInline(), 1u);
    // The total includes frames decoded inline: one through the writer and one on this thread.
    EXPECT_EQ(writer.framesWritten(), 2u);
    EXPECT_EQ(writer.virtualInterface().framesDecoded(), 2u);
    EXPECT_EQ(clock.readsOffTestThread, 1) << "the writer thread did not wake for it";
    EXPECT_EQ(writer.currentTarget(), LineWriter::kVirtualTarget);
}

TEST(LineWriter, FramesStayInOrderWhileTheWriterIsBusy) {
    HeldClock clock;
    LineWriter writer(nullptr, nullptr, clock.options());
    writer.setRoute({OutputRoute::Kind::Virtual, 1});
    writer.submit(patternJob(1));
    // This frame settles the route. Without it the later ones would go through the writer merely
    // for being first, and the test would prove nothing about order.
    writer.flush();

    // The next frame through the writer holds it mid-frame; one submitted
    // meanwhile must queue behind it rather than overtake it.
    FrameJob longWaits = patternJob(2);
    // With a byte gap of 1 this makes 257 * 1001 = 257,257 rounds, too many for the submitting
    // thread, so the frame goes to the writer, where the clock can hold it.
    longWaits.strobeWait = 1000;
    clock.hold = true;
    writer.submit(longWaits);
    // Waiting here makes sure the writer has taken the long frame; otherwise the next submit could
    // replace it.
    clock.entered.wait(false);
    const FrameJob newest = patternJob(3, 64);
    writer.submit(newest);
    EXPECT_EQ(writer.virtualInterface().framesDecoded(), 1u);
    clock.open = true;
    clock.open.notify_all();
    writer.flush();

    expectOnVirtual(writer, newest);
    // Three frames decoded and none inline: the newest was short enough for this thread but still
    // waited its turn.
    EXPECT_EQ(writer.virtualInterface().framesDecoded(), 3u);
    EXPECT_EQ(writer.framesWrittenInline(), 0u);
}

TEST(LineWriter, OnlyShortWaitsAreDecodedOnTheSubmittingThread) {
    // A frame's rounds are its slots times the sum of strobe and gap waits, with the break wait
    // counting too. The cases put the bound between 199,946 and 200,460 rounds. In the last one
    // the two waits alone add up to 4,000,000,000, more than 32 signed bits hold.
    const struct {
        std::int32_t breakWait, strobeWait, byteGapWait;
        std::int16_t lastSlot;
        bool inlined;
    } cases[] = {
        {50, 20, 20, 256, true},              // a show's defaults
        {-5, -5, -5, 256, true},              // negative counts wait not at all
        {0, 389, 389, 256, true},             // 257 * 778 = 199,946 rounds
        {0, 390, 390, 256, false},            // 200,460 rounds
        {0, 32767, 32767, 64, false},         // the largest a show holds
        {200'001, 0, 0, 256, false},
        {0, 2'000'000'000, 2'000'000'000, 256, false},  // no overflow
    };
    for (const auto& c : cases) {
        LineWriter writer(nullptr, nullptr, VirtualInterface::Options{false, {}});
        writer.setRoute({OutputRoute::Kind::Virtual, 1});
        // Each case has a new writer, and this first frame settles its route, so the inline count
        // afterwards depends on the case's job alone.
        writer.submit(patternJob(1));
        writer.flush();
        FrameJob job = patternJob(2, c.lastSlot);
        job.breakWait = c.breakWait;
        job.strobeWait = c.strobeWait;
        job.byteGapWait = c.byteGapWait;
        writer.submit(job);
        writer.flush();
        EXPECT_EQ(writer.framesWrittenInline(), c.inlined ? 1u : 0u) << c.breakWait << "/" << c.strobeWait << "/" << c.byteGapWait;
        expectOnVirtual(writer, job);
    }
}

TEST(LineWriter, LeavingAPortForTheVirtualRouteReleasesItFirst) {
    FakePpdevSyscalls sys;
    LineWriter writer(fakePorts(sys));
    const FrameJob job = patternJob(4);
    writer.submit(job);
    writer.flush();
    ASSERT_EQ(sys.openFds(), 1);

    writer.setRoute({OutputRoute::Kind::Virtual, 1});
    // The first frame after the change goes through the writer, which closes the port on the way;
    // only the next one is decoded inline.
    writer.submit(job);
    writer.flush();
    EXPECT_EQ(sys.openFds(), 0) << "the port is let go of with the first frame";
    EXPECT_EQ(writer.framesWrittenInline(), 0u);
    writer.submit(job);
    EXPECT_EQ(writer.framesWrittenInline(), 1u);

    // Back to the printer port: the writer takes over again.
    writer.setRoute({OutputRoute::Kind::Printer, 1});
    writer.submit(job);
    writer.flush();
    EXPECT_EQ(writer.currentTarget(), "/dev/parport0");
    EXPECT_EQ(writer.framesWrittenInline(), 1u);
    // Just the first and the last frame reached the printer port; the two between them went to the
    // virtual route.
    EXPECT_EQ(sys.bytes(ppdev::kWriteData).size(), 2u * 257u);
}

TEST(LineWriter, AMissingPortsFallbackIsDecodedOnTheSubmittingThreadUntilARetry) {
    FakePpdevSyscalls sys;
    sys.setOpenError(ENOENT);
    LineWriter writer(fakePorts(sys));
    const FrameJob job = patternJob(4), otherPort = patternJob(5, 256, 632);
    writer.submit(job);
    writer.flush();
    ASSERT_TRUE(writer.takeReport().has_value());
    EXPECT_EQ(writer.framesWrittenInline(), 0u);

    writer.submit(job);
    // No flush is needed: the failed open is already known, so submit decodes the frame itself
    // before returning.
    EXPECT_EQ(writer.framesWrittenInline(), 1u);
    expectOnVirtual(writer, job);

    // Another port has not been tried yet: the writer tries it.
    writer.submit(otherPort);
    writer.flush();
    EXPECT_EQ(writer.framesWrittenInline(), 1u);
    // One open for each address: the inline frame in between tried none.
    EXPECT_EQ(opens(sys), 2);
    ASSERT_TRUE(writer.takeReport().has_value());

    // A retry goes through the writer, which finds the port now there.
    sys.setOpenError(0);
    writer.requestRetry();
    writer.submit(job);
    writer.flush();
    EXPECT_EQ(writer.framesWrittenInline(), 1u);
    EXPECT_EQ(writer.currentTarget(), "/dev/parport0");
    writer.submit(job);
    writer.flush();
    EXPECT_EQ(writer.framesWrittenInline(), 1u) << "an open port is the writer's";
    EXPECT_EQ(sys.bytes(ppdev::kWriteData).size(), 2u * 257u);
    // The three are the first frame, the inline one and the one for the other port; the last two
    // went to the opened device.
    EXPECT_EQ(writer.virtualInterface().framesDecoded(), 3u);
}

TEST(LineWriter, StopsCleanlyWhileFramesArePending) {
    RecordingPort port;
    auto writer = std::make_unique<LineWriter>(nullptr, &port);
    // The jobs share one length and the same waits, so each whole frame gives the same number of
    // events and a cut-off one would upset the product checked below.
    for (std::uint8_t k = 0; k < 50; ++k) writer->submit(patternJob(k));
    // Destroying the writer has to end its thread before the recorder is read, as nothing else
    // guards the events here.
    writer.reset();
    // Whatever made it out was whole frames.
    EXPECT_EQ(port.idleCount() * eventsOf(patternJob(0)).size(), port.events().size());
}

}  // namespace
}  // namespace tolmara
