// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <limits>

#include "PlaybackFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using Players = PlaybackFixture;

namespace {

struct TimingCase {
    int speed;        // programmed speed of the chaser
    int scroll;       // speed bar value
    const char* box;  // tempo box
    int interval;     // players 2 to 4
    int periodTicks;  // ticks between steps of players 2 to 4
    int fadeInterval; // player 1
    int callTicks;    // ticks between crossfade calls of player 1
};

const TimingCase kTiming[] = {
    {140, 100, " 140 Bpm", 426, 84, 9, 1},
    {140, 0, " 280 Bpm", 214, 42, 4, 1},
    {60, 100, " 60 Bpm", 984, 196, 20, 3},
    {140, 198, " 2 Bpm", 15789, 3157, 316, 62},
};

}  // namespace

// Each player's step period and tempo box for the table's speeds; player 1
// takes 52 crossfade calls per step.
TEST_F(Players, KeepTheTimingTable) {
    for (const TimingCase& c : kTiming) {
        SCOPED_TRACE(c.box);
        for (int n = 1; n <= 4; ++n) {
            program(n, 3, {10, 20, 30, 40}, c.speed);
            column(n).speedBar.setValue(c.scroll);
        }
        for (int n = 1; n <= 4; ++n) select(n, 3);
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(column(n).tempoText.text(), c.box);
            EXPECT_EQ(play().playerInterval[static_cast<size_t>(n - 1)], n == 1 ? c.fadeInterval : c.interval);
        }
        // Tick by tick, the tick count at which each player's step changed.
        std::array<std::vector<long long>, 4> changes;
        std::array<int, 4> seen{1, 1, 1, 1};
        const long long playerOneStep = 52LL * c.callTicks;
        // After the first row the players are running: their pending countdowns
        // decide the first step, then the period is regular.
        const long long total = std::max<long long>(4LL * c.periodTicks, 4 * playerOneStep) + 2;
        for (long long t = 1; t <= total; ++t) {
            ticks(1);
            for (int n = 0; n < 4; ++n) {
                if (state().players[static_cast<size_t>(n)].step != seen[static_cast<size_t>(n)]) {
                    seen[static_cast<size_t>(n)] = state().players[static_cast<size_t>(n)].step;
                    changes[static_cast<size_t>(n)].push_back(t);
                }
            }
        }
        for (int n = 0; n < 4; ++n) {
            const auto& ch = changes[static_cast<size_t>(n)];
            ASSERT_GE(ch.size(), 3u) << "player " << n + 1;
            if (&c == &kTiming[0]) {
                EXPECT_EQ(ch[0], 1) << "an idle player steps at the first tick after selection";
            }
            const long long period = n == 0 ? playerOneStep : c.periodTicks;
            EXPECT_EQ(ch[1] - ch[0], period) << "player " << n + 1;
            EXPECT_EQ(ch[2] - ch[1], period) << "player " << n + 1;
        }
        play().chasersOffButton.click();
    }
}

TEST_F(Players, Player1CrossfadesOverFiftyTwoCalls) {
    program(1, 1, {255, 0});
    select(1, 1);
    EXPECT_EQ(output(1), 255) << "step 1 at once";
    std::vector<int> seen;
    for (int call = 0; call < 54; ++call) {
        ticks(1);
        seen.push_back(output(1, 17));
    }
    // Each call moves 255 / 50 further: 255, 250, 245, 240, 235, 230, 224 ... 5, 0.
    for (int call = 0; call <= 50; ++call) {
        EXPECT_EQ(seen[static_cast<size_t>(call)], std::nearbyint((50 - call) * 255 / 50.0)) << call;
    }
    EXPECT_EQ(seen[1], 250);
    EXPECT_EQ(seen[2], 245);
    EXPECT_EQ(seen[49], 5);
    EXPECT_EQ(seen[51], 0) << "the 52nd call holds";
    EXPECT_EQ(seen[52], 0) << "the next fade starts from the old step";
    EXPECT_EQ(seen[53], 5);
    EXPECT_EQ(play().fadeProgress.value(), 1);
}

