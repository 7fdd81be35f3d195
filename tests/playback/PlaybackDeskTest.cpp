// SPDX-License-Identifier: Apache-2.0
#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using PlaybackOpening = DeskFixture;

// Button captions are compared exactly, letter case included, so the eleventh chaser button reads
// differently for player 1 and player 2.
TEST_F(PlaybackOpening, AnEmptyShowOpensWithNothingMarked) {
    auto& p = play();
    EXPECT_EQ(p.window.caption(), "Playback desk of Arvelin's DMX-512 Desk");
    EXPECT_EQ(p.players[0].chaserButtons[0].caption(), "Chaser 1");
    EXPECT_EQ(p.players[0].chaserButtons[10].caption(), "chaser 11");
    EXPECT_EQ(p.players[1].chaserButtons[10].caption(), "Chaser 11");
    EXPECT_EQ(p.presetButtons[0].caption(), "01");
    EXPECT_EQ(p.presetButtons[31].caption(), "32");
    EXPECT_EQ(p.masterText.text(), "100 %");
    // The idle colour is asked for with the submaster's index because it may differ from one
    // submaster to another.
    for (int s = 0; s < kSubmasters; ++s) {
        EXPECT_EQ(p.submasterLevels[static_cast<size_t>(s)].text(), "0");
        EXPECT_EQ(p.submasterLevels[static_cast<size_t>(s)].back(), PlaybackColours::idleSubmaster(s));
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(p.players[0].chaserButtons[static_cast<size_t>(i)].back(), colours::buttonFace);
        EXPECT_EQ(p.players[3].runLamps[static_cast<size_t>(i)].back(), colours::idleLamp);
    }
    EXPECT_EQ(p.submasterNames[12].text(), "Master");
    EXPECT_EQ(p.submasterNames[3].back(), (Rgb{204, 212, 228}));
    EXPECT_EQ(p.masterFader.back(), (Rgb{168, 192, 217}));
    // curPreset is zero-based and the 32 presets use 0 to 31, so 32 stands for no preset recalled
    // yet.
    EXPECT_EQ(state().curPreset, 32);
}

// The show is changed behind an already open desk, whose marks are worked out when it opens. The
// test therefore closes it and opens it again before looking at any button.
TEST_F(PlaybackOpening, MarksAreRebuiltFromTheStoredShow) {
    // Bank, chaser and step count from 1 while the widget arrays count from 0: bank 2, chaser 5
    // shows up below as players[1].chaserButtons[4].
    state().chaseLevel(2, 5, 1, 3) = 9;       // non-empty step 1
    state().stepCount(3, 7) = 2;              // empty step 1, two steps
    // One non-zero level on a single channel is enough to mark the submaster, both here and in the
    // main desk's submaster box.
    state().submasterLevel(0, 10) = 50;
    state().presetStored[4] = true;
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    EXPECT_EQ(dialogs.shown.back().text, "Are You Shure to close PlayDesk?");
    EXPECT_EQ(dialogs.shown.back().title, "Close PlayDesk!!");
    main().playDeskButton.click();
    auto& p = play();
    EXPECT_EQ(p.players[1].chaserButtons[4].back(), colours::mainDeskBack);
    EXPECT_EQ(p.players[2].chaserButtons[6].back(), colours::mainDeskBack);
    EXPECT_EQ(p.players[0].chaserButtons[0].back(), colours::buttonFace);
    EXPECT_EQ(p.submasterLevels[0].back(), colours::submasterMark);
    EXPECT_EQ(main().submasterBox.back(), colours::submasterMark);
    EXPECT_EQ(p.presetButtons[4].back(), colours::presetMark);
}

TEST_F(PlaybackOpening, ARefusedCloseKeepsEverything) {
    // A submaster fader rests at 255 and gives full output at 0, so a 0 that survives the refusal
    // shows that the fader was not reset.
    play().submasterFaders[2].setValue(0);
    dialogs.answers = {MsgResult::No};
    EXPECT_FALSE(desk->requestClosePlaydesk());
    ASSERT_NE(desk->playdeskIfOpen(), nullptr);
    EXPECT_EQ(play().submasterFaders[2].value(), 0);
}

TEST_F(PlaybackOpening, ClosingZeroesThePlaybackOutputs) {
    state().submasterLevel(0, 0) = 200;
    // The full button drives the output to the stored level, 200, which gives the close something
    // to zero.
    play().submasterFullButtons[0].click();
    // The output is filled directly, with no chaser selected, so the zero checked at the end must
    // come from closing and not from a player being switched off.
    state().players[1].output.fill(90);
    EXPECT_EQ(state().submasterOutput[0], 200);
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    EXPECT_EQ(state().submasterOutput[0], 0);
    EXPECT_EQ(state().players[1].output[0], 0);
}

TEST_F(PlaybackOpening, ABankBoxOutsideTheTableIsReportedAndTheRestSkipped) {
    // This level would mark submaster 1 if the opening got that far; its idle colour at the end
    // shows that it did not.
    state().submasterLevel(0, 0) = 10;
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    main().bankBox.setText("9");  // a bank the step-count table does not have
    main().playDeskButton.click();
    ASSERT_FALSE(dialogs.shown.empty());
    // The close question also sits in the list of shown dialogs, but it has Yes and No buttons. A
    // last entry with only Ok is therefore the report from the opening.
    EXPECT_EQ(dialogs.shown.back().buttons, MsgButtons::Ok);
    EXPECT_EQ(play().submasterLevels[0].back(), PlaybackColours::idleSubmaster(0));  // later steps skipped
    EXPECT_TRUE(play().window.shown());
}

