// SPDX-License-Identifier: Apache-2.0
// Shows and patches through the main desk's menus: what the operator sees
// after saving and loading, and that a failed or cancelled load loses nothing.
#include <filesystem>
#include <fstream>

#include "DeskFixture.h"
#include "TempFolder.h"
#include "showfile/ShowFile.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace fs = std::filesystem;

namespace {

// Tests queue the dialog's answer first and click the menu item second, because the click runs the
// whole save or load before it returns. path() and write() share one TempFolder, so a file written
// by hand can be given to a dialog by its name.
class FileMenus : public DeskFixture {
protected:
    std::string path(const std::string& name) const { return folder.path(name); }
    void write(const std::string& name, const std::string& bytes) { folder.write(name, bytes); }
    // A show worth saving: a two-step chaser, a submaster, a preset, names, events.
    void programShow() {
        storeStep(2, 3, 1, 40);
        // The last argument is a channel number counted from 1, while chaseLevel() takes an index
        // from 0: this 200 on channel 8 is read back as chaseLevel(2, 3, 2, 7).
        storeStep(2, 3, 2, 200, 8);
        state().stepCount(2, 3) = 2;
        state().chaseSpeed[ShowState::countIndex(2, 3)] = 90;
        state().submasterLevel(4, 9) = 123;
        state().presetStored[5] = true;
        state().presetChasers[ShowState::presetPlayerIndex(5, 2)] = 3;
        state().presetFaderPositions[ShowState::presetSubIndex(5, 4)] = 17;
        state().strobeWait = 33;
        main().transmitterClock.setInterval(40);
        // é and the euro sign below are outside ASCII, so these texts come back whole only if
        // saving and loading convert characters in matching ways.
        play().players[1].chaserButtons[2].setCaption("Strobe é");
        play().submasterNames[4].setText("Back €");
        // Added latest first, so that a loaded list starting with 10000500 shows it is kept in
        // time order. A time is the track times 10000000 plus milliseconds: 10000500 is 500 ms
        // into track 1. Action 18 is 16 + 2, chaser 3 on player 2, the one programmed above.
        desk->events().addEvent(20005000, 64);
        desk->events().addEvent(10000500, 18);
    }

