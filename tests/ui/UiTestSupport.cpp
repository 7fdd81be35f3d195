// SPDX-License-Identifier: Apache-2.0
#include "UiTestSupport.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/MainDeskWindow.h"

namespace tolmara::uitest {

// Builds the shared application, synthesizes input and runs the desk fixture. Input helpers send
// events straight to a widget, so handlers have finished when the helper returns. The fixture
// creates the desk before its windows, settles both with passes, and steps virtual time to obtain
// frames.
QApplication& app() {
    static QApplication* instance = [] {
        // The platform is chosen during QApplication construction, so the variable must be set
        // first; a value already present wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        return a;
    }();
    return *instance;
}

namespace {

// The buttons argument is the state after the event: a press passes the left button, a release
// passes none.
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

void mousePress(QWidget* w, QPoint at) { sendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton); }
void mouseMove(QWidget* w, QPoint at) {
    // A move has no causing button, but the left one is reported as held, which makes it a drag.
    QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void mouseRelease(QWidget* w, QPoint at) { sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton); }

void click(QWidget* w) {
    const QPoint centre = w->rect().center();
    mousePress(w, centre);
    mouseRelease(w, centre);
}

void key(QWidget* w, int qtKey, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

void type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        // Qt key codes for digits and Latin letters match their uppercase characters: '7' gives
        // Key_0 + 7, 'a' gives Key_A.
        const int qtKey = c.isDigit() ? Qt::Key_0 + (c.unicode() - u'0') : c.toUpper().unicode();
        key(w, qtKey, QString(c));
    }
}

bool PaintCounter::eventFilter(QObject*, QEvent* e) {
    if (e->type() == QEvent::Paint) ++count;
    // Returning false lets the paint go on to the widget.
    return false;
}

void DeskWindowsTest::SetUp() {
    app();
    desk = std::make_unique<Desk>(dialogs, scheduler, sink);
    ui = std::make_unique<DeskUi>(*desk, false);
    desk->start();
    // The playback desk minimised the main desk as it opened; these tests
    // work on the main desk as an operator does after MAIN DESK.
    desk->showMainDesk();
    pass();
    ui->mainWindow()->activateWindow();
    pass();
}

void DeskWindowsTest::TearDown() {
    // The windows were built on a reference to the desk, so they go first.
    ui.reset();
    desk.reset();
    // Objects released with deleteLater are destroyed now, not during a later test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DeskWindowsTest::pass() {
    ui->repaintPass();
    QApplication::processEvents();
}

const FrameJob& DeskWindowsTest::tick() {
    const size_t before = sink.jobs.size();
    // Advancing by exactly one interval should yield one frame; the returned reference lasts only
    // until the sink's vector grows again.
    scheduler.advance(main().transmitterClock.interval());
    EXPECT_EQ(sink.jobs.size(), before + 1);
    return sink.jobs.back();
}

}  // namespace tolmara::uitest
