// SPDX-License-Identifier: Apache-2.0
// The autosave file: written a minute after a change and not before, never
// without one, cleared by saving, offered back after an unclean end.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DeskFixture.h"
#include "TempFolder.h"
#include "program/Autosave.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Sets a file's modification time to the given local time.
void setLocalMtime(const std::string& path, int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    const timeval times[2] = {{std::mktime(&t), 0}, {std::mktime(&t), 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class AutosaveTest : public DeskFixture {
protected:
    void SetUp() override {
        DeskFixture::SetUp();
        path = folder.path("state/tolmara/autosave.sld");
    }
    void TearDown() override {
        autosave.reset();
        DeskFixture::TearDown();
    }
    void startAutosave() { autosave = std::make_unique<Autosave>(*desk, scheduler, path); }
    // Runs virtual time and lets the writer catch up.
    void runFor(long long ms) {
        scheduler.advance(ms);
        autosave->waitIdle();
    }
    // A change the show file keeps.
    void change(int level = 200) {
        storeStep(1, 1, 1, level, 8);
        play().submasterNames[0].setText("Front");
    }
    // What the desk would save now.
    std::string showBytes() { return encodeShowV4(desk->showFileData()); }
    // Leaves a show in the autosave file, as a run that was killed would.
    void leaveCrashFile(int level) {
        std::filesystem::create_directories(folder.path("state/tolmara"));
        ShowFileData show = desk->showFileData();
        show.chaseMemory[static_cast<size_t>(ShowState::chaseIndex(1, 1, 1, 0))] = level;
        show.submasterNames[0] = "Crashed";
        saveShowV4(path, show);
        setLocalMtime(path, 2026, 12, 15, 10, 41, 7);
    }

    // A desk process that changes the show, autosaves and is then killed
    // outright (SIGKILL) once its file is written.
    void autosaveInAKilledDesk(bool keepEarlierAside) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            {
                Autosave saving(*desk, scheduler, path);
                if (keepEarlierAside) saving.keepEarlierAside();
                storeStep(2, 3, 4, 99, kChannels);
                play().submasterNames[5].setText("Killed");
                scheduler.advance(60000);
                saving.waitIdle();
                const char byte = exists(path) ? 'y' : 'n';
                if (write(ready[1], &byte, 1) != 1) _exit(2);
                for (;;) pause();
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(byte, 'y');
    }

    TempFolder folder;
    std::string path;
    std::unique_ptr<Autosave> autosave;
};

}  // namespace

TEST_F(AutosaveTest, AChangeIsWrittenWithinAMinuteAndNotBefore) {
    startAutosave();
    runFor(10000);
    change();
    runFor(49999);
    EXPECT_FALSE(exists(path));
    runFor(1);
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(fileBytes(path), showBytes());   // the normal show format, names and all

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.path("state/tolmara").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only what changes is written again.
    setLocalMtime(path, 2020, 1, 1, 0, 0, 0);
    runFor(60000);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_mtime, std::time(nullptr) - 3600);
    change(100);
    runFor(60000);
    EXPECT_EQ(fileBytes(path), showBytes());
}

TEST_F(AutosaveTest, WithoutAChangeNothingIsWritten) {
    startAutosave();
    runFor(5 * 60000);
    EXPECT_FALSE(exists(folder.path("state")));
    autosave->flushNow();
    EXPECT_FALSE(exists(path));
}

TEST_F(AutosaveTest, SavingClearsTheAutosaveAndTakingBackAChangeToo) {
    startAutosave();
    change();
    runFor(60000);
    ASSERT_TRUE(exists(path));

    dialogs.saveAnswers.push_back(folder.path("show.sld"));
    desk->saveShow();
    autosave->waitIdle();
    EXPECT_FALSE(exists(path));
    runFor(60000);
    EXPECT_FALSE(exists(path));

    change(50);
    runFor(60000);
    ASSERT_TRUE(exists(path));
    change(200);   // as saved
    runFor(60000);
    EXPECT_FALSE(exists(path));
}

TEST_F(AutosaveTest, AShowJustLoadedHasNoUnsavedChanges) {
    change(77);
    saveShowV4(folder.path("loaded.sld"), desk->showFileData());
    change(0);
    startAutosave();
    dialogs.openAnswers.push_back(folder.path("loaded.sld"));
    desk->loadShow();
    ASSERT_EQ(state().chaseLevel(1, 1, 1, 0), 77);
    runFor(60000);
    EXPECT_FALSE(exists(path));
}

TEST_F(AutosaveTest, FlushNowWritesAtOnce) {
    startAutosave();
    change();
    autosave->flushNow();
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(fileBytes(path), showBytes());
}

TEST_F(AutosaveTest, ACleanEndRemovesTheFile) {
    startAutosave();
    change();
    runFor(60000);
    ASSERT_TRUE(exists(path));
    autosave->discard();
    EXPECT_FALSE(exists(path));
    change(3);
    runFor(60000);
    EXPECT_FALSE(exists(path));
}

TEST_F(AutosaveTest, YesRestoresTheShowThroughTheNormalLoad) {
    leaveCrashFile(123);
    const std::string crashBytes = fileBytes(path);
    startAutosave();
    dialogs.answers.push_back(MsgResult::Yes);
    autosave->offerRestore();
    // The offer, then what Load show says of a show without events.
    ASSERT_EQ(messages(), (std::vector<std::string>{"Restore the show from 2026-12-15 10:41:07?", kShowEventsEmpty}));
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 123);
    EXPECT_EQ(play().submasterNames[0].text(), "Crashed");
    // It keeps its name, so Save Show does not offer the autosave file.
    EXPECT_EQ(state().showName, "untitled");

    // Until it is saved the restored show stays in the file.
    autosave->waitIdle();
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(fileBytes(path), crashBytes);
    runFor(60000);
    EXPECT_EQ(fileBytes(path), crashBytes);
    autosave->discard();
    EXPECT_FALSE(exists(path));
}

