// SPDX-License-Identifier: Apache-2.0
#include "program/DeskProgram.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "desk/Desk.h"
#include "events/MpvPlayer.h"
#include "platform/Timer.h"
#include "program/Autosave.h"
#include "program/DeskLock.h"
#include "program/HeadlessDialogs.h"
#include "program/FollowedMusic.h"
#include "program/MainFollower.h"
#include "program/MidiDesk.h"
#include "program/MidiTransport.h"
#include "remote/MidiLearn.h"
#include "remote/MidiProfile.h"
#include "program/OscServer.h"
#include "program/QtScheduler.h"
#include "program/QuitOnSignals.h"
#include "program/RemoteServer.h"
#include "program/TimecodeInputs.h"

namespace tolmara {

DeskProgram::Setup DeskProgram::setupFor(const CommandLineOptions& options) {
    Setup setup;
    setup.options = options;
    setup.settingsPath = outputSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    setup.autosavePath = Autosave::defaultPath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    setup.midi = midiApiFor(options.midi, setup.settingsPath, options.headless);
    return setup;
}

DeskProgram::DeskProgram(Setup setup) : setup_(std::move(setup)) {
    const CommandLineOptions& options = setup_.options;
    // Where frames go: the command line (kept for the next start), else the
    // last choice kept in the settings file, else the printer port as the
    // show says.
    if (options.output) {
        settings_.choice = *options.output;
        settings_.found = true;
        std::string error;
        if (!setup_.settingsPath.empty() && !writeOutputSettings(setup_.settingsPath, *options.output, error)) {
            settings_.message = error;
        }
    } else if (!setup_.settingsPath.empty()) {
        settings_ = readOutputSettings(setup_.settingsPath);
    }
    // Without a display every dialog takes its default answer and says so
    // on standard error.
    if (!setup_.dialogs) ownDialogs_ = std::make_unique<HeadlessDialogs>();
    scheduler_ = std::make_unique<QtScheduler>();
    // MTC comes through the desk's MIDI ports while MIDI is on.
    const bool midiOn = setup_.midi && *setup_.midi != MidiApiChoice::Off;
    if (setup_.musicPlayer) {
        player_ = makeMusicPlayer(timecodeFor(options.timecode, setup_.settingsPath), midiOn ? &midiSystem_ : nullptr);
        // A backup's music keeps with the main desk's.
        if (options.follow) {
            auto followed = std::make_unique<FollowedMusic>(std::move(player_));
            followedMusic_ = followed.get();
            player_ = std::move(followed);
        }
    }
    // SIGTERM and SIGINT end the event loop; the desk then closes in order.
    if (setup_.quitOnSignals) signals_ = std::make_unique<QuitOnSignals>();
    lineDesk_ = std::make_unique<LineDesk>(LineDesk::Parts{
        .dialogs = setup_.dialogs ? *setup_.dialogs : *ownDialogs_,
        .scheduler = *scheduler_,
        .player = player_.get(),
        .frameTap = setup_.frameTap,
        .virtualInterface = setup_.virtualInterface,
    });
    lineDesk_->output().useRoute(settings_.choice.route());
    writer().setOlaPriority(olaPriorityFor(options.priority, setup_.settingsPath));
    // The first frame builds the windows on the next turn of the loop, so
    // painting them never holds the line up.
    lineDesk_->onFirstFrame = [this] {
        QTimer::singleShot(0, &context_, [this] {
            if (onFirstFrame) onFirstFrame();
        });
    };
    // The port dialog's choices and keyboard control outlive the program.
    desk().rememberOutputIn(setup_.settingsPath);
    // The tempi of the music analysed so far are kept for the next run.
    if (setup_.musicPlayer) desk().keepTrackTemposIn(TempoLibrary::defaultCacheFile());
}

DeskProgram::~DeskProgram() {
    // Listeners and the autosave hold the desk: they go first.
    midiLearn_.reset();
    midiDesk_.reset();
    midi_.reset();
    follower_.reset();
    osc_.reset();
    remote_.reset();
    autosave_.reset();
}

void DeskProgram::start() {
    desk().start();
    // The first frame goes at once rather than one interval on.
    desk().mainDesk().transmitterClock.wakeNow();
    if (auto port = settings_.choice.portAddress(); port && settings_.found) desk().state().portAddress = *port;
    // Unsaved changes go to the autosave file once a minute; one left by a
    // run that did not end cleanly is offered back first.
    if (!setup_.autosavePath.empty()) {
        autosave_ = std::make_unique<Autosave>(desk(), *scheduler_, setup_.autosavePath);
        // A restore offer that a signal closes was not answered.
        if (signals_) {
            QObject::connect(signals_.get(), &QuitOnSignals::arrived, &context_,
                             [this](int) { autosave_->programEnding(); });
        }
    }
    // Headless, the message box writes it to standard error itself.
    if (!settings_.message.empty() && !setup_.options.headless) {
        std::fprintf(stderr, "tolmara: %s\n", settings_.message.c_str());
    }
    QTimer::singleShot(0, &context_, [this] { runStartUpSteps(); });
    remote_ = startRemote(desk(), setup_.options.remote, setup_.options.remoteKey, setup_.settingsPath);
    if (setup_.options.follow) startFollowing(*setup_.options.follow);
    osc_ = startOsc(desk(), setup_.options.osc, setup_.settingsPath, setup_.options.oscAllow);
    startMidi();
    if (setup_.announce) announceFirstFrame();
}

void DeskProgram::startMidi() {
    // A MIDI beat clock drives the desk's beat clock, on the scheduler's
    // time of its arrival.
    midiSystem_.subscribe([this](const MidiSystemMessage& m) {
        const std::uint8_t status = m.bytes[0];
        if (status != 0xF8 && status != 0xFA && status != 0xFB && status != 0xFC) return;
        const auto nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        const double atMs = static_cast<double>(scheduler_->nowMs()) - static_cast<double>(nowUs - m.atUs) / 1000.0;
        // A clock, not the operator: no undo step follows it.
        HandlerGate::Scope handler(HandlerGate::Kind::Tick);
        desk().midiRealtime(status, atMs);
    });
    if (!setup_.midi || *setup_.midi == MidiApiChoice::Off) return;
    // The shipped profiles, then the operator's (Learn writes there).
    MidiProfileSet profiles = loadMidiProfiles(
        builtInMidiProfileFolder(), userMidiProfileFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
    MidiTransport::Options options;
    options.api = *setup_.midi;
    // A device is connected by itself when a profile names its port.
    options.wanted = [this, first = profiles](const std::string& port) {
        return (midiDesk_ ? midiDesk_->profiles() : first).forPort(port) != nullptr;
    };
    midi_ = std::make_unique<MidiTransport>(std::move(options));
    if (!midi_->active()) return;
    midiDesk_ = std::make_unique<MidiDesk>(MidiDesk::Parts{
        .desk = desk(),
        .transport = *midi_,
        .profiles = std::move(profiles),
        .ownProfile = midiProfileFor(setup_.options.midiProfile, setup_.settingsPath),
        .say = [](const std::string& line) { std::fprintf(stderr, "tolmara: %s\n", line.c_str()); },
    });
    midi_->onInput = [this](const std::vector<MidiInput>& batch) {
        for (const MidiInput& in : batch) {
            if (MidiSystemFeed::carries(in.bytes)) midiSystem_.publish({in.bytes, in.atUs, in.port});
        }
        if (midiDesk_) midiDesk_->input(batch);
    };
    midi_->onOutputConnected = [this](const std::string& port) {
        if (midiDesk_) midiDesk_->outputConnected(port);
    };
    // Feedback rides on the frames: no wake of its own.
    lineDesk_->afterFrame = [this] {
        if (midiDesk_) midiDesk_->afterFrame();
    };
    // Learn and the Devices window: the desks' MIDI menu comes alive. A
    // profile Learn saved is read again with the rest.
    const std::string userFolder = userMidiProfileFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    midiLearn_ = std::make_unique<MidiLearn>(desk(), userFolder);
    midiLearn_->ports = [this] { return midiDesk_->ports(); };
    midiLearn_->profileOf = [this](const std::string& port) {
        return midiDesk_->profiles().find(midiDesk_->profileOf(port, false));
    };
    midiLearn_->saved = [this, userFolder](const MidiProfile&) {
        MidiProfileSet again = loadMidiProfiles(builtInMidiProfileFolder(), userFolder);
        for (const std::string& line : again.lines) std::fprintf(stderr, "tolmara: MIDI: %s\n", line.c_str());
        midiDesk_->useProfiles(std::move(again));
    };
    midiDesk_->learn = [this](const std::string& port, const MidiBytes& message) {
        return midiLearn_->message(port, message);
    };
    // The whole picture for what was connected before the surfaces were there.
    for (const std::string& port : midi_->outputs()) midiDesk_->outputConnected(port);
}

// A backup desk: its show and its state come from the main desk.
void DeskProgram::startFollowing(FollowTarget target) {
    if (target.key.empty()) {
        if (const char* key = std::getenv("TOLMARA_FOLLOW_KEY")) target.key = key;
    }
    follower_ = std::make_unique<MainFollower>(desk(), std::move(target), followedMusic_);
    // Taken over while the main desk still sends, this desk's frames go
    // above the main desk's at once.
    follower_->onTakeOver = [this](int mainPriority) {
        const int own = writer().olaPriority();
        const int wanted = mainPriority >= own ? std::min<int>(mainPriority + 1, kMaxOlaPriority) : own;
        if (wanted == own) return;
        writer().setOlaPriority(static_cast<std::uint8_t>(wanted));
        std::fprintf(stderr, "tolmara: backup: frames to OLA now go at priority %d, above the main desk's %d\n", wanted,
                     mainPriority);
    };
    follower_->start();
}

// Through the desk's dialogs: the clocks run on behind each box, and a
// message of theirs waits for it to close. One message at a time: the
// second waits for the first to be answered.
void DeskProgram::runStartUpSteps() {
    const CommandLineOptions& options = setup_.options;
    if (!settings_.message.empty()) {
        desk().dialogs().messageBox({settings_.message, "DMX output", MsgButtons::Ok, MsgIcon::Warning, 0});
    }
    // A backup plays the main desk's show: no show of its own is loaded or
    // offered, and an earlier run's autosave is kept aside.
    if (follower_) {
        if (autosave_) autosave_->keepEarlierAside();
        return;
    }
    // A show named on the command line is loaded as the file menu loads
    // one; --restore takes the autosave without asking; a windowed desk
    // with no show named offers an autosave left by an unclean end. Any
    // other run (headless: no one is there to answer) keeps that file aside
    // and says so, and autosaves its own changes: an earlier run's file
    // must never stop this run's from being written.
    if (options.showFile) {
        HandlerGate::Scope handler;
        // Headless, a desk that runs on with an empty show looks to a
        // service manager like one that works.
        if (!desk().loadShowFrom(*options.showFile) && options.headless) {
            std::fprintf(stderr, "tolmara: the show %s could not be loaded; the desk stops\n", options.showFile->c_str());
            startFailed_ = true;
            QCoreApplication::exit(1);
            return;
        }
        // The show the desk starts with is where undo stops.
        desk().startUndoHistoryHere();
    }
    if (!autosave_) return;
    if (options.restore) {
        HandlerGate::Scope handler;
        autosave_->restoreAtStart();
    } else if (!options.headless && !options.showFile) {
        autosave_->offerRestore();
    } else {
        autosave_->keepEarlierAside();
    }
}

// Says once, on standard error, where the first frame went.
void DeskProgram::announceFirstFrame() {
    auto* poll = new QTimer(&context_);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, &context_, [poll, this] {
        if (writer().framesWritten() == 0) return;
        poll->stop();
        poll->deleteLater();
        const std::string target = writer().currentTarget();
        if (target == LineWriter::kVirtualTarget) {
            std::fprintf(stderr, "tolmara: DMX frames go to the virtual interface\n");
        } else if (target.rfind("OLA", 0) == 0) {
            std::fprintf(stderr, "tolmara: DMX frames go to %s, priority %d\n", target.c_str(), int{writer().olaPriority()});
        } else {
            std::fprintf(stderr, "tolmara: DMX frames go to the printer port %s\n", target.c_str());
        }
    });
    poll->start();
}

int DeskProgram::finish(int result) {
    osc_.reset();
    remote_.reset();
    // The operator closed the program: the show goes, and its autosave with
    // it. Any other end (a signal, a headless desk stopped) keeps the unsaved
    // changes in the autosave file; a start that failed has none of its own.
    if (autosave_) {
        if (desk().ended()) {
            autosave_->discard();
        } else if (!startFailed_) {
            autosave_->flushNow();
        }
        autosave_.reset();
    }
    return result;
}

namespace {

// Overwrites the KEY of --follow KEY@HOST:PORT in place.
void blotFollowKey(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* value = nullptr;
        if (std::strncmp(argv[i], "--follow=", 9) == 0) value = argv[i] + 9;
        else if (std::strcmp(argv[i], "--follow") == 0 && i + 1 < argc) value = argv[++i];
        if (!value) continue;
        if (char* at = std::strrchr(value, '@')) std::memset(value, '*', static_cast<size_t>(at - value));
    }
}

}  // namespace

