// SPDX-License-Identifier: Apache-2.0
// The clocks never stop for a dialog: while a handler waits on a dialog, the
// transmitter, the main desk's runner, the players and the events keep their
// time; a tick's message waits for the open dialog to close; and a handler
// that changes the desk in steps shows its messages only once it is whole.
#include <deque>

#include "DeskFixture.h"
#include "TempFolder.h"
#include "events/ScriptedPlayer.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

// An output that reports a lost line at a given time, and again whenever
// the test pushes more reports.
class ReportingOutput : public OutputControl {
public:
    explicit ReportingOutput(const Scheduler& clock) : clock_(clock) {}
    void retryPort() override {}
    std::optional<std::string> takeReport() override {
        if (reports.empty() || clock_.nowMs() < reportAtMs) return std::nullopt;
        std::string r = reports.front();
        reports.pop_front();
        return r;
    }
    std::string target() const override { return "OLA universe 1"; }
    std::deque<std::string> reports;
    long long reportAtMs = 0;

private:
    const Scheduler& clock_;
};

class DialogClocks : public ::testing::Test {
protected:
    void SetUp() override {
        desk = std::make_unique<Desk>(dialogs, scheduler, sink, &output, &player);
        desk->start();
        scheduler.advance(5);
    }
    void TearDown() override { desk.reset(); }
    MainDesk& main() { return desk->mainDesk(); }
    ShowState& state() { return desk->state(); }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& m : dialogs.shown) texts.push_back(m.text);
        return texts;
    }
    // The next dialog stays open for ms of the desk's time.
    void keepNextDialogOpenFor(long long ms) {
        dialogs.whileOpen = [this, ms] {
            dialogs.whileOpen = nullptr;
            scheduler.advance(ms);
        };
    }

    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    ScriptedPlayer player{scheduler};
    ReportingOutput output{scheduler};
    FrameLog sink;
    std::unique_ptr<Desk> desk;
};

TEST_F(DialogClocks, EveryClockKeepsItsTimeWhileTheSaveDialogIsOpen) {
    // The main desk's runner: chaser (1,1), four steps, stepping every 426 ms.
    for (int s = 1; s <= 4; ++s) state().chaseLevel(1, 1, s, 0) = 10 * s;
    state().stepCount(1, 1) = 4;
    main().chaserUpButton.click();
    main().chaserDownButton.click();
    main().playPauseButton.click();
    ASSERT_EQ(main().stepTimer.interval(), 426);
    int runnerSteps = 0;
    main().stepTimer.onTick = [&, tick = main().stepTimer.onTick] {
        tick();
        ++runnerSteps;
    };
    // Player 2's chaser 1 (bank 2): three steps at the fastest speed; a music
    // event 5 s into the first track presses it.
    for (int s = 1; s <= 3; ++s) {
        for (int ch = 0; ch < kChannels; ++ch) state().chaseLevel(2, 1, s, ch) = 50 * s;
    }
    state().stepCount(2, 1) = 3;
    state().chaseSpeed[static_cast<size_t>(ShowState::countIndex(2, 1))] = 140;
    desk->playdesk().players[1].chaserButtons[0].setBack(colours::mainDeskBack);
    int playerSteps = 0;
    Timer& playerClock = desk->playdesk().playerClock;
    playerClock.onTick = [&, tick = playerClock.onTick, step = 0]() mutable {
        tick();
        if (state().players[1].step != step) ++playerSteps;
        step = state().players[1].step;
    };
    desk->events().addEvent(kTrackSpan + 5000, 16);
    player.connect();
    player.cue(0, 0);
    scheduler.advance(15);
    player.play();
    // The line goes away 3 s into the dialog, and its report comes twice.
    output.reportAtMs = scheduler.nowMs() + 3000;
    output.reports = {"OLA is not running", "OLA is not running"};

    const std::size_t framesBefore = sink.frames.size();
    std::size_t shownWhileOpen = 99;
    dialogs.whileOpen = [&] {
        dialogs.whileOpen = nullptr;
        scheduler.advance(10000);
        shownWhileOpen = dialogs.shown.size();
    };
    main().saveShowItem.click();  // cancelled after 10 s

    const auto frames = sink.frames.size() - framesBefore;
    EXPECT_GE(frames, 10000u / 70 - 1) << "a frame every 70 ms behind the dialog";
    EXPECT_LE(frames, 10000u / 70 + 1);
    EXPECT_GE(runnerSteps, 10000 / 426 - 1);
    EXPECT_EQ(state().players[1].chaser, 1) << "the music event fired behind the dialog";
    EXPECT_GE(playerSteps, 10) << "player 2 stepped through its chaser behind the dialog";
    EXPECT_EQ(shownWhileOpen, 0u) << "no message box opened over the file dialog";
    EXPECT_EQ(messages(), std::vector<std::string>{"OLA is not running"}) << "shown once, after the dialog closed";
    EXPECT_EQ(dialogs.fileDialogs.size(), 1u);
}

