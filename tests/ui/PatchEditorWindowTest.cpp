// SPDX-License-Identifier: Apache-2.0
// The patch editor through its real widgets: typed entries reach the patch
// table on OK, a faulty one is reset in the box.
#include <QLineEdit>
#include <QPushButton>

#include "UiTestSupport.h"
#include "maindesk/MainDesk.h"
#include "ui/EditorWindows.h"

namespace tolmara::uitest {
namespace {

class GuiPatchEditorTest : public DeskWindowsTest {};

TEST_F(GuiPatchEditorTest, TypedEntriesApplyOnOk) {
    main().editPatchItem.click();
    pass();
    PatchEditorWindow* win = ui->patchEditorWindow();
    ASSERT_TRUE(win->isVisible());
    QList<QLineEdit*> boxes = win->findChildren<QLineEdit*>();
    ASSERT_EQ(boxes.size(), 256);
    // Address 65 carries channel 12 from now on; address 2 gets a faulty entry.
    QLineEdit* address65 = boxes[64];
    click(address65);
    address65->selectAll();
    type(address65, QStringLiteral("12"));
    QLineEdit* address2 = boxes[1];
    click(address2);
    address2->selectAll();
    type(address2, QStringLiteral("99"));
    pass();
    QPushButton* ok = nullptr;
    for (QPushButton* b : win->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("OK")) ok = b;
    }
    ASSERT_NE(ok, nullptr);
    click(ok);
    pass();
    EXPECT_EQ(desk->state().patchTable[64], 12);
    EXPECT_EQ(desk->state().patchTable[1], 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Incorrect Slider Value at DMX 2");
    EXPECT_EQ(address2->text(), QStringLiteral("0"));
    EXPECT_TRUE(win->isVisible());
}

}  // namespace
}  // namespace tolmara::uitest
