// SPDX-License-Identifier: Apache-2.0
// Files this desk did not write, made by the independent generator, loaded
// through the menus: what the operator then sees on the desk.
#include "DeskFixture.h"
#include "showfile/GeneratedFiles.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace s = tolmara::samples;

namespace {

// Expected values come from the functions in the samples namespace and not from reading the files
// back, so a mistake in the desk's reader can't hide in them.
class ForeignFiles : public DeskFixture {
protected:
    void loadShow(const char* name) {
        dialogs.openAnswers.push_back(s::generatedFile(name));
        main().loadShowItem.click();
    }
    // Whether a chaser button carries the programmed mark.
    bool marked(int bank, int chaser) {
        // Banks and chasers count from 1, the arrays from 0: marked(2, 3) looks at
        // players[1].chaserButtons[2].
        return play().players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].back() ==
               colours::mainDeskBack;
    }
};

TEST_F(ForeignFiles, AV4ShowShowsItsNamesMarksPresetsAndEvents) {
    loadShow("v4.sld");
    EXPECT_TRUE(messages().empty());
    for (int k = 1; k <= 4; ++k) {
        for (int b = 1; b <= 16; ++b) {
            EXPECT_EQ(play().players[static_cast<size_t>(k - 1)].chaserButtons[static_cast<size_t>(b - 1)].caption(),
                      s::chaserName(k, b));
            // Every generated chaser has levels in step 1 or more than one step.
            EXPECT_TRUE(marked(k, b)) << k << "-" << b;
        }
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(play().submasterNames[static_cast<size_t>(i)].text(), s::submasterName(i));
    for (int p = 0; p < 32; ++p) {
        // Compares both ways: a used preset must carry the mark and an unused one must not.
        EXPECT_EQ(play().presetButtons[static_cast<size_t>(p)].back() == colours::presetMark, s::presetUsed(p)) << p;
    }
    EXPECT_EQ(main().transmitterClock.interval(), 35);
    EXPECT_EQ(state().breakWait, 60);
    // After a load the step display stands on chaser 1 of bank 1.
    EXPECT_EQ(main().stepCountText.text(), "/ " + std::to_string(s::stepCount(1, 1)));
    const auto events = s::v4Events();
    ASSERT_EQ(desk->events().eventCount(), static_cast<int>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(desk->events().eventslist.items()[i].text, events[i].first);
        EXPECT_EQ(desk->events().actionOf(static_cast<int>(i)), events[i].second);
    }

    // A recalled preset plays what the file stored.
    const int p = 3;
    // The recall below says something only if the file really stores preset 3.
    ASSERT_TRUE(s::presetUsed(p));
    play().presetButtons[p].click();
    for (int k = 1; k <= 4; ++k) {
        const int chaser = s::presetChaser(p, k);
        // A stored chaser outside 1..16 leaves its player with none: 16 stays 16, while 17 becomes
        // 0.
        EXPECT_EQ(state().players[static_cast<size_t>(k - 1)].chaser, chaser >= 1 && chaser <= 16 ? chaser : 0);
    }
}

// A V3 file covers fewer presets and chasers. Presets beyond it keep their old values, whereas
// chasers beyond it go back to one step.
TEST_F(ForeignFiles, AV3ShowKeepsWhatItDoesNotCoverAndRenumbersItsEvents) {
    state().presetChasers[ShowState::presetPlayerIndex(20, 1)] = 9;  // preset 20 lies beyond a V3 file
    loadShow("v3.sld");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(state().presetChasers[ShowState::presetPlayerIndex(20, 1)], 9);
    EXPECT_EQ(state().stepCount(2, 20), 1) << "chasers beyond 16 keep the reset's one step";
    EXPECT_EQ(state().chaseLevel(3, 4, 16, 10), s::level(3, 4, 16, 10));
    EXPECT_EQ(main().transmitterClock.interval(), 50);
    // The samples give these codes already in the new numbering, so they are compared with the
    // loaded actions directly.
    const auto codes = s::v3CodesRenumbered();
    ASSERT_EQ(desk->events().eventCount(), static_cast<int>(codes.size()));
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(desk->events().actionOf(static_cast<int>(i)), codes[i]);
}

TEST_F(ForeignFiles, APatchFileGivesLabelsAndAddresses) {
    dialogs.openAnswers.push_back(s::generatedFile("patch.PAT"));
    main().loadPatchItem.click();
    EXPECT_TRUE(messages().empty());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(main().channelLabels[static_cast<size_t>(i)].text(), s::patchLabel(i));
    for (int i = 0; i < kSlots; ++i) EXPECT_EQ(state().patchTable[static_cast<size_t>(i)], s::patchEntry(i)) << i;
    // An entry outside 1..64 leaves its address unpatched on the line.
    main().setChannelLevel(0, 200);
    tick();
    for (int i = 0; i < 256; ++i) {
        const int channel = s::patchEntry(i);
        const int expected = channel == 1 ? 200 : 0;
        ASSERT_EQ(out(i), expected) << "address " << i + 1;
    }
}

// Checks that the file is accepted and leaves events in the list; the codes themselves are not
// compared here.
TEST_F(ForeignFiles, AnOldEventsFileLoadsRenumbered) {
    dialogs.openAnswers.push_back(s::generatedFile("old.EVE"));
    desk->events().loadEventsItem.click();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(desk->events().eventlabel.text(), " events data Checked OK!");
    EXPECT_GT(desk->events().eventCount(), 0);
}

}  // namespace
