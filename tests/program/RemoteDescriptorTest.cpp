// SPDX-License-Identifier: Apache-2.0
// A headless desk under the usual open-file limit (and a tight one) while
// idle connections from many addresses try to use up its descriptors: the
// operator, from an address of his own, gets in every time, and the desk
// never runs out.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "QtTestLoop.h"

namespace tolmara::testing {
namespace {

constexpr char kKey[] = "operator-key-0123456789";

// Port 0 lets the system pick an unused port on the address the desk will listen on. The probe
// closes on return, which frees the number for the desk to bind.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    return probe.serverPort();
}

// "HTTP/1.1 200 OK" gives 200, the three characters from index 9. Until 12 bytes have come the
// result is 0, which callers read as no answer yet.
int statusOf(const QByteArray& text) { return text.startsWith("HTTP/1.1 ") && text.size() >= 12 ? text.mid(9, 3).toInt() : 0; }

// Counts the entries the kernel lists for the process. QDir::System is needed for sockets and
// pipes to be listed; a process that is gone gives 0.
int descriptorsOf(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

TEST(RemoteDescriptors, IdleConnectionsNeverUseUpTheDesksDescriptors) {
    testApplication();
    struct Case {
        int openFiles;
        int addresses;
        int perAddress;
    };
    // 1,600 idle connections: more than either limit.
    const Case cases[] = {{1024, 40, 40}, {128, 40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openFiles);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Each case gets fresh folders, so a run neither reads nor changes the user's own
        // settings.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        const quint16 port = freePort();
        QProcess desk;
        desk.setProcessEnvironment(env);
        const QString limit = QStringLiteral("--nofile=%1:%1").arg(c.openFiles);
        // prlimit sets the soft and hard limit, then becomes the desk by exec. The process id
        // therefore belongs to the desk itself, for counting descriptors and for SIGTERM.
        desk.start(QStringLiteral("prlimit"), {limit, QStringLiteral(TOLMARA_HEADLESS_BINARY), QStringLiteral("--output"),
                                               QStringLiteral("virtual"), QStringLiteral("--remote"),
                                               QStringLiteral("127.0.0.2:%1").arg(port), QStringLiteral("--remote-key"),
                                               QString::fromLatin1(kKey)});
        ASSERT_TRUE(desk.waitForStarted(10000));
        QByteArray errors;
        // An early exit also ends the wait, so a desk that fails to start is reported at once; the
        // state check below tells the two apart.
        ASSERT_TRUE(waitFor(
            [&] {
                errors += desk.readAllStandardError();
                return desk.state() == QProcess::NotRunning || errors.contains("remote control on");
            },
            20000))
            << errors.toStdString();
        ASSERT_EQ(desk.state(), QProcess::Running) << errors.toStdString();

        const auto operatorGets = [&] {
            QTcpSocket op;
            op.bind(QHostAddress(QStringLiteral("127.0.0.4")));
            op.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
            op.write("GET /api/state HTTP/1.1\r\nHost: 127.0.0.2:" + QByteArray::number(port) + "\r\nX-Tolmara-Key: " + kKey +
                     "\r\n\r\n");
            QByteArray answer;
            // The answer may come in pieces, so it is gathered until the status can be read.
            waitFor([&] { return statusOf(answer += op.readAll()) != 0; }, 5000);
            return statusOf(answer);
        };
        // Proves key and listener work before the crowd arrives.
        ASSERT_EQ(operatorGets(), 200);

        // Owning the sockets here keeps them open through the checks.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int a = 0; a < c.addresses; ++a) {
            for (int i = 0; i < c.perAddress; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + a)));
                socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
                idle.push_back(std::move(socket));
            }
            pause(20);
        }
        pause(500);
        int most = 0;
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(operatorGets(), 200) << "try " << i;
            // The peak of ten samples, taken while the crowd is still held.
            most = std::max(most, descriptorsOf(desk.processId()));
        }
        EXPECT_LT(most, c.openFiles);
        idle.clear();

        ::kill(static_cast<pid_t>(desk.processId()), SIGTERM);
        ASSERT_TRUE(desk.waitForFinished(10000));
        EXPECT_EQ(desk.exitCode(), 0) << desk.readAllStandardError().toStdString();
    }
}

}  // namespace
}  // namespace tolmara::testing
