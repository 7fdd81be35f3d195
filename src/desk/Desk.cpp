#include "desk/Desk.h"

namespace tolmara {

Desk::Desk(Dialogs& dialogs, Scheduler& scheduler, FrameSink& sink, OutputControl* output)
    : dialogs_(dialogs), scheduler_(scheduler), output_(output), state_(std::make_unique<ShowState>()) {
    // The state starts zero-filled; the main window's start-up gives it its values.
    state_->monitorEnabled = true;
    main_ = std::make_unique<MainDesk>(*state_, *this, dialogs_, scheduler_, sink);
    refresh_ = std::make_unique<RefreshRateDialog>(*state_, main_->Timer1);
    port_ = std::make_unique<PortDialog>(*state_);
    port_->onPortChosen = [this] { portChosen(); };
    namedit_ = std::make_unique<NameEditor>(*this);
    patchEditor_ = std::make_unique<PatchEditor>(*state_);
    main_->Timer1.onTick = [this] {
        main_->dmxout();
        reportPort();
    };
    about_.cmdOK.onClick = [this] { about_.window.hide(); };
    about_.cmdSysInfo.onClick = [this] {
        dialogs_.messageBox({AboutBox::kNoSysInfo, about_.window.caption(), MsgButtons::Ok, MsgIcon::Information, 0});
    };
}

Desk::~Desk() {
    // The playback desk's timers go before the scheduler they are attached to.
    playdesk_.reset();
}

void Desk::start() {
    main_->window.show();
    main_->startUp();
    showPlaydesk();
    if (!minimiseMainOnPlaydeskOpen) main_->window.show();
    reportPort();
}

PlaybackDesk& Desk::playdesk() {
    if (!playdesk_) {
        playdesk_ = std::make_unique<PlaybackDesk>(*state_, *this, dialogs_, scheduler_);
        windowsChanged();
        playdesk_->open();
    }
    return *playdesk_;
}

OutputMonitor& Desk::outputMonitor() {
    if (!realout_) {
        realout_ = std::make_unique<OutputMonitor>();
        realout_->Command20.onClick = [this] { showMainDesk(); };
        realout_->Command21.onClick = [this] { showPlaydesk(); };
        windowsChanged();
    }
    return *realout_;
}

void Desk::closeOutputMonitor() {
    if (realout_) realout_->window.hide();
}

// ---- Links for the main desk ----------------------------------------------

std::array<Lamp, kChannels>& Desk::outputLamps() { return playdesk().outmon; }
Button& Desk::chaserButton(int bank, int index) { return playdesk().chaserButton(bank, index); }
Lamp& Desk::playerLamp(int bank, int index) { return playdesk().playerLamp(bank, index); }
Lamp& Desk::runLamp(int bank, int index) { return playdesk().runLamp(bank, index); }
Lamp& Desk::presetLamp(int preset) { return playdesk().Picture6[static_cast<size_t>(preset)]; }
void Desk::pressPlayerOff(int bank) { playdesk().playerOff(bank); }
TextBox& Desk::submasterLevelBox(int sub) { return playdesk().Text6[static_cast<size_t>(sub)]; }
void Desk::refreshSubmasterLevel(int sub) { playdesk().refreshSubmasterLevel(sub); }
void Desk::refreshSubmasterOutput() { playdesk().refreshSubmasterOutput(); }

std::array<NumLabel, 256>* Desk::monitorCellsIfVisible() {
    OutputMonitor& m = outputMonitor();
    return m.window.shown() ? &m.DMXINVALUE : nullptr;
}

void Desk::showPlaydesk() {
    playdesk().window.show();
    windowsChanged();
}

void Desk::showOutputMonitor() {
    outputMonitor().window.show();
    windowsChanged();
}

void Desk::showAbout() { about_.window.show(); }

void Desk::showPatchEditor() { patchEditor_->open(); }

void Desk::showNameEditor() { namedit_->open(); }

void Desk::showRefreshRate() { refresh_->open(); }

void Desk::showPortDialog() {
    port_->open();
    if (output_) port_->status.setText("Sending to: " + output_->target());
}

void Desk::portChosen() {
    if (output_) output_->retryPort();
}

void Desk::reportPort() {
    if (!output_) return;
    if (auto report = output_->takeReport()) {
        dialogs_.messageBox({*report, "DMX output", MsgButtons::Ok, MsgIcon::Warning, 0});
    }
    if (port_->window.shown()) port_->status.setText("Sending to: " + output_->target());
}

void Desk::minimiseMainDesk() {
    if (minimiseMainOnPlaydeskOpen) main_->window.minimise();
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
    closeMainWindows();
    return true;
}

void Desk::exitProgram() {
    // The question comes first: answering No leaves every window as it was.
    requestCloseMain();
}

void Desk::closeMainWindows() {
    // The order the main window closes its companions in.
    namedit_->window.hide();
    about_.window.hide();
    port_->close();
    refresh_->close();
    destroyPlaydesk();
    if (realout_) {
        realout_.reset();
        windowsChanged();
    }
    main_->Timer1.setEnabled(false);
    main_->Timer2.setEnabled(false);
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
    windowsChanged();
}

bool Desk::requestClosePlaydesk() {
    if (!playdesk_) return true;
    if (!playdesk_->requestClose()) return false;
    destroyPlaydesk();
    return true;
}

}  // namespace tolmara
