// SPDX-License-Identifier: Apache-2.0
// What the main desk's window models need from the other windows. The Desk
// implements it; a look-up of a playback-desk control brings that window into
// existence (hidden) when it does not exist yet. The look-ups the mixer's
// indicators use never create a window: ensureIndicatorWindows does that, as
// its own step before a mix.
#pragma once

#include <array>

#include "core/ShowState.h"
#include "platform/Controls.h"

namespace tolmara {

class DeskLinks {
public:
    virtual ~DeskLinks() = default;

    // The windows that show the mix exist afterwards: the playback desk
    // (created hidden when the operator closed it) and the output monitor's
    // model (hidden until asked for).
    virtual void ensureIndicatorWindows() = 0;

    // Playback desk.
    // Its 64 output lamps while it exists, else null.
    virtual std::array<Lamp, kChannels>* outputLampsIfOpen() = 0;
    // The chaser button of a bank (1..4) at index 0..15, and its lamps:
    // playing on the bank's player, and running on the main desk.
    virtual Button& chaserButton(int bank, int index) = 0;
    virtual Lamp& playerLamp(int bank, int index) = 0;
    virtual Lamp& runLamp(int bank, int index) = 0;
    virtual Lamp& presetLamp(int preset) = 0;
    // Presses the OFF button of the player of a bank (1..4).
    virtual void pressBankOff(int bank) = 0;
    virtual TextBox& submasterLevelBox(int sub) = 0;
    virtual void refreshSubmasterLevel(int sub) = 0;
    virtual void refreshSubmasterOutput() = 0;

    // Output monitor cells while it is shown, else null.
    virtual std::array<NumLabel, 256>* monitorCellsIfVisible() = 0;

    // Opening other windows (created when needed, shown, brought forward).
    virtual void showPlaydesk() = 0;
    virtual void showOutputMonitor() = 0;
    virtual void showAbout() = 0;
    virtual void showPatchEditor() = 0;
    virtual void showRefreshRate() = 0;
    virtual void showPortDialog() = 0;
    // Asks the line writer to try the printer port again.
    virtual void portChosen() = 0;
    // The exit menu item.
    virtual void exitProgram() = 0;
};

}  // namespace tolmara
