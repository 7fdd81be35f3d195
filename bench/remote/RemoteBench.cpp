// Remote control measurements.
//
//   remote_bench desk [SECONDS]   a desk with four players running and the
//       remote listener, in this process; frames are timed as they leave the
//       transmitter. First SECONDS without clients, then the same with 50
//       WebSocket clients (a child process) while one of them sends a command
//       every 100 ms. Prints the frame interval (median, p99) of both phases,
//       command to DMX frame, and the clients' command-to-push latency.
//   remote_bench clients PORT COUNT COMMANDS   the child: COUNT clients; the
//       first sends COMMANDS submaster commands, every client times the patch.
//   remote_bench idle PORT COUNT SECONDS   COUNT clients that only listen.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "remote/RemoteApi.h"
#include "program/DeskProgram.h"
#include "program/RemoteServer.h"

using nlohmann::json;
using namespace tolmara;

namespace {

struct Stats {
    double median = 0, p99 = 0, max = 0;
};
Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
    s.max = v.back();
    return s;
}

void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Times every frame and notes when slot 40 first shows each new level.
class TimedSink : public FrameSink {
public:
    explicit TimedSink(QElapsedTimer& clock) : clock_(clock) {}
    void submit(const FrameJob& job) override {
        const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        if (last_ >= 0 && recording) intervals.push_back(now - last_);
        last_ = now;
        const int level = job.frame[40];
        if (level != seenLevel && changeAtMs >= 0) {
            commandToFrame.push_back(now - changeAtMs);
            changeAtMs = -1;
        }
        seenLevel = level;
    }
    bool recording = false;
    std::vector<double> intervals, commandToFrame;
    double changeAtMs = -1;
    int seenLevel = -1;

private:
    QElapsedTimer& clock_;
    double last_ = -1;
};

int runDesk(int seconds) {
    QElapsedTimer clock;
    clock.start();
    ScriptedDialogs dialogs;
    TimedSink sink(clock);
    // The desk as the program runs it, with the remote listener on a free
    // loopback port; frames are timed as they leave for the line.
    DeskProgram::Setup setup;
    setup.dialogs = &dialogs;
    setup.frameTap = &sink;
    setup.musicPlayer = false;
    setup.quitOnSignals = false;
    setup.announce = false;
    setup.options.remote = ListenAddress{"127.0.0.1", 0};
    DeskProgram program(std::move(setup));
    program.start();
    if (!program.remote()) return 1;
    RemoteServer& server = *program.remote();
    Desk& desk = program.desk();
    ShowState& s = desk.state();
    PlaybackDesk& pd = desk.playdesk();
    // Four running players (channels 0..31), submaster 1 on channel 40.
    for (int bank = 1; bank <= 4; ++bank) {
        for (int step = 1; step <= 8; ++step) {
            for (int ch = 0; ch < 32; ++ch) s.chaseLevel(bank, 1, step, ch) = (step * 31 + ch * 7) % 256;
        }
        s.stepCount(bank, 1) = 8;
        pd.players[static_cast<size_t>(bank - 1)].chaserButtons[0].setBack(colours::mainDeskBack);
        pd.players[static_cast<size_t>(bank - 1)].chaserButtons[0].click();
        pd.players[static_cast<size_t>(bank - 1)].speedBar.setValue(0);
    }
    s.submasterLevel(0, 40) = 255;
    // Note when a remote command moves submaster 1.
    auto& fader = pd.submasterFaders[0];
    auto original = fader.onChange;
    fader.onChange = [&, original] {
        sink.changeAtMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (original) original();
    };

    runFor(1000);
    sink.recording = true;
    runFor(seconds * 1000);
    const Stats alone = stats(sink.intervals);
    const size_t aloneFrames = sink.intervals.size();
    sink.intervals.clear();
    sink.recording = false;

    const qint64 publishBefore = server.publishNs();
    QElapsedTimer crowdedClock;
    crowdedClock.start();
    QProcess clients;
    clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int commands = seconds * 10;
    clients.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("clients"), QString::number(server.port()), QStringLiteral("50"), QString::number(commands)});
    QElapsedTimer wait;
    wait.start();
    while (server.clientCount() < 50 && wait.elapsed() < 20000) runFor(50);
    sink.recording = true;
    while (clients.state() != QProcess::NotRunning) runFor(50);
    sink.recording = false;
    const Stats crowded = stats(sink.intervals);
    const Stats toFrame = stats(sink.commandToFrame);
    std::printf("frame interval, 4 players, no clients:    median %.2f ms, p99 %.2f ms, max %.2f ms (%zu frames)\n",
                alone.median, alone.p99, alone.max, aloneFrames);
    std::printf("frame interval, 4 players, 50 clients:    median %.2f ms, p99 %.2f ms, max %.2f ms (%zu frames)\n",
                crowded.median, crowded.p99, crowded.max, sink.intervals.size());
    std::printf("command to DMX frame (%zu commands):       median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                sink.commandToFrame.size(), toFrame.median, toFrame.p99, toFrame.max);
    std::fputs(clients.readAllStandardOutput().constData(), stdout);
    std::printf("desk thread time finding and sending changes: %.2f %% of the time with 50 clients\n",
                100.0 * static_cast<double>(server.publishNs() - publishBefore) / static_cast<double>(crowdedClock.nsecsElapsed()));
    return 0;
}

