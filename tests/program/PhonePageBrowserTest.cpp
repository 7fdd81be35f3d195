// SPDX-License-Identifier: Apache-2.0
// The phone page in a real browser: a headless chromium, driven over its
// DevTools protocol by a small node script, loads the page from the desk's
// own listener, first without the pass key (it must ask for it and take it
// typed), then taps a preset and a chaser and drags a fader; the desk's
// state and DMX frame must follow. Skipped when chromium or node is missing.
// With TOLMARA_SCREENSHOT_DIR set, screenshots at 360x740 and 1024x768 go
// there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <nlohmann/json.hpp>

#include "QtTestLoop.h"
#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "program/RemoteServer.h"
#include "program/QtScheduler.h"

namespace tolmara {
namespace {

class NoFrames : public FrameSink {
public:
    void submit(const FrameJob&) override {}
};

// Whether this node has a WebSocket client of its own (node 22, or 20.10
// and later behind a flag): the driver needs no package then.
bool nodeHasWebSocket(const QString& node) {
    const QString probe = QStringLiteral("process.exit(typeof WebSocket === 'function' ? 0 : 1)");
    for (const QStringList& args : {QStringList{QStringLiteral("-e"), probe},
                                    QStringList{QStringLiteral("--experimental-websocket"), QStringLiteral("-e"), probe}}) {
        QProcess p;
        p.start(node, args);
        if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
    }
    return false;
}

QString findBrowser() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromUtf8(name));
        if (!path.isEmpty()) return path;
    }
    return {};
}

