// SPDX-License-Identifier: Apache-2.0
// The program without a display, driven only through its remote API: it
// loads a show from the command line, takes commands over HTTP, shows them
// in its state and DMX frame, and ends cleanly on SIGTERM. The windowed
// program ends on SIGTERM too, without asking, even with a box open.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>
#include <set>
#include <nlohmann/json.hpp>

#include "DeskFixture.h"
#include "remote/RemoteApi.h"
#include "TempFolder.h"
#include "QtTestLoop.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The environment of a desk on the private folders of dir: without a
// display, or windowed off screen.
QProcessEnvironment deskEnvironment(const QTemporaryDir& dir, bool windowed = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (windowed) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    return env;
}

class HeadlessTest : public DeskFixture {
protected:
    struct Answer {
        int status = 0;
        json body;
    };
    Answer request(quint16 port, const QByteArray& method, const QString& path, const QByteArray& body = {}) {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = net.sendCustomRequest(r, method, body);
        waitFor([reply] { return reply->isFinished(); }, 5000);
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        return a;
    }
    // Starts `program` on dir's folders with `args` and the remote control
    // on 127.0.0.1:port, and waits until its state answers (and `ready`
    // holds of it). A fatal failure when the desk does not come up.
    void startDesk(QProcess& desk, const QTemporaryDir& dir, const char* program, const QStringList& args, quint16 port,
                   const std::function<bool(const json&)>& ready = nullptr) {
        desk.setProcessEnvironment(deskEnvironment(dir));
        desk.start(QString::fromUtf8(program), args + QStringList{QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(port)});
        ASSERT_TRUE(desk.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                if (desk.state() == QProcess::NotRunning) return true;
                const Answer a = request(port, "GET", QStringLiteral("/api/state"));
                return a.status == 200 && (!ready || ready(a.body));
            },
            20000));
        ASSERT_EQ(desk.state(), QProcess::Running) << desk.readAllStandardError().toStdString();
    }
    // SIGTERM ends the desk cleanly.
    void stopDesk(QProcess& desk) {
        ::kill(static_cast<pid_t>(desk.processId()), SIGTERM);
        ASSERT_TRUE(desk.waitForFinished(10000));
        EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(desk.exitCode(), 0) << desk.readAllStandardError().toStdString();
    }
    QNetworkAccessManager net;
};

TEST_F(HeadlessTest, RunsAShowWithoutADisplayDrivenByTheApi) {
    testApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A show with chaser 2 of bank 1 programmed (full on channel 5) and
    // submaster 1 holding 200 on channel 9, saved as the operator would.
    storeStep(1, 2, 1, 0);
    state().chaseLevel(1, 2, 1, 4) = 255;
    play().players[0].chaserButtons[1].setBack(colours::mainDeskBack);
    state().submasterLevel(0, 8) = 200;
    const std::string showPath = dir.filePath(QStringLiteral("remote show.sld")).toStdString();
    dialogs.saveAnswers.push_back(showPath);
    desk->saveShow();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(showPath)));

    const quint16 port = freePort();
    QProcess desk;
    ASSERT_NO_FATAL_FAILURE(startDesk(desk, dir, TOLMARA_BINARY,
                                      {QStringLiteral("--headless"), QStringLiteral("--output"), QStringLiteral("virtual"),
                                       QStringLiteral("--show"), QString::fromStdString(showPath)},
                                      port));

    Answer s = request(port, "GET", QStringLiteral("/api/state"));
    EXPECT_EQ(s.body["chasers"][0][1]["marked"], true);

    EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"player":1,"chaser":2})").status, 200);
    EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"submaster":1,"level":255})").status, 200);
    EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"player":1,"chaser":3})").status, 400);
    ASSERT_TRUE(waitFor(
        [&] {
            s = request(port, "GET", QStringLiteral("/api/state"));
            return s.body["frame"][8] == 200 && s.body["frame"][4] == 255;
        },
        5000))
        << s.body["frame"].dump();
    EXPECT_EQ(s.body["players"][0]["chaser"], 2);
    stopDesk(desk);
}

