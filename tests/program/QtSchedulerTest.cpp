// Model timers on Qt's event loop. These run in real time: each waits for
// an event with a generous deadline, never for a fixed time.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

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

TEST_F(GuiQtSchedulerCatchUpTest, JitteryWakesKeepTheRate) {
    // Wakes late by up to 4 ms and early by up to 0.4 ms, in a pattern: the
    // ticks follow the clock, one per interval, with no drift either way.
    const int offsetsUs[] = {100, 4000, -400, 2500, 0, 3900, -300, 700};
    for (int i = 1; i <= 2000; ++i) {
        nowNs = 5000000LL * i + 1000LL * offsetsUs[i % 8];
        scheduler.wake(timer);
    }
    EXPECT_NEAR(ticks, 2000, 1);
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

}  // namespace
}  // namespace tolmara::programtest
