// SPDX-License-Identifier: Apache-2.0
// The colours the operator reads off the desk, checked on the rendered pixels:
// a washed-out colour hides which switch is engaged or which chaser holds steps.
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include "UiTestSupport.h"
#include "maindesk/MainDesk.h"
#include "playback/PlaybackDesk.h"
#include "ui/MainDeskWindow.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara::uitest {
namespace {

// The colour of a widget's face away from its caption and frame.
Rgb faceColour(QWidget* w) {
    const QImage image = w->grab().toImage();
    const QColor c = image.pixelColor(image.width() - 5, image.height() / 2);
    return Rgb{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
               static_cast<std::uint8_t>(c.blue())};
}

template <class W>
W* findByText(QWidget* root, const QString& text) {
    for (W* w : root->findChildren<W*>()) {
        if (w->text() == text) return w;
    }
    return nullptr;
}

class GuiColoursTest : public DeskWindowsTest {};

TEST_F(GuiColoursTest, ButtonsAndBoxesShowTheirModelColourExactly) {
    main().progOfflineButton.click();  // engaged: "Prog.OffLine ON"
    main().setChannelLevel(0, 200);
    main().progButton.click();         // bank 1, chaser 1 is programmed
    main().submasterButton.click();    // submaster 1 holds a look
    desk->showPlaydesk();
    pass();

    QWidget* mainWin = ui->mainWindow();
    QPushButton* monitor = findByText<QPushButton>(mainWin, QStringLiteral("Monitor Enabled"));
    QPushButton* offline = findByText<QPushButton>(mainWin, QStringLiteral("Prog.OffLine ON"));
    QPushButton* stop = findByText<QPushButton>(mainWin, QStringLiteral("STOP"));
    ASSERT_TRUE(monitor && offline && stop);
    EXPECT_EQ(faceColour(monitor), colours::engaged);
    EXPECT_EQ(faceColour(offline), colours::engaged);
    EXPECT_EQ(faceColour(stop), main().stopButton.back()) << "an unmarked button keeps the plain face";

    QLineEdit* submasterBox = nullptr;
    for (QLineEdit* e : mainWin->findChildren<QLineEdit*>()) {
        if (e->palette().color(QPalette::Base) == QColor(255, 128, 128)) submasterBox = e;
    }
    ASSERT_NE(submasterBox, nullptr);
    EXPECT_EQ(faceColour(submasterBox), colours::submasterMark);

    PlaybackDeskWindow* playWin = ui->playbackWindow();
    ASSERT_NE(playWin, nullptr);
    EXPECT_EQ(faceColour(playWin->chaserButton(1, 0)), colours::mainDeskBack) << "programmed chaser";
    EXPECT_EQ(faceColour(playWin->chaserButton(1, 1)), colours::buttonFace) << "unprogrammed chaser";
}

TEST_F(GuiColoursTest, CaptionsStayReadableOnDarkFaces) {
    main().stopButton.setBack(Rgb{0, 0, 128});
    pass();
    QPushButton* stop = findByText<QPushButton>(ui->mainWindow(), QStringLiteral("STOP"));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->palette().color(QPalette::ButtonText), QColor(Qt::white));
}

}  // namespace
}  // namespace tolmara::uitest
