// SPDX-License-Identifier: Apache-2.0
// A main desk and a backup desk (the real headless program, both on
// universe 1 of a private olad in a network namespace of the bench's own)
// measured from outside:
// - follow latency: from a command's answer on the main desk to the
//   backup's /api/state showing it (polled every 2 ms), median and p99;
// - the backup's processor time while it follows a main desk that plays a
//   chaser, as a share of one core;
// - the take-over gap: the universe's frames around a SIGKILL of the main
//   desk, the longest wait between two frames and the frames that wait
//   lost at the transmitter interval.
// Usage: backup_bench [ROUNDS]   (needs root for the network namespace; see
// measure_backup.sh)
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OlaTestRig.h"
#include "core/OlaLink.h"
#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;
using nlohmann::json;

namespace {

// Both desks are started with this value as --remote-key, the backup repeats it in --follow, and
// getState() and post() send it as a header, so all of these have to agree.
constexpr const char* kKey = "bench-pass-key-00001";

// Tests pred before the clock, so a condition that already holds returns at once. Between tests it
// runs pending Qt events, without which no network reply could finish. A pred that stays false
// turns the call into a pause of timeoutMs that keeps events going; main() uses it that way.
bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Port 0 lets the system pick an unused port. The probe gives it up when it goes out of scope
// here, so that the desk process can bind it.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Built on the first request, which main() makes after its QCoreApplication exists; Qt's network
// classes need that order.
QNetworkAccessManager* net() {
    static QNetworkAccessManager manager;
    return &manager;
}

// Returns a null value when the body does not parse, as with the empty body of a refused
// connection. Callers can therefore poll a desk that is still starting and test is_object().
json getState(quint16 port) {
    QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1/api/state").arg(port)));
    r.setRawHeader("X-Tolmara-Key", kKey);
    QNetworkReply* reply = net()->get(r);
    waitFor([reply] { return reply->isFinished(); }, 5000);
    // The false turns off exceptions: bad input comes back as a discarded value, which the return
    // below maps to null.
    json body = json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    return body.is_discarded() ? json() : body;
}

// Returns after the desk has answered, so a timer started afterwards leaves out the command's own
// trip. With no answer the status attribute converts to 0 and the result is false.
bool post(quint16 port, const QByteArray& command) {
    QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1/api/command").arg(port)));
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    r.setRawHeader("X-Tolmara-Key", kKey);
    QNetworkReply* reply = net()->post(r, command);
    waitFor([reply] { return reply->isFinished(); }, 5000);
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    reply->deleteLater();
    return ok;
}

// A show whose chaser 1 of bank 1 steps through four looks at 240 Bpm.
std::string makeShow(const QTemporaryDir& dir) {
    // A short-lived desk inside this process writes the show, on virtual time and with its frames
    // dropped. The file lies in dir, so the caller must keep dir alive while a desk may load it.
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    struct NoSink : FrameSink {
        void submit(const FrameJob&) override {}
    } sink;
    Desk desk(dialogs, scheduler, sink);
    desk.start();
    ShowState& s = desk.state();
    for (int step = 1; step <= 4; ++step) {
        // One channel is full in each step: step 1 lights index 0, step 4 lights index 3.
        for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(1, 1, step, ch) = ch == step - 1 ? 255 : 0;
    }
    s.stepCount(1, 1) = 4;
    s.chaseSpeed[static_cast<size_t>(ShowState::countIndex(1, 1))] = 240;
    desk.playdesk().players[0].chaserButtons[0].setBack(colours::mainDeskBack);
    const std::string path = dir.filePath(QStringLiteral("bench.sld")).toStdString();
    // The answer is queued before saveShow(), which takes its file name from the scripted dialogs.
    dialogs.saveAnswers.push_back(path);
    desk.saveShow();
    return path;
}

// One headless desk with its own config, state and runtime folders, so two of them share no
// settings. The process is declared after the folder and so is destroyed before it.
struct DeskProcess {
    QTemporaryDir dir;
    QProcess process;
    void start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        process.setProcessEnvironment(env);
        // The desk's errors appear on the bench's own error stream, while its standard output
        // stays in QProcess and out of the printed results.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TOLMARA_HEADLESS_BINARY), args);
    }
    // Asks the desk to end and allows it ten seconds. A main desk already killed and waited for is
    // NotRunning and is skipped.
    ~DeskProcess() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
            process.waitForFinished(10000);
        }
    }
};

// user + system time of a process, in seconds.
double cpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one. An unreadable file gives empty text and
    // 0.0.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // The text now begins at field 3, so i is the field number as Linux counts them: 14 is user
    // time, 15 system time, both in clock ticks.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Nearest rank on a sorted copy. With 100 values, p 0.5 gives 49.5 + 0.5 = index 50, p 0.99 gives
