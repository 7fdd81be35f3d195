// SPDX-License-Identifier: Apache-2.0
// The main desk window driven through its real widgets.
#include <QAction>
#include <QPushButton>

#include "UiTestSupport.h"
#include "maindesk/MainDesk.h"
#include "platform/NumberText.h"
#include "playback/PlaybackDesk.h"
#include "ui/MainDeskWindow.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara::uitest {
namespace {

// Drives the main desk window by clicks, keys, drags and menu actions, then compares the layers a
// change passes through: the desk model from main(), the output frame returned by tick(), and the
// widgets' own state. pass() runs between input and widget checks so that the window can catch up
// with the model. Channel faders run upside down against the level: fader value 0 is level 255 and
// value 255 is level 0, so expected positions are 255 minus the level.
class GuiMainDeskTest : public DeskWindowsTest {
protected:
    MainDeskWindow& win() { return *ui->mainWindow(); }
    // The action is a toggle, so this relies on the programming controls being shown at the start.
    // A failed ASSERT here leaves this helper but not the test that called it.
    void hideClearMixer() {
        win().programModeAction()->trigger();
        pass();
        ASSERT_TRUE(win().clearMixerButton()->isHidden());
    }
};

TEST_F(GuiMainDeskTest, TypedLevelWithEnterSetsTheChannelAndMovesToTheNextBox) {
    // While Clear Mixer is shown, Enter in a level box presses it instead of applying the typed
    // level.
    hideClearMixer();
    ModelKeysLineEdit* box = win().levelBox(0);
    click(box);
    type(box, QStringLiteral("128"));
    pass();
    EXPECT_EQ(box->text(), QStringLiteral("128"));
    EXPECT_EQ(main().channelLevel(0), 0) << "no level before Enter";

    key(box, Qt::Key_Return);
    pass();
    EXPECT_EQ(tick().frame[0], 128);
    // The leading space tells the desk's own formatted text from the "128" that was typed.
    EXPECT_EQ(box->text(), QStringLiteral(" 128"));
    // Level 128 puts the inverted fader at 255 - 128 = 127.
    EXPECT_EQ(win().channelFader(0)->state().value, 127);
    EXPECT_EQ(main().focusedLevelBox(), 1);
    EXPECT_TRUE(win().levelBox(1)->hasFocus());
}

TEST_F(GuiMainDeskTest, EnterInALevelBoxPressesClearMixerWhileItIsShown) {
    click(win().fullButton(5));
    click(win().fullButton(9));
    pass();
    ModelKeysLineEdit* box = win().levelBox(5);
    click(box);
    pass();
    EXPECT_EQ(box->selectedText(), QStringLiteral(" 255")) << "a click selects the whole text";

    type(box, QStringLiteral("100"));
    key(box, Qt::Key_Enter);
    pass();
    const FrameJob& frame = tick();
    EXPECT_EQ(frame.frame[5], 0);
    // Channel 9 was not typed into, so its fall from 255 to 0 shows that the whole mixer was
    // cleared, not just the edited channel.
    EXPECT_EQ(frame.frame[9], 0);
    EXPECT_EQ(box->text(), QStringLiteral(" 0")) << "the typed value is not applied";
}

TEST_F(GuiMainDeskTest, EnterOnAFocusedButtonClicksThatButtonNotClearMixer) {
    click(win().fullButton(0));
    // Focus is set without a mouse click, so channel 1 can reach 255 through the Return key alone.
    win().fullButton(1)->setFocus(Qt::TabFocusReason);
    pass();
    key(win().fullButton(1), Qt::Key_Return);
    pass();
    const FrameJob& frame = tick();
    // Channel 0 would have dropped to 0 if Return had pressed Clear Mixer.
    EXPECT_EQ(frame.frame[0], 255);
    EXPECT_EQ(frame.frame[1], 255);
}

TEST_F(GuiMainDeskTest, FullAndZeroButtonsReachTheFrameAndTheLevelBox) {
    click(win().fullButton(2));
    pass();
    EXPECT_EQ(tick().frame[2], 255);
    EXPECT_EQ(win().levelBox(2)->text(), QStringLiteral(" 255"));

    click(win().zeroButton(2));
    pass();
    EXPECT_EQ(tick().frame[2], 0);
    EXPECT_EQ(win().levelBox(2)->text(), QStringLiteral(" 0"));
}

TEST_F(GuiMainDeskTest, DraggingAFaderShowsTheLevelAsItGoes) {
    FaderWidget* fader = win().channelFader(3);
    const int x = fader->width() / 2;
    // Value 255 is where the thumb rests at level 0, so the press takes hold of the thumb; a press
    // beside it would page the fader instead.
    mousePress(fader, QPoint(x, fader->valueToPixel(255)));
    const int midway = fader->height() / 2;
    mouseMove(fader, QPoint(x, midway));
    pass();
    const int position = fader->pixelToValue(midway);
    // Keeps the midway point well clear of both ends, so a fader that jumped to 0 or 255 could not
    // pass the checks below.
    ASSERT_GT(position, 50);
    ASSERT_LT(position, 200);
    EXPECT_EQ(fader->state().value, position);
    // A position of 120, for example, must read as level 135, and it must do so before the button
    // is released.
    EXPECT_EQ(win().levelBox(3)->text(), QString::fromStdString(signedText(255 - position)))
        << "shown while the thumb moves";

    mouseMove(fader, QPoint(x, 0));
    mouseRelease(fader, QPoint(x, 0));
    pass();
    EXPECT_EQ(tick().frame[3], 255);
    EXPECT_EQ(win().levelBox(3)->text(), QStringLiteral(" 255"));

    // A click below the thumb pages the fader down by its large change.
    mousePress(fader, QPoint(x, fader->height() - 3));
    mouseRelease(fader, QPoint(x, fader->height() - 3));
    pass();
    // The page moves the fader value from 0 to 15, so the level falls from 255 to 240.
    EXPECT_EQ(win().levelBox(3)->text(), QStringLiteral(" 240"));
}

TEST_F(GuiMainDeskTest, FaderBandShowsTheOutputUntilTheMonitorIsDisabled) {
    click(win().fullButton(0));
    pass();
    // The band starts at 0 and its length follows the output level, here the full 255; with the
    // monitor off the length drops to 0 although the channel is still up.
    EXPECT_EQ(win().channelFader(0)->state().selStart, 0);
    EXPECT_EQ(win().channelFader(0)->state().selLength, 255);

    main().monitorButton.click();
    pass();
    EXPECT_EQ(win().channelFader(0)->state().selLength, 0);
}

TEST_F(GuiMainDeskTest, IdleTicksRepaintNothingAndAChangeRepaintsItsWidget) {
    // Channel 6: its level box has no caret blinking in it.
    PaintCounter fader(win().channelFader(5));
    PaintCounter box(win().levelBox(5));
    PaintCounter lamp(ui->playbackWindow()->outputLamp(5));
    // Ten rounds of tick() and pass() with no change in between: a widget that repaints on every
    // tick would be counted here.
    for (int i = 0; i < 10; ++i) {
        tick();
        pass();
    }
    EXPECT_EQ(fader.count, 0);
    EXPECT_EQ(box.count, 0);
    EXPECT_EQ(lamp.count, 0);

    click(win().fullButton(5));
    tick();
    pass();
    // The number of paints is left open, since one change may cause more than one.
    EXPECT_GT(fader.count, 0);
    EXPECT_GT(box.count, 0);
    EXPECT_GT(lamp.count, 0);
    EXPECT_EQ(ui->playbackWindow()->outputLamp(5)->colour(), (Rgb{0, 255, 0}));
}

TEST_F(GuiMainDeskTest, ProgramModeHidesAndShowsTheProgrammingControls) {
    // isHidden() reports whether the widget itself was hidden, so the result does not depend on
    // its parents being visible.
    EXPECT_FALSE(win().addButton()->isHidden());
    win().programModeAction()->trigger();
    pass();
    EXPECT_TRUE(win().addButton()->isHidden());
    EXPECT_TRUE(win().clearMixerButton()->isHidden());
    win().programModeAction()->trigger();
    pass();
    EXPECT_FALSE(win().addButton()->isHidden());
    EXPECT_FALSE(win().clearMixerButton()->isHidden());
}

TEST_F(GuiMainDeskTest, ZephatorMenuItemShowsItsCheckAndSetsTheSlotCount) {
    QAction* channels256 = win().channels256Action();
    EXPECT_TRUE(channels256->isChecked());
    channels256->trigger();
    pass();
    EXPECT_FALSE(channels256->isChecked());
    // The check mark and the frame length go together: unchecked sends up to slot 64, checked up
    // to slot 256.
    EXPECT_EQ(tick().lastSlot, 64);
    channels256->trigger();
    pass();
    EXPECT_TRUE(channels256->isChecked());
    EXPECT_EQ(tick().lastSlot, 256);
}

TEST_F(GuiMainDeskTest, CloseBoxAnsweredNoKeepsTheDeskRunning) {
    // The answer has to be queued before close(), which brings up the Yes/No question.
    dialogs.answers.push_back(MsgResult::No);
    win().close();
    pass();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_TRUE(win().isVisible());
    EXPECT_FALSE(desk->ended());
    EXPECT_EQ(tick().lastSlot, 256) << "frames keep leaving";
}

TEST_F(GuiMainDeskTest, CloseBoxAnsweredYesEndsTheDesk) {
    bool endedSignal = false;
    QObject::connect(ui.get(), &DeskUi::deskEnded, [&] { endedSignal = true; });
    dialogs.answers.push_back(MsgResult::Yes);
    win().close();
    pass();
    EXPECT_TRUE(desk->ended());
    EXPECT_TRUE(endedSignal);
    EXPECT_FALSE(win().isVisible());
    // Once the desk has ended there is no playback window to ask for, while the main window still
    // exists, hidden, and can be queried.
    EXPECT_EQ(ui->playbackWindow(), nullptr);
}

}  // namespace
}  // namespace tolmara::uitest

namespace tolmara::uitest {
namespace {

// A minimised window costs no repaint work; restored, it shows what changed.
TEST_F(GuiMainDeskTest, AMinimisedWindowCatchesUpWhenRestored) {
    main().window.minimise();
    pass();
    main().setChannelLevel(3, 200);
    EXPECT_EQ(win().refresh(), 0) << "nothing is applied while minimised";
    // The fader still shows 255, the position of level 0, although the model already holds 200.
    EXPECT_EQ(win().channelFader(3)->state().value, 255);
    main().window.restore();
    pass();
    // Restoring brings the fader to 255 - 200 = 55 without the level being set again.
    EXPECT_EQ(win().channelFader(3)->state().value, 55);
}

}  // namespace
}  // namespace tolmara::uitest