// Undo and redo from a remote: a preset stored over the API is taken back
// and brought back, the unsaved mark follows, and the player plays on.
TEST_F(HeadlessTest, UndoAndRedoOverTheApiLeaveThePlayerPlaying) {
    testApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int chaser = 1; chaser <= 4; ++chaser) {
        storeStep(1, chaser, 1, 40 * chaser);
        storeStep(1, chaser, 2, 20 * chaser);
        state().stepCount(1, chaser) = 2;
    }
    const std::string showPath = dir.filePath(QStringLiteral("four chasers.sld")).toStdString();
    dialogs.saveAnswers.push_back(showPath);
    desk->saveShow();

    const quint16 port = freePort();
    QProcess desk;
    ASSERT_NO_FATAL_FAILURE(startDesk(desk, dir, TOLMARA_BINARY,
                                      {QStringLiteral("--headless"), QStringLiteral("--output"), QStringLiteral("virtual"),
                                       QStringLiteral("--show"), QString::fromStdString(showPath)},
                                      port));
    const auto command = [&](const char* body) { return request(port, "POST", QStringLiteral("/api/command"), body); };
    const auto state = [&] { return request(port, "GET", QStringLiteral("/api/state")).body; };

    json s = state();
    EXPECT_EQ(s["unsaved"], false);
    EXPECT_EQ(s["undo_text"], "");
    EXPECT_EQ(command(R"({"undo":true})").status, 400);  // the loaded show is where undo stops
    ASSERT_EQ(command(R"({"player":1,"chaser":1})").status, 200);
    ASSERT_EQ(command(R"({"copy_to_preset":true})").status, 200);
    ASSERT_EQ(command(R"({"preset":5})").status, 200);
    s = state();
    EXPECT_EQ(s["presets"][4]["stored"], true);
    EXPECT_EQ(s["unsaved"], true);
    EXPECT_EQ(s["undo_text"], "COPY TO PRESET 5");
    EXPECT_EQ(s["players"][0]["chaser"], 1);

    ASSERT_EQ(command(R"({"undo":true})").status, 200);
    s = state();
    EXPECT_EQ(s["presets"][4]["stored"], false);
    EXPECT_EQ(s["unsaved"], false);
    EXPECT_EQ(s["redo_text"], "COPY TO PRESET 5");
    EXPECT_EQ(s["players"][0]["chaser"], 1);
    // Still stepping: both of its steps come round.
    std::set<int> steps;
    waitFor(
        [&] {
            steps.insert(state()["players"][0]["step"].get<int>());
            return steps.size() == 2;
        },
        10000);
    EXPECT_EQ(steps, (std::set<int>{1, 2}));

    ASSERT_EQ(command(R"({"redo":true})").status, 200);
    s = state();
    EXPECT_EQ(s["presets"][4]["stored"], true);
    EXPECT_EQ(s["unsaved"], true);
    EXPECT_EQ(s["players"][0]["chaser"], 1);
    stopDesk(desk);
}

// A desk run as a service loads no window code: `tolmara --headless` hands
// over to the headless program beside it, which links no Qt Widgets or Gui.
TEST_F(HeadlessTest, TheHeadlessDeskLoadsNoWindowLibraries) {
    testApplication();
    const struct {
        const char* program;
        QStringList arguments;
    } cases[] = {
        {TOLMARA_BINARY, {QStringLiteral("--headless")}},
        {TOLMARA_HEADLESS_BINARY, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const quint16 port = freePort();
        QProcess desk;
        ASSERT_NO_FATAL_FAILURE(
            startDesk(desk, dir, c.program, c.arguments + QStringList{QStringLiteral("--output"), QStringLiteral("virtual")}, port));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(desk.processId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        EXPECT_FALSE(mapped.contains("libQt6Widgets")) << "Qt Widgets loaded";
        EXPECT_FALSE(mapped.contains("libQt6Gui")) << "Qt Gui loaded";
        EXPECT_TRUE(mapped.contains("libQt6Core")) << "not the desk's process";
        stopDesk(desk);
    }
}

// A service manager or a terminal stops the windowed desk with SIGTERM: no
// close question may hold it, nor a box already on screen (here the offer
// to restore an autosave), and the unanswered offer's file stays as it was.
TEST_F(HeadlessTest, TheWindowedDeskEndsOnSigtermWithoutAsking) {
    testApplication();
    for (const bool withOpenBox : {false, true}) {
        SCOPED_TRACE(withOpenBox ? "with the restore offer on screen" : "with no box open");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString stateFolder = dir.filePath(QStringLiteral("state/tolmara"));
        if (withOpenBox) {
            ASSERT_TRUE(QDir().mkpath(stateFolder));
            QFile::setPermissions(stateFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            dialogs.saveAnswers.push_back((stateFolder + QStringLiteral("/autosave.sld")).toStdString());
            desk->saveShow();
        }

        const quint16 port = freePort();
        QProcess program;
        program.setProcessEnvironment(deskEnvironment(dir, true));
        program.start(QStringLiteral(TOLMARA_BINARY), {QStringLiteral("--output"), QStringLiteral("virtual"),
                                                       QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(port)});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                return program.state() == QProcess::NotRunning ||
                       request(port, "GET", QStringLiteral("/api/state")).status == 200;
            },
            20000));
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the desk is still running 10 s after SIGTERM";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        if (withOpenBox) {
            // Not answered: the file stays as it was, to be offered again.
            const QStringList kept = QDir(stateFolder).entryList({QStringLiteral("autosave*.sld")}, QDir::Files);
            EXPECT_EQ(kept, QStringList{QStringLiteral("autosave.sld")});
        }
    }
}

