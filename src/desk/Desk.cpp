// SPDX-License-Identifier: Apache-2.0
#include "desk/Desk.h"

#include "platform/SettingsFile.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {

// The music player of a desk that has none: never found, every query 0.
class AbsentPlayer : public UndrivenPlayer {
public:
    std::string name() const override { return "mpv"; }
    bool connect() override { return false; }
    bool found() const override { return false; }
    int playStatus() override { return 0; }
    long long songPositionMs() override { return 0; }
    int playlistLength() override { return 0; }
    int playlistPosition() override { return 0; }
};

}  // namespace

Desk::Desk(Dialogs& dialogs, Scheduler& scheduler, FrameSink& sink, OutputControl* output, MusicPlayer* player)
    : dialogQueue_(dialogs),
      dialogs_(dialogQueue_),
      scheduler_(scheduler),
      output_(output),
      state_(std::make_unique<ShowState>()),
      noPlayer_(player ? nullptr : std::make_unique<AbsentPlayer>()),
      player_(player ? player : noPlayer_.get()) {
    // The state starts zero-filled; the main window's start-up gives it its values.
    state_->monitorEnabled = true;
    main_ = std::make_unique<MainDesk>(*state_, *this, dialogs_, scheduler_, sink);
    refresh_ = std::make_unique<RefreshRateDialog>(*state_, main_->transmitterClock);
    port_ = std::make_unique<PortDialog>(*state_, dialogs_);
    port_->onOutputChosen = [this](const OutputChoice& c) { outputChosen(c); };
    nameEditor_ = std::make_unique<NameEditor>(*this);
    patchEditor_ = std::make_unique<PatchEditor>(*state_, dialogs_);
    wireFileMenus();
    main_->transmitterClock.onTick = [this] {
        ensureIndicatorWindows();
        main_->transmitFrame();
        reportPort();
    };
    midiSilence_.setInterval(250);
    midiSilence_.setEnabled(false);
    midiSilence_.onTick = [this] {
        if (midiClock_.idle(static_cast<double>(scheduler_.nowMs()))) {
            beat_.sourceStopped(BeatSource::Midi);
            beatClockChanged();
        }
        if (!midiClock_.running()) midiSilence_.setEnabled(false);
    };
    midiSilence_.attach(&scheduler_);
    nameSteps();
    // One handler, one step: taken once the operator's (or a remote's)
    // handler has returned whole.
    HandlerGate::addContentHook(this, [this] { takeUndoStep(); });
    undoItem.onClick = [this] { undo(); };
    redoItem.onClick = [this] { redo(); };
    about_.okButton.onClick = [this] { about_.window.hide(); };
    about_.sysInfoButton.onClick = [this] {
        dialogs_.messageBox({AboutBox::kNoSysInfo, about_.window.caption(), MsgButtons::Ok, MsgIcon::Information, 0});
    };
}

Desk::~Desk() {
    HandlerGate::removeContentHook(this);
    // The playback desk's timers go before the scheduler they are attached to.
    playdesk_.reset();
    midiSilence_.attach(nullptr);
}

void Desk::start() {
    main_->window.show();
    main_->startUp();
    showPlaydesk();
    if (!minimiseMainOnPlaydeskOpen) main_->window.show();
    reportPort();
    startUndoHistoryHere();
}

void Desk::tapBeat() {
    beat_.tap(static_cast<double>(scheduler_.nowMs()));
    beatClockChanged();
}

void Desk::midiRealtime(std::uint8_t status, double atMs) {
    if (!midiClock_.message(status, atMs)) return;
    if (midiClock_.running() && midiClock_.hasTempo()) {
        beat_.follow(BeatSource::Midi, midiClock_.bpm(), midiClock_.beatAtMs(), midiClock_.confidence());
        midiSilence_.setEnabled(true);
    } else {
        beat_.sourceStopped(BeatSource::Midi);
    }
    beatClockChanged();
}

void Desk::beatClockChanged() {
    if (playdesk_) playdesk_->beatClockChanged();
}

