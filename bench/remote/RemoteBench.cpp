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
//   remote_bench flood [KIND] [SECONDS]   the same desk, and one client (a
//       child process) that floods the listener: KIND is bad (3,000,000
//       malformed commands, replies never read), faders (200,000 submaster
//       moves as fast as they go, replies read), pings (2,000,000 pings of
//       125 bytes, pongs never read), body (a POST declaring 256 MB), chunked
//       (a chunked POST that never ends), or all (the default). A flood
//       goes on for SECONDS (10): when the desk closes it, or it reaches its
//       count, the child floods again on a new connection. Prints the frame
//       interval (p99, max) during each flood, the most processor time the
//       event thread took between two frames, and how much the desk's
//       resident memory grew.
//   remote_bench flooder PORT KIND SECONDS   the child, at the lowest
//       priority (the flood stands for another machine's).
//   remote_bench attacks [KIND] [SECONDS]   a desk listening on 127.0.0.2
//       with a pass key (and OSC there, taking only 127.0.0.3), attacked
//       without the key from other loopback addresses while an operator on
//       127.0.0.4 asks for the state (every 250 ms) and opens a keyed
//       WebSocket (every second). KIND is body (POSTs declaring 100 MB,
//       1 MB sent each), headers (endless header lines), slow (300
//       connections sending a byte a second), idle (1,600 idle connections
//       from 40 addresses), sockets (360 keyless WebSockets from 9
//       addresses, reopened as the desk closes them), keys (wrong keys from
//       a new address each time, as fast as they go), osc (OSC from a
//       sender not allowed, and /tolmara/subscribe from an allowed one every
//       millisecond), or all. Prints, for each, the desk's resident memory
//       growth, its processor time, the frame interval max, the operator's
//       successes and the desk's most descriptors in use.
//   remote_bench attacker PORT OSCPORT KIND SECONDS   the attacking child.
//   remote_bench operator PORT SECONDS   the operator's child.
#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "remote/RemoteApi.h"
#include "program/DeskProgram.h"
#include "program/OscServer.h"
#include "program/RemoteServer.h"
#include "WebSocketFrames.h"

using nlohmann::json;
using namespace tolmara;
using tolmara::testing::clientFrame;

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

// Runs the event loop for ms, sleeping while there is nothing to do, as
// the program's own loop does.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The processor time of a thread, in ms.
double cpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Times every frame and notes when slot 40 first shows each new level. It
// also keeps the processor time the event thread (the one that builds it)
// took between two frames: a late frame with little of it was held back by
// the machine (other programs), not by the desk's own work.
class TimedSink : public FrameSink {
public:
    explicit TimedSink(QElapsedTimer& clock) : clock_(clock) { pthread_getcpuclockid(pthread_self(), &eventThread_); }
    void submit(const FrameJob& job) override {
        const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        const double cpu = cpuMs(eventThread_);
        if (last_ >= 0 && recording) {
            intervals.push_back(now - last_);
            busiest = std::max(busiest, cpu - lastCpu_);
        }
        last_ = now;
        lastCpu_ = cpu;
        const int level = job.frame[40];
        if (level != seenLevel && changeAtMs >= 0) {
            commandToFrame.push_back(now - changeAtMs);
            changeAtMs = -1;
        }
        seenLevel = level;
    }
    bool recording = false;
    std::vector<double> intervals, commandToFrame;
    double busiest = 0;  // the most processor time between two frames, ms
    double changeAtMs = -1;
    int seenLevel = -1;

private:
    QElapsedTimer& clock_;
    clockid_t eventThread_{};
    double last_ = -1;
    double lastCpu_ = 0;
};

// The desk as the program runs it, with the remote listener on a free
// loopback port; frames are timed as they leave for the line.
DeskProgram::Setup benchSetup(ScriptedDialogs& dialogs, TimedSink& sink) {
    DeskProgram::Setup setup;
    setup.dialogs = &dialogs;
    setup.frameTap = &sink;
    setup.musicPlayer = false;
    setup.quitOnSignals = false;
    setup.announce = false;
    setup.options.remote = ListenAddress{"127.0.0.1", 0};
    return setup;
}

