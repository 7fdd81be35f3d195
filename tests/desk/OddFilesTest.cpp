// SPDX-License-Identifier: Apache-2.0
// Files that are not what a menu expects: pipes, devices, sockets, folders,
// binary data and timing values that would stop a clock. Each gets a clear
// message, nothing waits, and the show on the desk is kept.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DeskFixture.h"
#include "OddFiles.h"
#include "TempFolder.h"
#include "showfile/ShowFile.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace fs = std::filesystem;

namespace {

// Feeds the desk's loading menus with files and values they should not take, and checks the exact
// messages and that the show survives. A test queues a path in dialogs.openAnswers, clicks a menu
// item, then compares the whole of messages() with what it expects, so a message too many fails as
// well as one too few. programShow and expectShowKept belong together: the first sets a handful of
// values, the second reads the same ones back.
class OddFileMenus : public DeskFixture {
protected:
    std::string path(const std::string& name) const { return folder.path(name); }
    std::string folderPath() const { return fs::path(path("x")).parent_path().string(); }
    // A show worth keeping: a programmed chaser, a patched address, events.
    void programShow() {
        storeStep(2, 3, 1, 40);
        state().stepCount(2, 3) = 2;
        state().patchTable[70] = 12;
        main().transmitterClock.setInterval(40);
        desk->events().addEvent(20005000, 64);
    }
    // Must be changed together with programShow. The level is read on channel index 5 as a sample
    // of the step stored at 40, and EXPECT lets one run report every value that was lost.
    void expectShowKept() {
        EXPECT_EQ(state().stepCount(2, 3), 2);
        EXPECT_EQ(state().chaseLevel(2, 3, 1, 5), 40);
        EXPECT_EQ(state().patchTable[70], 12);
        EXPECT_EQ(main().transmitterClock.interval(), 40);
        EXPECT_EQ(desk->events().eventCount(), 1);
    }

    struct Loader {
        const char* name;
        std::function<void()> click;
        const char* kind;  // what binary data is said not to be
    };
    // The lambdas hold this and look up the window when clicked, so the list must not outlive the
    // test. Extract Events reads its events out of a show, which is why its refusal speaks of a
    // show file.
    std::vector<Loader> loaders() {
        return {
            {"Load show", [this] { main().loadShowItem.click(); }, "a show file"},
            {"Load patch", [this] { main().loadPatchItem.click(); }, "a patch file"},
            {"Load Events", [this] { desk->events().loadEventsItem.click(); }, "an events file"},
            {"Extract Events", [this] { desk->events().extractEventsItem.click(); }, "a show file"},
        };
    }

    TempFolder folder;
};

TEST_F(OddFileMenus, EveryLoaderRefusesWhatIsNotARegularFileAtOnceAndKeepsTheShow) {
    programShow();
    const std::vector<OddFile> odd = makeOddFiles(folderPath());
    for (const Loader& loader : loaders()) {
        for (const OddFile& f : odd) {
            SCOPED_TRACE(std::string(loader.name) + " of " + f.kind);
            dialogs.shown.clear();
            dialogs.openAnswers.push_back(f.path);
            // Opening a pipe for reading waits until someone opens it for writing, and the click
            // runs on this thread, so the watch has to stand before the click.
            PipeWatch watch(path("pipe"));
            loader.click();
            EXPECT_FALSE(watch.blocked()) << "the desk waited for a writer";
            EXPECT_EQ(messages(), std::vector<std::string>{f.path + " is not a regular file: it is " + f.kind +
                                                           "; nothing was read from it."});
            expectShowKept();
        }
    }
}

// Both files need their lengths, 16 and 5, spelled out: a string built from the literal alone
// would end at its first zero byte, after seven bytes in the first and at once in the second.
TEST_F(OddFileMenus, BinaryDataIsNamedAsSuchByEveryLoader) {
    programShow();
    // The start of a program file: a zero byte on the first line.
    folder.write("program", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00\r\n\x03\x00>\x00", 16));
    // A show whose first line is right, then binary data.
    std::string damaged = "LUMAVOXV4\r\n";
    for (int i = 0; i < 12 + 64; ++i) damaged += "name\r\n";
    folder.write("damaged.sld", damaged + std::string("\x00\x01\x02\r\n", 5));
    for (const Loader& loader : loaders()) {
        SCOPED_TRACE(loader.name);
        dialogs.shown.clear();
        dialogs.openAnswers.push_back(path("program"));
        loader.click();
        EXPECT_EQ(messages(), std::vector<std::string>{path("program") + " is not " + loader.kind +
                                                       ": it holds binary data."});
        expectShowKept();
    }
    dialogs.shown.clear();
    dialogs.openAnswers.push_back(path("damaged.sld"));
    main().loadShowItem.click();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], path("damaged.sld") + " is not a show file: it holds binary data (line 78).");
    expectShowKept();
}

