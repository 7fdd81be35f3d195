// SPDX-License-Identifier: Apache-2.0
// The playback desk's events menus: events files saved, loaded, taken out of
// shows and cleared, with the messages and titles the operator sees.
#include <filesystem>
#include <fstream>

#include "DeskFixture.h"
#include "TempFolder.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace fs = std::filesystem;

namespace {

// Works the events menus against real files in a temporary folder, with scripted answers in place
// of the operator. A test queues the file name or button first and clicks the menu item
// afterwards, because the dialog takes its answer during the click. It then compares the messages,
// the event list and the window title. The list is kept from one click to the next, so what an
// earlier load left behind is part of what a later step checks.
class EventsMenus : public DeskFixture {
protected:
    std::string path(const std::string& name) const { return folder.path(name); }
    void write(const std::string& name, const std::string& bytes) { folder.write(name, bytes); }
    EventsPanel& events() { return desk->events(); }

    TempFolder folder;
};

TEST_F(EventsMenus, SavedEventsLoadBackCheckedWithBothTitles) {
    events().addEvent(10005000, 64);
    events().addEvent(30000000, 106);
    // Added last but due at the same time as the first event. After loading, the list is in time
    // order and equal times keep the order in which they were added: 64, 3, 106.
    events().addEvent(10005000, 3);
    dialogs.saveAnswers.push_back(path("song.EVE"));
    events().saveEventsItem.click();
    ASSERT_TRUE(messages().empty());
    EXPECT_EQ(state().eventsFileName, path("song.EVE"));
    EXPECT_EQ(play().window.caption(), "Playback desk Ostrel's Way " + path("song.EVE"));

    // Emptied first, so that the three events found later can only have come from the file.
    events().clearEvents();
    dialogs.openAnswers.push_back(path("song.EVE"));
    events().loadEventsItem.click();
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(events().eventCount(), 3);
    EXPECT_EQ(events().actionOf(0), 64);
    EXPECT_EQ(events().actionOf(1), 3);
    EXPECT_EQ(events().timeOf(2), 30000000);
    EXPECT_EQ(events().eventlabel.text(), " events data Checked OK!");
    // The title after loading has two spaces after "desk", the one after saving has one; both are
    // compared to the letter.
    EXPECT_EQ(play().window.caption(), "Playback desk  Ostrel's Way " + path("song.EVE"));
}

TEST_F(EventsMenus, LoadMessagesAndWhatTheListKeeps) {
    // This event shows what a refused file leaves alone: the first three cases must still find it
    // in the list.
    events().addEvent(10000000, 1);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> messages;
        int count;  // events in the list afterwards
    };
    // The cases build on each other, so their order matters. "old numbering" replaces the single
    // event with three, and "one short" then has to bring the list down to one, which shows that a
    // load replaces the list instead of adding to it.
    const Case cases[] = {
        {"wrong first line", "EVENTS5\r\n 1 \r\n", {"Not a mpv EVENTS V.3 or V.4 file !"}, 1},
        {"no count", "EVENTS4\r\n", {"ERROR: Events File Corrupted"}, 1},
        {"count 0", "EVENTS4\r\n 0 \r\n", {"Sorry, No events at this File"}, 1},
        {"old numbering", "EVENTS\r\n 3 \r\n10000000\r\n 5 \r\n10000001\r\n 20 \r\n10000002\r\n 90 \r\n", {}, 3},
        {"one short", "EVENTS4\r\n 2 \r\n10000000\r\n 7 \r\n", {"ERROR Less events Data than expected! (fixed)"}, 1},
        {"one too many", "EVENTS4\r\n 1 \r\n10000000\r\n 7 \r\n10000001\r\n 8 \r\n",
         {"ERROR More events data than expected (ignored)"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the messages of the case before, so that the comparison below covers this load
        // alone.
        dialogs.shown.clear();
        write("case.EVE", c.bytes);
        dialogs.openAnswers.push_back(path("case.EVE"));
        events().loadEventsItem.click();
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(events().eventCount(), c.count);
        // The chosen name is kept even when the file was refused.
        EXPECT_EQ(state().eventsFileName, path("case.EVE"));
    }
    // The old numbering: 5, 20 and 90 are 69, 4 and 106 today.
    dialogs.openAnswers.push_back(path("old.EVE"));
    write("old.EVE", "EVENTS\r\n 3 \r\n10000000\r\n 5 \r\n10000001\r\n 20 \r\n10000002\r\n 90 \r\n");
    events().loadEventsItem.click();
    EXPECT_EQ(events().actionOf(0), 69);
    EXPECT_EQ(events().actionOf(1), 4);
    EXPECT_EQ(events().actionOf(2), 106);
}

TEST_F(EventsMenus, ExtractTakesTheEventsOfAShowAndNothingElse) {
    events().addEvent(20000000, 70);
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    events().clearEvents();
    // The show was saved before this change, so loading its tables along with the events would
    // overwrite the 5.
    state().stepCount(1, 2) = 5;  // not in the file: must survive the extraction

    dialogs.openAnswers.push_back(path("show.sld"));
    events().extractEventsItem.click();
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(events().eventCount(), 1);
    EXPECT_EQ(events().actionOf(0), 70);
    EXPECT_EQ(state().stepCount(1, 2), 5);
    EXPECT_EQ(state().showName, path("show.sld"));
    EXPECT_EQ(dialogs.fileDialogs.back().defaultExt, "sld");

    // The first line is followed by a single line of content, so the tables end too early: one
    // message appears and the event extracted before stays in the list.
    write("short.sld", "LUMAVOXV4\r\nx\r\n");
    dialogs.openAnswers.push_back(path("short.sld"));
    events().extractEventsItem.click();
    EXPECT_EQ(messages().size(), 1u) << "a show shorter than its tables is a failure";
    EXPECT_EQ(events().eventCount(), 1);
}

// The check for an empty list comes before the file dialog, which is why no save answer is queued
// here.
TEST_F(EventsMenus, SavingAnEmptyListOpensNoDialog) {
    events().saveEventsItem.click();
    EXPECT_EQ(messages(), std::vector<std::string>{"No Events to Save!!"});
    EXPECT_TRUE(dialogs.fileDialogs.empty());
}

// An empty list gets a warning and no question. With one event in it, No keeps the event and Yes
// clears the list and updates the label.
TEST_F(EventsMenus, ClearAllAsksFirstAndSaysWhenThereIsNothing) {
    events().clearEventsItem.click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Events List is Empty!");
    EXPECT_EQ(dialogs.shown[0].title, "Clear All Events!!");
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Warning);

    events().addEvent(10000000, 1);
    dialogs.answers.push_back(MsgResult::No);
    events().clearEventsItem.click();
    EXPECT_EQ(events().eventCount(), 1);
    EXPECT_EQ(dialogs.shown.back().text, "Do you want to delete the events list?");
    EXPECT_EQ(dialogs.shown.back().defaultButton, 1);
    dialogs.answers.push_back(MsgResult::Yes);
    events().clearEventsItem.click();
    EXPECT_EQ(events().eventCount(), 0);
    EXPECT_EQ(events().eventlabel.text(), " Now the Events List is Empty!");
}

}  // namespace
