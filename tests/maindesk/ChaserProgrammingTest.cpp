// SPDX-License-Identifier: Apache-2.0
#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

// Steps are identified by a level written on channel 1 (0 = empty step).
class ChaserProgramming : public DeskFixture {
protected:
    // Makes chaser (1,1) hold steps with the given marks, current step `current`.
    void makeChaser(const std::vector<int>& marks, int current) {
        // Steps count from 1 but channels from 0, so marks[0] goes to step 1, channel index 0.
        for (size_t i = 0; i < marks.size(); ++i) state().chaseLevel(1, 1, static_cast<int>(i) + 1, 0) = marks[i];
        state().stepCount(1, 1) = static_cast<std::int16_t>(marks.size());
        main().chaserUpButton.click();  // chaser 2 and back, to pick the count up
        main().chaserDownButton.click();
        // Selecting a chaser puts it on step 1, so current - 1 clicks arrive at `current`: three
        // clicks for step 4. The count must be picked up before this, or the clicks would wrap at
        // the old one.
        for (int i = 1; i < current; ++i) main().stepUpButton.click();
    }
    // Reads as far as the stored count, so comparing the result checks the number of steps as well
    // as their order.
    std::vector<int> steps() {
        std::vector<int> v;
        for (int s = 1; s <= state().stepCount(1, 1); ++s) v.push_back(state().chaseLevel(1, 1, s, 0));
        return v;
    }
    // Looks at every channel, not just the marked one, to catch levels left behind when steps
    // shift. At a count of 64 there is nothing above to scan and the result is true.
    bool slotsAboveCountEmpty() {
        for (int s = state().stepCount(1, 1) + 1; s <= 64; ++s)
            for (int ch = 0; ch < kChannels; ++ch)
                if (state().chaseLevel(1, 1, s, ch) != 0) return false;
        return true;
    }
};

// Failure messages print these as numbers: 0 for ADD, 1 for INSERT, 2 for DEL.
enum Op { ADD, INSERT, DEL };

}  // namespace

// ADD opens an empty step after the current one and moves onto it; INSERT opens it at the current
// position and stays there, pushing the old step up. DEL closes the gap and keeps the position,
// unless the last step went: deleting step 4 of 4 leaves step 3 current.
TEST_F(ChaserProgramming, StepMovesFollowTheWorkedExample) {
    // The marks are distinct and non-zero, so a swapped, doubled or lost step shows up in the
    // comparison.
    const int K = 11, L = 22, M = 33, N = 44, E = 0;
    struct Case {
        Op op;
        int current;
        std::vector<int> after;
        int count, currentAfter;
    } cases[] = {
        {ADD, 2, {K, L, E, M, N}, 5, 3},
        {INSERT, 2, {K, E, L, M, N}, 5, 2},
        {DEL, 2, {K, M, N}, 3, 2},
        {DEL, 4, {K, L, M}, 3, 3},
        {ADD, 4, {K, L, M, N, E}, 5, 5},
        {INSERT, 1, {E, K, L, M, N}, 5, 1},
        {DEL, 1, {L, M, N}, 3, 1},
    };
    for (const auto& c : cases) {
        makeChaser({K, L, M, N}, c.current);
        Button& b = c.op == ADD ? main().addStepButton : c.op == INSERT ? main().insertButton : main().deleteStepButton;
        b.click();
        EXPECT_EQ(steps(), c.after) << c.op << " at " << c.current;
        // The desk keeps a working copy of the count beside the table's own, which steps() has
        // just read; both must change together.
        EXPECT_EQ(state().curStepCount, c.count);
        EXPECT_EQ(state().curStep, c.currentAfter);
        EXPECT_EQ(main().stepBox.text(), std::to_string(c.currentAfter));
        EXPECT_EQ(main().stepCountText.text(), "/ " + std::to_string(c.count));
        EXPECT_TRUE(slotsAboveCountEmpty());
        EXPECT_FALSE(state().insertMode);
        // Clear the table for the next case.
        for (int s = 1; s <= 64; ++s) state().chaseLevel(1, 1, s, 0) = 0;
    }
}

