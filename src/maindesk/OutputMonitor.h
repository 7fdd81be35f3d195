// SPDX-License-Identifier: Apache-2.0
// The output monitor: what leaves on the line, the first 256 DMX
// slots after patching as numbers on a green of the same brightness.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/Controls.h"

namespace tolmara {

class OutputMonitor {
public:
    OutputMonitor() {
        window.setCaption("Real output");
        window.setBack(colours::idleLamp);
        mainDeskButton.setBack(kButtonBack);
        playDeskButton.setBack(kButtonBack);
    }
    // Caption of a row header (address of the row's first cell) and a column header.
    static std::string rowHeader(int row) { return std::to_string(row * 16 + 1); }
    static std::string columnHeader(int column) { return std::to_string(column + 1); }

    WindowState window;
    std::array<NumLabel, 256> cells;   // slot s: row s / 16, column s % 16
    Button mainDeskButton{"MAIN DESK"};
    Button playDeskButton{"PLAY DESK"};
    static constexpr Rgb kCellText{255, 0, 255};
    static constexpr Rgb kHeaderBack{64, 0, 64};
    static constexpr Rgb kHeaderText{255, 255, 0};
    static constexpr Rgb kButtonBack{255, 192, 128};
};

// The About box: title, version and description.
class AboutBox {
public:
    AboutBox() { window.setCaption("About tolmara"); }
    WindowState window;
    std::string title = "tolmara";
    std::string version = "Version 0.1.0";
    std::string description =
        "A DMX-512 lighting desk: 64 channels, chasers in four banks of sixteen, twelve submasters and a "
        "playback desk with four chaser players.";
    Button sysInfoButton{"&System Info..."};
    Button okButton{"OK"};
    static constexpr const char* kNoSysInfo = "System Information Is Unavailable At This Time";
};

}  // namespace tolmara
