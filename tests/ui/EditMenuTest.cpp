// SPDX-License-Identifier: Apache-2.0
// The Edit menu and undo keys of both desks: the items name the change and
// are greyed when there is none, the keys undo the desk's change unless a
// text box has the focus, typing in a box is one step once the box is
// left, and the titles carry the unsaved mark.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "UiTestSupport.h"
#include "maindesk/MainDesk.h"
#include "playback/PlaybackDesk.h"
#include "ui/MainDeskWindow.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara::uitest {
namespace {

class GuiEditMenuTest : public DeskWindowsTest {
protected:
    static QMenu* editMenu(QMainWindow* w) {
        for (QAction* a : w->menuBar()->actions()) {
            if (a->menu() && a->text() == QStringLiteral("&Edit")) return a->menu();
        }
        return nullptr;
    }
    // The key pressed: the Edit menu's action that has it as its shortcut.
    static void pressShortcut(QMainWindow* w, const QKeySequence& key) {
        for (QAction* a : editMenu(w)->actions()) {
            if (a->shortcuts().contains(key)) {
                a->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no shortcut " << key.toString().toStdString();
    }
    QPushButton* progButton() {
        for (QPushButton* b : ui->mainWindow()->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("PROG") && b->isVisible()) return b;
        }
        return nullptr;
    }
};

TEST_F(GuiEditMenuTest, BothDesksOfferUndoAndRedoNamingTheChange) {
    for (QMainWindow* w : std::initializer_list<QMainWindow*>{ui->mainWindow(), ui->playbackWindow()}) {
        QMenu* menu = editMenu(w);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Undo"));
        EXPECT_FALSE(menu->actions()[0]->isEnabled());
        EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        EXPECT_EQ(menu->actions()[1]->shortcuts(),
                  (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}));
    }
    for (int ch = 0; ch < kChannels; ++ch) main().setChannelLevel(ch, 100);
    ASSERT_NE(progButton(), nullptr);
    click(progButton());
    pass();
    for (QMainWindow* w : std::initializer_list<QMainWindow*>{ui->mainWindow(), ui->playbackWindow()}) {
        QMenu* menu = editMenu(w);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Undo PROG chaser 1-01 step 1"));
        EXPECT_TRUE(menu->actions()[0]->isEnabled());
        EXPECT_FALSE(menu->actions()[1]->isEnabled());
        EXPECT_TRUE(w->windowTitle().contains(QStringLiteral("*"))) << w->windowTitle().toStdString();
    }
    EXPECT_EQ(ui->mainWindow()->windowTitle(), QStringLiteral("DMX-512 Ostrel's Way *untitled"));

    // Undo from the playback desk's menu; redo with Ctrl+Y on the main desk.
    editMenu(ui->playbackWindow())->actions()[0]->trigger();
    pass();
    EXPECT_EQ(desk->state().chaseLevel(1, 1, 1, 0), 0);
    EXPECT_EQ(ui->mainWindow()->windowTitle(), QStringLiteral("DMX-512 Ostrel's Way untitled"));
    EXPECT_EQ(editMenu(ui->mainWindow())->actions()[1]->text(), QStringLiteral("Redo PROG chaser 1-01 step 1"));
    ui->mainWindow()->setFocus();
    pressShortcut(ui->mainWindow(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    pass();
    EXPECT_EQ(desk->state().chaseLevel(1, 1, 1, 0), 100);
    pressShortcut(ui->mainWindow(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    pass();
    EXPECT_EQ(desk->state().chaseLevel(1, 1, 1, 0), 0);
}

TEST_F(GuiEditMenuTest, TypingInATextBoxIsOneStepOnceTheBoxIsLeft) {
    PlaybackDeskWindow* pw = ui->playbackWindow();
    ASSERT_NE(pw, nullptr);
    QLineEdit* name = nullptr;
    for (QLineEdit* e : pw->findChildren<QLineEdit*>()) {
        if (e->text() == QStringLiteral("3") && !e->isReadOnly()) name = e;
    }
    ASSERT_NE(name, nullptr) << "submaster 3's name box";
    pw->show();
    pw->activateWindow();
    name->setFocus();
    pass();
    ASSERT_EQ(QApplication::focusWidget(), name);
    name->selectAll();
    type(name, QStringLiteral("Wash"));
    pass();
    EXPECT_EQ(desk->playdesk().submasterNames[2].text(), "Wash");
    EXPECT_FALSE(desk->undoItem.enabled()) << "no step while typing";

    // Leaving the box makes the typing one step.
    pw->setFocus();
    pass();
    EXPECT_EQ(desk->undoItem.caption(), "Undo Names");

    // Outside any box, Ctrl+Z takes the naming back.
    pressShortcut(pw, QKeySequence(Qt::CTRL | Qt::Key_Z));
    pass();
    EXPECT_EQ(desk->playdesk().submasterNames[2].text(), "3");
    EXPECT_EQ(name->text(), QStringLiteral("3"));
}

}  // namespace
}  // namespace tolmara::uitest
