// SPDX-License-Identifier: Apache-2.0
// The MIDI menu of both desks: Learn takes the clicked control instead of
// playing it and shows what to do next along the bottom, Esc leaves it,
// Devices opens the ports' window, and faders waiting for a MIDI fader to
// pick them up are tinted.
#include <QAction>
#include <QGraphicsEffect>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolBar>

#include "TempFolder.h"
#include "UiTestSupport.h"
#include "remote/MidiLearn.h"
#include "ui/MainDeskWindow.h"
#include "ui/MidiDevicesWindow.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara::uitest {
namespace {

// Works the MIDI menu through the real desk windows and reads the outcome back from both the
// widgets and the desk's models. Until startMidi builds a MidiLearn on the desk, the menu's
// entries are grey. After that a test triggers Learn or Devices, calls pass() so that windows and
// models catch up with each other, and only then checks. Profiles that Learn saves land in a
// vector of the fixture. The pick-up test does without MidiLearn and sets the waiting faders'
// names directly on the desk.
class GuiMidiMenuTest : public DeskWindowsTest {
protected:
    void TearDown() override {
        // The learner was built on *desk, so it has to go before the base class tears its own part
        // down.
        learn.reset();
        DeskWindowsTest::TearDown();
    }
    static QMenu* midiMenu(QMainWindow* w) {
        for (QAction* a : w->menuBar()->actions()) {
            // The text is compared with its "&" mnemonic included. A window without the menu gives
            // null, which only the first test checks before using the result.
            if (a->menu() && a->text() == QStringLiteral("&MIDI")) return a->menu();
        }
        return nullptr;
    }
    static QToolBar* learnBar(QMainWindow* w) { return w->findChild<QToolBar*>(QStringLiteral("learnBar")); }
    void startMidi() {
        learn = std::make_unique<MidiLearn>(*desk, folder.path("midi"));
        // Answers null for any name, so no stored profile takes part in the learning.
        learn->profileOf = [](const std::string&) { return nullptr; };
        learn->saved = [this](const MidiProfile& p) { saved.push_back(p); };
        pass();
    }
    testing::TempFolder folder;
    std::unique_ptr<MidiLearn> learn;
    std::vector<MidiProfile> saved;
};

TEST_F(GuiMidiMenuTest, BothDesksHaveTheMenuGreyedUntilMidiRuns) {
    for (QMainWindow* w : std::initializer_list<QMainWindow*>{ui->mainWindow(), ui->playbackWindow()}) {
        QMenu* menu = midiMenu(w);
        ASSERT_NE(menu, nullptr);
        // The entries are reached by position from here on: 0 is Learn, 1 is Devices.
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_TRUE(menu->actions()[0]->isCheckable());
        EXPECT_FALSE(menu->actions()[0]->isEnabled());
        EXPECT_FALSE(menu->actions()[1]->isEnabled());
    }
    startMidi();
    for (QMainWindow* w : std::initializer_list<QMainWindow*>{ui->mainWindow(), ui->playbackWindow()}) {
        EXPECT_TRUE(midiMenu(w)->actions()[0]->isEnabled());
        EXPECT_TRUE(midiMenu(w)->actions()[1]->isEnabled());
    }
}

TEST_F(GuiMidiMenuTest, LearnTakesTheClickedControlAndEscLeavesIt) {
    // Levels in step 1 and the marked button make player 1's chaser 2 playable. Without them, a
    // chaser still at 0 after the click under Learn would prove nothing.
    for (int ch = 0; ch < kChannels; ++ch) desk->state().chaseLevel(1, 2, 1, ch) = 100;
    desk->playdesk().players[0].chaserButtons[1].setBack(colours::mainDeskBack);
    startMidi();
    PlaybackDeskWindow* pw = ui->playbackWindow();
    const int heightBefore = pw->height();
    ASSERT_FALSE(learnBar(pw)->isVisibleTo(pw));
    midiMenu(pw)->actions()[0]->trigger();
    pass();
    EXPECT_TRUE(midiMenu(ui->mainWindow())->actions()[0]->isChecked()) << "one Learn for both desks";
    ASSERT_TRUE(learnBar(pw)->isVisibleTo(pw));
    EXPECT_GT(pw->height(), heightBefore) << "the window makes room for the status line";
    EXPECT_TRUE(learnBar(ui->mainWindow())->isVisibleTo(ui->mainWindow()));

    // The player counts from 1 but the button from 0, so (1, 1) is the control that Learn reports
    // as "player 1 chaser 2".
    QPushButton* chaser = ui->playbackWindow()->chaserButton(1, 1);
    ASSERT_NE(chaser, nullptr);
    click(chaser);
    pass();
    EXPECT_EQ(desk->state().players[0].chaser, 0) << "the click chose the control; it did not play it";
    EXPECT_NE(desk->midiMenu().learnStatus.text().find("player 1 chaser 2"), std::string::npos);
    // A note-on for channel 1: note 40 at velocity 100. It completes the pair with the clicked
    // control, and the profile is saved once.
    EXPECT_TRUE(learn->message("nanoPAD2:nanoPAD2 MIDI 1 24:0", {0x90, 40, 100}));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].controls.back().press, nlohmann::json({{"player", 1}, {"chaser", 2}}));

    // Learn was started on the playback desk, yet Esc goes to the main desk: either window can end
    // it for both.
    key(ui->mainWindow(), Qt::Key_Escape);
    pass();
    EXPECT_FALSE(desk->midiMenu().learning());
    EXPECT_FALSE(learnBar(pw)->isVisibleTo(pw));
    EXPECT_EQ(pw->height(), heightBefore);
    click(chaser);
    pass();
    EXPECT_EQ(desk->state().players[0].chaser, 2) << "with Learn off the click plays";
}