TEST_F(ChaserProgramming, AFullChaserBeepsTenTimesAndStaysAsItIs) {
    // Starting one short of the limit shows that the 64th step is still accepted without a beep.
    makeChaser(std::vector<int>(63, 5), 63);
    main().addStepButton.click();
    EXPECT_EQ(state().stepCount(1, 1), 64);
    EXPECT_EQ(dialogs.beeps, 0);
    main().addStepButton.click();
    main().insertButton.click();
    // Ten beeps for the refused ADD and ten for the refused INSERT.
    EXPECT_EQ(dialogs.beeps, 20);
    EXPECT_EQ(state().stepCount(1, 1), 64);
    EXPECT_EQ(state().curStep, 64);
    EXPECT_EQ(main().stepCountText.text(), "/ 64");
}

TEST_F(ChaserProgramming, DeletingTheOnlyStepEmptiesItAndStopsThePlayerRunningIt) {
    main().chaserUpButton.click();  // chaser 2
    storeStep(1, 2, 1, 150);
    // Off-line, PROG records the faders, so the FULL click below gives the step a level on channel
    // 1.
    main().progOfflineButton.click();
    main().fullButtons[0].click();
    main().progButton.click();  // PROG marks the chaser
    EXPECT_EQ(play().players[0].chaserButtons[1].back(), colours::mainDeskBack);
    EXPECT_EQ(main().chaserBox.back(), colours::lightRed);
    // Player 1 plays chaser 2.
    state().players[0].chaser = 2;
    // The player's state is set by hand, with non-zero output and a lit lamp, so that the checks
    // after DEL can see each one being reset.
    state().players[0].output.fill(150);
    play().players[0].playLamps[1].setBack(colours::lit);

    main().deleteStepButton.click();
    EXPECT_EQ(dialogs.beeps, 100);
    // The count does not fall to 0: the last step stays in place with its levels zeroed.
    EXPECT_EQ(state().stepCount(1, 2), 1);
    for (int ch = 0; ch < kChannels; ++ch) ASSERT_EQ(state().chaseLevel(1, 2, 1, ch), 0);
    EXPECT_EQ(play().players[0].chaserButtons[1].back(), colours::buttonFace);
    EXPECT_EQ(main().chaserBox.back(), colours::cyan);
    EXPECT_EQ(state().players[0].chaser, 0);
    EXPECT_EQ(state().players[0].output[0], 0);
    EXPECT_EQ(play().players[0].playLamps[1].back(), colours::idleLamp);
}

TEST_F(ChaserProgramming, SelectorsWrapAndShowTheNewChasersCount) {
    // Written before the selection changes, because the desk reads the count when a chaser is
    // selected.
    state().stepCount(1, 16) = 12;
    main().chaserDownButton.click();  // chaser 1 -> 16
    EXPECT_EQ(main().chaserBox.text(), "16");
    EXPECT_EQ(main().stepCountText.text(), "/ 12");
    EXPECT_EQ(main().stepBox.text(), "1");
    main().chaserUpButton.click();
    EXPECT_EQ(main().chaserBox.text(), "1");
    for (int i = 0; i < 3; ++i) main().bankUpButton.click();
    EXPECT_EQ(main().bankBox.text(), "4");
    main().bankUpButton.click();
    EXPECT_EQ(main().bankBox.text(), "1");
    main().bankDownButton.click();
    EXPECT_EQ(main().bankBox.text(), "4");
    state().stepCount(4, 1) = 3;
    // Bank 4 was already selected when its count was written, so the test leaves it and returns to
    // have the new count read.
    main().bankDownButton.click();
    main().bankUpButton.click();
    EXPECT_EQ(main().stepCountText.text(), "/ 3");
    main().stepDownButton.click();  // step down from 1 wraps to the count
    EXPECT_EQ(main().stepBox.text(), "3");
    main().stepUpButton.click();
    EXPECT_EQ(main().stepBox.text(), "1");
}

