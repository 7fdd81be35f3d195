// SPDX-License-Identifier: Apache-2.0
#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {
// Checks how the mixer's level boxes, faders and output lines follow one another, and what CLEAR
// MIXER does to them. Tests act on the controls, then compare box text, fader level, focus or
// out(), because these can disagree: blackout changes the text but not the level, and a clear from
// the menu reaches the output a tick later. What Enter does depends on the fixture: with CLEAR
// MIXER hidden it confirms a box, and with it shown, as under the plain alias, it clears the
// mixer.
class ChannelStrips : public DeskFixture {
protected:
    void SetUp() override {
        DeskFixture::SetUp();
        main().programModeItem.click();  // hides CLEAR MIXER, so Enter reaches the boxes
    }
    // Typing replaces selected text, so the box holds just `text` when key 13, Enter, arrives.
    void enterIn(int box, const std::string& text) {
        main().focusLevelBox(box);
        main().levelBoxes[static_cast<size_t>(box)].selectAll();
        type(box, text);
        main().levelBoxKey(box, 13);
    }
};
}  // namespace

// The results fit rounding 255 minus the typed number, halves to even, and accepting 0 to 255.
// "254.5" leaves 0.5, rounds to 0 and gives 255; "253.5" leaves 1.5, rounds to 2 and gives 253;
// "-0.5" leaves 255.5, rounds to 256 and is refused.
TEST_F(ChannelStrips, EnterAppliesTypedValuesInsideTheRange) {
    struct Case {
        const char* typed;
        int level;        // -1: refused, the fader stays
        bool moves;       // focus moves to the next box
    } cases[] = {
        {"128", 128, true}, {"0", 0, true},     {"255", 255, true}, {"12abc", 12, true}, {"abc", 0, true},
        {"-0.3", 0, true},  {"255.5", 255, true}, {"300", -1, false}, {"-1", -1, false}, {"-0.5", -1, false},
        {"255.7", -1, false}, {"254.5", 255, true}, {"253.5", 253, true},
    };
    for (const auto& c : cases) {
        // No case yields 77, so a refused entry cannot be mistaken for an applied one.
        main().setChannelLevel(4, 77);
        enterIn(4, c.typed);
        EXPECT_EQ(main().channelLevel(4), c.level < 0 ? 77 : c.level) << c.typed;
        EXPECT_EQ(main().focusedLevelBox(), c.moves ? 5 : 4) << c.typed;
        if (!c.moves) {
            const auto& box = main().levelBoxes[4];
            EXPECT_EQ(box.selLength(), static_cast<int>(box.text().size())) << c.typed;
        }
    }
}

TEST_F(ChannelStrips, EnterInTheLastBoxWrapsToTheFirst) {
    enterIn(63, "200");
    EXPECT_EQ(main().channelLevel(63), 200);
    EXPECT_EQ(main().focusedLevelBox(), 0);
    // The leading space shows that the desk rewrote the box; the typed text had none.
    EXPECT_EQ(main().levelBoxes[63].text(), " 200");
}

TEST_F(ChannelStrips, AKeyOnAnOutOfRangeTextReplacesIt) {
    enterIn(2, "300");
    EXPECT_EQ(main().levelBoxes[2].text(), "300");
    // No selection is made here: the refusal left "300" selected, so "5" replaces it.
    type(2, "5");
    EXPECT_EQ(main().levelBoxes[2].text(), "5");
    main().levelBoxKey(2, 13);
    EXPECT_EQ(main().channelLevel(2), 5);
}

TEST_F(ChannelStrips, FaderMovesRewriteTheBoxScaledByBlackout) {
    main().setChannelLevel(0, 128);
    EXPECT_EQ(main().levelBoxes[0].text(), " 128");
    // Fader positions run against the level: position 55 is level 255 - 55 = 200.
    main().channelFaders[1].dragTo(55);
    EXPECT_EQ(main().levelBoxes[1].text(), " 200");
    main().blackoutButton.click();
    EXPECT_EQ(main().levelBoxes[0].text(), " 128");  // switching does not rewrite the boxes
    main().setChannelLevel(0, 100);
    EXPECT_EQ(main().levelBoxes[0].text(), " 0");
    // The level rises to 255 while the text, scaled by a blackout factor of 0, stays at zero.
    main().fullButtons[0].click();
    EXPECT_EQ(main().levelBoxes[0].text(), " 0");
    EXPECT_EQ(main().channelLevel(0), 255);
}

TEST_F(ChannelStrips, FullAndZeroMixAtOnce) {
    main().fullButtons[7].click();
    EXPECT_EQ(out(7), 255);
    main().zeroButtons[7].click();
    EXPECT_EQ(out(7), 0);
}

