// Model timers on Qt's event loop. These run in real time: each waits for
// an event with a generous deadline, never for a fixed time.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

#include "UiTestSupport.h"
#include "ui/QtScheduler.h"

namespace tolmara::uitest {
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
    void SetUp() override { app(); }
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

}  // namespace
}  // namespace tolmara::uitest
