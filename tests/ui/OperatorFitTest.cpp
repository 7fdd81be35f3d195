// SPDX-License-Identifier: Apache-2.0
// What an operator meets on first contact: the focus starts where typing
// goes into no text, the keyboard can be switched off, and every window and
// dialog fits a 1366 x 768 screen, dialogs over the window that opened them.
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "UiTestSupport.h"
#include "playback/PlaybackDesk.h"
#include "ui/BoundWindow.h"
#include "ui/MainDeskWindow.h"
#include "ui/PlaybackDeskWindow.h"
#include "ui/QtDialogs.h"

namespace tolmara::uitest {
namespace {

// Opens the windows through the desk, then inspects the widgets behind them by walking the
// application's top-level widgets, so a window added to openEveryWindow also comes under the focus
// and size checks. closeAndReopenPlaydesk leaves a new playback desk behind, and pointers to the
// old window or model must be fetched again after it. Modal dialogs block their caller, so a zero
// timer queued beforehand answers them from inside the dialog's event loop. Placement over an
// opener is checked as plain rectangle arithmetic, without any window.
constexpr int kScreenW = 1366, kScreenH = 768;
// Added to a measured height before it is compared, so a window may be at most 738 pixels high:
// 738 + 30 = 768.
constexpr int kTitleBar = 30;  // title bar and frame the offscreen platform does not draw

// Read-only boxes count as taking no text, since typing there changes nothing. Null gives false
// too, because qobject_cast passes null through.
bool takesText(const QWidget* w) {
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
    return false;
}

// A snapshot of the visible windows: take it again after opening or closing one. Top-level widgets
// of other classes, such as message boxes, are left out.
std::vector<BoundWindow*> shownWindows() {
    std::vector<BoundWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<BoundWindow*>(w); b && b->isVisible()) out.push_back(b);
    }
    return out;
}

class GuiOperatorTest : public DeskWindowsTest {
protected:
    // Looked up at each call, so it follows the desk through a reopening. There is no null check:
    // call it only while a playback desk exists.
    PlaybackDesk& play() { return *desk->playdeskIfOpen(); }
    void openEveryWindow() {
        desk->showOutputMonitor();
        desk->showRefreshRate();
        desk->showPortDialog();
        desk->showAbout();
        desk->showPatchEditor();
        desk->showNameEditor();
        desk->showPlaydesk();
        pass();
    }
    void expectFocusOffText(const char* when) {
        for (BoundWindow* w : shownWindows()) {
            QWidget* f = w->focusWidget();
            // A failed ASSERT leaves only this helper: the remaining windows go unchecked, but the
            // calling test carries on.
            ASSERT_NE(f, nullptr) << when << ": " << w->windowTitle().toStdString() << " has no focus to start from";
            EXPECT_FALSE(takesText(f)) << when << ": " << w->windowTitle().toStdString() << " starts in a "
                                       << f->metaObject()->className();
        }
    }
    // Closes the playback desk as the operator does (answering Yes) and
    // lets the mixer run, then presses PLAY DESK on the main desk.
    void closeAndReopenPlaydesk() {
        // The answer has to be queued before close(), which asks its question at once.
        dialogs.answers.push_back(MsgResult::Yes);
        ui->playbackWindow()->close();
        pass();
        // Mixing is what brings a new playback desk into being after the old one has gone.
        tick();
        pass();
        // An earlier reopening may have left the main desk minimised, so it is brought up before
        // its button is pressed.
        desk->showMainDesk();
        pass();
        main().playDeskButton.click();
        pass();
    }
};

TEST_F(GuiOperatorTest, EveryWindowOpensAndReopensWithTheFocusOffText) {
    // The playback desk as the program opens it.
    ASSERT_NE(ui->playbackWindow(), nullptr);
    EXPECT_FALSE(takesText(ui->playbackWindow()->focusWidget()));
    openEveryWindow();
    expectFocusOffText("first opening");

    // The operator types into boxes, closes the dialogs and opens them again.
    for (BoundWindow* w : shownWindows()) {
        if (w == ui->mainWindow()) continue;  // it stays open throughout
        // Puts the focus into the first editable box of each window, as a mouse click would. The
        // second opening then shows that the focus is set afresh and not simply kept from last
        // time.
        for (QLineEdit* e : w->findChildren<QLineEdit*>()) {
            if (!e->isReadOnly()) {
                e->setFocus(Qt::MouseFocusReason);
                break;
            }
        }
    }
    desk->nameEditor().cancelButton.click();
    desk->patchEditor().cancelButton.click();
    desk->refreshRate().close();
    desk->portDialog().close();
    pass();
    closeAndReopenPlaydesk();
    openEveryWindow();
    expectFocusOffText("second opening");
}

