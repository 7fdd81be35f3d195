// SPDX-License-Identifier: Apache-2.0
// The AppStream metadata tells software centres which displays the desk
// needs: the main and the playback desk are large fixed windows, and the
// display lengths it names must hold them, title bar and frame included.
#include <QFile>
#include <QFont>
#include <QRegularExpression>

#include "UiTestSupport.h"
#include "ui/MainDeskWindow.h"
#include "ui/PlaybackDeskWindow.h"

namespace tolmara::uitest {
namespace {

// What a window manager adds that the offscreen platform does not draw.
constexpr int kFrameWidth = 10, kTitleBarAndFrame = 40;

// The value of <display_length side="SIDE" compare="ge">, 0 when there is none.
int displayLength(const QString& metainfo, const QString& side) {
    const QRegularExpression re(QStringLiteral(R"(<display_length\s+side="%1"\s+compare="ge">(\d+)</display_length>)")
                                    .arg(side));
    const QRegularExpressionMatch m = re.match(metainfo);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

class DisplayLengthTest : public DeskWindowsTest {
protected:
    // The program's own font (src/app/main.cpp), which sets the windows' sizes.
    void SetUp() override {
        app();
        before_ = QApplication::font();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(8);
        QApplication::setFont(font);
        DeskWindowsTest::SetUp();
    }
    void TearDown() override {
        DeskWindowsTest::TearDown();
        QApplication::setFont(before_);
    }
    QFont before_;
};

TEST_F(DisplayLengthTest, TheMetadataNamesDisplaysThatHoldBothDesks) {
    QFile file(QStringLiteral(TOLMARA_SOURCE_DIR "/data/io.github.tolmara.Tolmara.metainfo.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString metainfo = QString::fromUtf8(file.readAll());
    const int longest = displayLength(metainfo, QStringLiteral("longest"));
    const int shortest = displayLength(metainfo, QStringLiteral("shortest"));
    ASSERT_GT(longest, 0) << "no display_length for the longest side";
    ASSERT_GT(shortest, 0) << "no display_length for the shortest side";

    desk->showPlaydesk();
    desk->showMainDesk();
    pass();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->mainWindow(), ui->playbackWindow()}) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        ASSERT_TRUE(w->isVisible());
        EXPECT_LE(w->width() + kFrameWidth, longest);
        EXPECT_LE(w->height() + kTitleBarAndFrame, shortest);
    }
}

}  // namespace
}  // namespace tolmara::uitest