// Four running players (channels 0..31), submaster 1 on channel 40.
void runFourPlayers(Desk& desk) {
    ShowState& s = desk.state();
    PlaybackDesk& pd = desk.playdesk();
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
}

// The desk a run measures, as the program runs it: frames timed on the
// run's clock; `adjust` changes the set-up (listeners, keys).
struct BenchDesk {
    QElapsedTimer clock;
    ScriptedDialogs dialogs;
    TimedSink sink{clock};
    std::unique_ptr<DeskProgram> program;
    explicit BenchDesk(const std::function<void(DeskProgram::Setup&)>& adjust = nullptr) {
        clock.start();
        DeskProgram::Setup setup = benchSetup(dialogs, sink);
        if (adjust) adjust(setup);
        program = std::make_unique<DeskProgram>(setup);
        program->start();
    }
};

int runDesk(int seconds) {
    BenchDesk bench;
    DeskProgram& program = *bench.program;
    TimedSink& sink = bench.sink;
    QElapsedTimer& clock = bench.clock;
    if (!program.remote()) return 1;
    RemoteServer& server = *program.remote();
    Desk& desk = program.desk();
    PlaybackDesk& pd = desk.playdesk();
    runFourPlayers(desk);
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

// The resident memory of this process, in kB.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// One connection's flood over a raw socket, as fast as the socket takes it
// (at most 1 MB waiting in this process), until its count, the deadline or
// the desk's close; the bundles sent, or -1 when no WebSocket came.
long long floodOnce(quint16 port, const QString& kind, const QElapsedTimer& clock, qint64 deadlineMs) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) return -1;
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const bool reads = kind == QLatin1String("faders");
    QByteArray unit;
    long long units = 0;
    if (kind == QLatin1String("body") || kind == QLatin1String("chunked")) {
        const bool chunked = kind == QLatin1String("chunked");
        socket.write("POST /api/command HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" +
                     (chunked ? QByteArray("Transfer-Encoding: chunked\r\n\r\n") : QByteArray("Content-Length: 268435456\r\n\r\n")));
        unit = chunked ? "2000\r\n" + QByteArray(8192, ' ') + "\r\n" : QByteArray(65536, ' ');
        units = chunked ? 256LL * 1024 * 1024 / 8192 : 256LL * 1024 * 1024 / 65536;
    } else {
        socket.write("GET /api/ws HTTP/1.1\r\n" + host +
                     "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
        // The handshake first, as any client has it.
        QByteArray answer;
        QElapsedTimer wait;
        wait.start();
        while (!answer.contains("\r\n\r\n") && wait.elapsed() < 5000 && socket.waitForReadyRead(100)) answer += socket.readAll();
        if (!answer.startsWith("HTTP/1.1 101")) return -1;
        QByteArray frame;
        if (kind == QLatin1String("bad")) {
            frame = clientFrame(0x1, "not json");
            units = 3000000;
        } else if (kind == QLatin1String("faders")) {
            frame = clientFrame(0x1, R"({"submaster":1,"level":200})");
            units = 200000;
        } else {
            frame = clientFrame(0x9, QByteArray(125, 'p'));
            units = 2000000;
        }
        if (!reads) socket.setReadBufferSize(1);
        // Sent in bundles of 100 frames.
        for (int i = 0; i < 100; ++i) unit += frame;
        units /= 100;
    }
    long long sent = 0;
    while (sent < units && socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < deadlineMs) {
        while (sent < units && socket.bytesToWrite() < 1024 * 1024) {
            socket.write(unit);
            ++sent;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (reads) socket.readAll();
    }
    socket.abort();
    return sent;
}

// Floods for SECONDS, on a new connection each time the desk closes one.
// At the lowest priority: a flood comes from another machine, and here it
// must not take the desk's share of the processor.
int runFlooder(quint16 port, const QString& kind, int seconds) {
    errno = 0;
    if (::nice(19) == -1 && errno != 0) std::perror("remote_bench: nice");
    QElapsedTimer clock;
    clock.start();
    long long bundles = 0;
    int connections = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        const long long sent = floodOnce(port, kind, clock, seconds * 1000LL);
        if (sent < 0) {
            std::printf("  %s: no connection\n", qPrintable(kind));
            return 1;
        }
        bundles += sent;
        ++connections;
    }
    std::printf("  %s: %lld bundles over %d connections in %lld ms\n", qPrintable(kind), bundles, connections,
                static_cast<long long>(clock.elapsed()));
    return 0;
}