TEST_F(AutosaveTest, NoKeepsTheFileAsideAndLeavesTheShow) {
    leaveCrashFile(123);
    const std::string crashBytes = fileBytes(path);
    std::filesystem::create_directories(folder.path("state/tolmara"));
    std::ofstream(folder.path("state/tolmara/autosave-2026-12-15T10-41-07.sld")) << "older";
    startAutosave();
    dialogs.answers.push_back(MsgResult::No);
    autosave->offerRestore();
    EXPECT_FALSE(exists(path));
    const std::string kept = folder.path("state/tolmara/autosave-2026-12-15T10-41-07-1.sld");
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, "The autosaved show is kept as " + kept + ".");
    EXPECT_EQ(fileBytes(kept), crashBytes);
    EXPECT_EQ(fileBytes(folder.path("state/tolmara/autosave-2026-12-15T10-41-07.sld")), "older");
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 0);

    change();
    runFor(60000);
    EXPECT_EQ(fileBytes(path), showBytes());
}

TEST_F(AutosaveTest, AnOfferClosedByTheProgramsEndLeavesTheFileForTheNextStart) {
    leaveCrashFile(123);
    const std::string crashBytes = fileBytes(path);
    startAutosave();
    // The box closes without a click: its answer reads as No.
    dialogs.whileOpen = [this] { autosave->programEnding(); };
    dialogs.answers.push_back(MsgResult::No);
    autosave->offerRestore();
    dialogs.whileOpen = nullptr;
    EXPECT_EQ(fileBytes(path), crashBytes);
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 0);

    change();
    autosave->flushNow();
    EXPECT_EQ(fileBytes(path), crashBytes) << "not written over";
    autosave->discard();
    EXPECT_EQ(fileBytes(path), crashBytes) << "not removed";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path("state/tolmara")),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST_F(AutosaveTest, AFileThatDoesNotLoadIsKeptAside) {
    std::filesystem::create_directories(folder.path("state/tolmara"));
    std::ofstream(path) << "half a show\r\n";
    setLocalMtime(path, 2026, 12, 15, 10, 41, 7);
    startAutosave();
    EXPECT_FALSE(autosave->restore());
    const std::string kept = folder.path("state/tolmara/autosave-2026-12-15T10-41-07.sld");
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              kNotAShowFile, "The autosaved show could not be restored; it is kept as " + kept + "."}));
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(exists(kept));
}