TEST_F(GuiMidiMenuTest, LearnLeavesAClickedFaderWhereItWas) {
    startMidi();
    desk->midiMenu().learnItem.click();
    pass();
    FaderWidget* f = ui->mainWindow()->channelFader(4);
    const int before = desk->mainDesk().channelFaders[4].value();
    mousePress(f, f->rect().center());
    // Dragging to just above the bottom edge would move the fader in ordinary use, so an unchanged
    // value shows that Learn took the whole gesture, not only the press.
    mouseMove(f, QPoint(f->width() / 2, f->height() - 2));
    mouseRelease(f, QPoint(f->width() / 2, f->height() - 2));
    pass();
    EXPECT_EQ(desk->mainDesk().channelFaders[4].value(), before);
    EXPECT_NE(desk->midiMenu().learnStatus.text().find("channel fader 5"), std::string::npos)
        << desk->midiMenu().learnStatus.text();
}

TEST_F(GuiMidiMenuTest, DevicesListsThePorts) {
    startMidi();
    // Replaces the port lookup with one fixed entry, set before Devices is triggered so that the
    // window lists it.
    learn->ports = [] {
        return std::vector<MidiPortInfo>{{"APC MINI:APC MINI MIDI 1", true, true, "apc-mini", "CC 48 = 127, channel 1"}};
    };
    midiMenu(ui->mainWindow())->actions()[1]->trigger();
    pass();
    MidiDevicesWindow* w = ui->midiDevicesWindow();
    ASSERT_TRUE(w->isVisible());
    ASSERT_EQ(w->list()->count(), 1);
    EXPECT_TRUE(w->list()->item(0)->text().contains(QStringLiteral("CC 48 = 127")));
}

TEST_F(GuiMidiMenuTest, FadersWaitingForPickUpAreTinted) {
    // These names count from 1 while channelFader counts from 0, so "channel 2" tints
    // channelFader(1).
    desk->midiPickup().set({"submaster 3", "channel 2", "speed 1"});
    pass();
    const auto tinted = [](QWidget* w) { return w->graphicsEffect() != nullptr; };
    EXPECT_TRUE(tinted(ui->mainWindow()->channelFader(1)));
    EXPECT_FALSE(tinted(ui->mainWindow()->channelFader(2)));
    // Counting over the whole window shows that exactly one fader is tinted, so "channel 2" must
    // not tint a submaster as well.
    int subTinted = 0;
    for (FaderWidget* f : ui->playbackWindow()->findChildren<FaderWidget*>()) subTinted += tinted(f) ? 1 : 0;
    EXPECT_EQ(subTinted, 1);
    int barsTinted = 0;
    for (QScrollBar* b : ui->playbackWindow()->findChildren<QScrollBar*>()) barsTinted += tinted(b) ? 1 : 0;
    EXPECT_EQ(barsTinted, 1);
    desk->midiPickup().set({});
    pass();
    EXPECT_FALSE(tinted(ui->mainWindow()->channelFader(1)));
}

}  // namespace
}  // namespace tolmara::uitest