TEST_F(Players, OffDuringACrossfadeLeavesZeroForGood) {
    program(1, 5, {255, 0, 200});
    select(1, 5);
    ticks(60);
    ASSERT_GT(output(1, 5), 0);
    column(1).speedBar.setValue(40);
    column(1).offButton.click();
    EXPECT_EQ(column(1).tempoText.text(), " OFF");
    EXPECT_EQ(column(1).speedBar.value(), 100);
    EXPECT_EQ(player(1).chaser, 0);
    for (int i = 0; i < 300; ++i) {
        ticks(1);
        for (int ch = 0; ch < kChannels; ++ch) ASSERT_EQ(output(1, ch), 0) << "tick " << i;
    }
    tick();
    EXPECT_EQ(out(0), 0);
    EXPECT_NE(play().playerInterval[0], 0) << "the interval stays: the empty slot keeps being stepped";
}

TEST_F(Players, ReselectingRestartsAtStepOne) {
    program(2, 4, {11, 22, 33, 44});
    select(2, 4);
    ticks(1 + 84);
    ASSERT_EQ(player(2).step, 3);
    ASSERT_EQ(output(2), 33);
    select(2, 4);
    EXPECT_EQ(player(2).step, 1);
    EXPECT_EQ(output(2), 11);
    // Player 1 restarts its crossfade from step 1 as well.
    program(1, 2, {100, 0});
    select(1, 2);
    ticks(20);
    select(1, 2);
    EXPECT_EQ(play().fadePosition, 0);
    EXPECT_EQ(output(1), 100);
    ticks(1);
    EXPECT_EQ(output(1), 100);
    ticks(1);
    EXPECT_EQ(output(1), 98);
}

TEST_F(Players, AnUnmarkedChaserIsRefused) {
    storeStep(2, 5, 1, 90);  // levels but no mark
    column(2).playLamps[0].setBack(colours::lit);
    select(2, 5);
    EXPECT_EQ(player(2).chaser, 0);
    EXPECT_EQ(output(2), 0);
    EXPECT_EQ(column(2).playLamps[4].back(), colours::idleLamp);
    EXPECT_EQ(column(2).playLamps[0].back(), colours::lit) << "not even the lamps change";
    EXPECT_EQ(column(2).tempoText.text(), "");
}

TEST_F(Players, SelectionLightsOneLampAndReadsItsOwnBank) {
    program(2, 6, {70});
    program(3, 6, {120});
    select(3, 6);
    select(3, 6);
    EXPECT_EQ(output(3), 120) << "player 3 plays bank 3, not bank 2";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(column(3).playLamps[static_cast<size_t>(i)].back(), i == 5 ? colours::lit : colours::idleLamp);
        EXPECT_EQ(column(2).playLamps[static_cast<size_t>(i)].back(), colours::idleLamp);
    }
    tick();
    EXPECT_EQ(out(0), 120);
}

TEST_F(Players, SpeedChangeKeepsChaserStepAndCountdown) {
    program(4, 1, {1, 2, 3});
    select(4, 1);
    ticks(10);
    const auto countdown = play().playerCountdown[3];
    column(4).speedBar.setValue(0);
    EXPECT_EQ(column(4).tempoText.text(), " 280 Bpm");
    EXPECT_EQ(play().playerInterval[3], 214);
    EXPECT_EQ(play().playerCountdown[3], countdown);
    EXPECT_EQ(player(4).step, 2);
    EXPECT_EQ(column(4).speedBar.min(), 0);
    EXPECT_EQ(column(4).speedBar.max(), 198);
    EXPECT_EQ(column(4).speedBar.smallChange, 5);
    EXPECT_EQ(column(4).speedBar.largeChange, 5);
}

TEST_F(Players, AChaserThatLostStepsGoesBackToStepOne) {
    program(2, 1, {1, 2, 3, 4, 5});
    select(2, 1);
    ticks(1 + 84 * 2);
    ASSERT_EQ(player(2).step, 4);
    state().stepCount(2, 1) = 2;
    ticks(84);
    EXPECT_EQ(player(2).step, 1);
    EXPECT_EQ(output(2), 1);
}