TEST_F(GuiOperatorTest, KeysTypedOnAFreshPlaybackDeskPlayItAndNameNothing) {
    // Round 0 plays the desk the program started with, round 1 the one made by reopening. The
    // window pointer and the button's mark belong to a single playback desk, so both are set up
    // again in each round.
    for (int round = 0; round < 2; ++round) {
        PlaybackDeskWindow* win = ui->playbackWindow();
        desk->state().chaseLevel(2, 2, 1, 0) = 99;
        play().players[1].chaserButtons[1].setBack(colours::mainDeskBack);
        QWidget* focus = win->focusWidget();
        ASSERT_NE(focus, nullptr);
        key(focus, Qt::Key_1, QStringLiteral("1"));
        key(focus, Qt::Key_S, QStringLiteral("s"));
        pass();
        EXPECT_EQ(desk->state().players[1].chaser, 2) << "s plays player 2's chaser 2";
        // The display shows the code of the last character: "s" is 115, and it has replaced the 49
        // of "1".
        EXPECT_EQ(play().keyPressedText.text(), "115");
        // An untouched name is the submaster's own number, so a "1" or "s" that slipped into a box
        // would show here.
        for (int s = 0; s < kSubmasters; ++s) EXPECT_EQ(play().submasterNames[static_cast<size_t>(s)].text(), std::to_string(s + 1));
        closeAndReopenPlaydesk();
        EXPECT_TRUE(main().window.minimised()) << "reopening the playback desk minimises the main desk";
    }
}

TEST_F(GuiOperatorTest, KeyboardControlSwitchedOffLetsKeysOnlyType) {
    PlaybackDeskWindow* win = ui->playbackWindow();
    desk->state().chaseLevel(1, 1, 1, 0) = 99;
    play().players[0].chaserButtons[0].setBack(colours::mainDeskBack);
    QAction* keyboard = nullptr;
    for (QAction* a : win->menuBar()->actions()) {
        if (!a->menu()) continue;
        // The item is found by its caption in whichever menu holds it, so moving it to another
        // menu does not break the test, but renaming it does.
        for (QAction* item : a->menu()->actions()) {
            if (item->text() == QStringLiteral("&Keyboard Control")) keyboard = item;
        }
    }
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(keyboard->isCheckable());
    EXPECT_TRUE(keyboard->isChecked()) << "on by default";
    keyboard->trigger();
    pass();
    EXPECT_FALSE(keyboard->isChecked());
    EXPECT_FALSE(play().keyboardControl());
    EXPECT_EQ(play().keyPressedText.text(), "Keys OFF");

    QLineEdit* name = win->submasterNameBox(0);
    name->setFocus();
    name->selectAll();
    // The leading "1" is the key that plays player 1's chaser 1, so this one text tests both that
    // typing works and that playing is off.
    type(name, QStringLiteral("1Wash"));
    pass();
    EXPECT_EQ(play().submasterNames[0].text(), "1Wash");
    EXPECT_EQ(desk->state().players[0].chaser, 0) << "1 played nothing";
    EXPECT_EQ(play().keyPressedText.text(), "Keys OFF");

    keyboard->trigger();
    pass();
    EXPECT_TRUE(play().keyboardControl());
    // The same key now plays, which also proves that the chaser was ready all along and that the
    // earlier 0 came from the switch.
    type(name, QStringLiteral("1"));
    EXPECT_EQ(desk->state().players[0].chaser, 1);
    EXPECT_EQ(play().keyPressedText.text(), "49");
}

TEST_F(GuiOperatorTest, EveryWindowAndDialogFitsALaptopScreen) {
    openEveryWindow();
    const std::vector<BoundWindow*> windows = shownWindows();
    // Eight are the main desk, the playback desk and the six others opened above. The count also
    // keeps the loop below from passing on an empty list.
    EXPECT_GE(windows.size(), 8u);
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    // Lying wholly on the screen can only be asked of a screen with at least 1366 x 738 pixels
    // available. On a smaller one just the sizes are checked.
    const bool fullSizeScreen = available.width() >= kScreenW && available.height() >= kScreenH - kTitleBar;
    for (BoundWindow* w : windows) {
        const QRect frame = w->frameGeometry();
        EXPECT_LE(frame.width(), kScreenW) << w->windowTitle().toStdString();
        EXPECT_LE(frame.height() + kTitleBar, kScreenH) << w->windowTitle().toStdString();
        if (fullSizeScreen) {
            EXPECT_TRUE(available.contains(frame)) << w->windowTitle().toStdString();
        }
        // Nothing inside is cut off by the window's edge.
        for (QWidget* c : w->findChildren<QWidget*>()) {
            // Hidden children take up no visible room, and children that are windows themselves
            // have a place of their own on the screen.
            if (!c->isVisibleTo(w) || c->isWindow()) continue;
            // Children may be nested several levels deep, so the corner is converted to the
            // window's coordinates before comparing.
            const QRect r(c->mapTo(w, QPoint(0, 0)), c->size());
            EXPECT_TRUE(w->rect().contains(r)) << w->windowTitle().toStdString() << ": " << c->metaObject()->className();
        }
    }
}

