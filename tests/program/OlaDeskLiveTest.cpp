// SPDX-License-Identifier: Apache-2.0
// The desk's port dialog against a real olad of its own (private network
// namespace, loopback only, every plugin off): choosing an OLA universe puts
// the desk's mixed frames on that universe, DMX address for address.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "OlaTestRig.h"
#include "desk/Desk.h"
#include "program/LineDesk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

namespace tolmara {
namespace {

using namespace std::chrono_literals;

TEST(OlaDeskLive, TheChosenUniverseHearsTheDesksFrames) {
    if (!olaSupportBuiltIn()) GTEST_SKIP() << "built without libola";
    const std::string why = enterPrivateNetwork();
    if (!why.empty()) GTEST_SKIP() << "olad needs a private network namespace here: " << why;
    std::string whyNot;
    auto daemon = PrivateOlad::start(whyNot);
    if (!daemon && whyNot.find("not installed") != std::string::npos) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(daemon) << whyNot;
    constexpr unsigned kUniverse = 6;
    auto listener = OlaUniverseListener::start(kUniverse, whyNot);
    ASSERT_TRUE(listener) << whyNot << "\n" << daemon->log();

    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    {
        LineDesk lineDesk({.dialogs = dialogs, .scheduler = scheduler, .ports = nullptr,
                           .virtualInterface = VirtualInterface::Options{false, {}}});
        Desk& desk = lineDesk.desk();
        LineWriter& writer = lineDesk.writer();
        desk.start();
        // The start-up patch puts desk channel n on address n: channel 1 on
        // slot 0, which is channel 1 of the universe.
        desk.mainDesk().setChannelLevel(0, 180);
        desk.mainDesk().setChannelLevel(63, 90);
        desk.mainDesk().portItem.click();
        desk.portDialog().olaUniverseText.setText("6");
        desk.portDialog().olaOption.click();
        // One frame at a time until one arrives (the first may meet the
        // connection being made).
        bool arrived = false;
        for (int i = 0; i < 20 && !arrived; ++i) {
            scheduler.advance(70);
            writer.flush();
            arrived = listener->waitFor(1, 100ms);
        }
        ASSERT_TRUE(arrived) << daemon->log();
        const auto frame = listener->frames().back().channels;
        ASSERT_EQ(frame.size(), 256u);
        for (size_t c = 1; c <= frame.size(); ++c) EXPECT_EQ(frame[c - 1], desk.state().dmxFrame[c - 1]) << c;
        EXPECT_EQ(frame[0], 180);
        EXPECT_EQ(frame[63], 90);
        EXPECT_EQ(frame[64], 0);
        EXPECT_EQ(desk.state().portAddress, 888);
        EXPECT_EQ(writer.currentTarget(), "OLA universe 6");

        // 6@257 in the universe box: the desk's channel 1 is the universe's 257.
        desk.portDialog().olaUniverseText.setText("6@257");
        desk.portDialog().applyUniverse();
        bool moved = false;
        for (int i = 0; i < 40 && !moved; ++i) {
            scheduler.advance(70);
            writer.flush();
            listener->waitFor(listener->count() + 1, 100ms);
            const auto got = listener->frames();
            moved = !got.empty() && got.back().channels.size() == 512;
        }
        ASSERT_TRUE(moved) << daemon->log();
        const auto high = listener->frames().back().channels;
        for (size_t c = 1; c < 257; ++c) EXPECT_EQ(high[c - 1], 0) << c;
        EXPECT_EQ(high[256], 180);
        EXPECT_EQ(high[256 + 63], 90);
        EXPECT_EQ(writer.currentTarget(), "OLA universe 6 from address 257");
        EXPECT_EQ(desk.portDialog().shownChoice(), (OutputChoice{OutputChoice::Kind::Ola, 6, 257}));
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    }
    listener.reset();
    daemon.reset();
}

}  // namespace
}  // namespace tolmara
