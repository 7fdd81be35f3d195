// SPDX-License-Identifier: Apache-2.0
// The playback desk, the output monitor and the setup dialogs through their
// real widgets: opening, closing and the controls that reach the desk.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "UiTestSupport.h"
#include "maindesk/MainDesk.h"
#include "maindesk/SetupDialogs.h"
#include "playback/PlaybackDesk.h"
#include "maindesk/NameEditor.h"
#include "ui/EditorWindows.h"
#include "ui/MainDeskWindow.h"
#include "ui/OutputMonitorWindow.h"
#include "ui/PlaybackDeskWindow.h"
#include "ui/SetupWindows.h"

namespace tolmara::uitest {
namespace {

using GuiWindowsTest = DeskWindowsTest;

// Opens each window by a menu action, a button or its model's menu item, works the real widgets
// and compares them with the desk's models. ui hands out the windows and desk the models behind
// them, and pass() has to run between an action and its checks so that the two sides agree. tick()
// runs the mixer and returns the frame job, which shows what would go out and to which port.
// Questions are answered from dialogs.answers, to be filled before the action that asks, and
// messages are collected in dialogs.shown.
TEST_F(GuiWindowsTest, PlaybackDeskCloseBoxFollowsTheAnswer) {
    // Kept for the whole test: after No it must still be the current window, and after Yes its
    // visibility is still read, so closing must not delete the widget within pass().
    PlaybackDeskWindow* first = ui->playbackWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->isVisible());

    dialogs.answers.push_back(MsgResult::No);
    first->close();
    pass();
    EXPECT_EQ(ui->playbackWindow(), first);
    EXPECT_TRUE(first->isVisible());

    dialogs.answers.push_back(MsgResult::Yes);
    first->close();
    pass();
    EXPECT_EQ(desk->playdeskIfOpen(), nullptr);
    EXPECT_EQ(ui->playbackWindow(), nullptr);
    EXPECT_FALSE(first->isVisible());

    // The next mix brings a fresh playback desk into being, hidden.
    tick();
    pass();
    ASSERT_NE(ui->playbackWindow(), nullptr);
    // The new window must be bound to the new desk and not to the one just closed.
    EXPECT_EQ(ui->playbackWindow()->model(), desk->playdeskIfOpen());
    EXPECT_FALSE(ui->playbackWindow()->isVisible());
}

TEST_F(GuiWindowsTest, SubmasterFaderKeysReachItsLevelBox) {
    PlaybackDeskWindow* win = ui->playbackWindow();
    FaderWidget* fader = win->submasterFader(0);
    key(fader, Qt::Key_Home);  // to the top: full
    pass();
    PlaybackDesk& p = *desk->playdeskIfOpen();
    // The fader's value runs against its level: 0, at the top, gives 255.
    EXPECT_EQ(p.submasterFaders[0].value(), 0);
    EXPECT_EQ(p.submasterLevels[0].text(), "255");
    EXPECT_EQ(fader->state().value, 0);
    EXPECT_EQ(fader->state().back, PlaybackColours::idleSubmaster(0));
}

TEST_F(GuiWindowsTest, OutputMonitorShowsTheFrameWhileItIsOpen) {
    main().realOutButton.click();  // REAL OUT
    pass();
    OutputMonitorWindow* monitor = ui->outputMonitorWindow();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isVisible());

    // Buttons and grid cells both count from 0, so index 16 is channel 17.
    click(ui->mainWindow()->fullButton(16));
    // The click only sets the level. The monitor shows the mixed frame, so a mix has to run first.
    tick();
    pass();
    EXPECT_EQ(monitor->grid()->cell(16).number, 255) << "channel 17 sits in the row headed 17, column 1";
    // The cell's green follows its level, 255 here, and a channel at 0 stays black.
    EXPECT_EQ(monitor->grid()->cell(16).back, (Rgb{0, 255, 0}));
    EXPECT_EQ(monitor->grid()->cell(0).number, 0);
    EXPECT_EQ(monitor->grid()->cell(0).back, (Rgb{0, 0, 0}));

