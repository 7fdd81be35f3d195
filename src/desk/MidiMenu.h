// SPDX-License-Identifier: Apache-2.0
// The MIDI menu of both desk windows: Learn, which pairs a desk control
// with a hardware control, and the Devices window, which lists the MIDI
// ports. The models only: the program's MIDI part gives them life (see
// remote/MidiLearn); without MIDI both items stay greyed.
#pragma once

#include <functional>

#include "platform/Controls.h"

namespace tolmara {

// MIDI › Devices: one line per port, what it is, its profile and the last
// message it brought.
struct MidiDevicesModel {
    WindowState window;
    ListBox ports;
    TextBox summary;
    Button closeButton{"Close"};
};

struct MidiMenu {
    MenuItem learnItem{"&Learn"};
    MenuItem devicesItem{"&Devices..."};
    // What Learn wants next, or what it learned: shown under the desks
    // while Learn is on.
    TextBox learnStatus;
    // While Learn is on, a desk control the operator clicks or moves is
    // handed here instead of acting; true when Learn took it.
    std::function<bool(const Control&)> pick;
    MidiDevicesModel devices;

    MidiMenu() {
        learnItem.setEnabled(false);
        devicesItem.setEnabled(false);
        learnStatus.setVisible(false);
        devices.window.setCaption("MIDI devices");
    }
    bool learning() const { return learnItem.checked(); }
};

}  // namespace tolmara
