// SPDX-License-Identifier: Apache-2.0
// One dialog at a time: what is raised behind an open dialog waits for it,
// a handler's held messages wait for its change to be whole, and the virtual
// clock can run on from inside a dialog.
#include <gtest/gtest.h>

#include "platform/DialogQueue.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

namespace tolmara {
namespace {

MessageBoxRequest plain(const std::string& text) { return {text, kAppName, MsgButtons::Ok, MsgIcon::None, 0}; }

std::vector<std::string> texts(const ScriptedDialogs& d) {
    std::vector<std::string> t;
    for (const auto& m : d.shown) t.push_back(m.text);
    return t;
}

TEST(DialogQueue, MessagesRaisedBehindAnOpenDialogComeAfterItEachOnce) {
    ScriptedDialogs inner;
    DialogQueue queue(inner);
    std::size_t shownBehind = 0;
    inner.whileOpen = [&] {
        inner.whileOpen = nullptr;
        EXPECT_TRUE(HandlerGate::dialogOpen());
        EXPECT_FALSE(HandlerGate::busy()) << "ticks may run behind the dialog";
        queue.messageBox(plain("lost"));
        queue.messageBox(plain("back"));
        queue.messageBox(plain("lost"));
        shownBehind = inner.shown.size();
    };
    HandlerGate::Scope handler;
    EXPECT_FALSE(queue.showSave({"Save Show", "", "SLD", "*.SLD"}));
    EXPECT_EQ(shownBehind, 0u);
    EXPECT_EQ(texts(inner), (std::vector<std::string>{"lost", "back"}));
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_TRUE(HandlerGate::busy()) << "the handler's depth is back after the dialog";
}

TEST(DialogQueue, QuestionsAndFileDialogsBehindAnOpenDialogCountAsCancelled) {
    ScriptedDialogs inner;
    inner.answers = {MsgResult::Ok, MsgResult::Yes};
    inner.openAnswers = {std::string("a.sld"), std::string("b.sld")};
    DialogQueue queue(inner);
    MsgResult question = MsgResult::Yes;
    std::optional<std::string> file = "x";
    inner.whileOpen = [&] {
        inner.whileOpen = nullptr;
        question = queue.messageBox({"Sure?", "t", MsgButtons::YesNo, MsgIcon::Question, 0});
        file = queue.showOpen({"Load show", "", "sld", "*.sld"});
    };
    queue.messageBox(plain("open"));
    EXPECT_EQ(question, MsgResult::Cancel);
    EXPECT_FALSE(file);
    EXPECT_EQ(inner.beeps, 2);
    EXPECT_EQ(texts(inner), std::vector<std::string>{"open"});
    EXPECT_TRUE(inner.fileDialogs.empty());
}

TEST(DialogQueue, AHoldKeepsPlainMessagesBackUntilItEndsButAsksQuestionsAtOnce) {
    ScriptedDialogs inner;
    DialogQueue queue(inner);
    {
        DialogQueue::Hold hold(queue);
        queue.messageBox(plain("one"));
        {
            DialogQueue::Hold inner2(queue);
            queue.messageBox(plain("one"));  // held messages are not merged
        }
        EXPECT_TRUE(inner.shown.empty());
        queue.messageBox({"Sure?", "t", MsgButtons::YesNo, MsgIcon::Question, 1});
        EXPECT_EQ(texts(inner), std::vector<std::string>{"Sure?"});
    }
    EXPECT_EQ(texts(inner), (std::vector<std::string>{"Sure?", "one", "one"}));
}

TEST(VirtualSchedulerNesting, ADialogInsideATickCanMoveTheClockOnAndItNeverGoesBack) {
    VirtualScheduler scheduler;
    ScriptedDialogs dialogs;
    Timer timer;
    std::vector<long long> at;
    bool opened = false;
    timer.onTick = [&] {
        at.push_back(scheduler.nowMs());
        if (!opened) {
            opened = true;
            dialogs.whileOpen = [&] { scheduler.advance(500); };
            dialogs.messageBox(plain("open"));
        }
    };
    timer.setInterval(100);
    timer.attach(&scheduler);
    scheduler.advance(300);
    // The tick at 100 opened a dialog for 500 ms: the ticks at 200..600 ran
    // behind it, and the outer advance found nothing more due by 300.
    EXPECT_EQ(at, (std::vector<long long>{100, 200, 300, 400, 500, 600}));
    EXPECT_EQ(scheduler.nowMs(), 600);
    scheduler.advance(100);
    EXPECT_EQ(at.back(), 700);
}

}  // namespace
}  // namespace tolmara
