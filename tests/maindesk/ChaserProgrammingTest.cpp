#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

// Steps are identified by a level written on channel 1 (0 = empty step).
class ChaserProgramming : public DeskFixture {
protected:
    // Makes chaser (1,1) hold steps with the given marks, current step `current`.
    void makeChaser(const std::vector<int>& marks, int current) {
        for (size_t i = 0; i < marks.size(); ++i) state().chaseLevel(1, 1, static_cast<int>(i) + 1, 0) = marks[i];
        state().stepCount(1, 1) = static_cast<std::int16_t>(marks.size());
        main().Command3.click();  // chaser 2 and back, to pick the count up
        main().Command4.click();
        for (int i = 1; i < current; ++i) main().Command10.click();
    }
    std::vector<int> steps() {
        std::vector<int> v;
        for (int s = 1; s <= state().stepCount(1, 1); ++s) v.push_back(state().chaseLevel(1, 1, s, 0));
        return v;
    }
    bool slotsAboveCountEmpty() {
        for (int s = state().stepCount(1, 1) + 1; s <= 64; ++s)
            for (int ch = 0; ch < kChannels; ++ch)
                if (state().chaseLevel(1, 1, s, ch) != 0) return false;
        return true;
    }
};

enum Op { ADD, INSERT, DEL };

}  // namespace

TEST_F(ChaserProgramming, StepMovesFollowTheWorkedExample) {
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
        Button& b = c.op == ADD ? main().Command5 : c.op == INSERT ? main().insert_here : main().Command7;
        b.click();
        EXPECT_EQ(steps(), c.after) << c.op << " at " << c.current;
        EXPECT_EQ(state().curStepCount, c.count);
        EXPECT_EQ(state().curStep, c.currentAfter);
        EXPECT_EQ(main().Text5.text(), std::to_string(c.currentAfter));
        EXPECT_EQ(main().Text10.text(), "/ " + std::to_string(c.count));
        EXPECT_TRUE(slotsAboveCountEmpty());
        EXPECT_FALSE(state().insertMode);
        // Clear the table for the next case.
        for (int s = 1; s <= 64; ++s) state().chaseLevel(1, 1, s, 0) = 0;
    }
}

TEST_F(ChaserProgramming, AFullChaserBeepsTenTimesAndStaysAsItIs) {
    makeChaser(std::vector<int>(63, 5), 63);
    main().Command5.click();
    EXPECT_EQ(state().stepCount(1, 1), 64);
    EXPECT_EQ(dialogs.beeps, 0);
    main().Command5.click();
    main().insert_here.click();
    EXPECT_EQ(dialogs.beeps, 20);
    EXPECT_EQ(state().stepCount(1, 1), 64);
    EXPECT_EQ(state().curStep, 64);
    EXPECT_EQ(main().Text10.text(), "/ 64");
}

TEST_F(ChaserProgramming, DeletingTheOnlyStepEmptiesItAndStopsThePlayerRunningIt) {
    main().Command3.click();  // chaser 2
    storeStep(1, 2, 1, 150);
    main().ProgOffLine.click();
    main().Command1[0].click();
    main().Command6.click();  // PROG marks the chaser
    EXPECT_EQ(play().Command1[1].back(), colours::mainDeskBack);
    EXPECT_EQ(main().Text4.back(), colours::lightRed);
    // Player 1 plays chaser 2.
    state().player1Chaser = 2;
    state().playerOutput1.fill(150);
    play().Picture1[1].setBack(colours::lit);

    main().Command7.click();
    EXPECT_EQ(dialogs.beeps, 100);
    EXPECT_EQ(state().stepCount(1, 2), 1);
    for (int ch = 0; ch < kChannels; ++ch) ASSERT_EQ(state().chaseLevel(1, 2, 1, ch), 0);
    EXPECT_EQ(play().Command1[1].back(), colours::buttonFace);
    EXPECT_EQ(main().Text4.back(), colours::cyan);
    EXPECT_EQ(state().player1Chaser, 0);
    EXPECT_EQ(state().playerOutput1[0], 0);
    EXPECT_EQ(play().Picture1[1].back(), colours::idleLamp);
}

