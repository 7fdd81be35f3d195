// SPDX-License-Identifier: Apache-2.0
// Model timers on Qt's event loop. These run in real time: each waits for
// an event with a generous deadline, never for a fixed time.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <array>
#include <functional>
#include <vector>

#include <unistd.h>

#include "QtTestLoop.h"
#include "program/QtScheduler.h"

namespace tolmara::programtest {
namespace {

// Runs the event loop until done() or the deadline; true when done.
bool runUntil(const std::function<bool()>& done, int deadlineMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > deadlineMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A modal dialog as the scheduler sees it: an event loop inside a handler.
void nestedLoopInsideHandler(int ms) {
    HandlerGate::Scope handler;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class GuiQtSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { tolmara::testing::testApplication(); }
    QtScheduler scheduler;
};

TEST_F(GuiQtSchedulerTest, TicksRunAsHandlers) {
    Timer timer;
    int ticks = 0;
    bool insideHandler = false;
    timer.onTick = [&] {
        ++ticks;
        insideHandler = HandlerGate::busy();
    };
    timer.setInterval(5);
    timer.attach(&scheduler);
    ASSERT_TRUE(runUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(insideHandler);
}

TEST_F(GuiQtSchedulerTest, TicksDueInsideAHandlerAreDeliveredOnceAfterIt) {
    Timer timer;
    int ticks = 0;
    int ticksInsideHandler = 0;
    bool inHandler = false;
    timer.onTick = [&] {
        ++ticks;
        if (inHandler) ++ticksInsideHandler;
    };
    timer.setInterval(5);
    timer.attach(&scheduler);

    inHandler = true;
    nestedLoopInsideHandler(60);  // about twelve intervals
    inHandler = false;
    EXPECT_EQ(ticksInsideHandler, 0);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(scheduler.heldBack(), 1) << "missed ticks of one timer are held as one";

    // A long interval from now on: whatever ticks next is the held-back one.
    timer.setInterval(60000);
    ASSERT_TRUE(runUntil([&] { return ticks >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

TEST_F(GuiQtSchedulerTest, AHeldBackTickLapsesWhenTheTimerStopsOrGoes) {
    int stoppedTicks = 0, goneTicks = 0;
    Timer stopped;
    stopped.onTick = [&] { ++stoppedTicks; };
    stopped.setInterval(5);
    stopped.attach(&scheduler);
    auto gone = std::make_unique<Timer>();
    gone->onTick = [&] { ++goneTicks; };
    gone->setInterval(5);
    gone->attach(&scheduler);

    nestedLoopInsideHandler(40);
    ASSERT_EQ(scheduler.heldBack(), 2);
    stopped.setInterval(0);
    gone.reset();
    EXPECT_EQ(scheduler.heldBack(), 1) << "a detached timer leaves nothing behind";

    // Let the scheduler look again several times.
    int spins = 0;
    QTimer spinner;
    QObject::connect(&spinner, &QTimer::timeout, [&] { ++spins; });
    spinner.start(QtScheduler::kRecheckMs);
    ASSERT_TRUE(runUntil([&] { return spins >= 5; }));
    EXPECT_EQ(stoppedTicks, 0);
    EXPECT_EQ(goneTicks, 0);
    EXPECT_EQ(scheduler.heldBack(), 0);
}

// The clock decides how many ticks a wake delivers: a late wake catches up,
// a few ticks at a time, and a long stall is let go.
class GuiQtSchedulerCatchUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        tolmara::testing::testApplication();
        scheduler.setClock([this] { return nowNs; });
        timer.onTick = [this] { ++ticks; };
        timer.setInterval(5);
        timer.attach(&scheduler);
        // The QTimer is left to us: wakes come only from wake().
        timer.setEnabled(false);
        timer.setEnabled(true);
    }
    void at(long long ms) { nowNs = ms * 1000000; }
    // The timer afresh with this interval, its grid starting at 0.
    void restartAt(int intervalMs) {
        at(0);
        ticks = 0;
        timer.setInterval(0);
        timer.setInterval(intervalMs);
    }

    qint64 nowNs = 0;
    int ticks = 0;
    QtScheduler scheduler;
    Timer timer;
};

TEST_F(GuiQtSchedulerCatchUpTest, AWakeOnTimeDeliversOneTick) {
    for (int i = 1; i <= 100; ++i) {
        at(5 * i + 1);  // each wake a little late, never a whole interval
        scheduler.wake(timer);
    }
    EXPECT_EQ(ticks, 100);
}

TEST_F(GuiQtSchedulerCatchUpTest, ALateWakeCatchesUpAFewTicksAtATime) {
    at(103);  // 20 ticks due (5, 10, ... 100), the wake came once
    scheduler.wake(timer);
    EXPECT_EQ(ticks, QtScheduler::kMaxBurst);
    for (int i = 0; i < 10; ++i) scheduler.wake(timer);
    // The debt is paid; a wake before the next due time delivers nothing.
    EXPECT_EQ(ticks, 20);
    // From here on the wakes follow the clock again.
    const int before = ticks;
    for (int i = 1; i <= 40; ++i) {
        at(103 + 5 * i);
        scheduler.wake(timer);
    }
    EXPECT_EQ(ticks - before, 40);
}

TEST_F(GuiQtSchedulerCatchUpTest, JitteryWakesKeepTheRateAtEveryInterval) {
    // Wakes late by up to 4 ms and early by up to 0.4 ms, in a pattern: the
    // ticks follow the clock, one per interval, with no drift either way.
    // A slow timer's on-time tick is no stall. The AUTO bar's ends: 960
    // gives 310 ms, 5 gives a minute.
    const int offsetsUs[] = {100, 4000, -400, 2500, 0, 3900, -300, 700};
    for (const int intervalMs : {5, 70, 310, 1200, 2500, 5000, 60000}) {
        SCOPED_TRACE(intervalMs);
        restartAt(intervalMs);
        for (int i = 1; i <= 2000; ++i) {
            nowNs = 1000000LL * intervalMs * i + 1000LL * offsetsUs[i % 8];
            scheduler.wake(timer);
        }
        EXPECT_EQ(ticks, 2000);
    }
}

TEST_F(GuiQtSchedulerCatchUpTest, AStallUpToASecondIsCaughtUpAndALongerOneIsLetGo) {
    // The timer starts at 0; one wake comes at wakeAtMs (and again until it
    // has nothing left to deliver). Then the next tick falls due at nextMs:
    // on the old grid after a catch-up, a whole interval after the late
    // wake once the stall is let go.
    struct Case {
        int intervalMs;
        long long wakeAtMs;
        int ticks;
        long long nextMs;
    };
    const Case cases[] = {
        {5, 905, 181, 910},         // 900 ms behind: all paid, in bursts
        {5, 1207, 1, 1212},         // 1.2 s behind: let go
        {400, 1300, 3, 1600},       // 400, 800 and 1200 are within a second
        {1200, 2100, 1, 2400},
        {1200, 3700, 1, 4900},      // 2400 and 3600 missed, 1.3 s behind
        {2500, 3400, 1, 5000},
        {2500, 4000, 1, 6500},
        {60000, 60900, 1, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.intervalMs << " ms, woken at " << c.wakeAtMs);
        restartAt(c.intervalMs);
        at(c.wakeAtMs);
        for (int i = 0; i < 100; ++i) scheduler.wake(timer);
        EXPECT_EQ(ticks, c.ticks);
        at(c.nextMs - 1);
        scheduler.wake(timer);
        EXPECT_EQ(ticks, c.ticks) << "nothing is due before the grid";
        at(c.nextMs);
        scheduler.wake(timer);
        EXPECT_EQ(ticks, c.ticks + 1);
    }
}

TEST_F(GuiQtSchedulerCatchUpTest, ALongStallIsLetGo) {
    at(10000);  // two thousand intervals behind
    scheduler.wake(timer);
    EXPECT_EQ(ticks, 1);
    at(10006);
    scheduler.wake(timer);
    EXPECT_EQ(ticks, 2);
}

TEST_F(GuiQtSchedulerCatchUpTest, NoTickRunsInsideAHandlerAndACatchUpStopsWhenTheTimerStops) {
    at(50);
    {
        HandlerGate::Scope handler;
        scheduler.wake(timer);
        EXPECT_EQ(ticks, 0);
        EXPECT_EQ(scheduler.heldBack(), 1);
    }
    // The timer stops itself on its first tick: the rest of the burst lapses.
    timer.onTick = [this] {
        ++ticks;
        timer.setInterval(0);
    };
    timer.setInterval(5);
    at(80);
    scheduler.wake(timer);
    EXPECT_EQ(ticks, 1);
}

// A lazy timer wakes nobody: its due ticks run, in order, when a handler
// begins or the window layer observes, and when its own latest wake comes.
class GuiQtSchedulerLazyTest : public ::testing::Test {
protected:
    void SetUp() override {
        tolmara::testing::testApplication();
        scheduler.setClock([this] { return nowNs; });
        timer.lazy = true;
        timer.onTick = [this] { ++ticks; };
        timer.visibleIn = [] { return 3; };
        timer.setInterval(5);
        timer.attach(&scheduler);
    }
    void at(long long ms) { nowNs = ms * 1000000; }

    qint64 nowNs = 0;
    int ticks = 0;
    QtScheduler scheduler;
    Timer timer;
};

TEST_F(GuiQtSchedulerLazyTest, DueTicksRunWhenAHandlerBeginsOrTheScreenLooks) {
    at(23);
    EXPECT_EQ(ticks, 0);
    {
        HandlerGate::Scope handler;   // 5, 10, 15 and 20 first
        EXPECT_EQ(ticks, 4);
        at(60);
        HandlerGate::observe();       // never inside a handler
        EXPECT_EQ(ticks, 4);
    }
    HandlerGate::observe();
    EXPECT_EQ(ticks, 12);
    // The third tick from here changes the screen: 75 ms.
    EXPECT_EQ(scheduler.nextVisibleChangeMs(), 75);
    // A stall is let go, as for ordinary timers.
    at(5000);
    HandlerGate::observe();
    EXPECT_EQ(ticks, 13);
    at(5012);
    HandlerGate::observe();
    EXPECT_EQ(ticks, 15);
}

TEST_F(GuiQtSchedulerLazyTest, ASlowLazyTimerCaughtUpLateKeepsItsGrid) {
    // Nobody looks for up to the lazy wake limit after each due time: the
    // late catch-up is no stall, and the next tick stays on the grid.
    const long long lateMs[] = {450, 0, 300, QtScheduler::kLazyMaxSleepMs - 1, 10};
    for (const int intervalMs : {1200, 5000, 60000}) {
        SCOPED_TRACE(intervalMs);
        at(0);
        timer.setInterval(0);
        timer.setInterval(intervalMs);
        ticks = 0;
        for (int k = 1; k <= 20; ++k) {
            at(static_cast<long long>(intervalMs) * k + lateMs[k % 5]);
            HandlerGate::observe();
            ASSERT_EQ(ticks, k);
            at(static_cast<long long>(intervalMs) * (k + 1) - 1);
            HandlerGate::observe();
            ASSERT_EQ(ticks, k) << "tick " << k + 1 << " came before its due time";
        }
    }
}

TEST_F(GuiQtSchedulerLazyTest, WithoutObserversItWakesAtMostTwiceASecond) {
    scheduler.setClock({});   // the real clock
    timer.setEnabled(false);
    timer.setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runUntil([&] { return ticks > 0; }, 5000));
    // The first wake: about 500 ms of ticks at once.
    EXPECT_GE(clock.elapsed(), QtScheduler::kLazyMaxSleepMs - 5);
    EXPECT_GE(ticks, 90);
}

// An ordinary timer woken at once, and by a descriptor turning readable.
TEST_F(GuiQtSchedulerTest, WakeNowAndAReadableDescriptorBringATick) {
    Timer timer;
    int ticks = 0;
    timer.onTick = [&] { ++ticks; };
    timer.setInterval(100);
    timer.setPace(60000);   // would otherwise tick once a minute
    EXPECT_EQ(timer.interval(), 100);
    EXPECT_EQ(timer.period(), 60000);
    timer.attach(&scheduler);
    timer.wakeNow();
    ASSERT_TRUE(runUntil([&] { return ticks == 1; }));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    timer.wakeWhenReadable(fds[0]);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(runUntil([&] { return ticks == 2; }));
    // Once: the data is still there, yet no other tick comes until asked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(ticks, 2);
    timer.wakeWhenReadable(-1);
    close(fds[0]);
    close(fds[1]);
}

// Slow timers on the real clock: each tick stamped with a monotonic clock
// and held against its grid (the timer's start plus whole intervals).
struct SlowTimer {
    int intervalMs;
    size_t wanted;
    Timer timer;
    std::vector<qint64> tickNs;
    // What the tick does besides: a few ms of work, as recalling a preset.
    std::function<void()> work = [] {};

    void start(QtScheduler& scheduler, const QElapsedTimer& clock) {
        timer.onTick = [this, &clock] {
            tickNs.push_back(clock.nsecsElapsed());
            work();
        };
        timer.setInterval(intervalMs);
        timer.attach(&scheduler);
    }
    bool done() const { return tickNs.size() >= wanted; }
    double tickMs(size_t k) const { return static_cast<double>(tickNs[k]) / 1e6; }
};

// A tick kept on its grid lands within a few ms of it on a quiet machine;
// the suite also runs beside the package build, whose load alone can delay
// one wake by tens of ms. A lost tick or a moved grid is a whole interval
// (1.2 s or more) off.
constexpr double kOnGridMs = 100;

void busyFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
    }
}

TEST_F(GuiQtSchedulerTest, SlowTimersTickOnTheirGrid) {
    QElapsedTimer clock;
    clock.start();
    std::array<SlowTimer, 3> slow{{{5000, 2, {}, {}}, {2500, 4, {}, {}}, {1200, 10, {}, {}}}};
    // The 5 s tick works for a while, so the 2.5 s tick due with it comes
    // that much late, and the one after it on time: a wake's lateness varies.
    slow[0].work = [] { busyFor(8); };
    for (SlowTimer& s : slow) s.start(scheduler, clock);
    ASSERT_TRUE(runUntil([&] { return slow[0].done() && slow[1].done() && slow[2].done(); }, 20000));

    for (const SlowTimer& s : slow) {
        for (size_t k = 0; k < s.wanted; ++k) {
            EXPECT_NEAR(s.tickMs(k), static_cast<double>(s.intervalMs) * static_cast<double>(k + 1), kOnGridMs)
                << s.intervalMs << " ms timer, tick " << k + 1;
        }
    }
}

TEST_F(GuiQtSchedulerTest, AfterAStallSlowTimersCatchUpByTheRuleAndKeepTheirGrid) {
    QElapsedTimer clock;
    clock.start();
    // The stall runs from 1.3 s to about 3.7 s. 1.2 s: 2400 and 3600 fall
    // in it, the older 1.3 s behind at its end: let go, the grid starts again
    // from there. 2.5 s: 2500, 1.2 s behind, less than an interval: let go
    // all the same. 3 s: 3000, 0.7 s behind: caught up, the grid stays.
    SlowTimer letGo{1200, 5, {}, {}};
    SlowTimer letGoSlow{2500, 3, {}, {}};
    SlowTimer caughtUp{3000, 3, {}, {}};
    for (SlowTimer* s : {&letGo, &letGoSlow, &caughtUp}) s->start(scheduler, clock);

    // A handler that holds the event thread for 2.4 s.
    qint64 stallEndNs = 0;
    QTimer::singleShot(1300, Qt::PreciseTimer, [&] {
        HandlerGate::Scope handler;
        usleep(2400000);
        stallEndNs = clock.nsecsElapsed();
    });
    ASSERT_TRUE(runUntil([&] { return letGo.done() && letGoSlow.done() && caughtUp.done(); }, 20000));
    const double stallEndMs = static_cast<double>(stallEndNs) / 1e6;
    ASSERT_GT(stallEndMs - 2500, QtScheduler::kMaxDebtMs) << "the stall came too early to test the rule";
    ASSERT_LT(stallEndMs - 3000, QtScheduler::kMaxDebtMs) << "the stall came too late to test the rule";

    EXPECT_NEAR(letGo.tickMs(0), 1200, kOnGridMs);
    for (size_t k = 1; k < letGo.wanted; ++k) {
        EXPECT_NEAR(letGo.tickMs(k), stallEndMs + 1200.0 * static_cast<double>(k - 1), kOnGridMs)
            << "1.2 s timer, tick " << k + 1;
    }
    for (size_t k = 0; k < letGoSlow.wanted; ++k) {
        EXPECT_NEAR(letGoSlow.tickMs(k), stallEndMs + 2500.0 * static_cast<double>(k), kOnGridMs)
            << "2.5 s timer, tick " << k + 1;
    }
    EXPECT_NEAR(caughtUp.tickMs(0), stallEndMs, kOnGridMs) << "3 s timer: its late tick";
    EXPECT_NEAR(caughtUp.tickMs(1), 6000, kOnGridMs);
    EXPECT_NEAR(caughtUp.tickMs(2), 9000, kOnGridMs);
}

}  // namespace
}  // namespace tolmara::programtest
