#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using NameEditing = DeskFixture;

TEST_F(NameEditing, OkAppliesEveryBoxAndCancelNone) {
    play().editNamesItem.click();
    auto& e = desk->nameEditor();
    EXPECT_TRUE(e.window.shown());
    EXPECT_EQ(e.nameBoxes[0][10].text(), "chaser 11");
    e.okButton.click();
    EXPECT_FALSE(e.window.shown());
    EXPECT_EQ(play().players[0].chaserButtons[10].caption(), "chaser 11");
    EXPECT_EQ(play().players[3].chaserButtons[15].caption(), "Chaser 16");

    play().editNamesItem.click();
    e.nameBoxes[1][0].setText("");
    e.nameBoxes[2][4].setText("  Strobe ");
    e.okButton.click();
    EXPECT_EQ(play().players[1].chaserButtons[0].caption(), "");
    EXPECT_EQ(play().players[2].chaserButtons[4].caption(), "  Strobe ");

    play().editNamesItem.click();
    e.nameBoxes[3][0].setText("Gone");
    e.cancelButton.click();
    EXPECT_EQ(play().players[3].chaserButtons[0].caption(), "Chaser 1");
}

TEST_F(NameEditing, ThePatchEditorShowsTheTableReadOnly) {
    state().patchTable[100] = 7;
    main().editPatchItem.click();
    auto& e = desk->patchEditor();
    EXPECT_TRUE(e.window.shown());
    EXPECT_EQ(e.entryBoxes[0].text(), "1");
    EXPECT_EQ(e.entryBoxes[100].text(), "7");
    EXPECT_EQ(e.window.caption(), "Edit patchlist ");
    EXPECT_TRUE(e.entryBoxes[100].locked);
    EXPECT_EQ(PatchEditor::addressLabel(255), "DMX  256");
}