std::unique_ptr<CommandLineOptions> readCommandLine(int argc, char** argv, int& exitCode) {
    const CommandLineParse parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    blotFollowKey(argc, argv);
    exitCode = 0;
    if (!parsed.ok()) {
        std::fprintf(stderr, "tolmara: %s\n", parsed.error.c_str());
        exitCode = 2;
        return nullptr;
    }
    if (parsed.options.help) {
        std::fputs(commandLineHelp(), stdout);
        return nullptr;
    }
    if (parsed.options.version) {
        std::printf("%s\n", versionText().c_str());
        return nullptr;
    }
    return std::make_unique<CommandLineOptions>(parsed.options);
}

std::unique_ptr<DeskLock> lockThisDesk(const CommandLineOptions& options, std::string& refusal) {
    auto lock = std::make_unique<DeskLock>(DeskLock::defaultPath());
    if (!lock->problem().empty()) std::fprintf(stderr, "tolmara: %s\n", lock->problem().c_str());
    if (lock->holder().empty()) return lock;
    if (options.force) {
        std::fprintf(stderr, "tolmara: %s; --force starts this one beside it\n", lock->holder().c_str());
        return lock;
    }
    refusal = lock->holder() + ". Both would share the autosave, the music player's socket and the DMX output: "
                               "close that desk first, or start with --force to run beside it.";
    std::fprintf(stderr, "tolmara: %s\n", refusal.c_str());
    return nullptr;
}