// Descriptors this process has open.
int descriptorsInUse() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A child of this program in another mode, and where its output goes.
struct Child {
    QStringList args;
    QProcess::ProcessChannelMode channels;
};

// What one measured phase saw at the desk.
struct Phase {
    Stats frames;
    size_t frameCount = 0;
    double busiest = 0;            // ms of the event thread between two frames
    double residentGrowthMb = 0;   // the most, over the phase
    double residentBeforeMb = 0;
    double cpuPercent = 0;         // the desk's processor time while the children ran
    int descriptorsMax = 0;        // when counted
    std::vector<QByteArray> output;  // each child's standard output
};

// One phase: the children run to their end (or limitMs), and the desk on
// for tailMs after, while the frames, resident memory (every sampleMs) and,
// when asked, the descriptors in use are watched.
Phase runPhase(TimedSink& sink, const std::vector<Child>& children, qint64 limitMs, int tailMs, int sampleMs,
               bool countDescriptors) {
    Phase p;
    const long before = residentKb();
    long peak = before;
    p.descriptorsMax = countDescriptors ? descriptorsInUse() : 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peak = std::max(peak, residentKb());
        if (countDescriptors) p.descriptorsMax = std::max(p.descriptorsMax, descriptorsInUse());
    });
    sampler.start(sampleMs);
    sink.intervals.clear();
    sink.busiest = 0;
    sink.recording = true;
    const double cpuBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    std::vector<std::unique_ptr<QProcess>> running;
    for (const Child& c : children) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(c.channels);
        process->start(QCoreApplication::applicationFilePath(), c.args);
        running.push_back(std::move(process));
    }
    const auto anyRunning = [&] {
        return std::any_of(running.begin(), running.end(), [](const auto& r) { return r->state() != QProcess::NotRunning; });
    };
    while (anyRunning() && wall.elapsed() < limitMs) runFor(50);
    for (auto& r : running) {
        if (r->state() != QProcess::NotRunning) r->kill();
        r->waitForFinished(5000);
    }
    p.cpuPercent = 100.0 * (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore) / static_cast<double>(std::max<qint64>(1, wall.elapsed()));
    runFor(tailMs);
    sink.recording = false;
    sampler.stop();
    peak = std::max(peak, residentKb());
    p.frames = stats(sink.intervals);
    p.frameCount = sink.intervals.size();
    p.busiest = sink.busiest;
    p.residentGrowthMb = static_cast<double>(peak - before) / 1024.0;
    p.residentBeforeMb = static_cast<double>(before) / 1024.0;
    for (auto& r : running) p.output.push_back(r->readAllStandardOutput());
    return p;
}

