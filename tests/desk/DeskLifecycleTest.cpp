#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using DeskStartUp = DeskFixture;

TEST_F(DeskStartUp, LeavesAnEmptyShowReadyToPlay) {
    EXPECT_EQ(state().curBank, 1);
    EXPECT_EQ(state().curChaser, 1);
    EXPECT_EQ(state().curStep, 1);
    EXPECT_EQ(main().Text10.text(), "/ 1");
    EXPECT_EQ(main().Slider3.value(), 140);
    EXPECT_EQ(main().Text7.text(), "140");
    EXPECT_EQ(main().Slider2.value(), 255);
    EXPECT_EQ(state().stepLevel, 255);
    EXPECT_EQ(main().Text8.text(), " 255");
    EXPECT_EQ(main().Text2.text(), " ON");
    EXPECT_EQ(main().Text2.back(), colours::lit);
    EXPECT_TRUE(state().monitorEnabled);
    EXPECT_EQ(main().DisableMonitor.caption(), "Monitor Enabled");
    EXPECT_EQ(main().DisableMonitor.back(), colours::engaged);
    EXPECT_EQ(state().showName, "untitled");
    EXPECT_EQ(state().portAddress, 888);
    EXPECT_EQ((std::array<int, 3>{state().dmxLoop1, state().dmxLoop2, state().dmxLoop3}), (std::array<int, 3>{50, 20, 20}));
    EXPECT_EQ(main().Timer2.interval(), 0);
    EXPECT_EQ(main().Text9.text(), "1");
    EXPECT_TRUE(desk->playdeskIfOpen() != nullptr);
    EXPECT_TRUE(play().window.shown());
    EXPECT_TRUE(main().window.shown());
    EXPECT_FALSE(desk->outputMonitor().window.shown());
    for (int b = 0; b <= 4; ++b)
        for (int c = 0; c <= 64; ++c) ASSERT_EQ(state().stepCount(b, c), 1);
}

TEST_F(DeskStartUp, SendsChannelsOneToSixtyFourOnAddressesOneToSixtyFour) {
    for (int ch = 0; ch < kChannels; ++ch) main().setChannelLevel(ch, ch + 1);
    EXPECT_TRUE(sink.frames.empty());  // the first frame leaves one interval after start-up
    tick();
    ASSERT_EQ(sink.frames.size(), 1u);
    const FrameJob& job = sink.frames.back();
    EXPECT_EQ(job.lastSlot, 256);
    EXPECT_EQ(job.portAddress, 888);
    for (int slot = 0; slot < 64; ++slot) EXPECT_EQ(job.frame[static_cast<size_t>(slot)], slot + 1);
    for (int slot = 64; slot < 257; ++slot) EXPECT_EQ(job.frame[static_cast<size_t>(slot)], 0);
    scheduler.advance(700);
    EXPECT_EQ(sink.frames.size(), 11u);
    EXPECT_EQ(main().Picture2.back(), colours::black);
}

TEST_F(DeskStartUp, SlotCountOptionAndPortChoiceReachTheNextFrame) {
    main().zephator.click();
    EXPECT_FALSE(main().zephator.checked());
    main().Portmenu.click();
    EXPECT_TRUE(desk->portDialog().Option1.value());
    desk->portDialog().Option2.click();
    EXPECT_FALSE(desk->portDialog().Option1.value());
    tick();
    EXPECT_EQ(sink.frames.back().lastSlot, 64);
    EXPECT_EQ(sink.frames.back().portAddress, 632);
    main().zephator.click();
    tick();
    EXPECT_EQ(sink.frames.back().lastSlot, 256);
}

using DeskSwitches = DeskFixture;

TEST_F(DeskSwitches, OffBlacksOutOnlyTheFaders) {
    main().Command1[0].click();  // full: mixes at once
    state().playerOutput1[0] = 200;
    main().blackbutt.click();
    EXPECT_EQ(main().Text2.text(), " OFF");
    EXPECT_EQ(main().Text2.back(), colours::red);
    EXPECT_EQ(out(0), 200);
    main().fullon.click();
    EXPECT_EQ(out(0), 255);
    EXPECT_EQ(main().Text2.back(), colours::lit);
}

