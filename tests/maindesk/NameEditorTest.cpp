// SPDX-License-Identifier: Apache-2.0
#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using NameEditing = DeskFixture;

// OK copies the boxes into the button captions character for character, and Cancel drops what was
// typed.
TEST_F(NameEditing, OkAppliesEveryBoxAndCancelNone) {
    play().editNamesItem.click();
    auto& e = desk->nameEditor();
    EXPECT_TRUE(e.window.shown());
    // Indices count from 0, so box 10 is chaser 11. The small c belongs to this caption, and an OK
    // without edits must keep it.
    EXPECT_EQ(e.nameBoxes[0][10].text(), "chaser 11");
    e.okButton.click();
    EXPECT_FALSE(e.window.shown());
    EXPECT_EQ(play().players[0].chaserButtons[10].caption(), "chaser 11");
    EXPECT_EQ(play().players[3].chaserButtons[15].caption(), "Chaser 16");

    play().editNamesItem.click();
    e.nameBoxes[1][0].setText("");
    // Spaces around a name are part of it and reach the caption untrimmed.
    e.nameBoxes[2][4].setText("  Strobe ");
    e.okButton.click();
    EXPECT_EQ(play().players[1].chaserButtons[0].caption(), "");
    EXPECT_EQ(play().players[2].chaserButtons[4].caption(), "  Strobe ");

    play().editNamesItem.click();
    e.nameBoxes[3][0].setText("Gone");
    e.cancelButton.click();
    EXPECT_EQ(play().players[3].chaserButtons[0].caption(), "Chaser 1");
}

TEST_F(NameEditing, ThePatchEditorShowsTheTableForEditing) {
    // Set before the editor opens, because opening copies the table into the boxes.
    state().patchTable[100] = 7;
    main().editPatchItem.click();
    auto& e = desk->patchEditor();
    EXPECT_TRUE(e.window.shown());
    EXPECT_EQ(e.entryBoxes[0].text(), "1");
    EXPECT_EQ(e.entryBoxes[100].text(), "7");
    EXPECT_EQ(e.window.caption(), "Edit patchlist ");
    EXPECT_FALSE(e.entryBoxes[100].locked);
    EXPECT_EQ(PatchEditor::addressLabel(255), "DMX  256");
}

using PatchEditing = DeskFixture;

TEST_F(PatchEditing, OkAppliesValidEntriesAndRefusesTheRestOnePerBox) {
    struct Case {
        const char* text;
        int entry;  // -1: refused
    };
    // The range of 0 to 64 is checked before rounding: 64.4 would round to 64 and is still
    // refused. Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    const Case cases[] = {{"64", 64}, {"64.4", -1}, {"-1", -1}, {"2.5", 2}, {"3.5", 4}, {"0", 0},
                          {"abc", -1}, {"", -1}, {" 7 ", 7}};
    main().editPatchItem.click();
    auto& e = desk->patchEditor();
    // Case i goes to box i * 10; the boxes between keep their entries for the check on slot 1.
    for (size_t i = 0; i < std::size(cases); ++i) e.entryBoxes[i * 10].setText(cases[i].text);
    e.okButton.click();

    std::vector<std::string> messages;
    for (const auto& m : dialogs.shown) messages.push_back(m.text);
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const size_t slot = i * 10;
        if (cases[i].entry < 0) {
            // Messages count addresses from 1 and come in table order: 64.4 in slot 10 is reported
            // as DMX 11, then -1 in slot 20 as DMX 21.
            expected.push_back("Incorrect Slider Value at DMX " + std::to_string(slot + 1));
            EXPECT_EQ(e.entryBoxes[slot].text(), "0");
            EXPECT_EQ(state().patchTable[slot], 0);
        } else {
            EXPECT_EQ(state().patchTable[slot], cases[i].entry);
        }
    }
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(dialogs.shown.front().icon, MsgIcon::Critical);
    EXPECT_TRUE(e.window.shown()) << "faulty boxes keep the editor open";
    EXPECT_EQ(state().patchTable[1], 2) << "the untouched entries are applied too";

    // The refused boxes now hold 0, a valid entry, so a second OK without typing goes through.
    dialogs.shown.clear();
    e.okButton.click();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(e.window.shown());
}

TEST_F(PatchEditing, CancelLeavesThePatchAsItWas) {
    main().editPatchItem.click();
    auto& e = desk->patchEditor();
    e.entryBoxes[0].setText("9");
    e.cancelButton.click();
    EXPECT_FALSE(e.window.shown());
    EXPECT_EQ(state().patchTable[0], 1);
    main().editPatchItem.click();
    EXPECT_EQ(e.entryBoxes[0].text(), "1") << "opening shows the table again";
}
