// SPDX-License-Identifier: Apache-2.0
// A main desk and a backup desk, both the real headless program, on one
// universe of a private olad (its own network namespace, loopback only,
// every plugin off): the backup follows the main desk's state, plays on
// when the main desk is killed, its frames then reach the universe, and it
// follows a main desk started again. And the backup's bad starts: nothing
// answering, a wrong pass key, a main desk of another version.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "DeskFixture.h"
#include "OlaTestRig.h"
#include "QtTestLoop.h"
#include "core/OlaLink.h"
#include "program/MainFollower.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKey = "backup-pass-key-0001";

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QProcessEnvironment deskEnvironment(const QTemporaryDir& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("TOLMARA_FOLLOW_KEY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    return env;
}

// One desk process with its own folders; SIGTERM (or SIGKILL) at the end.
struct DeskProcess {
    QTemporaryDir dir;
    QProcess process;
    std::string errors;

    void start(const QStringList& args) {
        process.setProcessEnvironment(deskEnvironment(dir));
        process.start(QStringLiteral(TOLMARA_HEADLESS_BINARY), args);
    }
    std::string stderrText() {
        errors += process.readAllStandardError().toStdString();
        return errors;
    }
    void kill(int signal) {
        if (process.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process.processId()), signal);
        process.waitForFinished(10000);
    }
    ~DeskProcess() { kill(SIGTERM); }
};

