// The desk program: the line writer on its own thread, the Qt dialogs and
// scheduler, the desk, then its windows and the event loop.
#include <QApplication>
#include <QFont>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/LineWriter.h"
#include "desk/Desk.h"
#include "events/MpvPlayer.h"
#include "ui/DeskUi.h"
#include "desk/LineOutput.h"
#include "desk/OutputSettings.h"
#include "ui/QtDialogs.h"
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

// The output named by --output (or --output=...), if any. Exits on a bad one.
std::optional<tolmara::OutputChoice> outputFromCommandLine(int argc, char** argv) {
    std::optional<tolmara::OutputChoice> choice;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (std::strcmp(argv[i], "--output") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tolmara: --output needs lpt1, lpt2, virtual or ola[:UNIVERSE]\n");
                std::exit(2);
            }
            value = argv[++i];
        } else if (std::strncmp(argv[i], "--output=", 9) == 0) {
            value = argv[i] + 9;
        } else {
            continue;
        }
        std::string error;
        choice = tolmara::parseOutputChoice(value, error);
        if (!choice) {
            std::fprintf(stderr, "tolmara: --output: %s\n", error.c_str());
            std::exit(2);
        }
    }
    return choice;
}

// --help and --version answer before anything of Qt exists, so they work
// without a display. True when one of them was given (and answered).
bool answerHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tolmara %s\n", TOLMARA_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(
                "Usage: tolmara [OPTIONS]\n"
                "  --output lpt1|lpt2|virtual|ola[:UNIVERSE]   where DMX frames go (kept in the settings file)\n"
                "  --show FILE            load this show at start\n"
                "  --restore              load the autosaved show at start without asking\n"
                "  --headless             run without a display (no windows; dialogs take their default answer\n"
                "                         and print to standard error)\n"
                "  --remote [ADDR:]PORT   serve the phone page, HTTP API and WebSocket on PORT\n"
                "                         (address 127.0.0.1 unless ADDR is given)\n"
                "  --remote-key KEY       pass key remote clients must give (required, and generated and\n"
                "                         printed if not given, when ADDR is not a loopback address)\n"
                "  --osc [ADDR:]PORT      accept OSC over UDP on PORT (127.0.0.1 unless ADDR)\n"
                "  --help                 print this help and exit\n"
                "  --version              print the version and exit\n"
                "\n"
                "Settings: $XDG_CONFIG_HOME/tolmara/output.conf (else ~/.config/tolmara/output.conf)\n"
                "Autosave: $XDG_STATE_HOME/tolmara/autosave.sld (else ~/.local/state/tolmara/autosave.sld)\n",
                stdout);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answerHelpOrVersion(argc, argv)) return 0;
    // Where frames go: the command line, else the last choice kept in the
    // settings file, else the printer port as the show says.
    const std::string settingsPath = tolmara::outputSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    tolmara::OutputSettingsRead settings;
    if (auto chosen = outputFromCommandLine(argc, argv)) {
        settings.choice = *chosen;
        settings.found = true;
        std::string error;
        if (!tolmara::writeOutputSettings(settingsPath, *chosen, error)) settings.message = error;
    } else {
        settings = tolmara::readOutputSettings(settingsPath);
    }

    // Qt's own event dispatcher wakes more cheaply than the GLib one, and the
    // desk's clocks wake it hundreds of times a second.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolmara"));
    // One style and font everywhere, so the desk's colours and compact
    // geometry look the same on every machine.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8);
    QApplication::setFont(font);
    QApplication::setQuitOnLastWindowClosed(false);

    tolmara::LineWriter writer;
    tolmara::LineOutput output(writer);
    output.useRoute(settings.choice.route());
    tolmara::QtDialogs dialogs;
    tolmara::QtScheduler scheduler;

    // The line comes first: painting some thousand widgets for the first time
    // takes longer than a transmitter interval, so the windows are built once
    // the first frame is on its way (or after a short wait, should a message
    // at start-up hold the first tick back).
    std::unique_ptr<tolmara::DeskUi> ui;
    std::unique_ptr<tolmara::Desk> desk;
    auto buildWindows = [&] {
        if (ui || !desk) return;
        ui = std::make_unique<tolmara::DeskUi>(*desk);
        QObject::connect(ui.get(), &tolmara::DeskUi::deskEnded, &app, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
        ui->repaintPass();
    };
    FirstFrameWatch sink(output, [&] { QTimer::singleShot(0, &app, buildWindows); });
    tolmara::MpvPlayer player;
    desk = std::make_unique<tolmara::Desk>(dialogs, scheduler, sink, &output, &player);
    desk->rememberOutputIn(settingsPath);  // the port dialog's choices outlive the program
    QTimer::singleShot(300, &app, buildWindows);

    desk->start();
    if (auto port = settings.choice.portAddress(); port && settings.found) desk->state().portAddress = *port;
    if (!settings.message.empty()) {
        std::fprintf(stderr, "tolmara: %s\n", settings.message.c_str());
        QTimer::singleShot(0, &app, [&] {
            dialogs.messageBox({settings.message, "DMX output", tolmara::MsgButtons::Ok, tolmara::MsgIcon::Warning, 0});
        });
    }
    announceFirstFrame(writer, &app);
    const int result = app.exec();
    ui.reset();
    desk.reset();
    return result;
}