TEST_F(ChannelStrips, ClickAndFocusSelectTheWholeBox) {
    main().setChannelLevel(3, 42);
    // Dropping the selection first proves that the click makes it; " 42" counts 3 with its space.
    main().levelBoxes[3].select(0, 0);
    main().levelBoxes[3].onClick();
    EXPECT_EQ(main().levelBoxes[3].selLength(), 3);
    main().focusLevelBox(10);
    main().setChannelLevel(11, 9);
    main().focusLevelBox(11);
    EXPECT_EQ(main().levelBoxes[11].selLength(), 2);
}

// Slots 17 to 31 run backwards. The values checked there fit slot = 48 - channel index: index 31
// sits in slot 17, and slot 30 holds index 18, labelled 19.
TEST_F(ChannelStrips, LabelsSitInSlotOrderWithTheirDefaults) {
    EXPECT_EQ(MainDesk::labelSlotForChannel(0), 0);
    EXPECT_EQ(MainDesk::labelSlotForChannel(16), 16);
    EXPECT_EQ(MainDesk::labelSlotForChannel(31), 17);  // channel 32
    EXPECT_EQ(MainDesk::labelSlotForChannel(17), 31);  // channel 18
    EXPECT_EQ(MainDesk::labelSlotForChannel(32), 32);
    EXPECT_EQ(main().channelLabels[0].text(), " 1");
    EXPECT_EQ(main().channelLabels[15].text(), " 16");
    EXPECT_EQ(main().channelLabels[16].text(), "17");
    EXPECT_EQ(main().channelLabels[17].text(), "32");
    EXPECT_EQ(main().channelLabels[31].text(), " 18");
    EXPECT_EQ(main().channelLabels[30].text(), "19");
    EXPECT_EQ(main().channelLabels[63].text(), "64");
}

using ClearMixer = DeskFixture;

TEST_F(ClearMixer, IsTheDefaultButtonWhileShown) {
    for (int ch = 0; ch < kChannels; ++ch) main().setChannelLevel(ch, 90);
    main().focusLevelBox(0);
    main().levelBoxes[0].selectAll();
    type(0, "100");
    main().levelBoxKey(0, 13);
    for (int ch = 0; ch < kChannels; ++ch) ASSERT_EQ(main().channelLevel(ch), 0);
    EXPECT_EQ(main().levelBoxes[0].text(), " 0");
    // Focus staying on box 0 shows that Enter was not also taken as a confirmed entry, which would
    // move to box 1.
    EXPECT_EQ(main().focusedLevelBox(), 0);
}

// A level typed into the box of a fader that is already at zero must not
// survive the clear, or PROG records a level no fader showed.
TEST_F(ClearMixer, LeavesNoTypedLevelBehindForProgToRecord) {
    struct Case {
        const char* how;
        bool byMenu;
    };
    for (const Case c : {Case{"Enter in the box", false}, Case{"menu item", true}}) {
        SCOPED_TRACE(c.how);
        // With fader 6 already at zero, the later clear does not change its level, yet must still
        // rewrite the box.
        main().clearMixerButton.click();
        main().focusLevelBox(6);
        main().levelBoxes[6].selectAll();
        type(6, "200");
        ASSERT_EQ(main().levelBoxes[6].text(), "200");
        if (c.byMenu) {
            main().clearMixerItem.click();
        } else {
            main().levelBoxKey(6, 13);
        }
        EXPECT_EQ(main().channelLevel(6), 0);
        EXPECT_EQ(main().levelBoxes[6].text(), " 0");
        // PROG takes the box text here, so a leftover "200" would be stored in step 1.
        main().progButton.click();
        EXPECT_EQ(state().chaseLevel(1, 1, 1, 6), 0);
    }
}

TEST_F(ClearMixer, BoxesFollowTheBlackoutFactor) {
    main().levelBoxes[3].setText("77");
    main().blackoutButton.click();
    main().clearMixerButton.click();
    EXPECT_EQ(main().levelBoxes[3].text(), " 0");
    EXPECT_EQ(main().levelBoxes[40].text(), " 0");
}

TEST_F(ClearMixer, AnotherFocusedButtonTakesTheEnterItself) {
    main().setChannelLevel(0, 90);
    main().focusOther(true);
    main().windowKey(13);
    EXPECT_EQ(main().channelLevel(0), 90);
}

TEST_F(ClearMixer, MenuItemClearsWithoutMixing) {
    main().fullButtons[0].click();
    main().clearMixerItem.click();
    EXPECT_EQ(main().channelLevel(0), 0);
    EXPECT_EQ(out(0), 255);  // the line follows at the next tick
    tick();
    EXPECT_EQ(out(0), 0);
}
