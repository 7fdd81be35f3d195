// SPDX-License-Identifier: Apache-2.0
// Undo and redo of the show's content: every action that changes what a
// show (or patch) file holds is taken back to the byte and brought back to
// the byte, players play on through it, and the history stays in bounds.
#include <algorithm>
#include <functional>
#include <set>

#include "DeskFixture.h"
#include "TempFolder.h"
#include "platform/Timer.h"
#include "showfile/EventsFile.h"
#include "showfile/PatchFile.h"
#include "showfile/ShowFile.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

// Drives the desk through undoable actions and judges them by the bytes a save would write. act
// runs an action as one handler, savedBytes takes a snapshot before and after, and the tests
// demand that undo and redo bring back exactly those snapshots. Part of the content is read from
// the windows and part from the state, which is why the comparison goes through the file encoders
// and not through single fields.
class Undo : public DeskFixture {
protected:
    // One operator action: a handler that runs whole, after which the desk
    // takes its step (as the window layer and the remote run handlers).
    void act(const std::function<void()>& f) {
        // The scope needs a name so that it lives until act returns: the desk takes its step when
        // the handler ends, and a nameless temporary would end before the action ran. Whatever the
        // action changes, in however many clicks, becomes one step.
        HandlerGate::Scope handler;
        f();
    }
    // What Save Show and Save patch would write now.
    std::string savedBytes() {
        PatchFileData patch;
        for (int i = 0; i < kPatchLabels; ++i) patch.labels[static_cast<size_t>(i)] = main().channelLabels[static_cast<size_t>(i)].text();
        patch.entries = state().patchTable;
        return encodeShowV4(desk->showFileData()) + encodePatch(patch);
    }
    // Gives neighbouring channels different levels, wrapping at 256: with 240, index 0 gets 240,
    // index 15 gets 255 and index 16 starts again at 0. Index 0 gets the level itself, which the
    // playback test relies on.
    void faders(int level) {
        for (int ch = 0; ch < kChannels; ++ch) main().setChannelLevel(ch, (level + ch) % 256);
    }
    // A small show to act on: chaser 1-01 of three steps, a submaster, a
    // preset, two events.
    void programShow() {
        // One act, so one undo step for the whole show. PROG fills the current step and ADD opens
        // the next, which leaves steps 1 to 3 at 30, 90 and 150 with step 3 current; the tests
        // below count on that position.
        act([&] {
            faders(30);
            main().progButton.click();
            main().addStepButton.click();
            faders(90);
            main().progButton.click();
            main().addStepButton.click();
            faders(150);
            main().progButton.click();
            main().submasterButton.click();
            desk->events().addEvent(10001000, 3);
            desk->events().addEvent(10002000, 70);
        });
    }
    void selectEvent(int i) {
        desk->events().eventslist.setListIndex(i);
        desk->events().eventslist.onClick();
    }

    TempFolder folder;
};

// setUp may be empty and runs outside act; run must change the content in one handler. undoText is
// given without the leading Undo or Redo, as it is checked behind both.
struct Action {
    const char* name;
    std::function<void()> setUp;  // outside the step
    std::function<void()> run;    // the step
    const char* undoText;              // what the Edit menu names
};