TEST_F(DialogClocks, ATicksMessageOpensItsOwnBoxWhenNoDialogIsOpenAndTheClocksRunBehindIt) {
    output.reportAtMs = scheduler.nowMs();
    output.reports = {"first", "second"};
    keepNextDialogOpenFor(1000);
    const std::size_t framesBefore = sink.frames.size();
    scheduler.advance(70);
    // "first" opened from the transmitter's tick; "second", raised behind it,
    // came once "first" was closed.
    EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));
    EXPECT_GE(sink.frames.size() - framesBefore, 1000u / 70);
}

TEST_F(DialogClocks, PatchEntriesAreAllTakenBeforeTheFirstMessageShows) {
    PatchEditor& editor = desk->patchEditor();
    editor.open();
    for (int i = 0; i < 256; ++i) editor.entryBoxes[static_cast<size_t>(i)].setText(std::to_string(1 + i % 64));
    editor.entryBoxes[3].setText("x");
    editor.entryBoxes[200].setText("999");
    std::vector<std::int16_t> tableWhenOpen;
    dialogs.whileOpen = [&] {
        if (tableWhenOpen.empty()) tableWhenOpen.assign(state().patchTable.begin(), state().patchTable.begin() + 256);
    };
    editor.okButton.click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    ASSERT_EQ(tableWhenOpen.size(), 256u);
    EXPECT_EQ(tableWhenOpen[255], 1 + 255 % 64) << "the last entry was taken before the first message";
    EXPECT_EQ(tableWhenOpen[3], 0);
    EXPECT_EQ(tableWhenOpen[200], 0);
}

TEST_F(DialogClocks, LoadedEventsAreWholeBeforeTheirMessageShows) {
    TempFolder folder;
    folder.write("short.EVE", "EVENTS4\r\n 2 \r\n10000000\r\n 7 \r\n");
    dialogs.openAnswers.push_back(folder.path("short.EVE"));
    std::string labelWhenOpen, captionWhenOpen;
    int countWhenOpen = -1;
    dialogs.whileOpen = [&] {
        if (dialogs.shown.empty()) return;  // the file dialog
        labelWhenOpen = desk->events().eventlabel.text();
        captionWhenOpen = desk->playdesk().window.caption();
        countWhenOpen = desk->events().eventCount();
    };
    desk->events().loadEventsItem.click();
    ASSERT_EQ(messages(), std::vector<std::string>{"ERROR Less events Data than expected! (fixed)"});
    EXPECT_EQ(countWhenOpen, 1);
    EXPECT_EQ(labelWhenOpen, desk->events().eventlabel.text());
    EXPECT_EQ(captionWhenOpen, desk->playdesk().window.caption());
}

TEST_F(DialogClocks, ACloseRequestBehindTheCloseQuestionIsNotAskedAndChangesNothing) {
    dialogs.answers = {MsgResult::Yes, MsgResult::Yes};
    // Behind the open question, a second close request (from a remote, say)
    // cannot open a dialog over it: it counts as cancelled, with a beep.
    bool innerClosed = true;
    dialogs.whileOpen = [&] {
        dialogs.whileOpen = nullptr;
        innerClosed = desk->requestCloseMain();
    };
    EXPECT_TRUE(desk->requestCloseMain());
    EXPECT_FALSE(innerClosed) << "a question behind a dialog is not asked";
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.beeps, 1);
    EXPECT_TRUE(desk->ended());
}

}  // namespace
