// SPDX-License-Identifier: Apache-2.0
// The line writer against a real olad of its own: started inside a private
// network namespace (loopback only) with every plugin disabled, as an
// unprivileged user, and stopped by its pid. The writer and the listening
// client are started after the namespace is entered, so they reach that
// daemon and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/LineWriter.h"
#include "OlaTestRig.h"

namespace tolmara {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kUniverse = 5;

FrameJob numberedJob(int n, std::int16_t lastSlot = 256) {
    FrameJob job;
    for (size_t s = 0; s < job.frame.size(); ++s) job.frame[s] = static_cast<std::uint8_t>((s * 3 + n) & 0xFF);
    job.frame[256] = 0;
    job.lastSlot = lastSlot;
    job.breakWait = job.strobeWait = job.byteGapWait = 0;
    return job;
}

// Channel c of the universe carries slot c - 1: slots 0..lastSlot - 1.
std::vector<std::uint8_t> channelsOf(const FrameJob& job) {
    return {job.frame.begin(), job.frame.begin() + job.lastSlot};
}

class OlaLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!olaSupportBuiltIn()) GTEST_SKIP() << "built without libola";
        const std::string why = enterPrivateNetwork();
        if (!why.empty()) GTEST_SKIP() << "olad needs a private network namespace here: " << why;
        std::string whyNot;
        daemon = PrivateOlad::start(whyNot);
        if (!daemon && whyNot.find("not installed") != std::string::npos) GTEST_SKIP() << whyNot;
        ASSERT_TRUE(daemon) << whyNot;
        listener = OlaUniverseListener::start(kUniverse, whyNot);
        ASSERT_TRUE(listener) << whyNot << "\n" << daemon->log();
        writer = std::make_unique<LineWriter>(nullptr, nullptr, VirtualInterface::Options{false, {}});
        writer->setRoute({OutputRoute::Kind::Ola, kUniverse});
    }
    void TearDown() override {
        writer.reset();
        listener.reset();
        daemon.reset();
    }
    void send(const FrameJob& job) {
        writer->submit(job);
        writer->flush();
    }
    // Sends a frame every 10 ms until the target is t or the time is up.
    // Whether the universe's latest frame becomes this job's within the time.
    bool lastReceivedIs(const FrameJob& job, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto got = listener->frames();
            if (!got.empty() && got.back().channels == channelsOf(job)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool sendUntilTarget(const std::string& t, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
            send(numberedJob(n));
            if (writer->currentTarget() == t) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::unique_ptr<PrivateOlad> daemon;
    std::unique_ptr<OlaUniverseListener> listener;
    std::unique_ptr<LineWriter> writer;
};

TEST_F(OlaLive, EachFrameArrivesAtTheUniverseAsSent) {
    for (std::int16_t lastSlot : {std::int16_t{256}, std::int16_t{64}}) {
        listener->clear();
        std::vector<FrameJob> sent;
        for (int n = 0; n < 20; ++n) {
            sent.push_back(numberedJob(n + lastSlot, lastSlot));
            send(sent.back());
            // One frame at a time, so none is merged with the next.
            ASSERT_TRUE(listener->waitFor(sent.size(), 2s)) << "frame " << n << " did not arrive";
        }
        const auto got = listener->frames();
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].channels, channelsOf(sent[i])) << "frame " << i << " of " << lastSlot << " slots";
        }
    }
    EXPECT_EQ(writer->currentTarget(), "OLA universe 5");
    EXPECT_FALSE(writer->takeReport());
    EXPECT_EQ(writer->virtualInterface().framesDecoded(), 0u);
}

// The desk's slot 1 lands on the universe's address 257, and its last slot on 512.
TEST_F(OlaLive, AStartAddressMovesTheSlotsUpTheUniverse) {
    writer->setRoute({OutputRoute::Kind::Ola, kUniverse, 257});
    const FrameJob job = numberedJob(1);
    std::vector<std::uint8_t> expected(256, 0);
    expected.insert(expected.end(), job.frame.begin(), job.frame.begin() + 256);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        send(job);
        std::this_thread::sleep_for(10ms);
        const auto got = listener->frames();
        seen = !got.empty() && got.back().channels == expected;
    }
    ASSERT_TRUE(seen) << daemon->log();
    EXPECT_EQ(writer->currentTarget(), "OLA universe 5 from address 257");
}