TEST_F(AutosaveTest, AnEarlierRunsFileIsNeverWrittenOverBeforeItIsDealtWith) {
    leaveCrashFile(123);
    const std::string crashBytes = fileBytes(path);
    startAutosave();
    change();
    runFor(3 * 60000);
    autosave->flushNow();
    EXPECT_EQ(fileBytes(path), crashBytes);
    autosave->discard();
    EXPECT_EQ(fileBytes(path), crashBytes);
}

// A run that offers no restore (a show named at start, or headless) must
// still autosave its own changes: the earlier file goes aside under its time.
TEST_F(AutosaveTest, ARunThatOffersNothingKeepsTheEarlierFileAsideAndAutosavesItsOwn) {
    leaveCrashFile(123);
    const std::string crashBytes = fileBytes(path);
    const std::string kept = folder.path("state/tolmara/autosave-2026-12-15T10-41-07.sld");
    startAutosave();
    autosave->keepEarlierAside();
    EXPECT_EQ(messages(), std::vector<std::string>{"An earlier run's unsaved show, from 2026-12-15 10:41:07, is kept as " +
                                                   kept + "."});
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(fileBytes(kept) == crashBytes) << "the earlier run's show, whole";
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 0) << "the show on the desk stays";

    change();
    runFor(59999);
    EXPECT_FALSE(exists(path));
    runFor(1);
    ASSERT_TRUE(exists(path));
    EXPECT_TRUE(fileBytes(path) == showBytes()) << "this run's show";
    // A clean end takes this run's file; the earlier run's stays.
    autosave->discard();
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(fileBytes(kept) == crashBytes) << "the earlier run's show, whole";
}

// The autosave keeps the show's own file name beside it: the offer names the
// show, and Yes gives the show that name back, so that Save Show goes where
// it went before. A show never saved is the untitled one.
TEST_F(AutosaveTest, TheShowsNameComesBackWithItsAutosave) {
    const std::string clubNight = folder.path("shows/Club night.sld");
    const std::string other = folder.path("shows/other.sld");
    std::filesystem::create_directories(folder.path("shows"));
    saveShowV4(clubNight, desk->showFileData());
    saveShowV4(other, desk->showFileData());
    const struct {
        const char* what;
        std::string loaded;    // the show on the desk when it was autosaved ("" none: the fresh desk's)
        std::string question;
        std::string restoredName;
    } cases[] = {
        {"a show never saved", "", "Restore the untitled show from 2026-12-15 10:41:07?", "untitled"},
        {"a saved show", clubNight, "Restore \"Club night\" from 2026-12-15 10:41:07?", clubNight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A name file an earlier autosave left never names this one.
        std::filesystem::create_directories(folder.path("state/tolmara"));
        std::ofstream(Autosave::namePathFor(path)) << "/elsewhere/stale.sld\n";
        std::filesystem::permissions(Autosave::namePathFor(path), std::filesystem::perms::owner_read |
                                                                      std::filesystem::perms::owner_write);
        startAutosave();
        if (!c.loaded.empty()) {
            ASSERT_TRUE(desk->loadShowFrom(c.loaded));
        }
        change(77);
        runFor(60000);
        ASSERT_TRUE(exists(path));
        EXPECT_EQ(fileBytes(Autosave::namePathFor(path)), (c.loaded.empty() ? "untitled" : c.loaded) + "\n");
        struct stat st {};
        ASSERT_EQ(stat(Autosave::namePathFor(path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "it names the user's files";
        autosave.reset();   // the desk is killed: both files stay
        setLocalMtime(path, 2026, 12, 15, 10, 41, 7);

        // The next start, with another show on the desk.
        ASSERT_TRUE(desk->loadShowFrom(other));
        dialogs.shown.clear();
        startAutosave();
        dialogs.answers.push_back(MsgResult::Yes);
        autosave->offerRestore();
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown[0].text, c.question);
        EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 77);
        EXPECT_EQ(state().showName, c.restoredName);
        dialogs.saveAnswers.push_back(std::nullopt);
        desk->saveShow();
        EXPECT_EQ(dialogs.fileDialogs.back().fileName, c.restoredName) << "Save Show goes where it went before";

        // Saved, the show needs neither file any more.
        dialogs.saveAnswers.push_back(folder.path("shows/saved.sld"));
        desk->saveShow();
        autosave->waitIdle();
        EXPECT_FALSE(exists(path));
        EXPECT_FALSE(exists(Autosave::namePathFor(path)));
        autosave.reset();
    }
}

// Kept aside (by No, or by a run that offers nothing), the name goes along.
TEST_F(AutosaveTest, TheNameGoesAsideWithItsAutosave) {
    leaveCrashFile(123);
    std::ofstream(Autosave::namePathFor(path)) << "/shows/Club night.sld\n";
    startAutosave();
    autosave->keepEarlierAside();
    EXPECT_EQ(fileBytes(folder.path("state/tolmara/autosave-2026-12-15T10-41-07.name")), "/shows/Club night.sld\n");
    EXPECT_FALSE(exists(Autosave::namePathFor(path)));
}

// --restore says in one line what came back, or that nothing did.
TEST_F(AutosaveTest, RestoringAtStartSaysWhatCameBack) {
    startAutosave();
    EXPECT_FALSE(autosave->restoreAtStart());
    EXPECT_EQ(messages(), std::vector<std::string>{"There is no autosaved show to restore (" + path + ")."});
    autosave.reset();

    leaveCrashFile(123);
    std::ofstream(Autosave::namePathFor(path)) << "/shows/Club night.sld\n";
    dialogs.shown.clear();
    startAutosave();
    EXPECT_TRUE(autosave->restoreAtStart());
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              kShowEventsEmpty,
                              "Restored \"Club night\" from 2026-12-15 10:41:07, autosaved in " + path + "."}));
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 123);
    EXPECT_EQ(state().showName, "/shows/Club night.sld");
}