void prepareQtEnvironment() {
    // Qt's own event dispatcher wakes more cheaply than the GLib one, and the
    // desk's clocks wake it hundreds of times a second.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // The desk repaints small regions (lamps, a progress bar) many times a
    // second. Through shared memory every flush waits for the X server's
    // completion event, which wakes Qt's X reader thread and the event
    // thread once more per repaint; sent plainly, such small images cost less.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QCoreApplication::setApplicationName(QStringLiteral("tolmara"));
}

void handOverToHeadlessProgram(char** argv) {
    // Beside this very program, never from the environment or a search path.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const std::string headless = (self.parent_path() / "tolmara-headless").string();
    if (::access(headless.c_str(), X_OK) != 0) return;
    char* const ownName = argv[0];
    argv[0] = const_cast<char*>(headless.c_str());
    ::execv(headless.c_str(), argv);
    argv[0] = ownName;  // it could not start: this program runs headless itself
}

int runHeadless(int argc, char** argv, const CommandLineOptions& options) {
    std::string refusal;
    const std::unique_ptr<DeskLock> lock = lockThisDesk(options, refusal);
    if (!lock) return 1;
    prepareQtEnvironment();
    QCoreApplication app(argc, argv);
    CommandLineOptions headless = options;
    headless.headless = true;
    DeskProgram program(DeskProgram::setupFor(headless));
    program.start();
    return program.finish(QCoreApplication::exec());
}

}  // namespace tolmara
