// SPDX-License-Identifier: Apache-2.0
// The playback desk through its real widgets: clicks on chaser and preset
// buttons reach the DMX frame, typed characters reach the key map and still
// the focused control, and the window keeps one size that holds everything.
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "UiTestSupport.h"
#include "playback/PlaybackDesk.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara::uitest {
namespace {

class GuiPlaybackTest : public DeskWindowsTest {
protected:
    void SetUp() override {
        DeskWindowsTest::SetUp();
        win = ui->playbackWindow();
        ASSERT_NE(win, nullptr);
        scheduler.advance(5);  // the players are idle and clocked
    }
    PlaybackDesk& play() { return *desk->playdeskIfOpen(); }
    // Bank b, chaser j: every channel at `level` in step 1, marked.
    void program(int bank, int chaser, int level) {
        for (int ch = 0; ch < kChannels; ++ch) desk->state().chaseLevel(bank, chaser, 1, ch) = level;
        play().players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].setBack(colours::mainDeskBack);
    }
    void press(QWidget* w, int qtKey, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent e(QEvent::KeyPress, qtKey, mods, text);
        QApplication::sendEvent(w, &e);
        QKeyEvent r(QEvent::KeyRelease, qtKey, mods, text);
        QApplication::sendEvent(w, &r);
    }

    PlaybackDeskWindow* win = nullptr;
};

TEST_F(GuiPlaybackTest, AClickedChaserReachesTheFrameAtTheNextTick) {
    program(3, 5, 180);
    click(win->chaserButton(3, 4));
    const FrameJob& frame = tick();
    EXPECT_EQ(frame.frame[0], 180);
    EXPECT_EQ(frame.frame[63], 180);
    pass();
    EXPECT_EQ(win->outputLampColour(10), (Rgb{0, 180, 0}));
    EXPECT_EQ(play().players[2].tempoText.text(), " 140 Bpm");
}

TEST_F(GuiPlaybackTest, AClickedPresetRecallsItsLook) {
    program(2, 9, 90);
    desk->state().submasterLevel(4, 7) = 250;
    click(win->chaserButton(2, 8));
    play().submasterFaders[4].setValue(0);
    click(win->presetButton(31));  // unstored: nothing happens
    play().copyToPresetButton.click();
    click(win->presetButton(6));
    play().playdeskOffButton.click();
    EXPECT_EQ(tick().frame[7], 0);
    click(win->presetButton(6));
    const FrameJob& frame = tick();
    EXPECT_EQ(frame.frame[7], 250);
    EXPECT_EQ(frame.frame[0], 90);
}

TEST_F(GuiPlaybackTest, PlayerOneShowsItsCrossfade) {
    desk->state().stepCount(1, 2) = 2;
    program(1, 2, 255);
    click(win->chaserButton(1, 1));
    scheduler.advance(5 * 20);
    pass();
    EXPECT_EQ(win->fadeBar()->value(), play().fadeProgress.value());
    EXPECT_GT(win->fadeBar()->value(), 10);
    EXPECT_EQ(win->fadeBar()->maximum(), 50);
    EXPECT_EQ(win->speedBar(0)->maximum(), 198);
    EXPECT_EQ(win->speedBar(0)->value(), 100);
}

struct KeyCase {
    const char* what;
    int qtKey;
    Qt::KeyboardModifiers mods;
    QString text;
    int code;
};

// What the keyboard sends on Linux, as code page 1252 codes. A Spanish
// layout types every character of the map; a US layout types the same
// characters where it has them.
TEST(GuiKeyCodes, TypedCharactersBecomeCodePageCodes) {
    app();
    const KeyCase cases[] = {
        {"q", Qt::Key_Q, Qt::NoModifier, "q", 113},
        {"Shift+q", Qt::Key_Q, Qt::ShiftModifier, "Q", 81},
        {"1", Qt::Key_1, Qt::NoModifier, "1", 49},
        {"es Shift+1", Qt::Key_Exclam, Qt::ShiftModifier, "!", 33},
        {"es Shift+2", Qt::Key_QuoteDbl, Qt::ShiftModifier, "\"", 34},
        {"es Shift+3", Qt::Key_periodcentered, Qt::ShiftModifier, QString(QChar(0xB7)), 183},
        {"es Shift+4", Qt::Key_Dollar, Qt::ShiftModifier, "$", 36},
        {"es Shift+5", Qt::Key_Percent, Qt::ShiftModifier, "%", 37},
        {"es Shift+6", Qt::Key_Ampersand, Qt::ShiftModifier, "&", 38},
        {"es Shift+7", Qt::Key_Slash, Qt::ShiftModifier, "/", 47},
        {"es Shift+8", Qt::Key_ParenLeft, Qt::ShiftModifier, "(", 40},
        {"es ,", Qt::Key_Comma, Qt::NoModifier, ",", 44},
        {"es Shift+,", Qt::Key_Semicolon, Qt::ShiftModifier, ";", 59},
        {"es ñ", Qt::Key_Ntilde, Qt::NoModifier, QString(QChar(0xF1)), 241},
        {"es €", Qt::Key_E, Qt::GroupSwitchModifier, QString(QChar(0x20AC)), 128},
        {"us Shift+3", Qt::Key_NumberSign, Qt::ShiftModifier, "#", 35},
        {"us Shift+2", Qt::Key_At, Qt::ShiftModifier, "@", 64},
        {"us Shift+7", Qt::Key_Ampersand, Qt::ShiftModifier, "&", 38},
        {"us ;", Qt::Key_Semicolon, Qt::NoModifier, ";", 59},
        {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, QString(QChar(17)), 17},
        {"Ctrl+Shift+K", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(11)), 11},
        {"Ctrl+I without text", Qt::Key_I, Qt::ControlModifier, "", 9},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t", 9},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", 8},
        {"Enter", Qt::Key_Return, Qt::NoModifier, "\r", 13},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)), 27},
        {"Alt+e", Qt::Key_E, Qt::AltModifier, "e", -1},
        {"F1", Qt::Key_F1, Qt::NoModifier, "", -1},
        {"outside the code page", Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x0142)), -1},
        {"a character beyond 16 bits", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x8E\xB5"), -1},
    };
    for (const KeyCase& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.qtKey, c.mods, c.text);
        EXPECT_EQ(PlaybackDeskWindow::characterCode(e), c.code) << c.what;
    }
}

