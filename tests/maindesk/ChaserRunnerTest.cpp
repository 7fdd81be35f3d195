// SPDX-License-Identifier: Apache-2.0
#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {
// Exercises playback of a chaser: starting, pausing, stopping and stepping by hand, with time
// moved on by the test's scheduler. The play button arms stepTimer, whose ticks advance curStep;
// an interval of 0 means the timer is off. A chaser has to be filled and reselected before play,
// since the desk reads its step count on selection and a single step does not run. Levels of 10
// times the step number let the output tell which step is sounding.
class ChaserRunner : public DeskFixture {
protected:
    // Chaser (1,1) with n steps; step s carries level 10*s on channel 1.
    void makeChaser(int n) {
        for (int s = 1; s <= n; ++s) state().chaseLevel(1, 1, s, 0) = 10 * s;
        state().stepCount(1, 1) = static_cast<std::int16_t>(n);
        main().chaserUpButton.click();
        main().chaserDownButton.click();
    }
};
}  // namespace

TEST_F(ChaserRunner, PlayOnAOneStepChaserRunsNothing) {
    main().playPauseButton.click();
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(main().speedText.back(), colours::cyan);
    EXPECT_EQ(main().stepTimer.interval(), 0);
}

TEST_F(ChaserRunner, StepsAtTheSpeedWhileFramesLeaveEvery70ms) {
    makeChaser(4);
    main().playPauseButton.click();
    EXPECT_EQ(state().chaseRunning, 1);
    EXPECT_EQ(main().stepTimer.interval(), 426);
    EXPECT_EQ(main().speedText.back(), colours::lit);
    EXPECT_EQ(main().playPauseButton.back(), colours::mainDeskBack);
    EXPECT_EQ(play().players[0].runLamps[0].back(), colours::red);

    std::vector<int> seen;
    // The capture copies the desk's own handler before the assignment replaces it, so the step is
    // advanced first and then recorded.
    main().stepTimer.onTick = [this, &seen, tick = main().stepTimer.onTick] {
        tick();
        seen.push_back(state().curStep);
    };
    scheduler.advance(60000);
    // 60000 / 426 gives 140 whole ticks, the last at 59640 ms. Play starts on step 1, so the first
    // tick records 2.
    ASSERT_EQ(seen.size(), 60000u / 426u);
    EXPECT_EQ((std::vector<int>(seen.begin(), seen.begin() + 6)), (std::vector<int>{2, 3, 4, 1, 2, 3}));
    EXPECT_EQ(out(0), 10 * state().curStep);
}

// The intervals fit 60000 / (speed + 1), rounded: speed 59 gives 1000, and 140 gives 425.5, so
// 426.
TEST_F(ChaserRunner, IntervalFollowsTheSpeedFader) {
    makeChaser(2);
    main().playPauseButton.click();
    struct Case {
        int speed, interval;
    } cases[] = {{0, 60000}, {59, 1000}, {140, 426}, {299, 200}, {400, 150}};
    for (const auto& c : cases) {
        main().speedFader.setValue(c.speed);
        EXPECT_EQ(main().stepTimer.interval(), c.interval) << c.speed;
        EXPECT_EQ(main().speedText.text(), std::to_string(c.speed));
    }
    main().playPauseButton.click();
    // While paused, moving the fader must not arm the timer.
    main().speedFader.setValue(59);
    EXPECT_EQ(main().stepTimer.interval(), 0);
}

TEST_F(ChaserRunner, PlayLiftsAZeroStepLevelOnly) {
    makeChaser(2);
    main().stepLevelZeroButton.click();  // "<"
    EXPECT_EQ(main().stepLevelText.text(), " 0");
    main().playPauseButton.click();
    EXPECT_EQ(state().stepLevel, 255);
    // Pauses, so that the next click starts play again, this time with a level of 100 that must be
    // kept.
    main().playPauseButton.click();
    main().stepLevelFader.setValue(100);
    main().playPauseButton.click();
    EXPECT_EQ(state().stepLevel, 100);
}

TEST_F(ChaserRunner, TwoStopsHaltOnStepOneThenDarken) {
    makeChaser(3);
    main().playPauseButton.click();
    // Two ticks lead from step 1 to step 3, away from the step that STOP has to return to.
    scheduler.advance(426 * 2);
    EXPECT_EQ(state().curStep, 3);
    main().stopButton.click();
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(state().curStep, 1);
    EXPECT_EQ(state().stepLevel, 255);
    EXPECT_EQ(play().players[0].runLamps[0].back(), colours::idleLamp);
    EXPECT_EQ(state().chaseOutput[0], 10);
    main().stopButton.click();
    EXPECT_EQ(state().stepLevel, 0);
    EXPECT_EQ(state().chaseOutput[0], 0);
    EXPECT_EQ(main().stepBox.text(), "1");
}

TEST_F(ChaserRunner, NavigationStopsTheRunnerButStepMovesDoNot) {
    makeChaser(4);
    main().playPauseButton.click();
    main().stepUpButton.click();  // step + while running
    EXPECT_EQ(state().chaseRunning, 1);
    // The click moved to step 2 and the runner carries on from there, so one tick gives 3.
    scheduler.advance(426);
    EXPECT_EQ(state().curStep, 3);
    main().stepButton.click();  // STEP while running does not advance
    EXPECT_EQ(state().curStep, 3);
    main().deleteStepButton.click();   // DEL only stops
    EXPECT_EQ(state().chaseRunning, 0);
    // All four steps remain: while running, DEL halts the chaser instead of removing a step.
    EXPECT_EQ(state().stepCount(1, 1), 4);
    main().playPauseButton.click();
    main().chaserUpButton.click();
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(main().stepTimer.interval(), 0);
}

TEST_F(ChaserRunner, StepByHandLiftsTheLevelAndWraps) {
    makeChaser(2);
    main().stepLevelZeroButton.click();
    main().stepButton.click();
    EXPECT_EQ(state().stepLevel, 255);
    EXPECT_EQ(state().curStep, 2);
    main().stepButton.click();
    EXPECT_EQ(state().curStep, 1);
    // Back on step 1 at full step level, channel 1 carries its stored 10.
    EXPECT_EQ(state().chaseOutput[0], 10);
}