    monitor->close();
    pass();
    // Closing the widget must reach the model as well, or the desk would still take the monitor to
    // be open.
    EXPECT_FALSE(desk->outputMonitor().window.shown());
    EXPECT_FALSE(monitor->isVisible());
}

TEST_F(GuiWindowsTest, RefreshRateScrollBarRetimesTheTransmitter) {
    ui->mainWindow()->refreshRateAction()->trigger();
    pass();
    RefreshRateWindow* dialog = ui->refreshRateWindow();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->rateBar()->value(), 70);

    // Acts like a click in the bar's trough, using the bar's own page step: 70 + 5 = 75. The
    // transmitter's interval, the text and the bar must all arrive at that number.
    dialog->rateBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    pass();
    EXPECT_EQ(main().transmitterClock.interval(), 75);
    EXPECT_EQ(desk->refreshRate().rateText.text(), " 75 mS");
    EXPECT_EQ(dialog->rateBar()->value(), 75);

    dialog->close();
    pass();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(desk->refreshRate().window.shown());
}

TEST_F(GuiWindowsTest, PortRadioButtonsStayInStepWithTheChoice) {
    ui->mainWindow()->portAction()->trigger();
    pass();
    PortWindow* dialog = ui->portWindow();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->lpt1()->isChecked());

    // On the round indicator, where a click always lands on the button.
    const QPoint indicator(6, dialog->lpt2()->height() / 2);
    mousePress(dialog->lpt2(), indicator);
    mouseRelease(dialog->lpt2(), indicator);
    pass();
    EXPECT_EQ(desk->state().portAddress, 632);
    EXPECT_TRUE(dialog->lpt2()->isChecked());
    EXPECT_FALSE(dialog->lpt1()->isChecked());

    mousePress(dialog->lpt2(), indicator);  // a second click must not clear the choice
    mouseRelease(dialog->lpt2(), indicator);
    pass();
    EXPECT_TRUE(dialog->lpt2()->isChecked());
    // The chosen port travels with the frame job, so a tick shows that the choice reaches the
    // output and not just the dialog.
    EXPECT_EQ(tick().portAddress, 632);
}

TEST_F(GuiWindowsTest, PortDialogOffersTheVirtualInterface) {
    ui->mainWindow()->portAction()->trigger();
    pass();
    PortWindow* dialog = ui->portWindow();
    ASSERT_NE(dialog->virtualInterface(), nullptr);
    EXPECT_EQ(dialog->virtualInterface()->text(), QStringLiteral("Virtual interface"));
    EXPECT_TRUE(dialog->virtualInterface()->isVisibleTo(dialog));
    const QPoint indicator(6, dialog->virtualInterface()->height() / 2);
    // Unlike the printer ports, this option is checked through the dialog's shown choice and not
    // through a port address.
    mousePress(dialog->virtualInterface(), indicator);
    mouseRelease(dialog->virtualInterface(), indicator);
    pass();
    EXPECT_TRUE(dialog->virtualInterface()->isChecked());
    EXPECT_FALSE(dialog->lpt1()->isChecked());
    EXPECT_EQ(desk->portDialog().shownChoice(), (OutputChoice{OutputChoice::Kind::Virtual}));
}