TEST_F(Undo, EveryActionUndoesAndRedoesToTheByte) {
    // The lambdas hold this and reach for the desk when they run. They have to, since the loop
    // below tears the desk down and builds a new one before each action, and a pointer taken here
    // would be stale.
    const std::vector<Action> actions = {
        {"PROG", [this] { faders(200); }, [this] { main().progButton.click(); },
         "PROG chaser 1-01 step 3"},
        {"ADD", nullptr, [this] { main().addStepButton.click(); }, "ADD chaser 1-01 step 4"},
        {"INSERT", [this] { main().stepUpButton.click(); }, [this] { main().insertButton.click(); },
         "INSERT chaser 1-01 step 1"},
        {"DEL", [this] { main().stepUpButton.click(); }, [this] { main().deleteStepButton.click(); },
         "DEL chaser 1-01 step 1"},
        {"PROG speed", [this] { main().speedFader.setValue(300); },
         [this] { main().progSpeedButton.click(); }, "PROG speed chaser 1-01"},
        {"SUBMASTER", [this] { faders(7); main().submasterUpButton.click(); },
         [this] { main().submasterButton.click(); }, "SUBMASTER 2"},
        {"COPY TO PRESET", [this] { play().players[0].chaserButtons[0].click(); play().copyToPresetButton.click(); },
         [this] { play().presetButtons[4].click(); }, "COPY TO PRESET 5"},
        {"Edit names",
         [this] {
             // Typing into the editor belongs to the preparation: the content changes when OK is
             // clicked, so the step is made of the click alone.
             desk->showNameEditor();
             desk->nameEditor().bankBoxes(2)[4].setText("Strobe");
         },
         [this] { desk->nameEditor().okButton.click(); }, "Edit names"},
        {"submaster name", nullptr, [this] { play().submasterNames[3].setText("Wash"); }, "Names"},
        {"Edit patch",
         [this] {
             desk->showPatchEditor();
             desk->patchEditor().entryBoxes[9].setText("3");
         },
         [this] { desk->patchEditor().okButton.click(); }, "Edit patch"},
        {"Load patch",
         [this] {
             PatchFileData patch;
             for (int i = 0; i < kPatchLabels; ++i) patch.labels[static_cast<size_t>(i)] = "L" + std::to_string(i);
             for (int i = 0; i < kSlots; ++i) patch.entries[static_cast<size_t>(i)] = static_cast<std::int16_t>(64 - i % 64);
             savePatchFile(folder.path("a.PAT"), patch);
             dialogs.openAnswers.push_back(folder.path("a.PAT"));
         },
         [this] { main().loadPatchItem.click(); }, "Load patch"},
        {"CAPTURE",
         [this] {
             desk->events().presetlist.setListIndex(5);
             desk->events().sync.songPositionMs = 1500;
             desk->events().sync.nowTimeCode = 10001500;
         },
         [this] { desk->events().captureButton.click(); }, "CAPTURE"},
        {"Add Like New",
         [this] {
             desk->events().presetlist.setListIndex(9);
             desk->events().finetime.setText("10000700");
         },
         [this] { desk->events().addLikeNewButton.click(); }, "Add Like New"},
        {"CHANGE",
         [this] {
             selectEvent(1);
             desk->events().presetlist.setListIndex(12);
         },
         [this] { desk->events().changeButton.click(); }, "CHANGE"},
        {"Apply Time",
         [this] {
             selectEvent(0);
             desk->events().finetime.setText("10003000");
         },
         [this] { desk->events().applyTimeButton.click(); }, "Apply Time"},
        {"DELETE", [this] { selectEvent(1); }, [this] { desk->events().deleteButton.click(); },
         "DELETE event"},
        {"Clear All Events", [this] { dialogs.answers.push_back(MsgResult::Yes); },
         [this] { desk->events().clearEventsItem.click(); }, "Clear All Events"},
        {"Load Events",
         [this] {
             saveEventsFile(folder.path("e.EVE"), {{"10000100", 1}, {"10009000", 40}});
             dialogs.openAnswers.push_back(folder.path("e.EVE"));
         },
         [this] { desk->events().loadEventsItem.click(); }, "Load Events"},
        {"refresh rate", nullptr, [this] { main().transmitterClock.setInterval(40); }, "Refresh rate"},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.name);
        // gtest has already called SetUp once and will call TearDown once more, so the order here
        // is tear down first, then set up; the last pass leaves a desk for the closing TearDown.
        TearDown();
        SetUp();
        programShow();
        if (a.setUp) a.setUp();
        desk->takeUndoStep();  // what the setting up changed is a step of its own
        const std::string before = savedBytes();
        act([&] { a.run(); });
        const std::string after = savedBytes();
        // Compared as a bool, so a failure does not print the two files' bytes. An action that
        // changed nothing would make no step, and the checks below would then look at an earlier
        // one.
        ASSERT_TRUE(before != after) << "the action changed nothing";
        EXPECT_EQ(desk->undoItem.caption(), std::string("Undo ") + a.undoText);
        EXPECT_TRUE(desk->undoItem.enabled());

        act([&] { EXPECT_TRUE(desk->undo()); });
        EXPECT_TRUE(savedBytes() == before) << "undo";
        EXPECT_EQ(desk->redoItem.caption(), std::string("Redo ") + a.undoText);
        act([&] { EXPECT_TRUE(desk->redo()); });
        EXPECT_TRUE(savedBytes() == after) << "redo";
        // Taking back and bringing back made no step of its own.
        EXPECT_FALSE(desk->redoItem.enabled());
        EXPECT_EQ(desk->undoItem.caption(), std::string("Undo ") + a.undoText);
    }
}