    // Belongs to the test object and not to the desk, so saved files outlast a TearDown() and
    // SetUp() inside a test.
    TempFolder folder;
};

TEST_F(FileMenus, ASavedShowLoadsBackWithNamesEventsAndTitles) {
    programShow();
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    // The text after << is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().text;
    EXPECT_EQ(dialogs.fileDialogs.back().defaultExt, "SLD");
    EXPECT_EQ(main().window.caption(), "Saved DMX-512 Ostrel's Way " + path("show.sld"));
    EXPECT_EQ(play().window.caption(), "Playback desk Ostrel's Way " + path("show.sld"));

    // Another desk, a fresh start, loads it.
    DeskFixture::TearDown();
    // Needed for the load below, and also because the test framework calls TearDown() once more
    // after the body.
    DeskFixture::SetUp();
    dialogs.openAnswers.push_back(path("show.sld"));
    main().loadShowItem.click();
    // Two events were saved, so neither of the notices about an empty or absent events list may
    // appear.
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(state().chaseLevel(2, 3, 2, 7), 200);
    EXPECT_EQ(state().stepCount(2, 3), 2);
    EXPECT_EQ(state().chaseSpeed[ShowState::countIndex(2, 3)], 90);
    EXPECT_EQ(state().submasterLevel(4, 9), 123);
    EXPECT_EQ(state().presetChasers[ShowState::presetPlayerIndex(5, 2)], 3);
    EXPECT_EQ(state().strobeWait, 33);
    EXPECT_EQ(main().transmitterClock.interval(), 40);
    EXPECT_EQ(play().players[1].chaserButtons[2].caption(), "Strobe é");
    EXPECT_EQ(play().players[1].chaserButtons[2].back(), colours::mainDeskBack) << "marked from the loaded steps";
    EXPECT_EQ(play().submasterNames[4].text(), "Back €");
    EXPECT_EQ(play().presetButtons[5].back(), colours::presetMark);
    ASSERT_EQ(desk->events().eventCount(), 2);
    EXPECT_EQ(desk->events().eventslist.items()[0].text, "10000500");
    EXPECT_EQ(desk->events().actionOf(0), 18);
    EXPECT_EQ(main().window.caption(), "Loaded DMX-512 Ostrel's Way " + path("show.sld"));
    // Titles are compared to the letter: after a load there are two blanks behind "desk", after a
    // save one.
    EXPECT_EQ(play().window.caption(), "Playback desk  Ostrel's Way " + path("show.sld"));
    EXPECT_EQ(main().stepLevelFader.value(), 0);
    EXPECT_TRUE(play().window.shown());
    EXPECT_FALSE(state().playdeskReloading);
}

// The desk still holds its two events when the load starts. A count of 2 afterwards, and not 4,
// shows that the file's events replace the old ones instead of joining them.
TEST_F(FileMenus, LoadingAsksNoCloseQuestionEvenWithEvents) {
    programShow();
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    dialogs.openAnswers.push_back(path("show.sld"));
    main().loadShowItem.click();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(desk->events().eventCount(), 2);
}

// Nothing is reset before a right file is open: cancelling, a wrong first
// line or a file that breaks in its tables keep the show that was there.
TEST_F(FileMenus, AFailedOrCancelledLoadKeepsTheShow) {
    programShow();
    // Differs from the right first line in case alone, so the check has to be case-sensitive.
    write("notashow.sld", "lumavoxv4\r\n");
    // The first line is right, so this file passes that check and the load fails further down.
    write("broken.sld", "LUMAVOXV4\r\n" + std::string("name\r\n", 6) + "x\r\n");
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        // "*" asks for exactly one message but leaves its wording open.
        std::string message;  // "" = none
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, ""},
        {"wrong first line", path("notashow.sld"), "Not a LUMAVOX V.3 or V.4 file !"},
        {"missing file", path("nothere.sld"), "*"},
        {"broken tables", path("broken.sld"), "*"},
    };
    // The cases share one desk without programming it again, so a show lost in one case also fails
    // the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages pile up over the loads; without this the count of one would include those of
        // earlier cases.
        dialogs.shown.clear();
        dialogs.openAnswers.push_back(c.answer);
        main().loadShowItem.click();
        if (c.message.empty()) {
            EXPECT_TRUE(messages().empty());
        } else {
            ASSERT_EQ(messages().size(), 1u);
            if (c.message != "*") {
                EXPECT_EQ(messages()[0], c.message);
            }
        }
        EXPECT_EQ(state().stepCount(2, 3), 2);
        EXPECT_EQ(state().chaseSpeed[ShowState::countIndex(2, 3)], 90);
        EXPECT_EQ(play().players[1].chaserButtons[2].caption(), "Strobe é");
        EXPECT_EQ(desk->events().eventCount(), 2);
    }
}