TEST_F(DeskSwitches, ProgOfflinePerformsOffAndOnReleasesIt) {
    main().ProgOffLine.click();
    EXPECT_TRUE(main().progOffline());
    EXPECT_EQ(main().ProgOffLine.caption(), "Prog.OffLine ON");
    EXPECT_EQ(main().ProgOffLine.back(), colours::engaged);
    EXPECT_EQ(state().blackoutFactor, 0);
    main().fullon.click();
    EXPECT_FALSE(main().progOffline());
    EXPECT_EQ(main().ProgOffLine.caption(), "Prog.OffLine OFF");
    EXPECT_EQ(state().blackoutFactor, 1);
    main().ProgOffLine.click();
    main().ProgOffLine.click();
    EXPECT_FALSE(main().progOffline());
    EXPECT_EQ(main().Text2.text(), " ON");
}

TEST_F(DeskSwitches, MonitorOffRemovesEveryBandAndOnBringsThemBackAtTheNextTick) {
    main().setChannelLevel(9, 100);
    tick();
    EXPECT_EQ(main().Slider1[9].selStart(), 155);
    main().DisableMonitor.click();
    EXPECT_EQ(main().DisableMonitor.caption(), "Monitor Disabled");
    EXPECT_EQ(main().Slider1[9].selStart(), 255);
    EXPECT_EQ(main().Slider1[9].selLength(), 0);
    tick();
    EXPECT_EQ(main().Slider1[9].selStart(), 255);
    main().DisableMonitor.click();
    EXPECT_EQ(main().Slider1[9].selStart(), 255);
    tick();
    EXPECT_EQ(main().Slider1[9].selLength(), 100);
}

TEST_F(DeskSwitches, ProgramModeHidesAndRestoresTheTenProgrammingControls) {
    auto& m = main();
    std::vector<const Control*> ten{&m.Command5,  &m.Command6,  &m.Command7,  &m.Command14, &m.Command15,
                                    &m.Command18, &m.Command16, &m.Command17, &m.Text9,     &m.insert_here};
    m.ProgramMode.click();
    for (auto* c : ten) EXPECT_FALSE(c->visible());
    EXPECT_TRUE(m.Command13.visible());
    m.ProgramMode.click();
    for (auto* c : ten) EXPECT_TRUE(c->visible());
}

TEST_F(DeskSwitches, MenuItemsAndButtonsOpenTheirWindows) {
    main().Command22.click();
    EXPECT_TRUE(desk->outputMonitor().window.shown());
    main().refresh.click();
    EXPECT_TRUE(desk->refreshRate().window.shown());
    main().Aboutmenu.click();
    EXPECT_TRUE(desk->about().window.shown());
    desk->about().cmdSysInfo.click();
    EXPECT_EQ(dialogs.shown.back().text, "System Information Is Unavailable At This Time");
}

using DeskClosing = DeskFixture;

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
    scheduler.advance(1000);
    EXPECT_EQ(sink.frames.size(), frames);  // the transmitter stops with the window
}

TEST_F(DeskClosing, ExitAnsweredNoLeavesEveryWindowAsItWas) {
    main().Command22.click();
    main().refresh.click();
    play().Slider1[0].setValue(0);
    dialogs.answers = {MsgResult::No};
    main().eruit.click();
    EXPECT_FALSE(desk->ended());
    ASSERT_NE(desk->playdeskIfOpen(), nullptr);
    EXPECT_TRUE(play().window.shown());
    EXPECT_EQ(play().Slider1[0].value(), 0);
    EXPECT_TRUE(desk->outputMonitor().window.shown());
    EXPECT_TRUE(desk->refreshRate().window.shown());
    dialogs.answers = {MsgResult::Yes};
    main().eruit.click();
    EXPECT_TRUE(desk->ended());
}