// Esc closes the small dialogs wherever the focus is in them; the name
// editor's Esc is its Cancel.
TEST_F(GuiWindowsTest, EscClosesThePortDialogAndTheNameEditor) {
    ui->mainWindow()->portAction()->trigger();
    pass();
    PortWindow* port = ui->portWindow();
    ASSERT_TRUE(port->isVisible());
    port->universeBox()->setFocus();
    // The key goes straight to the box with the focus, together with its character, code 27. The
    // box must therefore neither swallow Esc nor take it as text.
    key(port->universeBox(), Qt::Key_Escape, QString(QChar(27)));
    pass();
    EXPECT_FALSE(desk->portDialog().window.shown());
    EXPECT_FALSE(port->isVisible());

    // Opens the dialog again after the first Esc closed it. The same pointer is used on, so the
    // window outlives its closing.
    ui->mainWindow()->portAction()->trigger();
    pass();
    key(port->lpt2(), Qt::Key_Escape, QString(QChar(27)));
    pass();
    EXPECT_FALSE(port->isVisible()) << "again, from an option button";
    // 888 is the address that goes with LPT1, chosen at the start. LPT2 would have made it 632.
    EXPECT_EQ(desk->state().portAddress, 888) << "Esc chooses nothing";

    PlaybackDesk& play = *desk->playdeskIfOpen();
    play.editNamesItem.click();
    pass();
    NameEditorWindow* names = nullptr;
    // The name editor is looked for by its class among the application's top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* n = qobject_cast<NameEditorWindow*>(w)) names = n;
    }
    ASSERT_NE(names, nullptr);
    ASSERT_TRUE(names->isVisible());
    // value(0) gives null for an empty list, where indexing would be out of range, so the next
    // line can report it.
    QLineEdit* first = names->findChildren<QLineEdit*>().value(0);
    ASSERT_NE(first, nullptr);
    first->setFocus();
    // Leaves an unsaved change in the box, so that the caption check at the end has something to
    // catch.
    type(first, QStringLiteral("x"));
    key(first, Qt::Key_Escape, QString(QChar(27)));
    pass();
    EXPECT_FALSE(desk->nameEditor().window.shown());
    EXPECT_FALSE(names->isVisible());
    EXPECT_EQ(play.players[0].chaserButtons[0].caption(), "Chaser 1") << "nothing applied";
}

TEST_F(GuiWindowsTest, PortDialogOlaUniverseTakesATypedNumberAndRefusesABadOne) {
    ui->mainWindow()->portAction()->trigger();
    pass();
    PortWindow* dialog = ui->portWindow();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->ola()->text(), QStringLiteral("OLA universe"));
    EXPECT_EQ(dialog->universeBox()->text(), QStringLiteral("1"));

    // A number typed while a printer port is chosen waits for the OLA option.
    dialog->universeBox()->selectAll();
    type(dialog->universeBox(), QStringLiteral("12"));
    // Return hands the number over to the model, but it does not select the OLA option.
    key(dialog->universeBox(), Qt::Key_Return);
    pass();
    EXPECT_EQ(desk->portDialog().olaUniverseText.text(), "12");
    EXPECT_TRUE(dialog->lpt1()->isChecked());

    const QPoint indicator(6, dialog->ola()->height() / 2);
    mousePress(dialog->ola(), indicator);
    mouseRelease(dialog->ola(), indicator);
    pass();
    EXPECT_TRUE(dialog->ola()->isChecked());
    EXPECT_FALSE(dialog->lpt1()->isChecked());
    EXPECT_FALSE(dialog->lpt2()->isChecked());
    EXPECT_EQ(tick().portAddress, 888);  // the show keeps its port

    // A bad number: one message, and the box shows the universe in use.
    dialog->universeBox()->selectAll();
    type(dialog->universeBox(), QStringLiteral("x9"));
    key(dialog->universeBox(), Qt::Key_Return);
    pass();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("\"x9\""), std::string::npos);
    // The box goes back to 12, the last number accepted, and not to the 1 it started with. The OLA
    // option stays chosen.
    EXPECT_EQ(dialog->universeBox()->text(), QStringLiteral("12"));
    EXPECT_TRUE(dialog->ola()->isChecked());

    mousePress(dialog->lpt2(), indicator);
    mouseRelease(dialog->lpt2(), indicator);
    pass();
    EXPECT_FALSE(dialog->ola()->isChecked());
    // Choosing LPT2 gives up OLA, and now the show's own port does change, from 888 to 632.
    EXPECT_EQ(tick().portAddress, 632);
}

}  // namespace
}  // namespace tolmara::uitest
