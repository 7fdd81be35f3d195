// SPDX-License-Identifier: Apache-2.0
// Measures the desk's clocks behind a real modal message box, with Qt's own
// event loop and clocks (run offscreen):
//   --dialog SECONDS  frames handed to the line while "Events List is Empty!"
//                     stays open that long (one per transmitter interval is
//                     the goal);
//   --ola SECONDS     a private olad (own network namespace, loopback only,
//                     plugins off) is killed; the desk's "OLA is not running"
//                     box opens and is left open; SECONDS later olad starts
//                     again: the time from its return to the first frame at
//                     the universe, the box still open (goal: under 2 s).
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "OlaTestRig.h"
#include "desk/Desk.h"
#include "program/DeskProgram.h"
#include "ui/QtDialogs.h"

using namespace tolmara;

namespace {

struct CountingSink : FrameSink {
    void submit(const FrameJob&) override { ++frames; }
    long long frames = 0;
};

// The desk as the program runs it, without a music player, settings or
// autosave of the user's.
DeskProgram::Setup benchSetup(Dialogs& dialogs, FrameSink* tap) {
    DeskProgram::Setup setup;
    setup.dialogs = &dialogs;
    setup.frameTap = tap;
    setup.musicPlayer = false;
    setup.quitOnSignals = false;
    setup.announce = false;
    return setup;
}

QMessageBox* openBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

void closeOpenBox() {
    if (QMessageBox* box = openBox()) {
        for (QAbstractButton* b : box->buttons()) b->click();
    }
}

int measureDialog(int seconds) {
    QtDialogs dialogs;
    CountingSink sink;
    DeskProgram program(benchSetup(dialogs, &sink));
    program.start();
    Desk& desk = program.desk();
    long long atOpen = -1;
    QElapsedTimer open;
    QTimer::singleShot(0, [&] {
        atOpen = sink.frames;
        open.start();
    });
    QTimer::singleShot(seconds * 1000, [] { closeOpenBox(); });
    long long during = 0;
    {
        HandlerGate::Scope handler;  // the operator's click
        desk.clearAllEvents();
        during = sink.frames - atOpen;
    }
    const double ms = static_cast<double>(open.elapsed());
    const int interval = desk.mainDesk().transmitterClock.interval();
    std::printf("dialog open %.0f ms: %lld frames handed to the line (%.0f expected at one per %d ms)\n", ms, during,
                ms / interval, interval);
    return 0;
}

int measureOla(int seconds) {
    std::string why = enterPrivateNetwork();
    if (!why.empty()) {
        std::fprintf(stderr, "no private network namespace: %s\n", why.c_str());
        return 1;
    }
    std::unique_ptr<PrivateOlad> daemon = PrivateOlad::start(why);
    if (!daemon) {
        std::fprintf(stderr, "no private olad: %s\n", why.c_str());
        return 1;
    }
    QtDialogs dialogs;
    DeskProgram::Setup setup = benchSetup(dialogs, nullptr);
    setup.options.output = OutputChoice{OutputChoice::Kind::Ola, 1};
    setup.virtualInterface = VirtualInterface::Options{false, {}};
    DeskProgram program(std::move(setup));
    program.start();

    std::unique_ptr<OlaUniverseListener> listener;
    QElapsedTimer sinceReturn;
    bool boxOpenAtReturn = false;
    QString boxText;
    double secondsToFrames = -1;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!listener || listener->count() == 0) return;
        secondsToFrames = static_cast<double>(sinceReturn.elapsed()) / 1000.0;
        poll.stop();
        closeOpenBox();
        QCoreApplication::quit();
    });
    QTimer::singleShot(1000, [&] {
        daemon->stop();
        std::printf("olad killed; the desk's box is left open\n");
    });
    QTimer::singleShot(1000 + seconds * 1000, [&] {
        if (QMessageBox* box = openBox()) {
            boxOpenAtReturn = true;
            boxText = box->text();
        }
        std::string whyNot;
        if (!daemon->restart(whyNot)) {
            std::fprintf(stderr, "olad did not start again: %s\n", whyNot.c_str());
            QCoreApplication::exit(1);
            return;
        }
        sinceReturn.start();
        listener = OlaUniverseListener::start(1, whyNot);
        if (!listener) std::fprintf(stderr, "no listener: %s\n", whyNot.c_str());
        poll.start();
    });
    QTimer::singleShot(1000 + seconds * 1000 + 20000, [] {
        std::printf("no frame within 20 s of olad's return\n");
        closeOpenBox();
        QCoreApplication::exit(1);
    });
    const int rc = QApplication::exec();
    std::printf("message box open when olad returned: %s (%s)\n", boxOpenAtReturn ? "yes" : "no",
                boxText.left(40).toStdString().c_str());
    if (secondsToFrames >= 0) std::printf("first frame at the universe %.3f s after olad's return\n", secondsToFrames);
    listener.reset();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--ola") == 0) {
        // The namespace comes before any thread is started: unshare moves
        // only the calling thread, and Qt starts threads of its own.
        const std::string why = enterPrivateNetwork();
        if (!why.empty()) {
            std::fprintf(stderr, "no private network namespace: %s\n", why.c_str());
            return 1;
        }
        const int seconds = std::atoi(argv[2]);
        QApplication app(argc, argv);
        return measureOla(seconds);
    }
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--dialog") == 0) return measureDialog(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: %s --dialog SECONDS | --ola SECONDS\n", argv[0]);
    return 2;
}
