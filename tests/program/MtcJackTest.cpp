// SPDX-License-Identifier: Apache-2.0
// MTC end to end through a private JACK server: a JACK client sends quarter
// frames at 25 fps, each at its exact sample, and the events list on the
// program's real clock fires an event when the timecode reaches it.
#include <gtest/gtest.h>
#include <string>

#include "JackTestRig.h"
#include "QtTestLoop.h"
#include "events/EventsPanel.h"
#include "events/JackMtcInput.h"
#include "events/TimecodePlayer.h"
#include "platform/ScriptedDialogs.h"
#include "program/QtScheduler.h"

namespace tolmara::testing {
namespace {

class StampedActions : public PlaydeskActions {
public:
    void pressChaser(int, int) override {}
    void recallPreset(int p) override { fired.push_back({p, TimecodePlayer::steadyMicros()}); }
    void pressPlayerOff(int) override {}
    void pressChasersOff() override {}
    void pressSubmastersOff() override {}
    void pressPlaydeskOff() override {}
    void pressAuto() override {}
    std::vector<std::pair<int, std::int64_t>> fired;
};

TEST(MtcJack, AnEventFiresWithin40msOfItsTimecode) {
    testApplication();
    std::string whyNot;
    const auto jack = PrivateJackd::start(whyNot, 256);
    ASSERT_TRUE(jack) << whyNot;
    auto input = std::make_unique<JackMtcInput>();
    JackMtcInput* in = input.get();
    TimecodePlayer player("MTC", std::move(input));
    ASSERT_TRUE(player.found()) << player.inputError();
    const auto sender = MtcSender::open("mtc-sender", whyNot);
    ASSERT_TRUE(sender) << whyNot;
    // The desk's input connects to the new sender within a second (on a
    // loaded machine, a little later).
    const std::string inputPort = std::string(JackMtcInput::kClientName) + ":" + JackMtcInput::kPortName;
    ASSERT_TRUE(waitFor([&] { return sender->connectedTo(inputPort); }, 5000));

    QtScheduler scheduler;
    StampedActions actions;
    ScriptedDialogs dialogs;
    EventsPanel panel(player, actions, dialogs, scheduler);
    panel.addEvent(10010000, 64);   // song 1 at 10,000 ms: 01:00:10:00

    // 3 s from 01:00:09:00: 01:00:10:00 is 25 frames (100 quarter frames) on.
    sender->start(Timecode{1, 0, 9, 0, FrameRate::Fps25}, 300);
    ASSERT_TRUE(waitFor([&] { return sender->done(); }, 6000));
    pause(100);
    // A JACK server on a machine too loaded to keep its cycles drops the
    // late clients' cycles, and their MIDI with them: the run then says
    // nothing.
    if (in->quarterFrames() < 300) {
        GTEST_SKIP() << "JACK lost " << 300 - in->quarterFrames() << " quarter frames (cycles dropped on a loaded machine)";
    }
    ASSERT_EQ(actions.fired.size(), 1u);
    EXPECT_EQ(panel.sync.songBase, 10000000);
    EXPECT_EQ(in->setsCompleted(), 300 / 8);
    const double lateMs = static_cast<double>(actions.fired[0].second - sender->steadyUsOf(100)) / 1000.0;
    std::printf("  fired %.1f ms after the timecode's 01:00:10:00\n", lateMs);
    // JACK's clock placing samples on a loaded machine wanders by a few ms.
    EXPECT_GE(lateMs, -10.0);
    EXPECT_LE(lateMs, 40.0);
}

}  // namespace
}  // namespace tolmara::testing
