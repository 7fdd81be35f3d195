// SPDX-License-Identifier: Apache-2.0
#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using Submasters = DeskFixture;

// The selector is a ring of 12: down from 1 gives 12, and up from 12 gives 1 again.
TEST_F(Submasters, SelectorWrapsAndColoursTheBox) {
    main().submasterDownButton.click();
    EXPECT_EQ(main().submasterBox.text(), "12");
    main().submasterUpButton.click();
    EXPECT_EQ(main().submasterBox.text(), "1");
    EXPECT_EQ(main().submasterBox.back(), colours::lit);
}

TEST_F(Submasters, StoreMarksAndPlaysAtThePlaybackLevel) {
    main().setChannelLevel(0, 255);
    main().setChannelLevel(1, 100);
    main().blackoutButton.click();  // the faders are stored as they stand
    main().submasterUpButton.click();
    main().submasterUpButton.click();
    main().submasterUpButton.click();  // submaster 4 (index 3)
    // Playback faders run upside down, with 0 as full. Master 20 means 80 %, fader 55 means 255 -
    // 55 = 200, and 80 % of 200 is the 160 expected below.
    play().masterFader.setValue(20);
    play().submasterFaders[3].setValue(55);
    main().submasterButton.click();
    EXPECT_EQ(state().submasterLevel(3, 0), 255);
    EXPECT_EQ(play().submasterLevels[3].back(), colours::submasterMark);
    EXPECT_EQ(main().submasterBox.back(), colours::submasterMark);
    EXPECT_EQ(play().submasterLevels[3].text(), "160");
    EXPECT_EQ(state().submasterOutput[0], 160);
    // A stored level is scaled by playback level / 255: 100 * 160 / 255 is 62.7, rounded to 63.
    EXPECT_EQ(state().submasterOutput[1], 63);
    tick();
    EXPECT_EQ(out(0), 160);
}

TEST_F(Submasters, AnEmptyLookClearsTheMarkAndCannotBeCalled) {
    main().setChannelLevel(5, 80);
    main().submasterButton.click();
    main().clearMixerItem.click();
    main().submasterButton.click();
    EXPECT_EQ(play().submasterLevels[0].back(), PlaybackColours::idleSubmaster(0));
    EXPECT_EQ(main().submasterBox.back(), colours::lit);
    // A level to lose: if the empty look were loaded by swapping, channel 5 would drop from 30 to
    // 0.
    main().setChannelLevel(5, 30);
    main().callSubmasterButton.click();
    EXPECT_EQ(main().channelLevel(5), 30);
}

TEST_F(Submasters, CallLoadsWithSwapOrMix) {
    main().setChannelLevel(0, 100);
    main().setChannelLevel(1, 10);
    main().submasterButton.click();
    main().setChannelLevel(0, 50);
    main().setChannelLevel(1, 60);
    main().setChannelLevel(2, 70);
    // Mix keeps the higher of look and fader for each channel: 100 over 50, 60 over 10, and 70
    // where the look has nothing. Swap takes the look alone, so channel 2 falls to 0.
    main().mixOption.click();
    main().callSubmasterButton.click();
    EXPECT_EQ(main().channelLevel(0), 100);
    EXPECT_EQ(main().channelLevel(1), 60);
    EXPECT_EQ(main().channelLevel(2), 70);
    main().swapOption.click();
    main().callSubmasterButton.click();
    EXPECT_EQ(main().channelLevel(1), 10);
    EXPECT_EQ(main().channelLevel(2), 0);
}

// Two roundings follow each other: first the playback level from both faders, then each stored
// level times that rounded level / 255. Halves go to the even number: master 50 with fader 0 gives
// 127.5 and so 128, with fader 2 it gives 126.5 and so 126. A stored 1 then plays as 1 at level
// 128 (0.502) but as 0 at 127 (0.498).
TEST_F(Submasters, PlaybackRoundingFollowsTheTable) {
    state().submasterLevel(0, 0) = 255;
    state().submasterLevel(0, 1) = 100;
    state().submasterLevel(0, 2) = 1;
    struct Case {
        int master, fader, level, s255, s100, s1;
    } cases[] = {{0, 0, 255, 255, 100, 1}, {50, 0, 128, 128, 50, 1}, {50, 1, 127, 127, 50, 0},
                 {50, 2, 126, 126, 49, 0}, {25, 3, 189, 189, 74, 1}, {100, 0, 0, 0, 0, 0}, {100, 200, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        play().masterFader.setValue(c.master);
        play().submasterFaders[0].setValue(c.fader);
        EXPECT_EQ(play().submasterLevels[0].text(), std::to_string(c.level)) << c.master << "/" << c.fader;
        EXPECT_EQ(state().submasterOutput[0], c.s255);
        EXPECT_EQ(state().submasterOutput[1], c.s100);
        EXPECT_EQ(state().submasterOutput[2], c.s1);
    }
}

TEST_F(Submasters, HighestSubmasterWinsPerChannel) {
    state().submasterLevel(0, 7) = 200;
    state().submasterLevel(1, 7) = 100;
    play().submasterFullButtons[0].click();
    play().submasterFullButtons[1].click();
    EXPECT_EQ(state().submasterOutput[7], 200);
    // Fader 191 leaves a level of 64, so the stored 200 plays at 50 and the other submaster's 100
    // wins. The two are not added.
    play().submasterFaders[0].setValue(255 - 64);
    EXPECT_EQ(state().submasterOutput[7], 100);
}

TEST_F(Submasters, MasterButtonsAndSubmastOff) {
    play().submasterFullButtons[4].click();
    play().masterZeroButton.click();
    EXPECT_EQ(play().masterFader.value(), 100);
    EXPECT_EQ(play().masterText.text(), "0 %");
    EXPECT_EQ(play().submasterLevels[4].text(), "0");
    play().masterFullButton.click();
    EXPECT_EQ(play().masterText.text(), "100 %");
    // Moved off its end so that the check below can tell that switching the submasters off leaves
    // the master where it was.
    play().masterFader.setValue(30);
    play().submastersOffButton.click();
    EXPECT_EQ(play().submasterFaders[4].value(), 255);
    EXPECT_EQ(play().masterFader.value(), 30);
    EXPECT_EQ(play().submasterLevels[4].text(), "0");
}
