// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <vector>

#include "platform/VirtualScheduler.h"

using namespace tolmara;

// Runs timers on simulated time, so each tick can be checked to the millisecond without waiting. A
// timer gets its interval and is attached to the scheduler; advance then moves the clock and runs
// the ticks that fall due. Handlers read nowMs during their tick, which gives the due time and not
// the end of the advance.
TEST(VirtualScheduler, DeliversTicksAtTheIntervalInTimeOrder) {
    VirtualScheduler s;
    Timer a, b;
    std::vector<std::pair<char, long long>> log;
    a.onTick = [&] { log.push_back({'a', s.nowMs()}); };
    b.onTick = [&] { log.push_back({'b', s.nowMs()}); };
    a.setInterval(30);
    b.setInterval(45);
    a.attach(&s);
    b.attach(&s);
    s.advance(90);
    const std::vector<std::pair<char, long long>> want{{'a', 30}, {'b', 45}, {'a', 60}, {'a', 90}, {'b', 90}};
    // Both timers are due at 90; a, attached first, is expected first.
    EXPECT_EQ(log, want);
}

TEST(VirtualScheduler, RewritingTheSameIntervalKeepsTheCountdown) {
    VirtualScheduler s;
    Timer slow, fast;
    int slowTicks = 0;
    slow.onTick = [&] { ++slowTicks; };
    slow.setInterval(426);
    slow.attach(&s);
    // A faster clock that rewrites the slow timer's interval on every tick.
    fast.onTick = [&] { slow.setInterval(426); };
    fast.setInterval(70);
    fast.attach(&s);
    s.advance(60000);
    // The rewrite comes every 70 ms, so a countdown restarted by it would never reach 426. Kept
    // intact, it gives 140 ticks.
    EXPECT_EQ(slowTicks, 60000 / 426);
}

TEST(VirtualScheduler, NewIntervalAppliesFromTheNextTickAndZeroStops) {
    VirtualScheduler s;
    Timer t;
    std::vector<long long> at;
    t.onTick = [&] { at.push_back(s.nowMs()); };
    t.setInterval(100);
    t.attach(&s);
    s.advance(150);
    t.setInterval(20);  // at 150: next tick 170
    s.advance(30);
    t.setInterval(0);
    s.advance(1000);
    EXPECT_EQ(at, (std::vector<long long>{100, 170}));
    // The clock stands at 150 + 30 + 1000 = 1180, so the restarted timer ticks at 1230.
    t.setInterval(50);
    s.advance(50);
    EXPECT_EQ(at.back(), 1230);
}

TEST(VirtualScheduler, TheHandlerGateIsHeldWhileATickRuns) {
    VirtualScheduler s;
    Timer t;
    bool gateOpen = false;
    t.onTick = [&] { gateOpen = gateOpen || !HandlerGate::busy(); };
    t.setInterval(10);
    t.attach(&s);
    s.advance(10);
    EXPECT_FALSE(gateOpen);
}
