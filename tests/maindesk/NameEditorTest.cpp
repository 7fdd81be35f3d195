#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using NameEditing = DeskFixture;

TEST_F(NameEditing, OkAppliesEveryBoxAndCancelNone) {
    play().nameedit.click();
    auto& e = desk->nameEditor();
    EXPECT_TRUE(e.window.shown());
    EXPECT_EQ(e.Text1[10].text(), "chaser 11");
    e.Command1.click();
    EXPECT_FALSE(e.window.shown());
    EXPECT_EQ(play().Command1[10].caption(), "chaser 11");
    EXPECT_EQ(play().Command4[15].caption(), "Chaser 16");

    play().nameedit.click();
    e.Text2[0].setText("");
    e.Text3[4].setText("  Strobe ");
    e.Command1.click();
    EXPECT_EQ(play().Command2[0].caption(), "");
    EXPECT_EQ(play().Command3[4].caption(), "  Strobe ");

    play().nameedit.click();
    e.Text4[0].setText("Gone");
    e.Command2.click();
    EXPECT_EQ(play().Command4[0].caption(), "Chaser 1");
}

TEST_F(NameEditing, ThePatchEditorShowsTheTableReadOnly) {
    state().patchTable[100] = 7;
    main().editpatch.click();
    auto& e = desk->patchEditor();
    EXPECT_TRUE(e.window.shown());
    EXPECT_EQ(e.Text1[0].text(), "1");
    EXPECT_EQ(e.Text1[100].text(), "7");
    EXPECT_EQ(e.window.caption(), "Edit patchlist ");
    EXPECT_TRUE(e.Text1[100].locked);
    EXPECT_EQ(PatchEditor::addressLabel(255), "DMX  256");
}
