// SPDX-License-Identifier: Apache-2.0
#include <functional>
#include <vector>

#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using DeskStartUp = DeskFixture;

// Takes a desk from start-up to closing by clicking its controls, then compares its texts, colours
// and state and the frames that reach the sink. Time moves through the scheduler: the transmitter
// sends a frame every 70 ms of it, so a test has to tick or advance before it looks for a new
// frame or a redrawn band. Most tests take their desk from DeskFixture. Those that need their own
// sink, their own output or a desk that has not been started build one by hand.
TEST_F(DeskStartUp, LeavesAnEmptyShowReadyToPlay) {
    EXPECT_EQ(state().curBank, 1);
    EXPECT_EQ(state().curChaser, 1);
    EXPECT_EQ(state().curStep, 1);
    EXPECT_EQ(main().stepCountText.text(), "/ 1");
    EXPECT_EQ(main().speedFader.value(), 140);
    EXPECT_EQ(main().speedText.text(), "140");
    EXPECT_EQ(main().stepLevelFader.value(), 255);
    EXPECT_EQ(state().stepLevel, 255);
    EXPECT_EQ(main().stepLevelText.text(), " 255");
    EXPECT_EQ(main().outputStateText.text(), " ON");
    EXPECT_EQ(main().outputStateText.back(), colours::lit);
    EXPECT_TRUE(state().monitorEnabled);
    EXPECT_EQ(main().monitorButton.caption(), "Monitor Enabled");
    EXPECT_EQ(main().monitorButton.back(), colours::engaged);
    EXPECT_EQ(state().showName, "untitled");
    EXPECT_EQ(state().portAddress, 888);
    EXPECT_EQ((std::array<int, 3>{state().breakWait, state().strobeWait, state().byteGapWait}), (std::array<int, 3>{50, 20, 20}));
    EXPECT_EQ(main().stepTimer.interval(), 0);
    EXPECT_EQ(main().submasterBox.text(), "1");
    EXPECT_TRUE(desk->playdeskIfOpen() != nullptr);
    EXPECT_TRUE(play().window.shown());
    EXPECT_TRUE(main().window.shown());
    EXPECT_FALSE(desk->outputMonitor().window.shown());
    // Both loops include index 0 and the upper bound; an empty chaser still counts one step, which
    // is what "/ 1" shows above.
    for (int b = 0; b <= 4; ++b)
        for (int c = 0; c <= 64; ++c) ASSERT_EQ(state().stepCount(b, c), 1);
}

TEST_F(DeskStartUp, SendsChannelsOneToSixtyFourOnAddressesOneToSixtyFour) {
    // Level ch + 1 gives each channel its own value above 0, so a swapped or lost channel shows up
    // in the frame.
    for (int ch = 0; ch < kChannels; ++ch) main().setChannelLevel(ch, ch + 1);
    EXPECT_TRUE(sink.frames.empty());  // the first frame leaves one interval after start-up
    tick();
    ASSERT_EQ(sink.frames.size(), 1u);
    const FrameJob& job = sink.frames.back();
    EXPECT_EQ(job.lastSlot, 256);
    EXPECT_EQ(job.portAddress, 888);
    for (int slot = 0; slot < 64; ++slot) EXPECT_EQ(job.frame[static_cast<size_t>(slot)], slot + 1);
    for (int slot = 64; slot < 257; ++slot) EXPECT_EQ(job.frame[static_cast<size_t>(slot)], 0);
    // 700 ms are ten more intervals of 70 ms, which with the first frame makes 11.
    scheduler.advance(700);
    EXPECT_EQ(sink.frames.size(), 11u);
    // The lamp is lit only while a tick is handing its frame over, so between ticks it reads
    // black.
    EXPECT_EQ(main().dmxLamp.back(), colours::black);
}

