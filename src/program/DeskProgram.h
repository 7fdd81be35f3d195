// SPDX-License-Identifier: Apache-2.0
// The running desk, assembled in one place: the line writer and its output,
// the dialogs, the scheduler, the music player, the Desk, the autosave, the
// remote control's listeners and the first-frame notice. The windowed and
// the headless program build one; so do benchmarks and tests, replacing the
// parts they script or measure. Qt Core only: no widgets.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "core/LineWriter.h"
#include "core/Transmitter.h"
#include "program/CommandLine.h"
#include "program/DeskLock.h"
#include "program/LineDesk.h"
#include "program/OutputSettings.h"
#include "platform/MidiSystemFeed.h"

namespace tolmara {

class Autosave;
class FollowedMusic;
class MainFollower;
class MidiDesk;
class MidiLearn;
class MidiTransport;
class OscServer;
class QtScheduler;
class QuitOnSignals;
class RemoteServer;

class DeskProgram {
public:
    // What the program is built from. Every part has the program's own
    // default; a bench or a test replaces what it scripts or measures.
    struct Setup {
        CommandLineOptions options;
        // The settings file (output, keyboard control, listeners); empty:
        // nothing is read or kept.
        std::string settingsPath;
        // The autosave file; empty: no autosave.
        std::string autosavePath;
        // The windows' dialogs; null: each box is one line on standard
        // error and takes its default answer (headless).
        Dialogs* dialogs = nullptr;
        // Sees every frame just before the line writer takes it (benches
        // time frames with it).
        FrameSink* frameTap = nullptr;
        // mpv over its control socket; false: a player that is never found.
        bool musicPlayer = true;
        // SIGTERM and SIGINT end the event loop (one program per process).
        bool quitOnSignals = true;
        // Say on standard error where the first frame went.
        bool announce = true;
        // How the virtual interface decodes (tests may stop it spinning).
        VirtualInterface::Options virtualInterface{};
        // The MIDI system the desk's ports live on; none: no MIDI (benches
        // and tests that do not ask for it).
        std::optional<MidiApiChoice> midi;
    };
    // The program's setup for this command line: the settings and autosave
    // files under the user's folders (XDG_CONFIG_HOME, XDG_STATE_HOME, HOME).
    static Setup setupFor(const CommandLineOptions& options);

    // Builds the desk and its output; nothing runs until start().
    explicit DeskProgram(Setup setup);
    ~DeskProgram();
    DeskProgram(const DeskProgram&) = delete;
    DeskProgram& operator=(const DeskProgram&) = delete;

    // Called once on the event loop after the first frame went to the line
    // (the windowed desk builds its windows then).
    std::function<void()> onFirstFrame;

    // Starts the desk (its first frame at once), the autosave and the
    // listeners, and queues the start-up steps that run on the event loop:
    // a message about the settings file, the show named on the command line
    // and the restore offer. A headless desk whose show cannot be loaded
    // ends the event loop with status 1, said on standard error, so that a
    // service manager sees the failure.
    void start();
    // The event loop has ended: the listeners close, and the autosave keeps
    // unsaved changes unless the operator closed the desk through its close
    // question. Returns result.
    int finish(int result);

    Desk& desk() { return lineDesk_->desk(); }
    QtScheduler& scheduler() { return *scheduler_; }
    LineWriter& writer() { return lineDesk_->writer(); }
    Autosave* autosave() { return autosave_.get(); }
    RemoteServer* remote() { return remote_.get(); }
    OscServer* osc() { return osc_.get(); }
    // MIDI system messages (clock, timecode) as they arrive; there whether
    // MIDI is on or not.
    MidiSystemFeed& midiSystem() { return midiSystem_; }
    // The MIDI ports; null while MIDI is off.
    MidiTransport* midi() { return midi_.get(); }
    // The control surfaces on the desk; null while MIDI is off.
    MidiDesk* midiDesk() { return midiDesk_.get(); }
    // The link to the main desk of a backup desk (--follow); null otherwise.
    MainFollower* follower() { return follower_.get(); }
    const Setup& setup() const { return setup_; }

private:
    void runStartUpSteps();
    void startFollowing(FollowTarget target);
    void announceFirstFrame();
    void startMidi();

    Setup setup_;
    OutputSettingsRead settings_;
    // The start failed: the desk ends without autosaving.
    bool startFailed_ = false;
    std::unique_ptr<Dialogs> ownDialogs_;
    // Before the music player: an MTC input listens to it.
    MidiSystemFeed midiSystem_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<MusicPlayer> player_;
    FollowedMusic* followedMusic_ = nullptr;   // player_, on a backup desk
    std::unique_ptr<QuitOnSignals> signals_;
    std::unique_ptr<LineDesk> lineDesk_;
    std::unique_ptr<Autosave> autosave_;
    std::unique_ptr<RemoteServer> remote_;
    std::unique_ptr<OscServer> osc_;
    std::unique_ptr<MainFollower> follower_;
    std::unique_ptr<MidiTransport> midi_;
    std::unique_ptr<MidiDesk> midiDesk_;
    std::unique_ptr<MidiLearn> midiLearn_;
    QObject context_;
};

// Reads the command line before any Qt application exists, so that --help,
// --version and mistakes need no display. A pass key given to --follow is
// blotted out of argv, so that the process list does not show it. Null when the program is done:
// exitCode then holds its status (0 after --help and --version, 2 after a
// mistake, said on standard error).
std::unique_ptr<CommandLineOptions> readCommandLine(int argc, char** argv, int& exitCode);

// One desk per user: takes the lock for this run (see DeskLock). Null when
// another desk holds it and --force was not given: refusal then holds the
// message, already said on standard error, and the program exits with 1.
std::unique_ptr<DeskLock> lockThisDesk(const CommandLineOptions& options, std::string& refusal);

// Environment for Qt that the desk's many small repaints and clocks want;
// called before the application object is made.
void prepareQtEnvironment();

// `tolmara --headless` hands over to the headless program installed beside
// it (the same process, without Qt Widgets loaded). Returns only when there
// is none to run; the caller then runs headless itself.
void handOverToHeadlessProgram(char** argv);

// The whole headless program: an application without widgets, the desk, the
// event loop. Returns the exit status.
int runHeadless(int argc, char** argv, const CommandLineOptions& options);

}  // namespace tolmara