PlaybackDesk& Desk::playdesk() {
    if (!playdesk_) {
        playdesk_ = std::make_unique<PlaybackDesk>(*state_, *this, dialogs_, scheduler_);
        events_ = std::make_unique<EventsPanel>(*player_, *this, dialogs_, scheduler_);
        playdesk_->eventCount = [this] { return events_->eventCount(); };
        playdesk_->onOpen = [this] { events_->reset(); };
        playdesk_->onClosing = [this] { events_->closing(); };
        playdesk_->setKeyboardControl(keyboardControl_);
        playdesk_->useBeatClock(beat_);
        playdesk_->onKeyboardControlChanged = [this](bool on) { keyboardControlChosen(on); };
        wireEventsMenus();
        nameStepsOfPlaydesk();
        windowsChanged();
        playdesk_->open();
        refreshTitles();
    }
    return *playdesk_;
}

OutputMonitor& Desk::outputMonitor() {
    if (!outputMonitor_) {
        outputMonitor_ = std::make_unique<OutputMonitor>();
        outputMonitor_->mainDeskButton.onClick = [this] { showMainDesk(); };
        outputMonitor_->playDeskButton.onClick = [this] { showPlaydesk(); };
        windowsChanged();
    }
    return *outputMonitor_;
}

void Desk::closeOutputMonitor() {
    if (outputMonitor_) outputMonitor_->window.hide();
}

// ---- Links for the main desk ----------------------------------------------

void Desk::ensureIndicatorWindows() {
    playdesk();
    outputMonitor();
}

std::array<Lamp, kChannels>* Desk::outputLampsIfOpen() { return playdesk_ ? &playdesk_->outputLamps : nullptr; }

// Bank b is played by the playback desk's player b - 1.
Button& Desk::chaserButton(int bank, int index) {
    return playdesk().players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(index)];
}
Lamp& Desk::playerLamp(int bank, int index) {
    return playdesk().players[static_cast<size_t>(bank - 1)].playLamps[static_cast<size_t>(index)];
}
Lamp& Desk::runLamp(int bank, int index) {
    return playdesk().players[static_cast<size_t>(bank - 1)].runLamps[static_cast<size_t>(index)];
}
Lamp& Desk::presetLamp(int preset) { return playdesk().presetLamps[static_cast<size_t>(preset)]; }
void Desk::pressChaser(int player, int index) {
    playdesk().players[static_cast<size_t>(player)].chaserButtons[static_cast<size_t>(index)].click();
}
void Desk::recallPreset(int preset) { playdesk().recallPreset(preset); }
TextBox& Desk::submasterLevelBox(int sub) { return playdesk().submasterLevels[static_cast<size_t>(sub)]; }
void Desk::refreshSubmasterLevel(int sub) { playdesk().refreshSubmasterLevel(sub); }
void Desk::refreshSubmasterOutput() { playdesk().refreshSubmasterOutput(); }

std::array<NumLabel, 256>* Desk::monitorCellsIfVisible() {
    return outputMonitor_ && outputMonitor_->window.shown() ? &outputMonitor_->cells : nullptr;
}

void Desk::showPlaydesk() {
    // Coming on screen is what minimises the main desk: a playback desk
    // created hidden for the mix (after the operator closed the last one)
    // left it alone, and PLAY DESK then shows it and minimises the main desk
    // as an opening does.
    const bool comingOnScreen = !playdesk_ || !playdesk_->window.shown();
    showingPlaydesk_ = comingOnScreen;
    playdesk().window.show();
    minimiseMainDesk();
    showingPlaydesk_ = false;
    windowsChanged();
}

void Desk::showOutputMonitor() {
    outputMonitor().window.show();
    windowsChanged();
}

void Desk::showAbout() { about_.window.show(); }

void Desk::showPatchEditor() { patchEditor_->open(); }

void Desk::showNameEditor() { nameEditor_->open(); }

void Desk::showRefreshRate() { refresh_->open(); }

void Desk::showPortDialog() {
    port_->open(output_ ? output_->currentChoice() : std::nullopt);
    if (output_) port_->status.setText("Sending to: " + output_->target());
}

void Desk::portChosen() {
    if (output_) output_->retryPort();
    targetShownAtMs_ = -1;  // the status line follows the new choice at once
}

