// SPDX-License-Identifier: Apache-2.0
// The events area of the playback desk through its real widgets.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>

#include "UiTestSupport.h"
#include "desk/Desk.h"
#include "events/EventsPanel.h"
#include "playback/PlaybackDesk.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara::uitest {
namespace {

// Checks the events area from both ends: input goes in as mouse events on widgets, and results are
// read from the EventsPanel model or the widgets themselves. Widgets are looked up by caption,
// tooltip or item count inside eventsArea(), so a changed text shows up as a null pointer. The
// tests show the playback desk and call pass() before any lookup, then call pass() again between
// input and check.
class GuiEventsAreaTest : public DeskWindowsTest {
protected:
    PlaybackDeskWindow& win() { return *ui->playbackWindow(); }
    EventsPanel& events() { return desk->events(); }
    template <class W>
    W* byText(const QString& text) {
        for (W* w : win().eventsArea()->findChildren<W*>()) {
            if (w->text() == text) return w;
        }
        return nullptr;
    }
    // Matches the start of the tooltip, so a tip may go on after the given words; the first match
    // wins.
    QPushButton* byTip(const QString& start) {
        for (QPushButton* b : win().eventsArea()->findChildren<QPushButton*>()) {
            if (b->toolTip().startsWith(start)) return b;
        }
        return nullptr;
    }
    void doubleClick(QWidget* w) {
        const QPoint at = w->rect().center();
        click(w);
        // The full click above comes first, so the button sees press, release, double-click,
        // release, the order Qt delivers for a real double click.
        QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        mouseRelease(w, at);
    }
};

TEST_F(GuiEventsAreaTest, ShowsThePanelsStartTextsAndMenu) {
    desk->showPlaydesk();
    pass();
    ASSERT_NE(byText<QPushButton>(QStringLiteral("CONNECT!")), nullptr);
    ASSERT_NE(byText<QPushButton>(QStringLiteral("CAPTURE")), nullptr);
    EXPECT_NE(byText<QLineEdit>(QStringLiteral("10000000")), nullptr);
    EXPECT_NE(byText<QLineEdit>(QStringLiteral("15 ms")), nullptr);
    QStringList menus;
    for (QAction* a : win().menuBar()->actions()) menus << a->text();
    EXPECT_TRUE(menus.contains(QStringLiteral("E&vents")));
}

TEST_F(GuiEventsAreaTest, AFineDoubleClickMovesTheTimeByFifty) {
    desk->showPlaydesk();
    pass();
    QPushButton* up = byTip(QStringLiteral("5 ms later"));
    ASSERT_NE(up, nullptr);
    doubleClick(up);
    pass();
    // The whole double click adds 50 to the starting 10000000; the single click below adds 5 more,
    // giving 10000055.
    EXPECT_EQ(events().finetime.text(), "10000050");
    click(up);
    pass();
    EXPECT_EQ(events().finetime.text(), "10000055");
}

TEST_F(GuiEventsAreaTest, ClickingAnEventDescribesIt) {
    desk->showPlaydesk();
    events().addEvent(10005000, 64);
    pass();
    QListWidget* list = nullptr;
    // The list is recognised by holding exactly one item, the event just added.
    for (QListWidget* l : win().eventsArea()->findChildren<QListWidget*>()) {
        if (l->count() == 1) list = l;
    }
    ASSERT_NE(list, nullptr);
    const QRect row = list->visualItemRect(list->item(0));
    // Item views take mouse input on their viewport, and visualItemRect() gives viewport
    // coordinates.
    mousePress(list->viewport(), row.center());
    mouseRelease(list->viewport(), row.center());
    pass();
    EXPECT_EQ(events().eventslist.listIndex(), 0);
    EXPECT_EQ(events().eventlabel.text(), " This Event 1 is  Preset 01, Song 1 at 0 m 5 s");
}

}  // namespace
}  // namespace tolmara::uitest