TEST_F(ChaserProgramming, SelectorsWrapAndShowTheNewChasersCount) {
    state().stepCount(1, 16) = 12;
    main().Command4.click();  // chaser 1 -> 16
    EXPECT_EQ(main().Text4.text(), "16");
    EXPECT_EQ(main().Text10.text(), "/ 12");
    EXPECT_EQ(main().Text5.text(), "1");
    main().Command3.click();
    EXPECT_EQ(main().Text4.text(), "1");
    for (int i = 0; i < 3; ++i) main().Command8.click();
    EXPECT_EQ(main().Text6.text(), "4");
    main().Command8.click();
    EXPECT_EQ(main().Text6.text(), "1");
    main().Command9.click();
    EXPECT_EQ(main().Text6.text(), "4");
    state().stepCount(4, 1) = 3;
    main().Command9.click();
    main().Command8.click();
    EXPECT_EQ(main().Text10.text(), "/ 3");
    main().Command11.click();  // step down from 1 wraps to the count
    EXPECT_EQ(main().Text5.text(), "3");
    main().Command10.click();
    EXPECT_EQ(main().Text5.text(), "1");
}

TEST_F(ChaserProgramming, ProgRecordsTheBoxesOrTheFadersAndLimitsTypedLevels) {
    main().ProgramMode.click();  // Enter reaches the boxes
    main().setChannelLevel(0, 200);
    main().focusLevelBox(1);
    main().Text1[1].selectAll();
    type(1, "300");              // typed, not confirmed
    main().focusLevelBox(2);
    main().Text1[2].selectAll();
    type(2, "99.5");
    main().ProgramMode.click();
    main().Command6.click();
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 200);
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 1), 255);
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 2), 100);
    EXPECT_EQ(state().chaseOutput[0], 200);

    // Blacked out by OFF: the rewritten boxes say 0, and that is recorded.
    main().blackbutt.click();
    main().setChannelLevel(0, 180);
    main().Command6.click();
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 0);
    // Off-line, the faders themselves are recorded.
    main().ProgOffLine.click();
    main().Command6.click();
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 180);
}

TEST_F(ChaserProgramming, CallStepLoadsWithSwapOrMixAndRefusesAnEmptyStep) {
    main().Command21.click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "This is and EMPTY STEP, you can not load it.");
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::None);

    state().chaseLevel(1, 1, 1, 0) = 100;
    state().chaseLevel(1, 1, 1, 1) = 10;
    main().setChannelLevel(0, 50);
    main().setChannelLevel(1, 60);
    main().setChannelLevel(2, 70);
    main().Option1.click();  // MIX
    EXPECT_FALSE(main().Option2.value());
    main().Command21.click();
    EXPECT_EQ(main().channelLevel(0), 100);
    EXPECT_EQ(main().channelLevel(1), 60);
    EXPECT_EQ(main().channelLevel(2), 70);
    EXPECT_EQ(main().Text1[0].text(), " 100");
    main().Option2.click();  // SWAP
    main().Command21.click();
    EXPECT_EQ(main().channelLevel(1), 10);
    EXPECT_EQ(main().channelLevel(2), 0);
}

TEST_F(ChaserProgramming, SpeedProgStoresTheSpeedOfTheSelectedChaser) {
    main().Command8.click();
    main().Slider3.setValue(299);
    main().Command14.click();
    EXPECT_EQ(state().chaseSpeed[static_cast<size_t>(ShowState::countIndex(2, 1))], 299);
    EXPECT_EQ(state().chaseSpeed[static_cast<size_t>(ShowState::countIndex(1, 1))], 140);
}

TEST_F(ChaserProgramming, CallStepLimitsLevelsFromFilesToTheFaderRange) {
    state().chaseLevel(1, 1, 1, 0) = 300;
    state().chaseLevel(1, 1, 1, 1) = -5;
    main().setChannelLevel(1, 40);
    main().Command21.click();
    EXPECT_EQ(main().channelLevel(0), 255);
    EXPECT_EQ(main().channelLevel(1), 0);
}