// A count of zero and an absent events section give different messages. Both are notices and not
// failures: the title still reaches "Loaded" for the cut file.
TEST_F(FileMenus, EventsSectionMessagesAndAShowWithoutEvents) {
    dialogs.saveAnswers.push_back(path("empty.sld"));
    main().saveShowItem.click();
    // The same file cut after the tables: no events section at all.
    std::ifstream in(path("empty.sld"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string countLine = " 0 \r\n";
    // Makes sure that the cut below removes the five bytes of the count line and nothing of the
    // tables before it.
    ASSERT_EQ(bytes.substr(bytes.size() - countLine.size()), countLine);
    write("cut.sld", bytes.substr(0, bytes.size() - countLine.size()));

    dialogs.openAnswers.push_back(path("empty.sld"));
    main().loadShowItem.click();
    EXPECT_EQ(messages(), std::vector<std::string>{"The Events List is Empty at this Show"});
    dialogs.shown.clear();
    dialogs.openAnswers.push_back(path("cut.sld"));
    main().loadShowItem.click();
    EXPECT_EQ(messages(), std::vector<std::string>{"Sorry but there is no events data"});
    EXPECT_EQ(main().window.caption(), "Loaded DMX-512 Ostrel's Way " + path("cut.sld"));
}

TEST_F(FileMenus, AnEventsSectionThatBreaksEndsTheLoadWithTheDeskOnScreen) {
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    std::ifstream in(path("show.sld"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string countLine = " 0 \r\n";
    // Replaces the zero count by a count of one, one event line and a word that makes the load
    // fail.
    bytes = bytes.substr(0, bytes.size() - countLine.size()) + " 1 \r\n10000000\r\nfast\r\n";
    write("broken-events.sld", bytes);

    dialogs.openAnswers.push_back(path("broken-events.sld"));
    main().loadShowItem.click();
    ASSERT_EQ(messages().size(), 1u);
    // rfind with position 0 looks at the start of the caption only and gives 0 when it begins with
    // "Loaded".
    EXPECT_NE(main().window.caption().rfind("Loaded", 0), 0u) << "no title of a finished load";
    EXPECT_TRUE(play().window.shown());
    EXPECT_EQ(desk->events().eventCount(), 1) << "the event read before the failure stays";
}

// The folder in the second path does not exist, which makes that save fail.
TEST_F(FileMenus, AFailedSaveSaysWhyAndKeepsTheOldFile) {
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    const auto size = fs::file_size(path("show.sld"));
    dialogs.saveAnswers.push_back(path("no-such-folder/show.sld"));
    main().saveShowItem.click();
    ASSERT_EQ(messages().size(), 1u);
    // The title changes to "Saving" with the new path before the write and to "Saved" only after
    // success, so a failure leaves it here.
    EXPECT_EQ(main().window.caption(), "Saving DMX-512 Ostrel's Way " + path("no-such-folder/show.sld"));
    EXPECT_EQ(fs::file_size(path("show.sld")), size);
    // The next save works.
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    // Still the one message of the failed save, as the list was not cleared; the good save adds
    // none.
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(main().window.caption(), "Saved DMX-512 Ostrel's Way " + path("show.sld"));
}

TEST_F(FileMenus, PatchSavesAndLoadsWithLabelsAndStopsTheRunner) {
    state().patchTable[70] = 12;
    // The leading blank is part of the label and must survive the file untrimmed.
    main().channelLabels[0].setText(" Front");
    dialogs.saveAnswers.push_back(path("rig.PAT"));
    main().savePatchItem.click();
    EXPECT_EQ(state().patchFileName, path("rig.PAT"));
    ASSERT_TRUE(messages().empty());

    // Overwrites what was saved, so that 12 and " Front" can only come from the file.
    state().patchTable[70] = 0;
    main().channelLabels[0].setText("x");
    // Gives the load a runner to stop.
    main().playPauseButton.click();
    dialogs.openAnswers.push_back(path("rig.PAT"));
    main().loadPatchItem.click();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(state().patchTable[70], 12);
    EXPECT_EQ(state().patchTable[0], 1);
    EXPECT_EQ(main().channelLabels[0].text(), " Front");
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(main().stepLevelFader.value(), 0);
    main().editPatchItem.click();
    EXPECT_EQ(desk->patchEditor().window.caption(), "Edit patchlist " + path("rig.PAT"));
}

// The file name is taken over before the first line is checked, so the patch editor's title names
// the refused file while the table keeps its old entries.
TEST_F(FileMenus, PatchWithAWrongFirstLineChangesNothingButTheName) {
    write("bad.PAT", "DMXPATCHV3 \r\n");
    dialogs.openAnswers.push_back(path("bad.PAT"));
    main().loadPatchItem.click();
    EXPECT_EQ(messages(), std::vector<std::string>{"Not a DMXPATCH V.3 file !"});
    EXPECT_EQ(state().patchTable[0], 1);
    EXPECT_EQ(state().patchFileName, path("bad.PAT"));
    main().editPatchItem.click();
    EXPECT_EQ(desk->patchEditor().window.caption(), "Edit patchlist " + path("bad.PAT"));
}

// The stop does not depend on the dialog's answer: the runner ends and the step fader drops to 0
// even when no file is chosen.
TEST_F(FileMenus, CancelledPatchLoadStillStopsTheRunner) {
    main().playPauseButton.click();
    dialogs.openAnswers.push_back(std::nullopt);
    main().loadPatchItem.click();
    EXPECT_EQ(state().chaseRunning, 0);
    EXPECT_EQ(main().stepLevelFader.value(), 0);
    EXPECT_TRUE(messages().empty());
}

}  // namespace