// A desk started with a show named, as a service is, after a run that did
// not end cleanly: it offers no restore, so the earlier autosave goes aside
// under its time, and this run's own change is autosaved when SIGTERM
// stops it.
TEST_F(HeadlessTest, ADeskStartedWithAShowAutosavesItsChangesWhateverAnEarlierRunLeft) {
    testApplication();
    const struct {
        const char* program;
        QStringList arguments;
        bool windowed;
    } cases[] = {
        {TOLMARA_HEADLESS_BINARY, {}, false},
        {TOLMARA_BINARY, {QStringLiteral("--headless")}, false},
        {TOLMARA_BINARY, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments.join(' ').toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString stateFolder = dir.filePath(QStringLiteral("state/tolmara"));
        ASSERT_TRUE(QDir().mkpath(stateFolder));
        QFile::setPermissions(stateFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString autosavePath = stateFolder + QStringLiteral("/autosave.sld");
        const QString keptPath = stateFolder + QStringLiteral("/autosave-2026-12-15T10-41-07.sld");

        // What the earlier run left, and the show this run is started with.
        play().submasterNames[0].setText("Earlier");
        saveShowV4(autosavePath.toStdString(), desk->showFileData());
        const std::string earlierBytes = fileBytes(autosavePath.toStdString());
        {
            QFile earlier(autosavePath);
            ASSERT_TRUE(earlier.open(QIODevice::ReadWrite));
            ASSERT_TRUE(earlier.setFileTime(QDateTime(QDate(2026, 12, 15), QTime(10, 41, 7)),
                                            QFileDevice::FileModificationTime));
        }
        play().submasterNames[0].setText("Show");
        const std::string showPath = dir.filePath(QStringLiteral("show.sld")).toStdString();
        saveShowV4(showPath, desk->showFileData());

        const quint16 port = freePort();
        QProcess program;
        program.setProcessEnvironment(deskEnvironment(dir, c.windowed));
        program.start(QString::fromUtf8(c.program),
                      c.arguments + QStringList{QStringLiteral("--output"), QStringLiteral("virtual"),
                                                QStringLiteral("--show"), QString::fromStdString(showPath),
                                                QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(port)});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                return program.state() == QProcess::NotRunning ||
                       request(port, "GET", QStringLiteral("/api/state")).status == 200;
            },
            20000));
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();

        // Store preset 5: a change the show file keeps.
        EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"copy_to_preset":true})").status, 200);
        EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"preset":5})").status, 200);
        EXPECT_EQ(request(port, "GET", QStringLiteral("/api/state")).body["presets"][4]["stored"], true);

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the desk is still running 10 s after SIGTERM";
        const std::string errors = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << errors;
        if (!c.windowed) {
            EXPECT_NE(errors.find("is kept as " + keptPath.toStdString()), std::string::npos) << errors;
        }

        const QStringList files = QDir(stateFolder).entryList({QStringLiteral("autosave*.sld")}, QDir::Files, QDir::Name);
        EXPECT_EQ(files, (QStringList{QStringLiteral("autosave-2026-12-15T10-41-07.sld"), QStringLiteral("autosave.sld")}));
        EXPECT_TRUE(fileBytes(keptPath.toStdString()) == earlierBytes) << "the earlier run's show, kept aside whole";
        ShowFileReader autosaved = ShowFileReader::openFile(autosavePath.toStdString());
        ASSERT_TRUE(autosaved.version());
        const ShowFileData show = autosaved.readTables();
        EXPECT_TRUE(show.presetStored[4]) << "the change made in this run is lost";
        EXPECT_EQ(show.submasterNames[0], "Show");
    }
}

