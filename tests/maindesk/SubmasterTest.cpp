#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using Submasters = DeskFixture;

TEST_F(Submasters, SelectorWrapsAndColoursTheBox) {
    main().Command17.click();
    EXPECT_EQ(main().Text9.text(), "12");
    main().Command16.click();
    EXPECT_EQ(main().Text9.text(), "1");
    EXPECT_EQ(main().Text9.back(), colours::lit);
}

TEST_F(Submasters, StoreMarksAndPlaysAtThePlaybackLevel) {
    main().setChannelLevel(0, 255);
    main().setChannelLevel(1, 100);
    main().blackbutt.click();  // the faders are stored as they stand
    main().Command16.click();
    main().Command16.click();
    main().Command16.click();  // submaster 4 (index 3)
    play().mastersub.setValue(20);
    play().Slider1[3].setValue(55);
    main().Command18.click();
    EXPECT_EQ(state().submasterLevel(3, 0), 255);
    EXPECT_EQ(play().Text6[3].back(), colours::submasterMark);
    EXPECT_EQ(main().Text9.back(), colours::submasterMark);
    EXPECT_EQ(play().Text6[3].text(), "160");
    EXPECT_EQ(state().submasterOutput[0], 160);
    EXPECT_EQ(state().submasterOutput[1], 63);
    tick();
    EXPECT_EQ(out(0), 160);
}

TEST_F(Submasters, AnEmptyLookClearsTheMarkAndCannotBeCalled) {
    main().setChannelLevel(5, 80);
    main().Command18.click();
    main().ClearMixer.click();
    main().Command18.click();
    EXPECT_EQ(play().Text6[0].back(), PlaybackColours::idleSubmaster(0));
    EXPECT_EQ(main().Text9.back(), colours::lit);
    main().setChannelLevel(5, 30);
    main().Command25.click();
    EXPECT_EQ(main().channelLevel(5), 30);
}

TEST_F(Submasters, CallLoadsWithSwapOrMix) {
    main().setChannelLevel(0, 100);
    main().setChannelLevel(1, 10);
    main().Command18.click();
    main().setChannelLevel(0, 50);
    main().setChannelLevel(1, 60);
    main().setChannelLevel(2, 70);
    main().Option1.click();
    main().Command25.click();
    EXPECT_EQ(main().channelLevel(0), 100);
    EXPECT_EQ(main().channelLevel(1), 60);
    EXPECT_EQ(main().channelLevel(2), 70);
    main().Option2.click();
    main().Command25.click();
    EXPECT_EQ(main().channelLevel(1), 10);
    EXPECT_EQ(main().channelLevel(2), 0);
}

TEST_F(Submasters, PlaybackRoundingFollowsTheTable) {
    state().submasterLevel(0, 0) = 255;
    state().submasterLevel(0, 1) = 100;
    state().submasterLevel(0, 2) = 1;
    struct Case {
        int master, fader, level, s255, s100, s1;
    } cases[] = {{0, 0, 255, 255, 100, 1}, {50, 0, 128, 128, 50, 1}, {50, 1, 127, 127, 50, 0},
                 {50, 2, 126, 126, 49, 0}, {25, 3, 189, 189, 74, 1}, {100, 0, 0, 0, 0, 0}, {100, 200, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        play().mastersub.setValue(c.master);
        play().Slider1[0].setValue(c.fader);
        EXPECT_EQ(play().Text6[0].text(), std::to_string(c.level)) << c.master << "/" << c.fader;
        EXPECT_EQ(state().submasterOutput[0], c.s255);
        EXPECT_EQ(state().submasterOutput[1], c.s100);
        EXPECT_EQ(state().submasterOutput[2], c.s1);
    }
}

TEST_F(Submasters, HighestSubmasterWinsPerChannel) {
    state().submasterLevel(0, 7) = 200;
    state().submasterLevel(1, 7) = 100;
    play().Command8[0].click();
    play().Command8[1].click();
    EXPECT_EQ(state().submasterOutput[7], 200);
    play().Slider1[0].setValue(255 - 64);
    EXPECT_EQ(state().submasterOutput[7], 100);
}

TEST_F(Submasters, MasterButtonsAndSubmastOff) {
    play().Command8[4].click();
    play().masterdown.click();
    EXPECT_EQ(play().mastersub.value(), 100);
    EXPECT_EQ(play().mastertext.text(), "0 %");
    EXPECT_EQ(play().Text6[4].text(), "0");
    play().masterup.click();
    EXPECT_EQ(play().mastertext.text(), "100 %");
    play().mastersub.setValue(30);
    play().Command7.click();
    EXPECT_EQ(play().Slider1[4].value(), 255);
    EXPECT_EQ(play().mastersub.value(), 30);
    EXPECT_EQ(play().Text6[4].text(), "0");
}
