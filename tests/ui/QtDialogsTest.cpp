// SPDX-License-Identifier: Apache-2.0
// Qt message boxes and file dialogs for the desk's requests.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "UiTestSupport.h"
#include "platform/Timer.h"
#include "ui/QtDialogs.h"

namespace tolmara::uitest {
namespace {

// Tests how desk message requests and file filters turn into Qt ones. A message box blocks its
// caller, so each box test first queues an answering callback, then opens the box; the callback
// runs in the box's own event loop, copies what it shows into a Seen record and presses a button.
// The test then compares the returned result and the record with what was asked for. The filter
// test needs no window and only compares strings.
struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    bool handlerBusy = true;
    bool dialogOpen = false;
};

// Answers the next message box by pressing the button with the given text,
// after noting what it showed.
void answerNextBox(Seen& seen, const QString& press) {
    // The zero timeout fires only once an event loop runs, so this must be called before
    // messageBox. The record is captured by reference and must outlive the callback, while the
    // button text is copied.
    QTimer::singleShot(0, [&seen, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        // Button texts may carry a mnemonic mark, so "&Yes" is noted as "Yes"; text() returns a
        // copy, and the button itself keeps its mark.
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text().remove(QLatin1Char('&'));
        if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        // Gate state has to be read here, while the box is still open; after the click it
        // describes a different moment.
        seen.handlerBusy = HandlerGate::busy();
        seen.dialogOpen = HandlerGate::dialogOpen();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text().remove(QLatin1Char('&')) == press) b->click();
        }
    });
}

class GuiQtDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    QtDialogs dialogs;
};

TEST_F(GuiQtDialogsTest, YesNoQuestionShowsTheRequestAndLetsTheClocksRunBehindIt) {
    Seen seen;
    answerNextBox(seen, QStringLiteral("Yes"));
    // With YesNo buttons, the trailing 1 is expected to make No the default, although the callback
    // presses Yes.
    const MsgResult r = dialogs.messageBox({"Are You Shure?", "Close", MsgButtons::YesNo, MsgIcon::Critical, 1});
    EXPECT_EQ(r, MsgResult::Yes);
    EXPECT_EQ(seen.title, QStringLiteral("Close"));
    EXPECT_EQ(seen.text, QStringLiteral("Are You Shure?"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Yes")));
    EXPECT_EQ(seen.defaultButton, QStringLiteral("No"));
    EXPECT_FALSE(seen.handlerBusy) << "ticks run while the box is open";
    EXPECT_TRUE(seen.dialogOpen);
    EXPECT_FALSE(HandlerGate::busy());
    EXPECT_FALSE(HandlerGate::dialogOpen());
}

TEST_F(GuiQtDialogsTest, AnswersMapToTheDesksResults) {
    struct Case {
        MsgButtons buttons;
        const char* press;
        MsgResult expected;
    };
    for (const Case& c : {Case{MsgButtons::YesNo, "No", MsgResult::No}, Case{MsgButtons::Ok, "OK", MsgResult::Ok}}) {
        Seen seen;
        answerNextBox(seen, QString::fromLatin1(c.press));
        EXPECT_EQ(dialogs.messageBox({"text", "title", c.buttons, MsgIcon::Information, 0}), c.expected) << c.press;
        EXPECT_EQ(seen.icon, QMessageBox::Information);
    }
}

TEST(GuiQtDialogsFilters, DeskFiltersBecomeQtNameFilters) {
    struct Case {
        const char* filter;
        QStringList expected;
    };
    // Text without a bar is a bare pattern; otherwise descriptions and patterns alternate. Each
    // pattern gains its other-case twin, given spelling first, so "*.PAT;*.TXT" yields four
    // patterns, while "*.*" has no letters and stays single. A description that already ends in
    // its pattern must not show it twice.
    const Case cases[] = {
        {"*.PAT", {"*.PAT *.pat"}},
        {"*.sld", {"*.sld *.SLD"}},
        {"Show files (*.sld)|*.sld", {"Show files (*.sld *.SLD)"}},
        {"Events|*.EVE|All files|*.*", {"Events (*.EVE *.eve)", "All files (*.*)"}},
        {"Patches|*.PAT;*.TXT", {"Patches (*.PAT *.pat *.TXT *.txt)"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(QtDialogs::nameFilters(c.filter), c.expected) << c.filter;
}

}  // namespace
}  // namespace tolmara::uitest
