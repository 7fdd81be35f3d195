#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using PlaybackOpening = DeskFixture;

TEST_F(PlaybackOpening, AnEmptyShowOpensWithNothingMarked) {
    auto& p = play();
    EXPECT_EQ(p.window.caption(), "Playback desk of Arvelin's DMX-512 Desk");
    EXPECT_EQ(p.players[0].chaserButtons[0].caption(), "Chaser 1");
    EXPECT_EQ(p.players[0].chaserButtons[10].caption(), "chaser 11");
    EXPECT_EQ(p.players[1].chaserButtons[10].caption(), "Chaser 11");
    EXPECT_EQ(p.presetButtons[0].caption(), "01");
    EXPECT_EQ(p.presetButtons[31].caption(), "32");
    EXPECT_EQ(p.masterText.text(), "100 %");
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
    EXPECT_EQ(state().curPreset, 32);
}

TEST_F(PlaybackOpening, MarksAreRebuiltFromTheStoredShow) {
    state().chaseLevel(2, 5, 1, 3) = 9;       // non-empty step 1
    state().stepCount(3, 7) = 2;              // empty step 1, two steps
    state().submasterLevel(0, 10) = 50;
    state().presetTable1[4] = -1;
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
    play().submasterFaders[2].setValue(0);
    dialogs.answers = {MsgResult::No};
    EXPECT_FALSE(desk->requestClosePlaydesk());
    ASSERT_NE(desk->playdeskIfOpen(), nullptr);
    EXPECT_EQ(play().submasterFaders[2].value(), 0);
}

TEST_F(PlaybackOpening, ClosingZeroesThePlaybackOutputs) {
    state().submasterLevel(0, 0) = 200;
    play().submasterFullButtons[0].click();
    state().players[1].output.fill(90);
    EXPECT_EQ(state().submasterOutput[0], 200);
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    EXPECT_EQ(state().submasterOutput[0], 0);
    EXPECT_EQ(state().players[1].output[0], 0);
}

TEST_F(PlaybackOpening, ABankBoxOutsideTheTableIsReportedAndTheRestSkipped) {
    state().submasterLevel(0, 0) = 10;
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    main().bankBox.setText("9");  // a bank the step-count table does not have
    main().playDeskButton.click();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().buttons, MsgButtons::Ok);
    EXPECT_EQ(play().submasterLevels[0].back(), PlaybackColours::idleSubmaster(0));  // later steps skipped
    EXPECT_TRUE(play().window.shown());
}