class BackupDesk : public DeskFixture {
protected:
    // GET a path's JSON (null when nothing answers).
    json get(quint16 port, const QString& path, const QByteArray& key = kKey) {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        r.setRawHeader("X-Tolmara-Key", key);
        QNetworkReply* reply = net().get(r);
        waitFor([reply] { return reply->isFinished(); }, 5000);
        const json body = json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        return body.is_discarded() ? json() : body;
    }
    int post(quint16 port, const QByteArray& command) {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1/api/command").arg(port)));
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        r.setRawHeader("X-Tolmara-Key", kKey);
        QNetworkReply* reply = net().post(r, command);
        waitFor([reply] { return reply->isFinished(); }, 5000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }
    // A show whose chaser 1 of bank 1 has two steps at 240 Bpm: channel 1
    // full in step 1, channel 2 full in step 2.
    std::string saveShow(const QTemporaryDir& dir) {
        storeStep(1, 1, 1, 0);
        storeStep(1, 1, 2, 0);
        state().chaseLevel(1, 1, 1, 0) = 255;
        state().chaseLevel(1, 1, 2, 1) = 255;
        state().stepCount(1, 1) = 2;
        state().chaseSpeed[static_cast<size_t>(ShowState::countIndex(1, 1))] = 240;
        play().players[0].chaserButtons[0].setBack(colours::mainDeskBack);
        const std::string path = dir.filePath(QStringLiteral("backup show.sld")).toStdString();
        dialogs.saveAnswers.push_back(path);
        desk->saveShow();
        return path;
    }
    QStringList mainArgs(const std::string& show, quint16 port) {
        return {QStringLiteral("--output"), QStringLiteral("ola:1"), QStringLiteral("--priority"), QStringLiteral("100"),
                QStringLiteral("--show"), QString::fromStdString(show), QStringLiteral("--remote"),
                QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--remote-key"), QString::fromLatin1(kKey)};
    }
    QStringList backupArgs(const QString& follow, quint16 port) {
        return {QStringLiteral("--output"), QStringLiteral("ola:1"), QStringLiteral("--priority"), QStringLiteral("90"),
                QStringLiteral("--follow"), follow, QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("--remote-key"), QString::fromLatin1(kKey)};
    }
    bool following(quint16 backupPort) {
        const json s = get(backupPort, QStringLiteral("/api/state"));
        return s.is_object() && s["backup"].is_object() && s["backup"]["following"] == true &&
               s["backup"]["status"].get<std::string>().ends_with(": following");
    }
    // Made once the application is there.
    QNetworkAccessManager& net() {
        testApplication();
        if (!net_) net_ = std::make_unique<QNetworkAccessManager>();
        return *net_;
    }
    std::unique_ptr<QNetworkAccessManager> net_;
};

TEST_F(BackupDesk, FollowsPlaysOnWhenTheMainDeskIsKilledAndFollowsItAgain) {
    if (!olaSupportBuiltIn()) GTEST_SKIP() << "built without libola";
    const std::string why = enterPrivateNetwork();
    if (!why.empty()) GTEST_SKIP() << "olad needs a private network namespace here: " << why;
    std::string whyNot;
    auto daemon = PrivateOlad::start(whyNot);
    if (!daemon && whyNot.find("not installed") != std::string::npos) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(daemon) << whyNot;
    auto listener = OlaUniverseListener::start(1, whyNot);
    ASSERT_TRUE(listener) << whyNot;
    testApplication();

    QTemporaryDir showDir;
    const std::string show = saveShow(showDir);
    auto mainDesk = std::make_unique<DeskProcess>();
    const quint16 mainPort = freePort(), backupPort = freePort();
    mainDesk->start(mainArgs(show, mainPort));
    ASSERT_TRUE(waitFor([&] { return get(mainPort, QStringLiteral("/api/state")).is_object(); }, 20000))
        << mainDesk->stderrText();
    DeskProcess backup;
    backup.start(backupArgs(QStringLiteral("%1@127.0.0.1:%2").arg(kKey).arg(mainPort), backupPort));
    ASSERT_TRUE(waitFor([&] { return following(backupPort); }, 20000)) << backup.stderrText();
    // The show came from the main desk.
    EXPECT_EQ(get(backupPort, QStringLiteral("/api/state"))["chasers"][0][0]["marked"], true);

    ASSERT_EQ(post(mainPort, R"({"player":1,"chaser":1})"), 200);
    json b;
    ASSERT_TRUE(waitFor(
        [&] {
            b = get(backupPort, QStringLiteral("/api/state"));
            return b["players"][0]["chaser"] == 1;
        },
        5000))
        << b.dump();
    // A backup's own controls wait for TAKE OVER.
    EXPECT_EQ(post(backupPort, R"({"player":1,"chaser":0})"), 400);

    // The universe carries the main desk's frames; the main desk dies.
    ASSERT_TRUE(listener->waitFor(10, 5s));
    mainDesk->kill(SIGKILL);
    // Three to six seconds on, the universe still gets frames, and they step
    // as player 1 plays chaser 1: the backup's.
    std::this_thread::sleep_for(3s);
    listener->clear();
    std::this_thread::sleep_for(3s);
    const auto frames = listener->frames();
    ASSERT_GT(frames.size(), 10u) << "the universe went dark after the main desk was killed";
    // Player 1 crossfades from step to step: channel 1 is up in step 1 and
    // down in step 2, channel 2 the other way round.
    bool step1 = false, step2 = false;
    for (const auto& f : frames) {
        ASSERT_GE(f.channels.size(), 2u);
        step1 = step1 || (f.channels[0] >= 200 && f.channels[1] <= 55);
        step2 = step2 || (f.channels[0] <= 55 && f.channels[1] >= 200);
    }
    EXPECT_TRUE(step1 && step2) << "the frames do not step through chaser 1";
    b = get(backupPort, QStringLiteral("/api/state"));
    EXPECT_EQ(b["players"][0]["chaser"], 1);
    EXPECT_NE(b["backup"]["status"].get<std::string>().find("main lost since"), std::string::npos) << b.dump();
    EXPECT_NE(backup.stderrText().find("is gone (since"), std::string::npos) << backup.errors;

    // A main desk started again is followed again; its player 1 is off.
    mainDesk = std::make_unique<DeskProcess>();
    mainDesk->start(mainArgs(show, mainPort));
    ASSERT_TRUE(waitFor([&] { return following(backupPort); }, 20000)) << backup.stderrText();
    ASSERT_TRUE(waitFor([&] { return get(backupPort, QStringLiteral("/api/state"))["players"][0]["chaser"] == 0; }, 5000));
    ASSERT_EQ(post(mainPort, R"({"player":1,"chaser":1})"), 200);
    ASSERT_TRUE(waitFor([&] { return get(backupPort, QStringLiteral("/api/state"))["players"][0]["chaser"] == 1; }, 5000));

    // TAKE OVER: the backup's own controls act, and it follows no more.
    ASSERT_EQ(post(backupPort, R"({"take_over":true})"), 200);
    EXPECT_EQ(post(backupPort, R"({"player":1,"chaser":0})"), 200);
    b = get(backupPort, QStringLiteral("/api/state"));
    EXPECT_EQ(b["players"][0]["chaser"], 0);
    EXPECT_EQ(b["backup"]["following"], false);
    EXPECT_NE(b["backup"]["status"].get<std::string>().find("taken over"), std::string::npos);
    EXPECT_EQ(backup.stderrText().find(kKey), std::string::npos) << "the pass key is never written out";
    EXPECT_EQ(backup.process.state(), QProcess::Running);
}

// A preset stored on the main desk reaches the backup's show with no save
// in between, and what plays stays followed across the fetch.
TEST_F(BackupDesk, ShowEditsReachTheBackupWithoutASave) {
    testApplication();
    QTemporaryDir showDir;
    const std::string show = saveShow(showDir);
    const quint16 mainPort = freePort(), backupPort = freePort();
    DeskProcess mainDesk;
    mainDesk.start({QStringLiteral("--output"), QStringLiteral("virtual"), QStringLiteral("--show"), QString::fromStdString(show),
                    QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(mainPort), QStringLiteral("--remote-key"),
                    QString::fromLatin1(kKey)});
    ASSERT_TRUE(waitFor([&] { return get(mainPort, QStringLiteral("/api/state")).is_object(); }, 20000))
        << mainDesk.stderrText();
    DeskProcess backup;
    backup.start({QStringLiteral("--output"), QStringLiteral("virtual"), QStringLiteral("--follow"),
                  QStringLiteral("%1@127.0.0.1:%2").arg(kKey).arg(mainPort), QStringLiteral("--remote"),
                  QStringLiteral("127.0.0.1:%1").arg(backupPort), QStringLiteral("--remote-key"), QString::fromLatin1(kKey)});
    ASSERT_TRUE(waitFor([&] { return following(backupPort); }, 20000)) << backup.stderrText();
    ASSERT_EQ(get(backupPort, QStringLiteral("/api/state"))["presets"][4]["stored"], false);

    ASSERT_EQ(post(mainPort, R"({"player":1,"chaser":1})"), 200);
    ASSERT_EQ(post(mainPort, R"({"copy_to_preset":true})"), 200);
    ASSERT_EQ(post(mainPort, R"({"preset":5})"), 200);
    const json m = get(mainPort, QStringLiteral("/api/state"));
    ASSERT_EQ(m["presets"][4]["stored"], true);
    ASSERT_EQ(m["unsaved"], true) << "not saved: the edit is all the main desk has";
    json b;
    EXPECT_TRUE(waitFor(
        [&] {
            b = get(backupPort, QStringLiteral("/api/state"));
            return b["presets"][4]["stored"] == true;
        },
        5000))
        << b.dump();
    EXPECT_NE(backup.stderrText().find("show was edited"), std::string::npos) << backup.errors;
    // The fetch took the show again; player 1 plays on as the main desk's.
    EXPECT_TRUE(waitFor([&] { return get(backupPort, QStringLiteral("/api/state"))["players"][0]["chaser"] == 1; }, 3000));
    EXPECT_TRUE(following(backupPort));
}

// A tiny stand-in for a main desk of another version: every request gets
// the same state, which names that version.
class OtherVersionDesk : public QTcpServer {
public:
    OtherVersionDesk() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray body = R"({"version":"0.0.1","players":[]})";
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
};

struct BadStart {
    const char* name;
    const char* expected;  // on standard error
};

// Each bad start is said clearly, the backup keeps trying and keeps running.
TEST_F(BackupDesk, ABadMainDeskIsSaidAndTriedAgain) {
    testApplication();
    QTemporaryDir showDir;
    const std::string show = saveShow(showDir);
    DeskProcess realMain;
    const quint16 mainPort = freePort();
    realMain.start({QStringLiteral("--output"), QStringLiteral("virtual"), QStringLiteral("--show"),
                    QString::fromStdString(show), QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(mainPort),
                    QStringLiteral("--remote-key"), QString::fromLatin1(kKey)});
    ASSERT_TRUE(waitFor([&] { return get(mainPort, QStringLiteral("/api/state")).is_object(); }, 20000));
    OtherVersionDesk other;
    const quint16 silentPort = freePort();

    const std::vector<std::pair<QString, BadStart>> cases = {
        {QStringLiteral("127.0.0.1:%1").arg(silentPort), {"nothing answers", "does not answer"}},
        {QStringLiteral("wrong-key-0000000123@127.0.0.1:%1").arg(mainPort), {"a wrong key", "refused the pass key"}},
        {QStringLiteral("127.0.0.1:%1").arg(other.serverPort()), {"another version", "runs 0.0.1, this backup"}},
    };
    for (const auto& [follow, c] : cases) {
        SCOPED_TRACE(c.name);
        DeskProcess backup;
        backup.start({QStringLiteral("--output"), QStringLiteral("virtual"), QStringLiteral("--follow"), follow});
        ASSERT_TRUE(waitFor([&] { return backup.stderrText().find(c.expected) != std::string::npos; }, 10000))
            << backup.errors;
        // Tried again, and still running some seconds on.
        waitFor([] { return false; }, 2500);
        EXPECT_EQ(backup.process.state(), QProcess::Running) << backup.stderrText();
        EXPECT_EQ(backup.stderrText().find("wrong-key-0000000123"), std::string::npos) << "the pass key is never written out";
    }
}

TEST(FollowTarget, ReadsKeyHostAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* key;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, "", "127.0.0.1", 8080},
        {"secret@10.0.0.5:9000", true, "secret", "10.0.0.5", 9000},
        {"a@b@[::1]:7000", true, "a@b", "::1", 7000},
        {"@127.0.0.1:8080", false, "", "", 0},
        {"8080", false, "", "", 0},
        {"key@host", false, "", "", 0},
        {"127.0.0.1:0", false, "", "", 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto t = parseFollowTarget(c.text, error);
        ASSERT_EQ(t.has_value(), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(t->key, c.key);
        EXPECT_EQ(t->host, c.host);
        EXPECT_EQ(t->port, c.port);
        EXPECT_EQ(t->text().find(c.key[0] ? c.key : "\x01"), std::string::npos) << "the key is not in the address text";
    }
}

}  // namespace
}  // namespace tolmara::testing