TEST(AutosavePath, StateHomeElseHome) {
    EXPECT_EQ(Autosave::defaultPath("/st", "/home/op"), "/st/tolmara/autosave.sld");
    EXPECT_EQ(Autosave::namePathFor("/st/tolmara/autosave.sld"), "/st/tolmara/autosave.name");
    EXPECT_EQ(Autosave::namePathFor("/st/tolmara/autosave-2026-12-15T10-41-07-1.sld"),
              "/st/tolmara/autosave-2026-12-15T10-41-07-1.name");
    EXPECT_EQ(Autosave::defaultPath(nullptr, "/home/op"), "/home/op/.local/state/tolmara/autosave.sld");
    EXPECT_EQ(Autosave::defaultPath("relative", "/home/op"), "/home/op/.local/state/tolmara/autosave.sld");
    EXPECT_EQ(Autosave::defaultPath("", ""), "");
}

// A desk process killed outright after its autosave: the next desk finds the
// file whole and restores the show from it.
TEST_F(AutosaveTest, AKilledDeskIsRestoredOnTheNextStart) {
    autosaveInAKilledDesk(false);
    if (HasFatalFailure()) return;

    startAutosave();
    dialogs.answers.push_back(MsgResult::Yes);
    const std::string when = autosave->fileTime();
    autosave->offerRestore();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].text, "Restore the untitled show from " + when + "?");
    EXPECT_EQ(state().chaseLevel(2, 3, 4, 63), 99);
    EXPECT_EQ(play().submasterNames[5].text(), "Killed");
}

// A desk started with a show named after an unclean end, then killed after
// its own autosave: the next start offers that desk's show, and says that
// older autosaves are kept.
TEST_F(AutosaveTest, AfterARunThatKeptAnEarlierFileAsideTheNextStartOffersTheNewest) {
    leaveCrashFile(123);
    const std::string crashBytes = fileBytes(path);
    std::ofstream(folder.path("state/tolmara/autosave-2026-01-02T03-04-05.sld")) << "answered No long ago";
    autosaveInAKilledDesk(true);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(fileBytes(folder.path("state/tolmara/autosave-2026-12-15T10-41-07.sld")) == crashBytes)
        << "the earlier run's show, kept aside whole";

    startAutosave();
    dialogs.answers.push_back(MsgResult::Yes);
    const std::string when = autosave->fileTime();
    autosave->offerRestore();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].text, "Restore the untitled show from " + when + "?\r2 older autosaves are kept in " +
                                         folder.path("state/tolmara") + " (autosave-<time>.sld).");
    EXPECT_EQ(state().chaseLevel(2, 3, 4, 63), 99);
    EXPECT_EQ(play().submasterNames[5].text(), "Killed");
}