// Ends a desk with SIGTERM, or outright when it does not end.
void endDesk(QProcess& desk) {
    if (desk.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(desk.processId()), SIGTERM);
    if (!desk.waitForFinished(10000)) {
        desk.kill();
        desk.waitForFinished(5000);
    }
}

TEST(HeadlessProgram, HelpAndVersionNeedNoDisplay) {
    testApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* program;
        const char* argument;
        int status;
        const char* says;  // on standard output, or on standard error for a mistake
    } cases[] = {
        {TOLMARA_BINARY, "--version", 0, "tolmara "},
        {TOLMARA_BINARY, "-v", 0, "tolmara "},
        {TOLMARA_HEADLESS_BINARY, "-v", 0, "tolmara "},
        {TOLMARA_BINARY, "--help", 0, "--remote-key KEY"},
        {TOLMARA_BINARY, "-h", 0, "--remote-key KEY"},
        {TOLMARA_HEADLESS_BINARY, "-h", 0, "--remote-key KEY"},
        {TOLMARA_BINARY, "-x", 2, "unknown option -x"},
        {TOLMARA_HEADLESS_BINARY, "-x", 2, "unknown option -x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.argument);
        QProcess p;
        p.setProcessEnvironment(deskEnvironment(dir));
        p.start(QString::fromUtf8(c.program), {QString::fromUtf8(c.argument)});
        const bool ended = p.waitForFinished(10000);
        if (!ended) endDesk(p);
        ASSERT_TRUE(ended) << "the desk started";
        EXPECT_EQ(p.exitCode(), c.status);
        const QByteArray said = c.status == 0 ? p.readAllStandardOutput() : p.readAllStandardError();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
    }
    QProcess p;
    p.setProcessEnvironment(deskEnvironment(dir));
    p.start(QStringLiteral(TOLMARA_BINARY), {QStringLiteral("--remote"), QStringLiteral("nonsense:x")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("--remote"));
}

// Where frames go, where the listeners listen and the pass key are notices
// on standard error, beside every other message; standard output stays
// free for what the operator asked for (--help, --version).
TEST_F(HeadlessTest, StartUpNoticesGoToStandardError) {
    testApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const quint16 port = freePort();
    QProcess desk;
    desk.setProcessEnvironment(deskEnvironment(dir));
    desk.start(QStringLiteral(TOLMARA_HEADLESS_BINARY),
               {QStringLiteral("--output"), QStringLiteral("virtual"), QStringLiteral("--remote"),
                QStringLiteral("0.0.0.0:%1").arg(port), QStringLiteral("--osc"), QStringLiteral("127.0.0.1:%1").arg(freePort())});
    ASSERT_TRUE(desk.waitForStarted(10000));
    QByteArray errors;
    ASSERT_TRUE(waitFor(
        [&] {
            errors += desk.readAllStandardError();
            return desk.state() == QProcess::NotRunning || errors.contains("DMX frames go to");
        },
        20000));
    endDesk(desk);
    errors += desk.readAllStandardError();
    EXPECT_EQ(desk.readAllStandardOutput().toStdString(), "");
    for (const char* notice : {"tolmara: DMX frames go to the virtual interface", "tolmara: remote control on http://",
                               "tolmara: remote pass key ", "tolmara: OSC on udp://"}) {
        EXPECT_TRUE(errors.contains(notice)) << notice << " in:\n" << errors.toStdString();
    }
}

// A desk run as a service with a show it cannot open must not look like one
// that works: it stops with status 1 and says why, once.
TEST(HeadlessProgram, AShowThatCannotBeOpenedStopsTheHeadlessDesk) {
    testApplication();
    const struct {
        const char* program;
        QStringList arguments;
    } cases[] = {
        {TOLMARA_HEADLESS_BINARY, {}},
        {TOLMARA_BINARY, {QStringLiteral("--headless")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString missing = dir.filePath(QStringLiteral("no such show.sld"));
        QProcess desk;
        desk.setProcessEnvironment(deskEnvironment(dir));
        desk.start(QString::fromUtf8(c.program),
                   c.arguments + QStringList{QStringLiteral("--output"), QStringLiteral("virtual"),
                                             QStringLiteral("--show"), missing});
        const bool ended = desk.waitForFinished(15000);
        if (!ended) endDesk(desk);
        ASSERT_TRUE(ended) << "the desk ran on without its show";
        EXPECT_EQ(desk.exitCode(), 1);
        const std::string errors = desk.readAllStandardError().toStdString();
        EXPECT_NE(errors.find("the show " + missing.toStdString() + " could not be loaded"), std::string::npos)
            << errors;
        EXPECT_NE(errors.find("No such file or directory"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("tolmara: tolmara:"), std::string::npos) << errors;
        // Nothing of its own to keep.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("state/tolmara/autosave.sld"))));
    }
}

// Two desks on one user's folders would share the autosave, the music
// player's socket and the output: the second start is refused, naming the
// first desk's process, unless --force; a killed desk leaves no lock.
TEST_F(HeadlessTest, ASecondDeskForTheSameUserIsRefusedUnlessForced) {
    testApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto startDesk = [&](QProcess& desk, const QString& program, QStringList arguments, quint16 port,
                         bool windowed = false) {
        desk.setProcessEnvironment(deskEnvironment(dir, windowed));
        arguments << QStringLiteral("--output") << QStringLiteral("virtual");
        if (port != 0) arguments << QStringLiteral("--remote") << QStringLiteral("127.0.0.1:%1").arg(port);
        desk.start(program, arguments);
        return desk.waitForStarted(10000);
    };
    auto answers = [&](QProcess& desk, quint16 port) {
        return waitFor(
                   [&] {
                       return desk.state() == QProcess::NotRunning ||
                              request(port, "GET", QStringLiteral("/api/state")).status == 200;
                   },
                   20000) &&
               desk.state() == QProcess::Running;
    };

    const quint16 firstPort = freePort();
    QProcess first;
    ASSERT_TRUE(startDesk(first, QStringLiteral(TOLMARA_HEADLESS_BINARY), {}, firstPort));
    ASSERT_TRUE(answers(first, firstPort)) << first.readAllStandardError().toStdString();
    const std::string holder =
        "another desk is running for this user as process " + std::to_string(first.processId()) + " (tolmara-headless)";

    const struct {
        const char* program;
        QStringList arguments;
        bool windowed;
    } refused[] = {
        {TOLMARA_HEADLESS_BINARY, {}, false},
        {TOLMARA_BINARY, {QStringLiteral("--headless")}, false},
        {TOLMARA_BINARY, {}, true},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments.join(' ').toStdString());
        QProcess second;
        ASSERT_TRUE(startDesk(second, QString::fromUtf8(c.program), c.arguments, 0, c.windowed));
        QByteArray errors;
        // The windowed desk says it in a box too, which holds it open.
        waitFor(
            [&] {
                errors += second.readAllStandardError();
                return second.state() == QProcess::NotRunning || errors.contains("--force");
            },
            15000);
        // (Already ended while the loop ran, it is no longer waited for.)
        const bool ended = second.state() == QProcess::NotRunning || second.waitForFinished(c.windowed ? 0 : 10000);
        if (!ended) endDesk(second);
        errors += second.readAllStandardError();
        EXPECT_NE(errors.toStdString().find(holder), std::string::npos) << errors.toStdString();
        if (!c.windowed) {
            EXPECT_TRUE(ended);
            EXPECT_EQ(second.exitCode(), 1);
        }
        EXPECT_EQ(errors.toStdString().find("DMX frames go to"), std::string::npos) << "the second desk ran";
    }

    // --force runs beside it, and says so.
    const quint16 forcedPort = freePort();
    QProcess forced;
    ASSERT_TRUE(startDesk(forced, QStringLiteral(TOLMARA_HEADLESS_BINARY), {QStringLiteral("--force")}, forcedPort));
    EXPECT_TRUE(answers(forced, forcedPort)) << forced.readAllStandardError().toStdString();
    endDesk(forced);
    EXPECT_NE(forced.readAllStandardError().toStdString().find(holder + "; --force starts this one beside it"),
              std::string::npos);

    // A desk killed outright leaves nothing that stops the next start.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess next;
    ASSERT_TRUE(startDesk(next, QStringLiteral(TOLMARA_HEADLESS_BINARY), {}, firstPort));
    EXPECT_TRUE(answers(next, firstPort)) << next.readAllStandardError().toStdString();
    endDesk(next);
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
}

// The beat clock end to end on a headless desk with four chasers: eight
// taps 500 ms apart over HTTP give 120 Bpm, and player 1 on the beat steps
// every 500 ms as a WebSocket client sees it.
TEST_F(HeadlessTest, TapsSetTheTempoAndPlayer1StepsOnTheBeat) {
    testApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int chaser = 1; chaser <= 4; ++chaser) {
        for (int step = 1; step <= 4; ++step) storeStep(1, chaser, step, 60 * step);
        state().stepCount(1, chaser) = 4;
        play().players[0].chaserButtons[static_cast<size_t>(chaser - 1)].setBack(colours::mainDeskBack);
    }
    const std::string showPath = dir.filePath(QStringLiteral("four chasers.sld")).toStdString();
    dialogs.saveAnswers.push_back(showPath);
    desk->saveShow();

    const quint16 port = freePort();
    QProcess desk;
    ASSERT_NO_FATAL_FAILURE(startDesk(
        desk, dir, TOLMARA_HEADLESS_BINARY,
        {QStringLiteral("--output"), QStringLiteral("virtual"), QStringLiteral("--show"), QString::fromStdString(showPath)}, port,
        [](const json& body) { return body.is_object() && body.contains("chasers") && body["chasers"][0][0]["marked"] == true; }));

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 8; ++i) {
        while (clock.elapsed() < 500LL * i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"tap":true})").status, 200);
    }
    const json beat = request(port, "GET", QStringLiteral("/api/state")).body["beat"];
    EXPECT_EQ(beat["source"], "tap");
    ASSERT_TRUE(beat["bpm"].is_number()) << beat.dump();
    EXPECT_NEAR(beat["bpm"].get<double>(), 120.0, 1.0);

    QWebSocket socket;
    std::vector<qint64> stepChanges;
    json seen;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const qint64 at = clock.elapsed();
        const json m = json::parse(text.toStdString(), nullptr, false);
        if (m.value("type", "") == "state") {
            seen = m["state"];
            return;
        }
        if (m.value("type", "") != "patch" || seen.is_null()) return;
        const json before = seen["players"][0]["step"];
        applyStatePatch(seen, m["patch"]);
        if (seen["players"][0]["step"] != before) stepChanges.push_back(at);
    });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/ws").arg(port)));
    ASSERT_TRUE(waitFor([&] { return !seen.is_null(); }, 5000));
    EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"player":1,"chaser":1})").status, 200);
    EXPECT_EQ(request(port, "POST", QStringLiteral("/api/command"), R"({"player":1,"beat":1})").status, 200);
    stepChanges.clear();
    pause(8000);
    ASSERT_GE(stepChanges.size(), 15u);
    // The changes lie on a straight line, a beat a step. A loaded machine may
    // wake the desk or this test late now and then: such a change is late
    // and the one after it on time again, so one or two may be off the
    // line, never most of them.
    const double n = static_cast<double>(stepChanges.size());
    double meanI = 0, meanT = 0, num = 0, den = 0;
    for (size_t i = 0; i < stepChanges.size(); ++i) {
        meanI += static_cast<double>(i) / n;
        meanT += static_cast<double>(stepChanges[i] - stepChanges[0]) / n;
    }
    for (size_t i = 0; i < stepChanges.size(); ++i) {
        num += (static_cast<double>(i) - meanI) * (static_cast<double>(stepChanges[i] - stepChanges[0]) - meanT);
        den += (static_cast<double>(i) - meanI) * (static_cast<double>(i) - meanI);
    }
    // The line's slope is the tapped beat (120 ± 1 Bpm: 500 ± 4 ms).
    const double period = num / den;
    EXPECT_NEAR(period, beat["beat_ms"].get<double>(), 1.5);
    EXPECT_NEAR(period, 500.0, 20.0);
    int onTime = 0;
    std::vector<qint64> gaps;
    for (size_t i = 0; i < stepChanges.size(); ++i) {
        const double fitted = meanT + (static_cast<double>(i) - meanI) * period;
        onTime += std::abs(static_cast<double>(stepChanges[i] - stepChanges[0]) - fitted) <= 20.0;
        if (i > 0) gaps.push_back(stepChanges[i] - stepChanges[i - 1]);
    }
    EXPECT_GE(onTime, static_cast<int>(stepChanges.size()) - 2) << "gaps " << ::testing::PrintToString(gaps);
    socket.close();
    stopDesk(desk);
}

}  // namespace
}  // namespace tolmara::testing
