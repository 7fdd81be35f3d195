// SPDX-License-Identifier: Apache-2.0
// The headless desk with MIDI on a private JACK server, as an operator runs
// it: a JACK client in the test is the control surface, the timecode source
// or the clock, connected to the desk's own ports; the desk's remote state
// says what came of it.
#include <gtest/gtest.h>

#include <signal.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <chrono>
#include <nlohmann/json.hpp>

#include "DeskFixture.h"
#include "JackTestRig.h"
#include "QtTestLoop.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class MidiDeskLive : public DeskFixture {
protected:
    void SetUp() override {
        DeskFixture::SetUp();
        testApplication();
        std::string whyNot;
        jack = PrivateJackd::start(whyNot);
        ASSERT_TRUE(jack) << whyNot;
        surface = JackMidiClient::open("surface", whyNot);
        ASSERT_TRUE(surface) << whyNot;
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished(5000);
            }
        }
        DeskFixture::TearDown();
    }

    // A show of four programmed chasers on bank 1, saved as the operator would.
    std::string fourChasers() {
        for (int chaser = 1; chaser <= 4; ++chaser) {
            for (int step = 1; step <= 4; ++step) storeStep(1, chaser, step, 60 * step);
            state().stepCount(1, chaser) = 4;
            play().players[0].chaserButtons[static_cast<size_t>(chaser - 1)].setBack(colours::mainDeskBack);
        }
        const std::string path = folder.filePath(QStringLiteral("four chasers.sld")).toStdString();
        dialogs.saveAnswers.push_back(path);
        desk->saveShow();
        return path;
    }

    // Starts tolmara-headless with these arguments and --remote, waits until
    // its API answers and its MIDI ports are there, and connects the test's
    // client to them both ways.
    void startDesk(QStringList arguments) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
        program.setProcessEnvironment(env);
        arguments << QStringLiteral("--output") << QStringLiteral("virtual") << QStringLiteral("--remote")
                  << QStringLiteral("127.0.0.1:%1").arg(port);
        program.start(QStringLiteral(TOLMARA_HEADLESS_BINARY), arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                if (program.state() == QProcess::NotRunning) return true;
                const json s = stateNow();
                return s.is_object() && s.contains("players");
            },
            20000));
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
        ASSERT_TRUE(surface->waitForPort("tolmara:in", false, 5s)) << program.readAllStandardError().toStdString();
        deskIn = "tolmara:in";
        for (const std::string& p : surface->ports(true)) {
            if (p.rfind("tolmara-", 0) == 0 && p.size() > 4 && p.substr(p.size() - 4) == ":out") deskOut = p;
        }
        ASSERT_FALSE(deskOut.empty());
        ASSERT_TRUE(surface->connect(surface->outName(), deskIn));
        ASSERT_TRUE(surface->connect(deskOut, surface->inName()));
    }

    json stateNow() {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1/api/state").arg(port)));
        QNetworkReply* reply = net.get(r);
        waitFor([reply] { return reply->isFinished(); }, 5000);
        json body = json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        return body;
    }

    QTemporaryDir folder;
    std::unique_ptr<PrivateJackd> jack;
    std::unique_ptr<JackMidiClient> surface;
    QProcess program;
    quint16 port = 0;
    std::string deskIn, deskOut;
    QNetworkAccessManager net;
};

// MTC at 25 fps from 01:00:10:00 for 2 s into the desk's own input: the
// events list follows song 1 at the time sent.
TEST_F(MidiDeskLive, MtcThroughTheDesksPortsDrivesTheMusicPosition) {
    ASSERT_NO_FATAL_FAILURE(startDesk({QStringLiteral("--midi"), QStringLiteral("jack"), QStringLiteral("--timecode"),
                                       QStringLiteral("mtc")}));
    std::string whyNot;
    const auto mtc = MtcSender::open("mtc-source", whyNot);
    ASSERT_TRUE(mtc) << whyNot;
    ASSERT_TRUE(surface->connect(mtc->outName(), deskIn));
    const Timecode from{1, 0, 10, 0, FrameRate::Fps25};
    mtc->start(from, 200);
    // Read the state while the timecode runs: the time sent is the last
    // quarter frame out when the answer came (10 ms a quarter frame).
    std::vector<double> offsets;
    json music;
    ASSERT_TRUE(waitFor([&] { return mtc->sent() > 40; }, 3000));
    while (!mtc->done()) {
        const int before = mtc->sent();
        music = stateNow()["music"];
        const int after = mtc->sent();
        if (mtc->done() || music["song"] != 1) continue;
        const double sentMs = 10000.0 + 10.0 * (before + after) / 2.0;
        offsets.push_back(music["position_ms"].get<double>() - sentMs);
        pause(100);
    }
    ASSERT_FALSE(offsets.empty()) << music.dump() << program.readAllStandardError().toStdString();
    EXPECT_EQ(music["source"], "timecode");
    for (double off : offsets) EXPECT_LE(std::abs(off), 80.0) << ::testing::PrintToString(offsets);
}

// A MIDI beat clock at 120 Bpm into the desk's own input drives the beat
// clock; Stop leaves the tempo.
TEST_F(MidiDeskLive, AMidiClockSetsTheDesksBeat) {
    ASSERT_NO_FATAL_FAILURE(startDesk({QStringLiteral("--midi"), QStringLiteral("jack")}));
    surface->send({0xFA});
    const auto start = std::chrono::steady_clock::now();
    // 24 clocks a beat at 120 Bpm: one every 20.83 ms, for 4 s.
    for (int n = 1; n <= 192; ++n) {
        const auto due = start + std::chrono::microseconds(static_cast<long long>(n * 20833.3));
        while (std::chrono::steady_clock::now() < due) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        surface->send({0xF8});
    }
    pause(50);
    json beat = stateNow()["beat"];
    EXPECT_EQ(beat["source"], "midi") << beat.dump();
    ASSERT_TRUE(beat["bpm"].is_number()) << beat.dump();
    // Sent from a test's loop and stamped per JACK cycle (21 ms here): the
    // fit over two beats still lands near the tempo.
    EXPECT_NEAR(beat["bpm"].get<double>(), 120.0, 2.0);
    surface->send({0xFC});
    ASSERT_TRUE(waitFor([&] { return stateNow()["beat"]["source"] != "midi"; }, 3000));
    EXPECT_NEAR(stateNow()["beat"]["bpm"].get<double>(), 120.0, 2.0);
}

}  // namespace
}  // namespace tolmara::testing