TEST_F(GuiOperatorTest, BoxesHoldTheirLongestTexts) {
    PlaybackDeskWindow* win = ui->playbackWindow();
    // Full brings submaster 1 to 255, a level of three digits, and that text is also how its box
    // is found below.
    play().submasterFullButtons[0].click();
    play().submasterNames[0].setText("Master");
    pass();
    QLineEdit* level = nullptr;
    for (QLineEdit* e : win->findChildren<QLineEdit*>()) {
        if (e->text() == QStringLiteral("255")) level = e;
    }
    ASSERT_NE(level, nullptr);
    for (QLineEdit* box : {win->submasterNameBox(0), level}) {
        const QFontMetrics m = box->fontMetrics();
        EXPECT_GE(box->height(), m.height() + 4) << "no text is cut at top or bottom";
        // The text's room: the box less its frame.
        EXPECT_GE(box->width() - 4, m.horizontalAdvance(box->text())) << box->text().toStdString();
    }
}

// The BEAT area's buttons show their longest captions whole.
TEST_F(GuiOperatorTest, TheBeatButtonsHoldTheirCaptions) {
    PlaybackDeskWindow* win = ui->playbackWindow();
    pass();
    for (Button* b : {&play().autoBeatButton, &play().tempoRangeButton, &play().tapButton}) {
        QPushButton* shown = nullptr;
        for (QPushButton* w : win->findChildren<QPushButton*>()) {
            // The widget is matched by the caption its model has now, which is why pass() comes
            // first. Each button found is then measured against all four texts, not only the one
            // it is showing.
            if (w->text() == QString::fromStdString(b->caption())) shown = w;
        }
        ASSERT_NE(shown, nullptr) << b->caption();
        for (const char* caption : {"BARS OFF", "8 BARS", "100-200", "120-240"}) {
            const QFontMetrics m = shown->fontMetrics();
            // The caption's room: the button less its frame and margins.
            EXPECT_GE(shown->width() - 8, m.horizontalAdvance(QString::fromLatin1(caption))) << caption;
        }
    }
}

TEST_F(GuiOperatorTest, ThePlaybackDeskReopensWhereItStood) {
    ui->playbackWindow()->move(37, 21);
    pass();
    // Read back after the move instead of assuming (37, 21), as the platform may settle the window
    // elsewhere.
    const QPoint place = ui->playbackWindow()->pos();
    closeAndReopenPlaydesk();
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    if (available.width() >= kScreenW) {
        EXPECT_EQ(ui->playbackWindow()->pos(), place);
    } else {
        // The offscreen screen is narrower than the window: kept on it.
        EXPECT_EQ(ui->playbackWindow()->pos(), QPoint(available.left(), place.y()));
    }
}

// One placement: a dialog of size frame over opener should land at expected. The size comes back
// unchanged, and only the position is worked out.
struct PlaceCase {
    const char* what;
    QRect opener;
    QSize frame;
    QRect expected;
};

TEST(GuiPlacement, DialogsSitCentredOverTheirOpenerAndWhollyOnScreen) {
    const QRect screen(0, 0, 1366, 768);
    // Centring adds half the difference in size to the opener's corner. In the first case x = 100
    // + (600 - 200) / 2 = 300 and y = 100 + (400 - 100) / 2 = 250. The result is then pushed back
    // onto the screen: in the second case y = 500 + (268 - 400) / 2 = 434 would end at 834, so it
    // becomes 768 - 400 = 368. In the last case y = -150 becomes 0, and the excess height hangs
    // out at the bottom.
    const PlaceCase cases[] = {
        {"centred", QRect(100, 100, 600, 400), QSize(200, 100), QRect(300, 250, 200, 100)},
        {"opener at the bottom edge", QRect(0, 500, 400, 268), QSize(300, 400), QRect(50, 368, 300, 400)},
        {"opener off the right edge", QRect(1200, 0, 400, 200), QSize(300, 100), QRect(1066, 50, 300, 100)},
        {"taller than the screen: the top stays", QRect(0, 0, 800, 600), QSize(400, 900), QRect(200, 0, 400, 900)},
    };
    for (const PlaceCase& c : cases) EXPECT_EQ(BoundWindow::placedOver(c.opener, c.frame, screen), c.expected) << c.what;
    // Both directions are corrected independently: x rises from -20 to 0, and y falls from 700 to
    // 768 - 100 = 668.
    EXPECT_EQ(BoundWindow::keptOn(QRect(-20, 700, 300, 100), screen), QRect(0, 668, 300, 100));
}

