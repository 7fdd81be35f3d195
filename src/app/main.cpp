// The desk program: the command line, the line writer on its own thread,
// the dialogs and scheduler, the desk, then its windows (none when headless),
// the remote control's listener and the event loop.
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/LineWriter.h"
#include "desk/Autosave.h"
#include "desk/CommandLine.h"
#include "desk/Desk.h"
#include "desk/HeadlessDialogs.h"
#include "events/MpvPlayer.h"
#include "ui/DeskUi.h"
#include "desk/LineOutput.h"
#include "desk/OutputSettings.h"
#include "ui/QtDialogs.h"
#include "remote/RemoteKey.h"
#include "ui/remote/OscServer.h"
#include "ui/remote/QuitOnSignals.h"
#include "ui/remote/RemoteServer.h"
#include "ui/QtScheduler.h"

namespace {

// Passes frames on and reports the first one.
class FirstFrameWatch : public tolmara::FrameSink {
public:
    FirstFrameWatch(tolmara::FrameSink& next, std::function<void()> onFirst)
        : next_(next), onFirst_(std::move(onFirst)) {}
    void submit(const tolmara::FrameJob& job) override {
        next_.submit(job);
        if (onFirst_) std::exchange(onFirst_, nullptr)();
    }

private:
    tolmara::FrameSink& next_;
    std::function<void()> onFirst_;
};

// Says once, on standard output, where the first frame went.
void announceFirstFrame(const tolmara::LineWriter& writer, QObject* context) {
    auto* poll = new QTimer(context);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, context, [poll, &writer] {
        if (writer.framesWritten() == 0) return;
        poll->stop();
        poll->deleteLater();
        const std::string target = writer.currentTarget();
        if (target == tolmara::LineWriter::kVirtualTarget) {
            std::printf("tolmara: DMX frames go to the virtual interface\n");
        } else if (target.rfind("OLA", 0) == 0) {
            std::printf("tolmara: DMX frames go to %s\n", target.c_str());
        } else {
            std::printf("tolmara: DMX frames go to the printer port %s\n", target.c_str());
        }
        std::fflush(stdout);
    });
    poll->start();
}

