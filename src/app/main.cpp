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

}  // namespace

int main(int argc, char** argv) {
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
    // The desk repaints small regions (lamps, a progress bar) many times a
    // second. Through shared memory every flush waits for the X server's
    // completion event, which wakes Qt's X reader thread and the event
    // thread once more per repaint; sent plainly, such small images cost less.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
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
    // The first frame goes at once rather than one interval on, and the
    // windows are built right after it.
    desk->mainDesk().transmitterClock.wakeNow();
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