TEST(PhonePageInABrowser, TapsAndAFaderReachTheDeskAndTheLine) {
    const QString browser = findBrowser();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (browser.isEmpty()) GTEST_SKIP() << "chromium is not installed";
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
    if (!nodeHasWebSocket(node)) GTEST_SKIP() << "this node has no WebSocket client (node 20.10 or later needed)";
    testing::testApplication();
    const QDir tests(QStringLiteral(TOLMARA_TESTS_SOURCE_DIR));
    const QString driver = tests.filePath(QStringLiteral("program/phone_page_driver.mjs"));
    ASSERT_TRUE(QFileInfo::exists(driver)) << driver.toStdString();
    QString web = RemoteServer::findWebFolder();
    if (web.isEmpty()) web = tests.filePath(QStringLiteral("../web"));
    ASSERT_TRUE(QFileInfo::exists(web + QStringLiteral("/index.html"))) << web.toStdString();

    ScriptedDialogs dialogs;
    QtScheduler scheduler;
    NoFrames sink;
    Desk desk(dialogs, scheduler, sink);
    desk.start();
    PlaybackDesk& play = desk.playdesk();
    ShowState& s = desk.state();

    // Chaser 3 of bank 1 on channel 1, chaser 1 of bank 2 on channel 2,
    // submaster 1 on channel 3, submaster 4 on channel 4.
    s.chaseLevel(1, 3, 1, 0) = 200;
    s.chaseLevel(2, 1, 1, 1) = 150;
    for (auto [bank, chaser] : {std::pair{1, 3}, std::pair{2, 1}}) {
        play.players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].setBack(colours::mainDeskBack);
    }
    s.submasterLevel(0, 2) = 100;
    s.submasterLevel(3, 3) = 255;
    // Submaster 1 holds its look as the main desk marks it; long names as an
    // operator may type them.
    play.submasterLevels[0].setBack(colours::submasterMark);
    play.players[0].chaserButtons[2].setCaption("Sunset slow fade to blue");
    play.submasterNames[0].setText("Specials downstage left");
    // Preset 5 holds player 2 on chaser 1 and submaster 1 full; then the
    // playback desk is switched off, so that only the page brings it back.
    play.players[1].chaserButtons[0].click();
    play.submasterFaders[0].setValue(0);
    play.copyToPresetButton.click();
    play.presetButtons[4].click();
    play.playdeskOffButton.click();
    ASSERT_TRUE(play.presetMarked(4));
    ASSERT_EQ(s.players[1].chaser, 0);

    const std::string key = "phone-test-key-0123456789";
    RemoteServer::Settings settings;
    settings.address.host = "127.0.0.1";
    settings.address.port = 0;
    settings.passKey = key;
    settings.webFolder = web;
    auto server = std::make_unique<RemoteServer>(desk, settings);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    settings.address.port = server->port();

    const QString url = QStringLiteral("http://127.0.0.1:%1/?key=%2").arg(server->port()).arg(QString::fromStdString(key));
    QProcess driverRun;
    driverRun.setProcessChannelMode(QProcess::SeparateChannels);
    driverRun.start(node, {driver, browser, url, qEnvironmentVariable("TOLMARA_SCREENSHOT_DIR")});
    ASSERT_TRUE(driverRun.waitForStarted(10000));
    // When the driver says so, the listener goes away and comes back on the
    // same port, as after a restart of the desk's network.
    QByteArray out;
    bool restarted = false;
    std::string restartError;
    const bool ended = testing::waitFor(
        [&] {
            out += driverRun.readAllStandardOutput();
            if (!restarted && out.contains("drop-now\n")) {
                restarted = true;
                server.reset();
                server = std::make_unique<RemoteServer>(desk, settings);
                if (!server->start(restartError)) restartError = "restart: " + restartError;
            }
            return driverRun.state() == QProcess::NotRunning;
        },
        120000);
    if (!ended) driverRun.kill();
    driverRun.waitForFinished(5000);
    out += driverRun.readAllStandardOutput();
    EXPECT_TRUE(restartError.empty()) << restartError;
    const QByteArray err = driverRun.readAllStandardError();
    ASSERT_TRUE(ended) << "the browser driver did not finish\n" << out.toStdString() << err.toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    const nlohmann::json result = nlohmann::json::parse(lines.last().toStdString(), nullptr, false);
    ASSERT_TRUE(result.is_object() && result.value("ok", false)) << out.toStdString() << err.toStdString();

    EXPECT_EQ(result["reconnected"], true);
    // Without a key the page asked for one, and kept the key typed.
    EXPECT_EQ(result["keyPrompt"], "A pass key is needed.");
    EXPECT_EQ(result["formHiddenAfterKey"], true);
    EXPECT_EQ(result["keptTypedKey"], key);
    // The key was kept and taken out of the address bar.
    EXPECT_EQ(result["keptKey"], key);
    EXPECT_EQ(result["addressAfterLoad"].get<std::string>().find("key="), std::string::npos);
    // Nothing overflows a 360 px phone.
    for (const char* tab : {"players", "presets", "subs", "out"}) {
        EXPECT_LE(result["widths"][tab].get<int>(), 360) << tab;
    }
    EXPECT_LE(result["widths"]["tablet"].get<int>(), 1024);
    // On a tablet no name is cut, and the stored look shows pink as on the desk.
    EXPECT_EQ(result["cutNames"], nlohmann::json::array());
    ASSERT_EQ(result["levelColours"].size(), 12u);
    EXPECT_EQ(result["levelColours"][0], "rgb(255, 128, 128)");
    EXPECT_NE(result["levelColours"][1], "rgb(255, 128, 128)");

    // The desk did what the page asked, through its own buttons.
    EXPECT_EQ(s.curPreset, 4);
    EXPECT_EQ(s.players[0].chaser, 3);
    EXPECT_EQ(s.players[1].chaser, 1);
    const int level = result["submaster4"].get<int>();
    EXPECT_GT(level, 0);
    EXPECT_EQ(255 - play.submasterFaders[3].value(), level);
    EXPECT_EQ(play.submasterFaders[0].value(), 0);
    // And the line carries it.
    EXPECT_TRUE(testing::waitFor(
        [&] { return s.dmxFrame[0] == 200 && s.dmxFrame[1] == 150 && s.dmxFrame[2] == 100 && s.dmxFrame[3] == level; },
        5000))
        << int(s.dmxFrame[0]) << " " << int(s.dmxFrame[1]) << " " << int(s.dmxFrame[2]) << " " << int(s.dmxFrame[3]);
}

}  // namespace
}  // namespace tolmara