TEST_F(OddFileMenus, AnIntervalTheRefreshDialogWouldNotOfferIsNotTakenAndTheRestLoads) {
    main().transmitterClock.setInterval(40);
    struct Case {
        std::int32_t interval;
        bool taken;
    };
    const Case cases[] = {{0, false},  {-5, false}, {2147483647, false}, {9, false}, {751, false},
                          {10, true},  {750, true}, {35, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        ShowFileData show;
        show.chaseStepCount[ShowState::countIndex(1, 5)] = 7;
        show.transmitterInterval = c.interval;
        saveShowV4(path("timing.sld"), show);
        // An accepted case leaves its own interval behind, for example 750, and the refusal
        // message names the running one, so each pass starts from 40 again.
        main().transmitterClock.setInterval(40);
        dialogs.shown.clear();
        dialogs.openAnswers.push_back(path("timing.sld"));
        main().loadShowItem.click();
        std::vector<std::string> expected;
        if (!c.taken) {
            expected.push_back("The show's DMX refresh interval of " + std::to_string(c.interval) +
                               " ms lies outside 10 to 750 ms; the desk keeps sending every 40 ms.");
        }
        expected.push_back("The Events List is Empty at this Show");
        EXPECT_EQ(messages(), expected);
        EXPECT_EQ(main().transmitterClock.interval(), c.taken ? c.interval : 40);
        EXPECT_EQ(state().stepCount(1, 5), 7) << "the rest of the show loads";
        EXPECT_EQ(main().window.caption(), "Loaded DMX-512 Ostrel's Way " + path("timing.sld"));
        // Frames keep leaving.
        const size_t before = sink.frames.size();
        // A second is longer than the slowest accepted interval, 750 ms, so at least one frame is
        // due in every case.
        scheduler.advance(1000);
        EXPECT_GE(sink.frames.size(), before + 1);
    }
}

TEST_F(OddFileMenus, ChaserSpeedsBeyondTheSpeedFaderAreBroughtIntoRangeSoNoPlayerStops) {
    ShowFileData show;
    show.chaseStepCount[ShowState::countIndex(1, 2)] = 3;
    show.chaseSpeed[ShowState::countIndex(1, 2)] = 30000;
    show.chaseSpeed[ShowState::countIndex(3, 4)] = -7;
    show.chaseSpeed[ShowState::countIndex(2, 40)] = 30000;  // no chaser: carried as it is
    saveShowV4(path("fast.sld"), show);
    dialogs.openAnswers.push_back(path("fast.sld"));
    main().loadShowItem.click();
    // One message covers both chasers: it counts 30000 and -7 but quotes the first. The value at
    // chaser 40 is not counted.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "The show gives 2 chasers a speed outside 0 to 400 (bank 1, chaser 2: 30000); they run "
                              "at the nearer end of that range.",
                              "The Events List is Empty at this Show"}));
    EXPECT_EQ(state().chaseSpeed[ShowState::countIndex(1, 2)], 400);
    EXPECT_EQ(state().chaseSpeed[ShowState::countIndex(3, 4)], 0);
    EXPECT_EQ(state().chaseSpeed[ShowState::countIndex(2, 40)], 30000);
    // Player 1 at its fastest still steps.
    play().players[0].speedBar.setValue(0);
    // Buttons count from 0, so this starts chaser 2, whose speed was brought down from 30000 to
    // 400.
    play().players[0].chaserButtons[1].click();
    EXPECT_GE(play().playerInterval[0], 1);
}

TEST_F(OddFileMenus, AReadOnlyShowIsNotSavedOverAndTheTitleDoesNotSaySaved) {
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    const std::string before = fileBytes(path("show.sld"));
    ::chmod(path("show.sld").c_str(), 0444);
    // Changes the content after the first save, so a write that got through would show up in the
    // bytes compared below.
    programShow();
    dialogs.saveAnswers.push_back(path("show.sld"));
    main().saveShowItem.click();
    EXPECT_EQ(messages(), std::vector<std::string>{"Cannot save \"" + path("show.sld") +
                                                   "\": the file is read-only; it was left as it was."});
    // The title stops at Saving; a save that went through turns it into Saved.
    EXPECT_EQ(main().window.caption(), "Saving DMX-512 Ostrel's Way " + path("show.sld"));
    EXPECT_EQ(fileBytes(path("show.sld")), before);
}

}  // namespace