// A hand-edited show can hold a step count outside 1..64: it plays as the
// nearest of them and never reads beyond the chase memory.
TEST_F(Players, StepCountsOutsideTheTablePlayWithinIt) {
    for (const int count : {0, -7, 65, 32000}) {
        SCOPED_TRACE(count);
        program(2, 2, {9});
        storeStep(2, 2, 64, 64);
        state().stepCount(2, 2) = static_cast<std::int16_t>(count);
        column(2).speedBar.setValue(0);
        select(2, 2);
        for (int i = 0; i < 70 * 42; ++i) {
            ticks(1);
            ASSERT_GE(player(2).step, 1);
            ASSERT_LE(player(2).step, 64);
        }
        // The same for player 1's crossfade.
        program(1, 2, {9});
        state().stepCount(1, 2) = static_cast<std::int16_t>(count);
        select(1, 2);
        for (int i = 0; i < 70 * 52; ++i) {
            ticks(1);
            ASSERT_GE(player(1).step, 1);
            ASSERT_LE(player(1).step, 64);
        }
        play().chasersOffButton.click();
    }
}

TEST_F(Players, AnIdleCountdownNeverWraps) {
    // Player 2 runs, so the clock ticks; player 3 stays idle all along.
    program(2, 1, {5, 6});
    select(2, 1);
    ticks(20000);
    EXPECT_LT(play().playerCountdown[2], 1);
    // A countdown already at the bottom of its range never wraps to positive.
    play().playerCountdown[2] = std::numeric_limits<std::int32_t>::min();
    ticks(50);
    EXPECT_LT(play().playerCountdown[2], 1);
    program(3, 1, {7, 8});
    select(3, 1);
    ticks(1);
    EXPECT_EQ(player(3).step, 2) << "stepped at the first tick after selection";
}

TEST_F(Players, TheClockSleepsUntilAPlayerStarts) {
    EXPECT_FALSE(play().playerClock.running());
    play().chasersOffButton.click();  // OFF on idle players leaves them idle
    EXPECT_FALSE(play().playerClock.running());
    program(4, 2, {3, 4});
    ticks(7);
    select(4, 2);
    EXPECT_TRUE(play().playerClock.running());
    ticks(1);
    EXPECT_EQ(player(4).step, 2);
    // A speed bar moved on an idle player starts it on the empty slot.
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    main().playDeskButton.click();
    EXPECT_FALSE(play().playerClock.running());
    column(1).speedBar.setValue(50);
    EXPECT_TRUE(play().playerClock.running());
    EXPECT_EQ(play().playerInterval[0], 6);  // 60000 / 211 / 50
}

TEST_F(Players, ChasersOffStopsAllFour) {
    for (int n = 1; n <= 4; ++n) {
        program(n, 2, {50 + n, 60});
        select(n, 2);
        column(n).speedBar.setValue(30);
    }
    play().chasersOffButton.click();
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(player(n).chaser, 0);
        EXPECT_EQ(output(n), 0);
        EXPECT_EQ(column(n).speedBar.value(), 100);
        EXPECT_EQ(column(n).tempoText.text(), " OFF");
        EXPECT_EQ(column(n).playLamps[1].back(), colours::idleLamp);
    }
}

TEST_F(Players, AChaserDeletedOnTheMainDeskSwitchesItsPlayerOff) {
    // The main desk programs chaser 2 of bank 1, player 1 plays it, and the
    // main desk deletes its only step.
    main().chaserUpButton.click();
    main().progOfflineButton.click();
    main().fullButtons[0].click();
    main().progButton.click();
    ASSERT_TRUE(play().chaserMarked(0, 1));
    select(1, 2);
    ASSERT_EQ(player(1).chaser, 2);
    ASSERT_EQ(output(1), 255);
    main().deleteStepButton.click();
    EXPECT_EQ(player(1).chaser, 0);
    EXPECT_EQ(output(1), 0);
    EXPECT_EQ(column(1).tempoText.text(), " OFF");
    EXPECT_FALSE(play().chaserMarked(0, 1));
}