TEST_F(DeskStartUp, SlotCountOptionAndPortChoiceReachTheNextFrame) {
    main().channels256Item.click();
    EXPECT_FALSE(main().channels256Item.checked());
    main().portItem.click();
    EXPECT_TRUE(desk->portDialog().lpt1Option.value());
    desk->portDialog().lpt2Option.click();
    EXPECT_FALSE(desk->portDialog().lpt1Option.value());
    // The menu and the port dialog change settings only; the frame built at the next tick is the
    // first to carry 64 and 632.
    tick();
    EXPECT_EQ(sink.frames.back().lastSlot, 64);
    EXPECT_EQ(sink.frames.back().portAddress, 632);
    main().channels256Item.click();
    tick();
    EXPECT_EQ(sink.frames.back().lastSlot, 256);
}

namespace {

// A sink that looks at the desk's indicators as each frame arrives.
class WatchingSink : public FrameSink {
public:
    // The job is stored before the callback runs, and an empty callback is skipped, so the sink
    // also works before the test hooks into it.
    void submit(const FrameJob& job) override {
        frames.push_back(job);
        if (onSubmit) onSubmit();
    }
    std::vector<FrameJob> frames;
    std::function<void()> onSubmit;
};

}  // namespace

// The tick mixes, hands the frame over and only then shows the mix.
TEST(DeskTransmitterTick, TheFrameLeavesBeforeTheIndicatorsShowIt) {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    WatchingSink sink;
    Desk desk(dialogs, scheduler, sink);
    desk.start();
    MainDesk& m = desk.mainDesk();
    // This opens the output monitor, so that look() finds its cells through outputMonitorIfOpen().
    m.realOutButton.click();
    m.setChannelLevel(9, 100);  // the fader alone: the next tick mixes it
    struct Seen {
        int band, lamp, cell;
        Rgb activity;
    };
    std::vector<Seen> seen;
    // Takes one snapshot of the places that show channel 9: the band on its fader, the green part
    // of its playback lamp and its monitor cell, together with the transmitter's activity lamp.
    auto look = [&] {
        return Seen{m.channelFaders[9].selLength(), desk.playdeskIfOpen()->outputLamps[9].back().g,
                    desk.outputMonitorIfOpen()->cells[9].number(), m.dmxLamp.back()};
    };
    sink.onSubmit = [&] { seen.push_back(look()); };
    // Exactly one interval, so one frame is sent and seen holds one snapshot taken inside
    // submit().
    scheduler.advance(m.transmitterClock.interval());
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].frame[9], 100);
    // The frame already carries 100 while the three indicators still show 0 and the activity lamp
    // is lit. Once the tick is over they show 100 and the lamp is black. Refreshing the indicators
    // before the hand-over would break the first half of this.
    const Seen atSubmit = seen.at(0), after = look();
    EXPECT_EQ((std::array<int, 3>{atSubmit.band, atSubmit.lamp, atSubmit.cell}), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(atSubmit.activity, colours::lit);
    EXPECT_EQ((std::array<int, 3>{after.band, after.lamp, after.cell}), (std::array<int, 3>{100, 100, 100}));
    EXPECT_EQ(after.activity, colours::black);
}

// Reading the windows for the mix never creates one: the transmitter tick's
// own step does, hidden.
TEST(DeskTransmitterTick, OnlyItsOwnStepBringsTheMixedWindowsIntoBeing) {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    FrameLog sink;
    Desk desk(dialogs, scheduler, sink);  // not started: neither window exists yet
    MainDesk& m = desk.mainDesk();
    // The level is put straight into the player's output, so the mix has something to show
    // although no playback window exists.
    desk.state().players[0].output[4] = 77;
    m.mix();
    m.refreshIndicators();
    EXPECT_EQ(m.channelFaders[4].selLength(), 77);
    EXPECT_EQ(desk.playdeskIfOpen(), nullptr);
    EXPECT_EQ(desk.outputMonitorIfOpen(), nullptr);

    // The transmitter clock runs even though start() was never called, and its tick creates both
    // windows without showing them.
    scheduler.advance(m.transmitterClock.interval());
    ASSERT_NE(desk.playdeskIfOpen(), nullptr);
    ASSERT_NE(desk.outputMonitorIfOpen(), nullptr);
    EXPECT_FALSE(desk.playdeskIfOpen()->window.shown());
    EXPECT_FALSE(desk.outputMonitorIfOpen()->window.shown());
    // A level becomes the green part of the lamp's colour, so 77 gives {0, 77, 0}.
    EXPECT_EQ(desk.playdeskIfOpen()->outputLamps[4].back(), (Rgb{0, 77, 0}));
}