int runFlood(const QString& only, int seconds) {
    BenchDesk bench;
    DeskProgram& program = *bench.program;
    TimedSink& sink = bench.sink;
    if (!program.remote()) return 1;
    RemoteServer& server = *program.remote();
    runFourPlayers(program.desk());
    runFor(1000);
    // The same time without a client: what the machine alone does to frames.
    sink.recording = true;
    runFor(seconds * 1000);
    const Stats quiet = stats(sink.intervals);
    std::printf("no clients     frame interval p99 %.2f ms, max %.2f ms (%zu frames), median %.2f ms; event thread"
                " at most %.1f ms busy between frames\n",
                quiet.p99, quiet.max, sink.intervals.size(), quiet.median, sink.busiest);
    QStringList kinds{QStringLiteral("bad"), QStringLiteral("faders"), QStringLiteral("pings"), QStringLiteral("body"),
                      QStringLiteral("chunked")};
    if (only != QLatin1String("all")) kinds = {only};
    for (const QString& kind : kinds) {
        runFor(500);
        // The desk's closes and lingering connections run out in the 3 s after.
        const Phase p = runPhase(sink, {{{QStringLiteral("flooder"), QString::number(server.port()), kind, QString::number(seconds)},
                                         QProcess::ForwardedChannels}},
                                 (seconds + 10) * 1000LL, 3000, 20, false);
        std::printf("flood %-8s frame interval p99 %.2f ms, max %.2f ms (%zu frames); event thread at most %.1f ms busy"
                    " between frames; resident memory %+.1f MB at the most (%.1f MB before)\n",
                    qPrintable(kind), p.frames.p99, p.frames.max, p.frameCount, p.busiest, p.residentGrowthMb, p.residentBeforeMb);
        std::fflush(stdout);
    }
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

constexpr char kBenchKey[] = "bench-operator-key-0123456789";

// A non-blocking TCP connection from `from` to 127.0.0.2:port; -1 when none.
int connectFrom(const char* from, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends what it can without waiting; false once the desk closed.
bool push(int fd, const QByteArray& bytes) {
    const ssize_t n = ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
}

// Reads and drops what came; false once the desk closed.
bool drain(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN;
    }
}

// Connections held open, each reopened when the desk closes it.
struct Held {
    int fd = -1;
    QByteArray address;
    qint64 lastByteMs = 0;
};

int runAttacker(quint16 port, quint16 oscPort, const QString& kind, int seconds) {
    errno = 0;
    if (::nice(19) == -1 && errno != 0) std::perror("remote_bench: nice");
    QElapsedTimer clock;
    clock.start();
    const qint64 end = seconds * 1000LL;
    const QByteArray host = "Host: 127.0.0.2:" + QByteArray::number(port) + "\r\n";
    long long attempts = 0;
    if (kind == QLatin1String("body") || kind == QLatin1String("headers")) {
        const QByteArray head = kind == QLatin1String("body")
                                    ? "POST /api/command HTTP/1.1\r\n" + host +
                                          "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n"
                                    : "GET / HTTP/1.1\r\n" + host + "X-Padding: ";
        const QByteArray chunk(64 * 1024, 'a');
        while (clock.elapsed() < end) {
            const int fd = connectFrom("127.0.0.3", port);
            if (fd < 0) continue;
            ++attempts;
            usleep(2000);
            bool open = push(fd, head);
            for (int i = 0; open && i < 16 && clock.elapsed() < end; ++i) {
                open = push(fd, chunk) && drain(fd);
                usleep(1000);
            }
            ::close(fd);
        }
    } else if (kind == QLatin1String("keys")) {
        while (clock.elapsed() < end) {
            const QByteArray from = "127.1." + QByteArray::number(attempts / 250 % 250) + "." + QByteArray::number(attempts % 250 + 1);
            const int fd = connectFrom(from.constData(), port);
            if (fd < 0) continue;
            ++attempts;
            usleep(200);
            push(fd, "GET /api/state HTTP/1.1\r\n" + host + "X-Tolmara-Key: wrong-key-" + QByteArray::number(attempts) + "-0123456\r\n\r\n");
            for (int i = 0; i < 50 && drain(fd); ++i) usleep(200);
            ::close(fd);
        }
    } else if (kind == QLatin1String("osc")) {
        const auto udpFrom = [oscPort](const char* from) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &a.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(oscPort);
            ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return fd;
        };
        // "/tolmara/master" ",i" 0, and "/tolmara/subscribe" ",".
        static const char master[] = "/tolmara/master\0,i\0\0\0\0\0\0";
        static const char subscribe[] = "/tolmara/subscribe\0\0,\0\0\0";
        const int stranger = udpFrom("127.0.0.5");
        const int allowed = udpFrom("127.0.0.3");
        long long received = 0;
        char buffer[65536];
        while (clock.elapsed() < end) {
            for (int i = 0; i < 20; ++i) (void)::send(stranger, master, 24, 0);
            (void)::send(allowed, subscribe, 24, 0);
            attempts += 21;
            for (ssize_t n; (n = ::recv(allowed, buffer, sizeof buffer, 0)) > 0;) received += n;
            usleep(1000);
        }
        std::printf("  osc: the allowed sender asking for the whole state got %.1f kB a second\n",
                    static_cast<double>(received) / 1024.0 / seconds);
    } else {
        // Connections held open: idle, slow (a byte a second) or keyless WebSockets.
        const bool slow = kind == QLatin1String("slow");
        const bool sockets = kind == QLatin1String("sockets");
        const int addresses = slow ? 10 : sockets ? 9 : 40;
        const int each = slow ? 30 : 40;
        const QByteArray upgrade = "GET /api/ws HTTP/1.1\r\n" + host +
                                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n";
        std::vector<Held> held;
        for (int a = 0; a < addresses; ++a) {
            for (int i = 0; i < each; ++i) held.push_back(Held{-1, "127.0.1." + QByteArray::number(a + 1), 0});
        }
        while (clock.elapsed() < end) {
            const qint64 now = clock.elapsed();
            for (Held& h : held) {
                if (h.fd >= 0 && !drain(h.fd)) {
                    ::close(h.fd);
                    h.fd = -1;
                }
                if (h.fd < 0) {
                    h.fd = connectFrom(h.address.constData(), port);
                    if (h.fd >= 0) ++attempts;
                    h.lastByteMs = now;
                    if (h.fd >= 0 && sockets) {
                        usleep(100);
                        push(h.fd, upgrade);
                    }
                } else if (slow && now - h.lastByteMs >= 1000) {
                    push(h.fd, h.lastByteMs == 0 ? QByteArray("G") : QByteArray("X"));
                    h.lastByteMs = now;
                }
            }
            usleep(20000);
        }
        for (Held& h : held) {
            if (h.fd >= 0) ::close(h.fd);
        }
    }
    std::printf("  %s: %lld connections or packets in %lld ms\n", qPrintable(kind), attempts, static_cast<long long>(clock.elapsed()));
    return 0;
}