// 98.51, cut to 98, and p 1.0 gives 99.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
    // An empty why means success. The namespace is entered before the daemon, the listener and the
    // desks start, so that they inherit it.
    std::string why = olaSupportBuiltIn() ? enterPrivateNetwork() : "built without libola";
    std::unique_ptr<PrivateOlad> daemon;
    if (why.empty()) daemon = PrivateOlad::start(why);
    if (!daemon) {
        std::fprintf(stderr, "backup_bench: no private olad: %s\n", why.c_str());
        return 1;
    }
    auto listener = OlaUniverseListener::start(1, why);
    if (!listener) {
        std::fprintf(stderr, "backup_bench: %s\n", why.c_str());
        return 1;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir showDir;
    const std::string show = makeShow(showDir);
    const quint16 mainPort = freePort(), backupPort = freePort();
    const QStringList mainArgs = {QStringLiteral("--output"), QStringLiteral("ola:1"), QStringLiteral("--priority"),
                                  QStringLiteral("100"), QStringLiteral("--show"), QString::fromStdString(show),
                                  QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(mainPort),
                                  QStringLiteral("--remote-key"), QString::fromLatin1(kKey)};
    auto mainDesk = std::make_unique<DeskProcess>();
    mainDesk->start(mainArgs);
    // The backup follows this port, so the main desk must answer before the backup is started.
    if (!waitFor([&] { return getState(mainPort).is_object(); }, 20000)) return 1;
    DeskProcess backup;
    // Both desks send to the same universe. OLA prefers the higher priority, so the main desk's
    // 100 wins over 90 until its frames stop.
    backup.start({QStringLiteral("--output"), QStringLiteral("ola:1"), QStringLiteral("--priority"), QStringLiteral("90"),
                  QStringLiteral("--follow"), QStringLiteral("%1@127.0.0.1:%2").arg(kKey).arg(mainPort),
                  QStringLiteral("--remote"), QStringLiteral("127.0.0.1:%1").arg(backupPort), QStringLiteral("--remote-key"),
                  QString::fromLatin1(kKey)});
    const auto followingNow = [&] {
        const json s = getState(backupPort);
        return s.is_object() && s["backup"].is_object() && s["backup"]["following"] == true &&
               s["backup"]["status"].get<std::string>().ends_with(": following");
    };
    if (!waitFor(followingNow, 20000)) {
        std::fprintf(stderr, "backup_bench: the backup does not follow\n");
        return 1;
    }

    // Follow latency: chaser 1 on and off, one command at a time.
    std::vector<double> latencies;
    for (int i = 0; i < rounds; ++i) {
        // Alternating 1 and 0 makes each command a change; a repeated value would already show on
        // the backup and measure nothing.
        const int chaser = i % 2 == 0 ? 1 : 0;
        if (!post(mainPort, QStringLiteral(R"({"player":1,"chaser":%1})").arg(chaser).toUtf8())) return 1;
        QElapsedTimer t;
        t.start();
        // Each look is a whole HTTP request, so the latency includes at least one round trip to
        // the backup. A command not seen in five seconds is left out of the percentiles and shows
        // in the "seen" count.
        const bool seen = waitFor([&] { return getState(backupPort)["players"][0]["chaser"] == chaser; }, 5000);
        if (seen) latencies.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::printf("follow latency: %zu of %d commands seen, median %.1f ms, p99 %.1f ms, max %.1f ms\n", latencies.size(),
                rounds, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));

    // The backup's processor time while the main desk plays chaser 1.
    post(mainPort, R"({"player":1,"chaser":1})");
    // A second to settle, so that the start of the chaser stays out of the processor time.
    waitFor([] { return false; }, 1000);
    const double cpuBefore = cpuSeconds(backup.process.processId());
    QElapsedTimer span;
    span.start();
    waitFor([] { return false; }, 10000);
    const double cpu = cpuSeconds(backup.process.processId()) - cpuBefore;
    std::printf("backup while following a playing chaser: %.2f s processor time in %.1f s = %.1f%% of one core\n", cpu,
                static_cast<double>(span.elapsed()) / 1000.0, 100.0 * cpu / (static_cast<double>(span.elapsed()) / 1000.0));

    // The take-over gap at the universe.
    const int intervalMs = getState(mainPort)["output"]["interval_ms"].get<int>();
    // Dropping the older frames and recording a second before the kill gives the gap a frame on
    // its near side.
    listener->clear();
    waitFor([] { return false; }, 1000);
    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(mainDesk->process.processId()), SIGKILL);
    mainDesk->process.waitForFinished(5000);
    // Six seconds leave about three for the count below, which starts three seconds after the
    // kill.
    waitFor([] { return false; }, 6000);
    const auto frames = listener->frames();
    double gapMs = 0.0, lastBeforeMs = 0.0;
    std::chrono::steady_clock::time_point previous{};
    for (const auto& f : frames) {
        // The default time point marks that there is no earlier frame yet, so the first frame adds
        // no gap.
        if (previous != std::chrono::steady_clock::time_point{}) {
            gapMs = std::max(gapMs, std::chrono::duration<double, std::milli>(f.at - previous).count());
        }
        // Overwritten by each frame up to the kill, so the last of them remains.
        if (f.at <= killedAt) lastBeforeMs = std::chrono::duration<double, std::milli>(killedAt - f.at).count();
        previous = f.at;
    }
    size_t after = 0;
    for (const auto& f : frames) after += f.at > killedAt + std::chrono::seconds(3) ? 1 : 0;
    // A wait of one interval is normal and loses nothing: 100 ms at a 25 ms interval is 100 / 25 -
    // 1 = 3 frames. An interval of 0 skips the division.
    const double lost = intervalMs > 0 ? std::max(0.0, gapMs / intervalMs - 1.0) : 0.0;
    std::printf("take-over gap after SIGKILL: longest wait %.0f ms (last main frame %.0f ms before the kill), about %.0f "
                "frames lost at %d ms; %zu frames in the 3 s after the first 3 s\n",
                gapMs, lastBeforeMs, lost, intervalMs, after);
    const json b = getState(backupPort);
    std::printf("backup after the kill: player 1 chaser %d, banner \"%s\"\n", b["players"][0]["chaser"].get<int>(),
                b["backup"]["status"].get<std::string>().c_str());
    return 0;
}