using DeskSwitches = DeskFixture;

TEST_F(DeskSwitches, OffBlacksOutOnlyTheFaders) {
    main().fullButtons[0].click();  // full: mixes at once
    // This stands in for a running player. OFF takes the fader's 255 out of the mix and leaves
    // these 200; ON brings the 255 back.
    state().players[0].output[0] = 200;
    main().blackoutButton.click();
    EXPECT_EQ(main().outputStateText.text(), " OFF");
    EXPECT_EQ(main().outputStateText.back(), colours::red);
    EXPECT_EQ(out(0), 200);
    main().outputOnButton.click();
    EXPECT_EQ(out(0), 255);
    EXPECT_EQ(main().outputStateText.back(), colours::lit);
}

// The blackout factor is 0 while the output is off and 1 while it is on. Prog.OffLine can be
// released in two ways, by the ON button or by a second press of its own button, and both have to
// leave the output on.
TEST_F(DeskSwitches, ProgOfflinePerformsOffAndOnReleasesIt) {
    main().progOfflineButton.click();
    EXPECT_TRUE(main().progOffline());
    EXPECT_EQ(main().progOfflineButton.caption(), "Prog.OffLine ON");
    EXPECT_EQ(main().progOfflineButton.back(), colours::engaged);
    EXPECT_EQ(state().blackoutFactor, 0);
    main().outputOnButton.click();
    EXPECT_FALSE(main().progOffline());
    EXPECT_EQ(main().progOfflineButton.caption(), "Prog.OffLine OFF");
    EXPECT_EQ(state().blackoutFactor, 1);
    main().progOfflineButton.click();
    main().progOfflineButton.click();
    EXPECT_FALSE(main().progOffline());
    EXPECT_EQ(main().outputStateText.text(), " ON");
}

TEST_F(DeskSwitches, MonitorOffRemovesEveryBandAndOnBringsThemBackAtTheNextTick) {
    main().setChannelLevel(9, 100);
    tick();
    // The band is drawn from the far end of the 255 scale: level 100 starts at 255 - 100 = 155 and
    // is 100 long. Without a band the start is 255 and the length 0.
    EXPECT_EQ(main().channelFaders[9].selStart(), 155);
    main().monitorButton.click();
    EXPECT_EQ(main().monitorButton.caption(), "Monitor Disabled");
    EXPECT_EQ(main().channelFaders[9].selStart(), 255);
    EXPECT_EQ(main().channelFaders[9].selLength(), 0);
    tick();
    EXPECT_EQ(main().channelFaders[9].selStart(), 255);
    main().monitorButton.click();
    // Switching the monitor back on draws nothing by itself; the band returns with the refresh of
    // the next tick.
    EXPECT_EQ(main().channelFaders[9].selStart(), 255);
    tick();
    EXPECT_EQ(main().channelFaders[9].selLength(), 100);
}

TEST_F(DeskSwitches, ProgramModeHidesAndRestoresTheTenProgrammingControls) {
    auto& m = main();
    std::vector<const Control*> ten{&m.addStepButton,  &m.progButton,  &m.deleteStepButton,  &m.progSpeedButton, &m.clearMixerButton,
                                    &m.submasterButton, &m.submasterUpButton, &m.submasterDownButton, &m.submasterBox,     &m.insertButton};
    m.programModeItem.click();
    for (auto* c : ten) EXPECT_FALSE(c->visible());
    // stepButton is not one of the ten, so it must stay visible in program mode.
    EXPECT_TRUE(m.stepButton.visible());
    m.programModeItem.click();
    for (auto* c : ten) EXPECT_TRUE(c->visible());
}

TEST_F(DeskSwitches, MenuItemsAndButtonsOpenTheirWindows) {
    main().realOutButton.click();
    EXPECT_TRUE(desk->outputMonitor().window.shown());
    main().refreshRateItem.click();
    EXPECT_TRUE(desk->refreshRate().window.shown());
    main().aboutItem.click();
    EXPECT_TRUE(desk->about().window.shown());
    // This button answers with a message box instead of a window, so the test looks at the
    // recorded dialogs.
    desk->about().sysInfoButton.click();
    EXPECT_EQ(dialogs.shown.back().text, "System Information Is Unavailable At This Time");
}