// The operator from 127.0.0.4: the state every 250 ms, a keyed WebSocket
// every second; each must be answered within 2 s.
int runOperator(quint16 port, int seconds) {
    QElapsedTimer clock;
    clock.start();
    int asked = 0, answered = 0, sockets = 0, socketsOk = 0;
    const QByteArray host = "Host: 127.0.0.2:" + QByteArray::number(port) + "\r\n";
    const auto exchange = [&](const QByteArray& request, const QByteArray& wanted) {
        QTcpSocket s;
        s.bind(QHostAddress(QStringLiteral("127.0.0.4")));
        s.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
        if (!s.waitForConnected(2000)) return false;
        s.write(request);
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000 && !got.contains(wanted)) {
            s.waitForReadyRead(100);
            got += s.readAll();
        }
        return got.contains(wanted);
    };
    while (clock.elapsed() < seconds * 1000LL) {
        ++asked;
        answered += exchange("GET /api/state HTTP/1.1\r\n" + host + "X-Tolmara-Key: " + kBenchKey + "\r\n\r\n", "\"players\"");
        if (asked % 4 == 0) {
            ++sockets;
            socketsOk += exchange("GET /api/ws?key=" + QByteArray(kBenchKey) + " HTTP/1.1\r\n" + host +
                                      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                      "Sec-WebSocket-Version: 13\r\n\r\n",
                                  "\"type\":\"state\"");
        }
        QThread::msleep(250);
    }
    std::printf("%d %d %d %d\n", answered, asked, socketsOk, sockets);
    return 0;
}