// Presses as X delivers them on US and French keyboards, with the key's
// place (X keycode = evdev + 8): a place the map leaves empty starts no
// chaser, whatever character it types; a mapped place plays its button.
TEST_F(GuiPlaybackTest, AStrayKeyAtAKnownPlaceStartsNoChaser) {
    for (auto [bank, chaser] : {std::pair{4, 16}, {3, 7}, {3, 1}, {3, 4}, {3, 2}, {3, 8}, {1, 1}, {3, 3}}) {
        program(bank, chaser, 100);
    }
    const struct {
        const char* what;
        int qtKey;
        Qt::KeyboardModifiers mods;
        quint32 evdev;
        QString text;
    } stray[] = {
        {"us ;", Qt::Key_Semicolon, Qt::NoModifier, 39, ";"},
        {"us /", Qt::Key_Slash, Qt::NoModifier, 53, "/"},
        {"us Shift+'", Qt::Key_QuoteDbl, Qt::ShiftModifier, 40, "\""},
        {"us Shift+9", Qt::Key_ParenLeft, Qt::ShiftModifier, 10, "("},
        {"fr !", Qt::Key_Exclam, Qt::NoModifier, 53, "!"},
        {"fr $", Qt::Key_Dollar, Qt::NoModifier, 27, "$"},
        {"Ctrl+1", Qt::Key_1, Qt::ControlModifier, 2, "1"},
        {"Meta+1", Qt::Key_1, Qt::MetaModifier, 2, "1"},
    };
    for (const auto& k : stray) {
        QKeyEvent e(QEvent::KeyPress, k.qtKey, k.mods, k.evdev + 8, 0, 0, k.text);
        const int code = playedKeyCode(PlaybackDeskWindow::keyPress(e, true));
        if (code >= 0) play().keyPreview(code);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(desk->state().players[static_cast<size_t>(n)].chaser, 0) << k.what << ", player " << n + 1;
        }
    }
    // The same keyboard's Shift+3 ("#") is the Spanish Shift+3: chaser 3 on player 3.
    QKeyEvent hash(QEvent::KeyPress, Qt::Key_NumberSign, Qt::ShiftModifier, 4 + 8, 0, 0, QStringLiteral("#"));
    play().keyPreview(playedKeyCode(PlaybackDeskWindow::keyPress(hash, true)));
    EXPECT_EQ(desk->state().players[2].chaser, 3);
    EXPECT_EQ(play().keyPressedText.text(), "183");
}

TEST_F(GuiPlaybackTest, KeysPlayTheDeskAndStillReachTheFocusedBox) {
    program(3, 3, 77);
    // Shift+3 on a Spanish keyboard, typed into a submaster name box.
    QLineEdit* name = win->submasterNameBox(2);
    name->setFocus();
    name->setCursorPosition(1);
    press(name, Qt::Key_periodcentered, Qt::ShiftModifier, QString(QChar(0xB7)));
    EXPECT_EQ(play().keyPressedText.text(), "183");
    EXPECT_EQ(desk->state().players[2].chaser, 3);
    EXPECT_EQ(play().submasterNames[2].text(), "3\u00b7") << "the box still gets its character";

    // Backspace stores into preset "14" while armed and still deletes.
    play().copyToPresetButton.click();
    press(name, Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(play().keyPressedText.text(), "8");
    EXPECT_EQ(play().presetButtons[13].back(), colours::presetMark);
    EXPECT_EQ(play().submasterNames[2].text(), "3");

    // A key the focused control ignores travels to its parents: one press.
    press(win->chaserButton(1, 0), Qt::Key_F, Qt::NoModifier, "f");
    EXPECT_EQ(play().keyPressedText.text(), "102");
    int previews = 0;
    const std::string before = play().keyPressedText.text();
    play().keyPressedText.onChange = [&] { ++previews; };
    press(win->chaserButton(4, 0), Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    press(win->chaserButton(4, 0), Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    EXPECT_EQ(previews, 1) << "the same text twice changes the display once";
    EXPECT_EQ(play().keyPressedText.text(), "27");
    pass();
}

TEST_F(GuiPlaybackTest, OneFixedSizeThatHoldsEverythingOnALaptopScreen) {
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    EXPECT_GE(win->width(), win->minimumSizeHint().width());
    EXPECT_LE(win->width(), 1366);
    EXPECT_LE(win->height() + 30, 768) << "with a title bar";
    // Every widget lies inside the window.
    const QRect inside = win->rect();
    for (QWidget* w : win->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(win) || w->isWindow()) continue;
        const QRect r(w->mapTo(win, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(r)) << w->metaObject()->className() << " at " << r.x() << "," << r.y();
    }
    ASSERT_NE(win->eventsArea(), nullptr);
    EXPECT_GE(win->eventsArea()->width(), 380);
}

}  // namespace
}  // namespace tolmara::uitest