TEST_F(Undo, TwentyMixedActionsUndoToTheStartAndRedoToTheEnd) {
    programShow();
    // states[i] is the content after i actions, with the start at 0, so twenty actions give 21
    // entries.
    std::vector<std::string> states{savedBytes()};
    // The order matters, as several actions build on earlier ones: INSERT works on the chaser just
    // programmed, and two events remain for Clear All Events (two programmed, one added, one
    // deleted). Some write to the state or a box directly, as patchTable[3] = 9 does, so a step
    // has to come from the changed content and not from a certain button.
    const std::vector<std::function<void()>> steps = {
        [&] { faders(11); main().progButton.click(); },
        [&] { main().addStepButton.click(); },
        [&] { faders(22); main().progButton.click(); },
        [&] { main().submasterUpButton.click(); main().submasterButton.click(); },
        [&] { play().copyToPresetButton.click(); play().presetButtons[2].click(); },
        [&] { play().submasterNames[0].setText("Front"); },
        [&] { main().stepDownButton.click(); main().deleteStepButton.click(); },
        [&] { main().speedFader.setValue(50); main().progSpeedButton.click(); },
        [&] { desk->events().presetlist.setListIndex(4); desk->events().finetime.setText("10004000"); desk->events().addLikeNewButton.click(); },
        [&] { main().chaserUpButton.click(); faders(33); main().progButton.click(); },
        [&] { main().insertButton.click(); },
        [&] { faders(44); main().progButton.click(); },
        [&] { selectEvent(0); desk->events().deleteButton.click(); },
        [&] { state().patchTable[3] = 9; },
        [&] { main().channelLabels[5].setText("Spot"); },
        [&] { main().transmitterClock.setInterval(55); },
        [&] { play().players[1].chaserButtons[3].setCaption("Blue"); },
        [&] { main().bankUpButton.click(); faders(55); main().progButton.click(); },
        [&] { main().addStepButton.click(); faders(66); main().progButton.click(); },
        [&] { dialogs.answers.push_back(MsgResult::Yes); desk->events().clearEventsItem.click(); },
    };
    for (const auto& s : steps) {
        act(s);
        states.push_back(savedBytes());
        // An action without effect would leave no step and put the two loops below out of line
        // with states.
        ASSERT_TRUE(states[states.size() - 2] != states.back());
    }
    for (size_t i = states.size() - 1; i > 0; --i) {
        act([&] { ASSERT_TRUE(desk->undo()); });
        ASSERT_TRUE(savedBytes() == states[i - 1]) << "after undoing step " << i;
    }
    for (size_t i = 1; i < states.size(); ++i) {
        act([&] { ASSERT_TRUE(desk->redo()); });
        ASSERT_TRUE(savedBytes() == states[i]) << "after redoing step " << i;
    }
    EXPECT_FALSE(desk->redo());
}

TEST_F(Undo, ANewChangeAfterUndoDropsTheRedoSteps) {
    programShow();
    act([&] { faders(1); main().progButton.click(); });
    act([&] { desk->undo(); });
    EXPECT_TRUE(desk->redoItem.enabled());
    // Other levels than the step just undone. Redoing that one now would overwrite these, so the
    // redo list has to go.
    act([&] { faders(2); main().progButton.click(); });
    EXPECT_FALSE(desk->redoItem.enabled());
    EXPECT_EQ(desk->redoItem.caption(), "Redo");
}