int runAttacks(const QString& only, int seconds) {
    BenchDesk bench([](DeskProgram::Setup& setup) {
        setup.options.remote = ListenAddress{"127.0.0.2", 0};
        setup.options.remoteKey = std::string(kBenchKey);
        setup.options.osc = ListenAddress{"127.0.0.2", 0};
        setup.options.oscAllow = std::string("127.0.0.3");
    });
    DeskProgram& program = *bench.program;
    if (!program.remote() || !program.osc()) return 1;
    const quint16 port = program.remote()->port();
    const quint16 oscPort = static_cast<quint16>(program.osc()->port());
    runFourPlayers(program.desk());
    QStringList kinds{QStringLiteral("body"), QStringLiteral("headers"), QStringLiteral("slow"), QStringLiteral("idle"),
                      QStringLiteral("sockets"), QStringLiteral("keys"), QStringLiteral("osc")};
    if (only != QLatin1String("all")) kinds = {only};
    std::printf("attack    RSS growth  desk CPU  frame max  operator state  operator sockets  descriptors max\n");
    for (const QString& kind : kinds) {
        runFor(1000);
        const Phase p = runPhase(
            bench.sink,
            {{{QStringLiteral("attacker"), QString::number(port), QString::number(oscPort), kind, QString::number(seconds)},
              QProcess::ForwardedErrorChannel},
             {{QStringLiteral("operator"), QString::number(port), QString::number(seconds)}, QProcess::SeparateChannels}},
            (seconds + 20) * 1000LL, 0, 50, true);
        int answered = 0, asked = 0, socketsOk = 0, sockets = 0;
        std::sscanf(p.output[1].constData(), "%d %d %d %d", &answered, &asked, &socketsOk, &sockets);
        std::printf("%-8s  %+6.1f MB  %6.1f %%  %6.1f ms  %4d of %-4d     %4d of %-4d       %d\n", qPrintable(kind),
                    p.residentGrowthMb, p.cpuPercent, p.frames.max, answered, asked, socketsOk, sockets, p.descriptorsMax);
        std::fputs(p.output[0].constData(), stdout);
        std::fflush(stdout);
        // What the attack left (closes, lingering connections) runs out.
        runFor(3000);
    }
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1, QStringLiteral("desk"));
    if (mode == QLatin1String("desk")) return runDesk(args.value(2, QStringLiteral("10")).toInt());
    if (mode == QLatin1String("clients")) {
        return runClients(static_cast<quint16>(args.value(2).toInt()), args.value(3).toInt(), args.value(4).toInt());
    }
    if (mode == QLatin1String("flood")) {
        return runFlood(args.value(2, QStringLiteral("all")), args.value(3, QStringLiteral("10")).toInt());
    }
    if (mode == QLatin1String("flooder")) {
        return runFlooder(static_cast<quint16>(args.value(2).toInt()), args.value(3), args.value(4, QStringLiteral("10")).toInt());
    }
    if (mode == QLatin1String("attacks")) {
        return runAttacks(args.value(2, QStringLiteral("all")), args.value(3, QStringLiteral("10")).toInt());
    }
    if (mode == QLatin1String("attacker")) {
        return runAttacker(static_cast<quint16>(args.value(2).toInt()), static_cast<quint16>(args.value(3).toInt()), args.value(4),
                           args.value(5, QStringLiteral("10")).toInt());
    }
    if (mode == QLatin1String("operator")) {
        return runOperator(static_cast<quint16>(args.value(2).toInt()), args.value(3, QStringLiteral("10")).toInt());
    }
    if (mode == QLatin1String("idle")) {
        runClients(static_cast<quint16>(args.value(2).toInt()), args.value(3).toInt(), 0);
        runFor(args.value(4, QStringLiteral("20")).toInt() * 1000);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: remote_bench desk [SECONDS] | clients PORT COUNT COMMANDS | idle PORT COUNT SECONDS |"
                 " flood [bad|faders|pings|body|chunked|all] [SECONDS] | flooder PORT KIND SECONDS |"
                 " attacks [body|headers|slow|idle|sockets|keys|osc|all] [SECONDS]\n");
    return 2;
}