using DeskClosing = DeskFixture;

// Answering No returns false and leaves the desk running. Answering Yes returns true, ends the
// desk and takes the playback window away.
TEST_F(DeskClosing, TheQuestionGuardsTheShow) {
    dialogs.answers = {MsgResult::No};
    EXPECT_FALSE(desk->requestCloseMain());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const auto& q = dialogs.shown[0];
    EXPECT_EQ(q.text, "If You Close the Program Your Show Will be Lost, Are You Shure??");
    EXPECT_EQ(q.title, "Close the Program??");
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
    EXPECT_EQ(q.icon, MsgIcon::Critical);
    EXPECT_EQ(q.defaultButton, 1);
    EXPECT_FALSE(desk->ended());
    dialogs.answers = {MsgResult::Yes};
    EXPECT_TRUE(desk->requestCloseMain());
    EXPECT_TRUE(desk->ended());
    EXPECT_EQ(desk->playdeskIfOpen(), nullptr);
    const auto frames = sink.frames.size();
    // A running transmitter would send 14 frames in 1000 ms, so an unchanged count shows that its
    // clock has stopped.
    scheduler.advance(1000);
    EXPECT_EQ(sink.frames.size(), frames);  // the transmitter stops with the window
}

TEST_F(DeskClosing, ExitAnsweredNoLeavesEveryWindowAsItWas) {
    main().realOutButton.click();
    main().refreshRateItem.click();
    // The submaster value serves as a mark: after No, the same playback window must still be there
    // with this 0 in it.
    play().submasterFaders[0].setValue(0);
    dialogs.answers = {MsgResult::No};
    main().exitItem.click();
    EXPECT_FALSE(desk->ended());
    ASSERT_NE(desk->playdeskIfOpen(), nullptr);
    EXPECT_TRUE(play().window.shown());
    EXPECT_EQ(play().submasterFaders[0].value(), 0);
    EXPECT_TRUE(desk->outputMonitor().window.shown());
    EXPECT_TRUE(desk->refreshRate().window.shown());
    dialogs.answers = {MsgResult::Yes};
    main().exitItem.click();
    EXPECT_TRUE(desk->ended());
}

namespace {

// An output whose target the test sets.
class FakeOutput : public OutputControl {
public:
    void retryPort() override { ++retries; }
    // With nothing to report, the desk has no reason to open a message box during the status test.
    std::optional<std::string> takeReport() override { return std::nullopt; }
    std::string target() const override { return where; }
    std::string where = "virtual interface (14.3 frames/s)";
    int retries = 0;
};

}  // namespace

TEST(DeskOutputStatus, MainDeskShowsWhereFramesGoAndFollowsAPortChoice) {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    FrameLog sink;
    FakeOutput output;
    Desk desk(dialogs, scheduler, sink, &output);
    desk.start();
    scheduler.advance(70);
    EXPECT_EQ(desk.mainDesk().outputTargetText.text(), "virtual interface (14.3 frames/s)");

    // The rate alone is refreshed once a second, not on every frame.
    output.where = "virtual interface (14.2 frames/s)";
    // Two more frames go out here, but less than a second has passed, so the old rate stays on
    // display.
    scheduler.advance(140);
    EXPECT_EQ(desk.mainDesk().outputTargetText.text(), "virtual interface (14.3 frames/s)");
    scheduler.advance(1000);
    EXPECT_EQ(desk.mainDesk().outputTargetText.text(), "virtual interface (14.2 frames/s)");

    // A port choice shows at the next frame.
    output.where = "/dev/parport1";
    desk.portDialog().lpt2Option.click();
    // One frame is enough this time: a port choice does not wait for the once-a-second refresh,
    // and the one click reaches retryPort() once.
    scheduler.advance(70);
    EXPECT_EQ(desk.mainDesk().outputTargetText.text(), "/dev/parport1");
    EXPECT_EQ(output.retries, 1);
}
