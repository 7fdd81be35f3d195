#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {
class ChaserRunner : public DeskFixture {
protected:
    // Chaser (1,1) with n steps; step s carries level 10*s on channel 1.
    void makeChaser(int n) {
        for (int s = 1; s <= n; ++s) state().chaseLevel(1, 1, s, 0) = 10 * s;
        state().stepCount(1, 1) = static_cast<std::int16_t>(n);
        main().Command3.click();
        main().Command4.click();
    }
};
}  // namespace

TEST_F(ChaserRunner, PlayOnAOneStepChaserRunsNothing) {
    main().Command12.click();
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(main().Text7.back(), colours::cyan);
    EXPECT_EQ(main().Timer2.interval(), 0);
}

TEST_F(ChaserRunner, StepsAtTheSpeedWhileFramesLeaveEvery70ms) {
    makeChaser(4);
    main().Command12.click();
    EXPECT_EQ(state().chaseRunning, 1);
    EXPECT_EQ(main().Timer2.interval(), 426);
    EXPECT_EQ(main().Text7.back(), colours::lit);
    EXPECT_EQ(main().Command12.back(), colours::mainDeskBack);
    EXPECT_EQ(play().Picture10[0].back(), colours::red);

    std::vector<int> seen;
    main().Timer2.onTick = [this, &seen, tick = main().Timer2.onTick] {
        tick();
        seen.push_back(state().curStep);
    };
    scheduler.advance(60000);
    ASSERT_EQ(seen.size(), 60000u / 426u);
    EXPECT_EQ((std::vector<int>(seen.begin(), seen.begin() + 6)), (std::vector<int>{2, 3, 4, 1, 2, 3}));
    EXPECT_EQ(out(0), 10 * state().curStep);
}

TEST_F(ChaserRunner, IntervalFollowsTheSpeedFader) {
    makeChaser(2);
    main().Command12.click();
    struct Case {
        int speed, interval;
    } cases[] = {{0, 60000}, {59, 1000}, {140, 426}, {299, 200}, {400, 150}};
    for (const auto& c : cases) {
        main().Slider3.setValue(c.speed);
        EXPECT_EQ(main().Timer2.interval(), c.interval) << c.speed;
        EXPECT_EQ(main().Text7.text(), std::to_string(c.speed));
    }
    main().Command12.click();
    main().Slider3.setValue(59);
    EXPECT_EQ(main().Timer2.interval(), 0);
}

TEST_F(ChaserRunner, PlayLiftsAZeroStepLevelOnly) {
    makeChaser(2);
    main().Command23.click();  // "<"
    EXPECT_EQ(main().Text8.text(), " 0");
    main().Command12.click();
    EXPECT_EQ(state().stepLevel, 255);
    main().Command12.click();
    main().Slider2.setValue(100);
    main().Command12.click();
    EXPECT_EQ(state().stepLevel, 100);
}

TEST_F(ChaserRunner, TwoStopsHaltOnStepOneThenDarken) {
    makeChaser(3);
    main().Command12.click();
    scheduler.advance(426 * 2);
    EXPECT_EQ(state().curStep, 3);
    main().Command19.click();
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(state().curStep, 1);
    EXPECT_EQ(state().stepLevel, 255);
    EXPECT_EQ(play().Picture10[0].back(), colours::idleLamp);
    EXPECT_EQ(state().chaseOutput[0], 10);
    main().Command19.click();
    EXPECT_EQ(state().stepLevel, 0);
    EXPECT_EQ(state().chaseOutput[0], 0);
    EXPECT_EQ(main().Text5.text(), "1");
}

TEST_F(ChaserRunner, NavigationStopsTheRunnerButStepMovesDoNot) {
    makeChaser(4);
    main().Command12.click();
    main().Command10.click();  // step + while running
    EXPECT_EQ(state().chaseRunning, 1);
    scheduler.advance(426);
    EXPECT_EQ(state().curStep, 3);
    main().Command13.click();  // STEP while running does not advance
    EXPECT_EQ(state().curStep, 3);
    main().Command7.click();   // DEL only stops
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(state().stepCount(1, 1), 4);
    main().Command12.click();
    main().Command3.click();
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(main().Timer2.interval(), 0);
}

TEST_F(ChaserRunner, StepByHandLiftsTheLevelAndWraps) {
    makeChaser(2);
    main().Command23.click();
    main().Command13.click();
    EXPECT_EQ(state().stepLevel, 255);
    EXPECT_EQ(state().curStep, 2);
    main().Command13.click();
    EXPECT_EQ(state().curStep, 1);
    EXPECT_EQ(state().chaseOutput[0], 10);
}