int runClients(quint16 port, int count, int commands) {
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<int> level(static_cast<size_t>(count), -1);
    std::vector<double> latencies;
    QElapsedTimer clock;
    clock.start();
    double sentAt = -1;
    int expected = -1;
    int arrived = 0;
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&, i](const QString& text) {
            const json m = json::parse(text.toStdString(), nullptr, false);
            const std::string type = m.value("type", "");
            int now = level[static_cast<size_t>(i)];
            if (type == "state") {
                now = m["state"]["submasters"][0]["level"].get<int>();
                ++ready;
            } else if (type == "patch" && m["patch"].contains("submasters") && m["patch"]["submasters"].contains("0") &&
                       m["patch"]["submasters"]["0"].contains("level")) {
                now = m["patch"]["submasters"]["0"]["level"].get<int>();
            }
            if (now == expected && level[static_cast<size_t>(i)] != expected && sentAt >= 0) {
                latencies.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6 - sentAt);
                ++arrived;
            }
            level[static_cast<size_t>(i)] = now;
        });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/ws").arg(port)));
        sockets.push_back(std::move(socket));
    }
    QElapsedTimer wait;
    wait.start();
    while (ready < count && wait.elapsed() < 20000) runFor(20);
    if (commands <= 0) return 0;
    for (int c = 0; c < commands; ++c) {
        expected = (c % 2 == 0) ? 255 : 0;
        arrived = 0;
        sentAt = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        sockets[0]->sendTextMessage(QString::fromStdString(json{{"submaster", 1}, {"level", expected}}.dump()));
        QElapsedTimer one;
        one.start();
        while (arrived < count && one.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        runFor(static_cast<int>(std::max<qint64>(0, 100 - one.elapsed())));
    }
    const Stats s = stats(latencies);
    std::printf("command to push, 50 clients (%zu pushes):  median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                latencies.size(), s.median, s.p99, s.max);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1, QStringLiteral("desk"));
    if (mode == QLatin1String("desk")) return runDesk(args.value(2, QStringLiteral("10")).toInt());
    if (mode == QLatin1String("clients")) {
        return runClients(static_cast<quint16>(args.value(2).toInt()), args.value(3).toInt(), args.value(4).toInt());
    }
    if (mode == QLatin1String("idle")) {
        runClients(static_cast<quint16>(args.value(2).toInt()), args.value(3).toInt(), 0);
        runFor(args.value(4, QStringLiteral("20")).toInt() * 1000);
        return 0;
    }
    std::fprintf(stderr, "usage: remote_bench desk [SECONDS] | clients PORT COUNT COMMANDS | idle PORT COUNT SECONDS\n");
    return 2;
}