TEST_F(Undo, APlayingPlayerPlaysOnThroughUndoAndFramesKeepComing) {
    programShow();  // chaser 1-01: channel 1 at 30, 90, 150
    play().masterFader.setValue(0);
    act([&] { play().players[0].chaserButtons[0].click(); });
    ASSERT_EQ(state().players[0].chaser, 1);
    const auto framesBefore = sink.frames.size();
    scheduler.advance(700);

    // Step 2 is reprogrammed while it plays, then taken back.
    act([&] {
        // The small show leaves step 3 current, so one step down reaches step 2.
        main().stepDownButton.click();
        faders(240);
        main().progButton.click();
    });
    ASSERT_EQ(state().chaseLevel(1, 1, 2, 0), 240);
    scheduler.advance(700);
    act([&] { EXPECT_TRUE(desk->undo()); });
    EXPECT_EQ(state().chaseLevel(1, 1, 2, 0), 90);

    // The player goes on from its step with the restored levels: nothing
    // above the show's own 150 once the fade under way has ended.
    scheduler.advance(500);
    std::set<int> steps;
    int highest = 0;
    // 400 samples 5 ms apart cover 2000 ms, long enough for the player to pass through all three
    // steps. A leftover 240 in step 2 would lift the highest output above 150.
    for (int i = 0; i < 400; ++i) {
        scheduler.advance(5);
        steps.insert(state().players[0].step);
        highest = std::max(highest, state().players[0].output[0]);
    }
    EXPECT_EQ(steps, (std::set<int>{1, 2, 3}));
    EXPECT_LE(highest, 150);
    EXPECT_EQ(state().players[0].chaser, 1);
    EXPECT_EQ(play().players[0].playLamps[0].back(), colours::lit);
    EXPECT_TRUE(play().chaserMarked(0, 0));
    // Frames came on every transmitter tick throughout.
    const auto ticks = static_cast<size_t>((700 + 700 + 500 + 2000) / main().transmitterClock.interval());
    // The advances add up to 3900 ms; at 40 ms a frame, for example, that is 97 whole ticks. One
    // less is allowed because the count may begin between two ticks.
    EXPECT_GE(sink.frames.size() - framesBefore, ticks - 1);
}

TEST_F(Undo, LoadShowUndoBringsBackThePreviousShowWithItsNameAndEvents) {
    // The show that was open: saved as first.sld, then changed once more.
    programShow();
    dialogs.saveAnswers.push_back(folder.path("first.sld"));
    act([&] { main().saveShowItem.click(); });
    EXPECT_FALSE(desk->unsaved());
    act([&] { faders(99); main().progButton.click(); });
    EXPECT_TRUE(desk->unsaved());
    EXPECT_EQ(main().window.caption(), "Saved DMX-512 Ostrel's Way *" + folder.path("first.sld"));
    const std::string firstShow = savedBytes();
    const auto firstEvents = desk->events().eventslist.items().size();

    ShowFileData other;
    other.chaserNames.fill("x");
    other.submasterNames.fill("s");
    other.chaseStepCount.fill(1);
    other.events = {{"10000001", 7}};
    saveShowV4(folder.path("second.sld"), other);
    dialogs.openAnswers.push_back(folder.path("second.sld"));
    act([&] { main().loadShowItem.click(); });
    EXPECT_EQ(state().showName, folder.path("second.sld"));
    EXPECT_FALSE(desk->unsaved());
    EXPECT_EQ(desk->undoItem.caption(), "Undo Load show");

    act([&] { ASSERT_TRUE(desk->undo()); });
    EXPECT_TRUE(savedBytes() == firstShow);
    EXPECT_EQ(state().showName, folder.path("first.sld"));
    EXPECT_EQ(desk->events().eventslist.items().size(), firstEvents);
    EXPECT_EQ(desk->events().eventslist.items()[1].data, 70);
    // The content is neither the loaded file's nor the saved one's.
    EXPECT_TRUE(desk->unsaved());
    // Undo brings back the name but not the word in front: the title still says Loaded, from the
    // last file action, although first.sld had been saved.
    EXPECT_EQ(main().window.caption(), "Loaded DMX-512 Ostrel's Way *" + folder.path("first.sld"));

    // Back to the show last loaded: the mark goes.
    act([&] { ASSERT_TRUE(desk->redo()); });
    EXPECT_FALSE(desk->unsaved());
    EXPECT_EQ(state().showName, folder.path("second.sld"));
    EXPECT_EQ(main().window.caption(), "Loaded DMX-512 Ostrel's Way " + folder.path("second.sld"));
    EXPECT_EQ(play().window.caption(), "Playback desk  Ostrel's Way " + folder.path("second.sld"));
    EXPECT_EQ(desk->events().eventslist.items().size(), 1u);
}