// Two senders on one universe: the higher priority's frames are the
// universe's, and the lower one's take over once it is gone.
TEST_F(OlaLive, TheHigherPriorityWinsAndTheLowerTakesOverWhenItGoes) {
    writer->setOlaPriority(100);
    auto backup = std::make_unique<LineWriter>(nullptr, nullptr, VirtualInterface::Options{false, {}});
    backup->setRoute({OutputRoute::Kind::Ola, kUniverse});
    backup->setOlaPriority(90);
    const FrameJob mainFrame = numberedJob(7), backupFrame = numberedJob(50);
    // Both send for a while; every frame the universe carries is the main's.
    for (int i = 0; i < 40; ++i) {
        send(mainFrame);
        backup->submit(backupFrame);
        backup->flush();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(lastReceivedIs(mainFrame, 1s)) << daemon->log();
    listener->clear();
    for (int i = 0; i < 20; ++i) {
        send(mainFrame);
        backup->submit(backupFrame);
        backup->flush();
        std::this_thread::sleep_for(10ms);
    }
    for (const auto& f : listener->frames()) ASSERT_EQ(f.channels, channelsOf(mainFrame));
    // The main goes; the backup's frames reach the universe.
    writer.reset();
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        backup->submit(backupFrame);
        backup->flush();
        std::this_thread::sleep_for(20ms);
        const auto got = listener->frames();
        taken = !got.empty() && got.back().channels == channelsOf(backupFrame);
    }
    EXPECT_TRUE(taken) << daemon->log();
}

TEST_F(OlaLive, ADaemonThatDiesIsReportedOnceAndOneThatReturnsTakesTheFramesBack) {
    ASSERT_TRUE(sendUntilTarget("OLA universe 5", 2s));
    daemon->stop();

    // The writer keeps every frame going, now on the virtual interface.
    const auto virtualBefore = writer->virtualInterface().framesDecoded();
    for (int n = 0; n < 150; ++n) {
        send(numberedJob(n));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(writer->currentTarget(), LineWriter::kVirtualTarget);
    EXPECT_GE(writer->virtualInterface().framesDecoded() - virtualBefore, 149u);
    const auto report = writer->takeReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message.rfind("OLA is not running: start it with", 0), 0u) << report->message;
    EXPECT_FALSE(writer->takeReport()) << "one message, not one per attempt";

    std::string whyNot;
    ASSERT_TRUE(daemon->restart(whyNot)) << whyNot;
    listener = OlaUniverseListener::start(kUniverse, whyNot);
    ASSERT_TRUE(listener) << whyNot;
    EXPECT_TRUE(sendUntilTarget("OLA universe 5", 2s)) << "the output came back within 2 s";
    // Frames sent while the route came back may still be arriving: wait for
    // the last one sent to be the last one received.
    const FrameJob last = numberedJob(77);
    send(last);
    EXPECT_TRUE(lastReceivedIs(last, 2s)) << "the last frame sent reached the universe";
    EXPECT_FALSE(writer->takeReport());
}

TEST_F(OlaLive, ADaemonThatStopsReadingGetsNoBacklogAndTheCurrentFrameWhenItReadsAgain) {
    ASSERT_TRUE(sendUntilTarget("OLA universe 5", 2s));
    // Frames are told apart by slot 0: 1 while olad is stopped, 2 after.
    auto marked = [](int phase, int n) {
        FrameJob job = numberedJob(n);
        job.frame[0] = static_cast<std::uint8_t>(phase);
        return job;
    };
    daemon->pause();
    // A frame every 5 ms for two seconds; flush() would hang if the writer
    // waited for a reader that does not come.
    const auto pausedUntil = std::chrono::steady_clock::now() + 2s;
    int n = 0;
    while (std::chrono::steady_clock::now() < pausedUntil) {
        send(marked(1, n++));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(writer->currentTarget(), LineWriter::kVirtualTarget) << "a daemon that stopped reading is an outage";
    const auto report = writer->takeReport();
    ASSERT_TRUE(report);
    EXPECT_NE(report->message.find("stopped answering"), std::string::npos) << report->message;
    EXPECT_FALSE(writer->takeReport());

    daemon->resume();
    ASSERT_TRUE(sendUntilTarget("OLA universe 5", 3s)) << daemon->log();
    FrameJob last;
    for (int k = 0; k < 20; ++k) {
        last = marked(2, k);
        send(last);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(lastReceivedIs(last, 2s)) << "the current frame reached the universe";
    std::size_t stale = 0;
    for (const auto& f : listener->frames()) stale += !f.channels.empty() && f.channels[0] == 1;
    EXPECT_LE(stale, 4u) << "of " << n << " frames submitted while olad was stopped";
    EXPECT_GT(writer->olaFramesDropped(), 0u);
}

}  // namespace
}  // namespace tolmara