// A file dialog's size, parent and folder, then it is answered.
struct DialogSeen {
    QSize size;
    QWidget* parent = nullptr;
    QString folder;
    // Stays false if the timer found no file dialog, so check it before relying on the other
    // fields.
    bool seen = false;
};

// Call this before opening the dialog, since the opening call does not return until the dialog is
// answered. The result is held by reference and must outlive the timer, while the choice is
// copied. An empty choice cancels.
void answerNextFileDialog(DialogSeen& seen, const QString& choose) {
    QTimer::singleShot(0, [&seen, choose] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen.seen = true;
        seen.size = dialog->frameGeometry().size();
        seen.parent = dialog->parentWidget();
        seen.folder = dialog->directory().absolutePath();
        if (choose.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(choose);
            // QFileDialog::accept is protected, so it is invoked by name through the meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
}

TEST_F(GuiOperatorTest, FileDialogsStartInTheShowFolderThenTheLastOneUsed) {
    testing::TempFolder documents;
    // Set only while QtDialogs is constructed: the dialogs opened later still use this folder
    // although the variable is gone by then.
    qputenv("XDG_DOCUMENTS_DIR", QByteArray::fromStdString(documents.path("Docs")));
    QtDialogs qt;
    qunsetenv("XDG_DOCUMENTS_DIR");
    const std::string showFolder = documents.path("Docs") + "/tolmara";

    DialogSeen first;
    answerNextFileDialog(first, {});
    EXPECT_EQ(qt.showOpen({"Load show", "", "sld", "*.sld"}), std::nullopt);
    ASSERT_TRUE(first.seen);
    EXPECT_EQ(first.folder.toStdString(), showFolder);
    EXPECT_TRUE(std::filesystem::is_directory(showFolder)) << "made on first use";
    EXPECT_LE(first.size.width(), kScreenW);
    EXPECT_LE(first.size.height() + kTitleBar, kScreenH);
    EXPECT_NE(first.parent, nullptr) << "the dialog belongs to a desk window";

    std::filesystem::create_directories(documents.path("elsewhere"));
    const std::string chosen = documents.path("elsewhere") + "/gig.sld";
    // The file is written first so that the dialog has an existing one to select. Its contents are
    // not loaded here.
    std::ofstream(chosen) << "LUMAVOXV4\r\n";
    DialogSeen second;
    answerNextFileDialog(second, QString::fromStdString(chosen));
    EXPECT_EQ(qt.showOpen({"Load show", "", "sld", "*.sld"}), chosen);
    EXPECT_EQ(second.folder.toStdString(), showFolder);

    DialogSeen third;
    answerNextFileDialog(third, {});
    // Saving starts where the last opening ended, so both kinds of dialog share one remembered
    // folder.
    qt.showSave({"Save Show", "untitled", "SLD", "*.SLD"});
    EXPECT_EQ(third.folder.toStdString(), documents.path("elsewhere")) << "the folder last used";
}

TEST_F(GuiOperatorTest, MessageBoxesBelongToADeskWindowAndFit) {
    QtDialogs qt;
    QWidget* parent = nullptr;
    QSize size;
    // Capturing the locals by reference works because messageBox blocks until accept() ends the
    // box, while they are still in scope.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        parent = box->parentWidget();
        size = box->frameGeometry().size();
        box->accept();
    });
    qt.messageBox({"If you close the PlayDesk your Events List will be lost, Are you Shure??", "Close PlayDesk!!",
                   MsgButtons::YesNo, MsgIcon::Question, 1});
    // Fails as well when no box came up, because parent is then still null.
    EXPECT_NE(qobject_cast<BoundWindow*>(parent), nullptr);
    EXPECT_LE(size.width(), kScreenW);
    EXPECT_LE(size.height() + kTitleBar, kScreenH);
}

}  // namespace
}  // namespace tolmara::uitest