TEST_F(Undo, TheUnsavedMarkFollowsTheChangesAndSaves) {
    EXPECT_FALSE(desk->unsaved());
    EXPECT_EQ(main().window.caption(), "DMX-512 Ostrel's Way untitled");
    EXPECT_FALSE(desk->undoItem.enabled());
    EXPECT_EQ(desk->undoItem.caption(), "Undo");
    const auto count = desk->changeCount();
    act([&] { faders(5); main().progButton.click(); });
    EXPECT_TRUE(desk->unsaved());
    EXPECT_GT(desk->changeCount(), count);
    EXPECT_EQ(main().window.caption(), "DMX-512 Ostrel's Way *untitled");
    EXPECT_EQ(play().window.caption().front(), '*');
    act([&] { desk->undo(); });
    // The mark depends on where the content stands, not on whether something was ever changed:
    // back at the starting content, it goes out.
    EXPECT_FALSE(desk->unsaved());
    EXPECT_EQ(main().window.caption(), "DMX-512 Ostrel's Way untitled");
    // A handler that changes nothing of the content is no step.
    act([&] { main().stepUpButton.click(); faders(77); });
    // Choosing a step and moving faders are not part of the show until PROG stores them.
    EXPECT_FALSE(desk->undoItem.enabled());
}

TEST_F(Undo, TypingInABoxIsOneStepOnceTheBoxIsLeft) {
    // While steps are held, the end of a handler takes none, so the four texts pile up into one
    // change. Releasing the hold takes it at once, without a handler of its own.
    desk->holdUndoSteps(true);
    for (const char* text : {"W", "Wa", "Was", "Wash"}) act([&] { play().submasterNames[2].setText(text); });
    EXPECT_FALSE(desk->undoItem.enabled());
    desk->holdUndoSteps(false);
    EXPECT_EQ(desk->undoItem.caption(), "Undo Names");
    act([&] { desk->undo(); });
    EXPECT_EQ(play().submasterNames[2].text(), "3");
}

TEST_F(Undo, AThousandEditsStayWithinTheBoundAndTheOldestGoFirst) {
    // The real bound keeps every one of a thousand programmed steps.
    for (int i = 0; i < 1000; ++i) act([&] { faders(i); main().progButton.click(); });
    const UndoHistory& h = desk->undoHistory();
    // Levels shift by one on each pass, so neighbouring edits differ even where they wrap: 255 is
    // followed by 0. That makes a thousand edits a thousand steps.
    EXPECT_EQ(h.doneCount(), 1000u);
    EXPECT_LE(h.memoryBytes(), UndoHistory::kDefaultBound);

    // A small bound: the newest steps stay, the oldest went.
    UndoHistory small(2 * 1024 * 1024);
    ShowState s;
    LiveContent live;
    live.state = &s;
    // reset takes the starting content, against which the first take finds its change. live points
    // at the state, so the edits below are seen without handing it over again.
    small.reset(live);
    for (int i = 1; i <= 1000; ++i) {
        // Chaser and step come round again after 64 edits, and by then the level has moved on by
        // 64: edit 1 writes 2 to chaser 2, step 2, and edit 65 writes 66 there. So no edit repeats
        // what is stored, which take needs to return true.
        for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(1, 1 + i % 16, 1 + i % 64, ch) = i % 256 + 1;
        ASSERT_TRUE(small.take(live, "edit " + std::to_string(i)));
        ASSERT_LE(small.memoryBytes(), small.bound());
    }
    EXPECT_GT(small.droppedCount(), 0u);
    EXPECT_GE(small.doneCount(), 100u);
    EXPECT_EQ(small.undoName(), "edit 1000");
    std::string oldest;
    while (small.canUndo()) {
        oldest = small.undoName();
        small.undo();
    }
    // Edits are numbered from 1 and leave from the old end, so after 300 drops, say, the oldest
    // kept is edit 301.
    EXPECT_EQ(oldest, "edit " + std::to_string(small.droppedCount() + 1));
}

}  // namespace