TEST_F(ChaserProgramming, ProgRecordsTheBoxesOrTheFadersAndLimitsTypedLevels) {
    main().programModeItem.click();  // Enter reaches the boxes
    main().setChannelLevel(0, 200);
    main().focusLevelBox(1);
    main().levelBoxes[1].selectAll();
    // Enter refuses 300, but PROG reads the unconfirmed text and limits it to 255. The "99.5"
    // below is rounded to 100.
    type(1, "300");              // typed, not confirmed
    main().focusLevelBox(2);
    main().levelBoxes[2].selectAll();
    type(2, "99.5");
    main().programModeItem.click();
    main().progButton.click();
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 200);
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 1), 255);
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 2), 100);
    EXPECT_EQ(state().chaseOutput[0], 200);

    // Blacked out by OFF: the rewritten boxes say 0, and that is recorded.
    main().blackoutButton.click();
    // The fader has to move after the blackout: switching alone leaves the old text in the box,
    // and PROG would record that.
    main().setChannelLevel(0, 180);
    main().progButton.click();
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 0);
    // Off-line, the faders themselves are recorded.
    main().progOfflineButton.click();
    main().progButton.click();
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 180);
}

TEST_F(ChaserProgramming, CallStepLoadsWithSwapOrMixAndRefusesAnEmptyStep) {
    main().callStepButton.click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "This is and EMPTY STEP, you can not load it.");
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::None);

    state().chaseLevel(1, 1, 1, 0) = 100;
    state().chaseLevel(1, 1, 1, 1) = 10;
    main().setChannelLevel(0, 50);
    main().setChannelLevel(1, 60);
    main().setChannelLevel(2, 70);
    // MIX keeps the higher of step and fader: 100 over 50, 60 over 10, 70 over 0. SWAP below takes
    // the step's levels as they are, so channel 2 drops to 10 and channel 3 to 0.
    main().mixOption.click();  // MIX
    EXPECT_FALSE(main().swapOption.value());
    main().callStepButton.click();
    EXPECT_EQ(main().channelLevel(0), 100);
    EXPECT_EQ(main().channelLevel(1), 60);
    EXPECT_EQ(main().channelLevel(2), 70);
    EXPECT_EQ(main().levelBoxes[0].text(), " 100");
    main().swapOption.click();  // SWAP
    main().callStepButton.click();
    EXPECT_EQ(main().channelLevel(1), 10);
    EXPECT_EQ(main().channelLevel(2), 0);
}

TEST_F(ChaserProgramming, SpeedProgStoresTheSpeedOfTheSelectedChaser) {
    main().bankUpButton.click();
    main().speedFader.setValue(299);
    main().progSpeedButton.click();
    EXPECT_EQ(state().chaseSpeed[static_cast<size_t>(ShowState::countIndex(2, 1))], 299);
    // Chaser 1 of bank 1 keeps its 140, which shows that the speed was stored under the selected
    // bank.
    EXPECT_EQ(state().chaseSpeed[static_cast<size_t>(ShowState::countIndex(1, 1))], 140);
}

TEST_F(ChaserProgramming, CallStepLimitsLevelsFromFilesToTheFaderRange) {
    state().chaseLevel(1, 1, 1, 0) = 300;
    state().chaseLevel(1, 1, 1, 1) = -5;
    // Lifting the fader to 40 makes the expected 0 a real change, brought about by the stored -5.
    main().setChannelLevel(1, 40);
    main().callStepButton.click();
    EXPECT_EQ(main().channelLevel(0), 255);
    EXPECT_EQ(main().channelLevel(1), 0);
}