void Desk::outputChosen(const OutputChoice& choice) {
    if (output_) output_->chooseOutput(choice);
    targetShownAtMs_ = -1;  // the status line follows the new choice at once
    followTargetUntilMs_ = scheduler_.nowMs() + 1000;
    if (outputSettingsPath_.empty()) return;
    std::string error;
    if (!writeSettingValue(outputSettingsPath_, kOutputSettingKey, choice.text(), error)) {
        dialogs_.messageBox({error, "DMX output", MsgButtons::Ok, MsgIcon::Warning, 0});
    }
}

void Desk::rememberOutputIn(std::string settingsPath) {
    outputSettingsPath_ = std::move(settingsPath);
    if (outputSettingsPath_.empty()) return;
    const auto keyboard = readSettingValue(outputSettingsPath_, "keyboard");
    keyboardControl_ = !(keyboard && lowered(*keyboard) == "off");
    if (playdesk_) playdesk_->setKeyboardControl(keyboardControl_);
}

void Desk::keyboardControlChosen(bool on) {
    keyboardControl_ = on;
    if (outputSettingsPath_.empty()) return;
    std::string error;
    if (!writeSettingValue(outputSettingsPath_, "keyboard", on ? "on" : "off", error)) {
        dialogs_.messageBox({error, kAppName, MsgButtons::Ok, MsgIcon::Warning, 0});
    }
}

void Desk::reportPort() {
    // Messages held back behind a dialog opened elsewhere come once it has gone.
    dialogQueue_.showWaiting();
    if (!output_) return;
    if (port_->window.shown()) {
        port_->status.setText("Sending to: " + output_->target());
        port_->showInUse(output_->currentChoice());
    }
    // The main desk's status line: where frames go, refreshed once a second
    // so the measured rate does not repaint it on every frame.
    const long long now = scheduler_.nowMs();
    if (targetShownAtMs_ < 0 || now - targetShownAtMs_ >= 1000 || now <= followTargetUntilMs_) {
        targetShownAtMs_ = now;
        main_->outputTargetText.setText(output_->target());
    }
    // The message comes last: the clocks tick on while it is open. Raised
    // while another dialog is open, it waits for that one to close.
    if (auto report = output_->takeReport()) {
        dialogs_.messageBox({*report, "DMX output", MsgButtons::Ok, MsgIcon::Warning, 0});
    }
}

void Desk::minimiseMainDesk() {
    // Only a playback desk on its way to the screen minimises the main desk.
    if (minimiseMainOnPlaydeskOpen && showingPlaydesk_) main_->window.minimise();
}

void Desk::showMainDesk() {
    main_->window.show();
    main_->window.restore();
}

// ---- Closing --------------------------------------------------------------

bool Desk::requestCloseMain() {
    if (ended_) return true;
    const MsgResult answer =
        dialogs_.messageBox({"If You Close the Program Your Show Will be Lost, Are You Shure??", "Close the Program??",
                             MsgButtons::YesNo, MsgIcon::Critical, 1});
    if (answer != MsgResult::Yes) return false;
    // The desk may have ended while the question was open.
    if (ended_) return true;
    closeMainWindows();
    return true;
}

void Desk::exitProgram() {
    // The question comes first: answering No leaves every window as it was.
    requestCloseMain();
}

void Desk::closeMainWindows() {
    // The order the main window closes its companions in.
    nameEditor_->window.hide();
    about_.window.hide();
    port_->close();
    refresh_->close();
    destroyPlaydesk();
    if (outputMonitor_) {
        outputMonitor_.reset();
        windowsChanged();
    }
    main_->transmitterClock.setEnabled(false);
    main_->stepTimer.setEnabled(false);
    // The patch editor goes too rather than outliving the main window.
    patchEditor_->window.hide();
    main_->window.hide();
    ended_ = true;
    windowsChanged();
}

void Desk::destroyPlaydesk() {
    if (!playdesk_) return;
    playdesk_->closing();
    playdesk_.reset();
    events_.reset();
    windowsChanged();
}

bool Desk::requestClosePlaydesk() {
    if (!playdesk_) return true;
    if (!playdesk_->requestClose()) return false;
    destroyPlaydesk();
    return true;
}

}  // namespace tolmara
