// SPDX-License-Identifier: Apache-2.0
// Real clocks behind a real modal message box: the desk's frames keep
// leaving, and the windows behind the box get their repaint hook, while the
// box is open. Bounds are loose: the machine may be busy.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include "UiTestSupport.h"
#include "platform/Timer.h"
#include "ui/QtDialogs.h"
#include "program/QtScheduler.h"

namespace tolmara::uitest {
namespace {

TEST(GuiDialogClocks, FramesKeepLeavingWhileAMessageBoxIsOpen) {
    app();
    QtDialogs dialogs;
    QtScheduler scheduler;
    RecordingSink sink;
    Desk desk(dialogs, scheduler, sink);
    desk.start();
    int repaintsBehindTheBox = 0;
    HandlerGate::setAfterHandler([&] {
        if (HandlerGate::dialogOpen()) ++repaintsBehindTheBox;
    });

    // The box closes itself after 2 s, as an operator's OK would.
    bool sawBox = false;
    std::size_t framesWhenShown = 0;
    QTimer::singleShot(0, [&] {
        framesWhenShown = sink.jobs.size();
        sawBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
    });
    QTimer::singleShot(2000, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            for (QAbstractButton* b : box->buttons()) b->click();
        }
    });
    std::size_t framesWhileOpen = 0;
    {
        // The operator's click on "Clear All Events" with an empty list.
        HandlerGate::Scope handler;
        desk.clearAllEvents();
        framesWhileOpen = sink.jobs.size() - framesWhenShown;
    }
    HandlerGate::setAfterHandler(nullptr);

    ASSERT_TRUE(sawBox);
    ASSERT_EQ(desk.eventsIfOpen()->eventCount(), 0);
    // About 28 frames at one per 70 ms; a handful shows the clock ran.
    EXPECT_GE(framesWhileOpen, 5u);
    EXPECT_GE(repaintsBehindTheBox, 5) << "each tick behind the box repaints after itself";
    EXPECT_EQ(scheduler.heldBack(), 0);
}

TEST(GuiDialogClocks, ATickThatOpensABoxKeepsItsOwnClockGoing) {
    app();
    QtDialogs dialogs;
    QtScheduler scheduler;
    Timer timer;
    int ticks = 0;
    int ticksBehindTheBox = 0;
    bool opened = false;
    bool closed = false;
    timer.onTick = [&] {
        ++ticks;
        if (HandlerGate::dialogOpen()) ++ticksBehindTheBox;
        if (opened) return;
        opened = true;
        QTimer::singleShot(500, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                for (QAbstractButton* b : box->buttons()) b->click();
            }
        });
        dialogs.messageBox({"The line went away", "DMX output", MsgButtons::Ok, MsgIcon::Warning, 0});
        closed = true;
    };
    timer.setInterval(10);
    timer.attach(&scheduler);
    QElapsedTimer clock;
    clock.start();
    while (!closed && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(closed);
    // About 50 ticks in 500 ms; a handful shows the clock was not held.
    EXPECT_GE(ticksBehindTheBox, 5);
}

}  // namespace
}  // namespace tolmara::uitest