// The remote control's listener, when the command line or the settings file
// asks for one. A listener beyond this machine's loopback needs a pass key:
// the one given, else a fresh one, printed. Null when there is none (or it
// could not start: said on standard error, and the desk runs on).
std::unique_ptr<tolmara::RemoteServer> startRemote(const tolmara::CommandLineOptions& options,
                                                   const std::string& settingsPath, tolmara::Desk& desk) {
    const std::optional<tolmara::ListenAddress> address =
        tolmara::listenAddressFor(options.remote, settingsPath, "remote", "remote control");
    if (!address) return nullptr;
    tolmara::RemoteServer::Settings settings;
    settings.address = *address;
    if (options.remoteKey) settings.passKey = *options.remoteKey;
    const bool keyNeeded = !tolmara::isLocalOnlyHost(address->host);
    bool printKey = false;
    if (keyNeeded && settings.passKey.empty()) {
        settings.passKey = tolmara::generatePassKey();
        printKey = true;
        if (settings.passKey.empty()) {
            std::fprintf(stderr, "tolmara: no pass key could be made; no remote control on %s\n", address->text().c_str());
            return nullptr;
        }
    }
    settings.webFolder = tolmara::RemoteServer::findWebFolder();
    auto server = std::make_unique<tolmara::RemoteServer>(desk, settings);
    std::string error;
    if (!server->start(error)) {
        std::fprintf(stderr, "tolmara: remote control: %s\n", error.c_str());
        return nullptr;
    }
    tolmara::ListenAddress bound = *address;
    bound.port = server->port();
    std::printf("tolmara: remote control on http://%s/\n", bound.text().c_str());
    if (printKey) {
        std::printf("tolmara: remote pass key %s (open http://%s/?key=%s)\n", settings.passKey.c_str(),
                    bound.text().c_str(), settings.passKey.c_str());
    }
    std::fflush(stdout);
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    // The command line is read before any Qt application exists, so that
    // --help, --version and mistakes need no display.
    const tolmara::CommandLineParse parsed = tolmara::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok()) {
        std::fprintf(stderr, "tolmara: %s\n", parsed.error.c_str());
        return 2;
    }
    const tolmara::CommandLineOptions& options = parsed.options;
    if (options.help) {
        std::fputs(tolmara::commandLineHelp(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", tolmara::versionText().c_str());
        return 0;
    }
    const bool headless = options.headless;

    // Where frames go: the command line, else the last choice kept in the
    // settings file, else the printer port as the show says.
    const std::string settingsPath = tolmara::outputSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    tolmara::OutputSettingsRead settings;
    if (options.output) {
        settings.choice = *options.output;
        settings.found = true;
        std::string error;
        if (!tolmara::writeOutputSettings(settingsPath, *options.output, error)) settings.message = error;
    } else {
        settings = tolmara::readOutputSettings(settingsPath);
    }

    // Qt's own event dispatcher wakes more cheaply than the GLib one, and the
    // desk's clocks wake it hundreds of times a second.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // The desk repaints small regions (lamps, a progress bar) many times a
    // second. Through shared memory every flush waits for the X server's
    // completion event, which wakes Qt's X reader thread and the event
    // thread once more per repaint; sent plainly, such small images cost less.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    std::unique_ptr<QCoreApplication> application;
    if (headless) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        application = std::make_unique<QApplication>(argc, argv);
        // One style and font everywhere, so the desk's colours and compact
        // geometry look the same on every machine.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(8);
        QApplication::setFont(font);
        QApplication::setQuitOnLastWindowClosed(false);
        // The menu entry's name, so that task bars show its icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolmara.Tolmara"));
    }
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("tolmara"));
    // SIGTERM and SIGINT end the event loop; the desk then closes in order.
    tolmara::QuitOnSignals quitOnSignals;

    tolmara::LineWriter writer;
    tolmara::LineOutput output(writer);
    output.useRoute(settings.choice.route());
    // Without a display every dialog takes its default answer and says so
    // on standard error.
    std::unique_ptr<tolmara::Dialogs> shownDialogs;
    if (headless) shownDialogs = std::make_unique<tolmara::HeadlessDialogs>();
    else shownDialogs = std::make_unique<tolmara::QtDialogs>();
    tolmara::QtScheduler scheduler;

    // The line comes first: painting some thousand widgets for the first time
    // takes longer than a transmitter interval, so the windows are built once
    // the first frame is on its way (or after a short wait, should a message
    // at start-up hold the first tick back).
    std::unique_ptr<tolmara::DeskUi> ui;
    std::unique_ptr<tolmara::Desk> desk;
    auto buildWindows = [&] {
        if (headless || ui || !desk) return;
        ui = std::make_unique<tolmara::DeskUi>(*desk);
        QObject::connect(ui.get(), &tolmara::DeskUi::deskEnded, &app, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
        ui->repaintPass();
    };
    FirstFrameWatch sink(output, [&] { QTimer::singleShot(0, &app, buildWindows); });
    tolmara::MpvPlayer player;
    desk = std::make_unique<tolmara::Desk>(*shownDialogs, scheduler, sink, &output, &player);
    desk->rememberOutputIn(settingsPath);  // the port dialog's choices outlive the program
    QTimer::singleShot(300, &app, buildWindows);

    desk->start();
    // The first frame goes at once rather than one interval on, and the
    // windows are built right after it.
    desk->mainDesk().transmitterClock.wakeNow();
    if (auto port = settings.choice.portAddress(); port && settings.found) desk->state().portAddress = *port;
    // Unsaved changes go to the autosave file once a minute; one left by a
    // run that did not end cleanly is offered back first.
    auto autosave = std::make_unique<tolmara::Autosave>(
        *desk, scheduler, tolmara::Autosave::defaultPath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
    // A restore offer that a signal closes was not answered.
    QObject::connect(&quitOnSignals, &tolmara::QuitOnSignals::arrived, &app,
                     [&autosave](int) { autosave->programEnding(); });
    // Headless, the message box below writes it to standard error itself.
    if (!settings.message.empty() && !headless) std::fprintf(stderr, "tolmara: %s\n", settings.message.c_str());
    // Through the desk's dialogs: the clocks run on behind each box, and a
    // message of theirs waits for it to close. One message at a time: the
    // second waits for the first to be answered.
    QTimer::singleShot(0, &app, [&] {
        if (!settings.message.empty()) {
            desk->dialogs().messageBox({settings.message, "DMX output", tolmara::MsgButtons::Ok, tolmara::MsgIcon::Warning, 0});
        }
        // A show named on the command line is loaded as the file menu loads
        // one; --restore takes the autosave without asking; otherwise an
        // autosave left by an unclean end is offered (never when headless:
        // no one is there to answer).
        if (options.showFile) {
            tolmara::HandlerGate::Scope handler;
            desk->loadShowFrom(*options.showFile);
        }
        if (options.restore) {
            tolmara::HandlerGate::Scope handler;
            autosave->restore();
        } else if (!headless && !options.showFile) {
            autosave->offerRestore();
        }
    });
    std::unique_ptr<tolmara::RemoteServer> remote = startRemote(options, settingsPath, *desk);
    std::unique_ptr<tolmara::OscServer> osc = tolmara::startOsc(*desk, options.osc, settingsPath);
    announceFirstFrame(writer, &app);
    const int result = app.exec();
    osc.reset();
    remote.reset();
    // The operator closed the program: the show goes, and its autosave with
    // it. Any other end (a signal, a headless desk stopped) keeps the unsaved
    // changes in the autosave file.
    if (desk->ended()) {
        autosave->discard();
    } else {
        autosave->flushNow();
    }
    autosave.reset();
    ui.reset();
    desk.reset();
    return result;
}