TEST_F(PlaybackOpening, TheCloseQuestionNamesTheEventsWhenThereAreAny) {
    int events = 3;
    // The hook captures the counter by reference, so setting events to 0 further down changes the
    // question without installing the hook again.
    play().eventCount = [&] { return events; };
    dialogs.answers = {MsgResult::No};
    EXPECT_FALSE(desk->requestClosePlaydesk());
    EXPECT_EQ(dialogs.shown.back().text, "If you close the PlayDesk your Events List will be lost, Are you Shure??");
    EXPECT_EQ(dialogs.shown.back().title, "Close PlayDesk!!");
    EXPECT_EQ(dialogs.shown.back().buttons, MsgButtons::YesNo);
    EXPECT_EQ(dialogs.shown.back().icon, MsgIcon::Question);
    EXPECT_EQ(dialogs.shown.back().defaultButton, 1);
    events = 0;
    dialogs.answers = {MsgResult::No};
    EXPECT_FALSE(desk->requestClosePlaydesk());
    EXPECT_EQ(dialogs.shown.back().text, "Are You Shure to close PlayDesk?");
    // During a show load nothing is asked.
    const size_t asked = dialogs.shown.size();
    // The request now succeeds although the last answer was No, and the unchanged dialog count
    // shows that no question was put.
    state().playdeskReloading = true;
    EXPECT_TRUE(desk->requestClosePlaydesk());
    EXPECT_EQ(dialogs.shown.size(), asked);
}

TEST_F(PlaybackOpening, TheEventsAreaHooksRunAtClosing) {
    int closings = 0;
    play().onClosing = [&] { ++closings; };
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    // Exactly one call is required, so a close path that runs the hook twice fails as well.
    EXPECT_EQ(closings, 1);
}

TEST_F(PlaybackOpening, MarkRulesForStepOneAndStepCount) {
    // A level of 1 on channel index 63 is enough, so the scan of step 1 must cover the high
    // channels and must not apply a threshold.
    state().chaseLevel(1, 2, 1, 63) = 1;   // one step, non-zero step 1: first rule
    state().stepCount(4, 16) = 2;          // empty step 1, two steps: second rule
    state().chaseLevel(2, 3, 2, 0) = 255;  // a level in step 2 of a one-step chaser only
    // The boxes point the main desk at bank 4, chaser 16, one of the marked chasers, so its chaser
    // box must turn red when the marks are rebuilt.
    main().bankBox.setText("4");
    main().chaserBox.setText("16");
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    main().playDeskButton.click();
    auto& p = play();
    EXPECT_EQ(p.players[0].chaserButtons[1].back(), colours::mainDeskBack);
    EXPECT_EQ(p.players[3].chaserButtons[15].back(), colours::mainDeskBack);
    EXPECT_EQ(p.players[1].chaserButtons[2].back(), colours::buttonFace);
    EXPECT_EQ(main().chaserBox.back(), colours::lightRed);
}

TEST_F(PlaybackOpening, EveryOpeningStartsFromTheResetState) {
    auto& p = play();
    // The mark has to come before the click, because a player refuses an unmarked chaser. Nothing
    // is stored for this chaser, so the mark must be gone after reopening.
    p.players[1].chaserButtons[0].setBack(colours::mainDeskBack);
    p.players[1].chaserButtons[0].click();
    p.players[1].speedBar.setValue(20);
    p.copyToPresetButton.click();
    p.autoTempoBar.setValue(300);
    p.masterFader.setValue(60);
    p.submasterNames[0].setText("Wash");
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    main().playDeskButton.click();
    // The desk is fetched again after reopening; p belongs to the one that was closed.
    auto& q = play();
    EXPECT_EQ(state().players[1].chaser, 0);
    // Switching a player off leaves its interval non-zero; a new opening sets it back to 0, so the
    // player no longer steps.
    EXPECT_EQ(q.playerInterval[1], 0);
    EXPECT_EQ(q.players[1].speedBar.value(), 100);
    EXPECT_FALSE(q.copyMode);
    EXPECT_EQ(q.autoButton.caption(), "AUTO OFF");
    EXPECT_EQ(q.autoTempoBar.value(), 60);
    // The bar's 60 gives 60 / 5 = 12 presets a minute, which is one every 5 seconds.
    EXPECT_EQ(q.autoTempoText.text(), " 12 Bpm");
    EXPECT_EQ(q.autoSecondsText.text(), " 5 Sec");
    EXPECT_EQ(q.masterFader.value(), 0);
    EXPECT_EQ(q.submasterNames[0].text(), "1");
    EXPECT_EQ(q.players[1].chaserButtons[0].back(), colours::buttonFace);
    EXPECT_TRUE(main().window.minimised()) << "opening minimises the main desk";
    q.mainDeskButton.click();
    EXPECT_FALSE(main().window.minimised());
    EXPECT_TRUE(main().window.shown());
}

TEST_F(PlaybackOpening, PlayDeskAfterAClosedPlaybackDeskMinimisesTheMainDesk) {
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    main().window.restore();
    // The transmitter's next tick brings a hidden playback desk into being;
    // the main desk the operator works on stays on screen.
    scheduler.advance(main().transmitterClock.interval());
    ASSERT_NE(desk->playdeskIfOpen(), nullptr);
    // A desk that exists but is hidden must not count as opened, so the main desk is left alone
    // until the operator clicks the button.
    EXPECT_FALSE(desk->playdeskIfOpen()->window.shown());
    EXPECT_FALSE(main().window.minimised());
    main().playDeskButton.click();
    EXPECT_TRUE(play().window.shown());
    EXPECT_TRUE(main().window.minimised());
    // Shown again while it is on screen: nothing more happens to the main desk.
    desk->showMainDesk();
    // showMainDesk has just brought the main desk back, so a second minimising by this click would
    // be noticed.
    main().playDeskButton.click();
    EXPECT_FALSE(main().window.minimised());
}
