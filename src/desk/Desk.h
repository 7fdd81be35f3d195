// The Desk owns the show state and every window model, creates windows on
// demand, wires them together and closes them in order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ShowState.h"
#include "core/Transmitter.h"
#include "maindesk/DeskLinks.h"
#include "maindesk/MainDesk.h"
#include "maindesk/NameEditor.h"
#include "maindesk/OutputMonitor.h"
#include "maindesk/SetupDialogs.h"
#include "playback/PlaybackDesk.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"

namespace tolmara {

// What the desk needs of the DMX output besides taking frames.
class OutputControl {
public:
    virtual ~OutputControl() = default;
    // The operator chose a port: try to open it again.
    virtual void retryPort() = 0;
    // A report about the port to show once, if any.
    virtual std::optional<std::string> takeReport() = 0;
    // Where frames go now, for the port dialog.
    virtual std::string target() const = 0;
};

class Desk : public DeskLinks, public PlaydeskLinks {
public:
    Desk(Dialogs& dialogs, Scheduler& scheduler, FrameSink& sink, OutputControl* output = nullptr);
    ~Desk() override;
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // The program's start-up; the main desk window is shown.
    void start();
    // The close box of the main window: asks; true when the program ends.
    bool requestCloseMain();
    // The program has ended (no window remains).
    bool ended() const { return ended_; }

    ShowState& state() { return *state_; }
    MainDesk& mainDesk() { return *main_; }
    // The playback desk, created (and opened) when it does not exist.
    PlaybackDesk& playdesk();
    PlaybackDesk* playdeskIfOpen() { return playdesk_.get(); }
    OutputMonitor& outputMonitor();
    OutputMonitor* outputMonitorIfOpen() { return realout_.get(); }
    RefreshRateDialog& refreshRate() { return *refresh_; }
    PortDialog& portDialog() { return *port_; }
    AboutBox& about() { return about_; }
    NameEditor& nameEditor() { return *nameEditor_; }
    PatchEditor& patchEditor() { return *patchEditor_; }
    Dialogs& dialogs() { return dialogs_; }

    // Close the playback desk from its title bar (may be refused).
    bool requestClosePlaydesk();
    void closeOutputMonitor();

    // Whether opening the playback desk minimises the main desk.
    bool minimiseMainOnPlaydeskOpen = true;

    // Called whenever a window is created or destroyed, for the window layer.
    std::function<void()> onWindowsChanged;

    // DeskLinks
    std::array<Lamp, kChannels>& outputLamps() override;
    Button& chaserButton(int bank, int index) override;
    Lamp& playerLamp(int bank, int index) override;
    Lamp& runLamp(int bank, int index) override;
    Lamp& presetLamp(int preset) override;
    void pressPlayerOff(int bank) override;
    TextBox& submasterLevelBox(int sub) override;
    void refreshSubmasterLevel(int sub) override;
    void refreshSubmasterOutput() override;
    std::array<NumLabel, 256>* monitorCellsIfVisible() override;
    void showPlaydesk() override;
    void showOutputMonitor() override;
    void showAbout() override;
    void showPatchEditor() override;
    void showRefreshRate() override;
    void showPortDialog() override;
    void portChosen() override;
    void exitProgram() override;

    // PlaydeskLinks
    TextBox& mainBankBox() override { return main_->bankBox; }
    TextBox& mainChaserBox() override { return main_->chaserBox; }
    TextBox& mainSubmasterBox() override { return main_->submasterBox; }
    void minimiseMainDesk() override;
    void showMainDesk() override;
    void showNameEditor() override;

private:
    void closeMainWindows();
    void destroyPlaydesk();
    void reportPort();
    void windowsChanged() {
        if (onWindowsChanged) onWindowsChanged();
    }

    Dialogs& dialogs_;
    Scheduler& scheduler_;
    long long targetShownAtMs_ = -1;
    OutputControl* output_;
    std::unique_ptr<ShowState> state_;
    std::unique_ptr<MainDesk> main_;
    std::unique_ptr<PlaybackDesk> playdesk_;
    std::unique_ptr<OutputMonitor> realout_;
    std::unique_ptr<RefreshRateDialog> refresh_;
    std::unique_ptr<PortDialog> port_;
    AboutBox about_;
    std::unique_ptr<NameEditor> nameEditor_;
    std::unique_ptr<PatchEditor> patchEditor_;
    bool ended_ = false;
};

}  // namespace tolmara
