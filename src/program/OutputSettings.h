// SPDX-License-Identifier: Apache-2.0
// Where the desk sends its frames, as the operator last chose it: a printer
// port, the virtual interface, or an OLA universe. The choice comes from the
// command line (--output lpt1|lpt2|virtual|ola[:UNIVERSE]) or the port
// dialog and is kept in a small settings file under the user's configuration
// folder ($XDG_CONFIG_HOME/tolmara/output.conf, else ~/.config/tolmara/).
// It is not part of a show: a show keeps its own port address.
#pragma once

#include <optional>
#include <string>

#include "core/OutputChoice.h"
#include "platform/SettingsFile.h"

namespace tolmara {

// The settings file's path; empty when neither folder is known.
std::string outputSettingsPath(const char* xdgConfigHome, const char* home);

struct OutputSettingsRead {
    OutputChoice choice;
    bool found = false;   // the file names an output (good or bad) or cannot be read
    std::string message;  // a bad or unreadable file: what the desk says
};

// A missing file, or one without an `output=` line (the desk keeps keyboard
// control and the listeners there too), gives the printer port as before
// (found false, no message); a file that cannot be read or whose `output=`
// line is no valid choice gives the virtual interface and a message.
OutputSettingsRead readOutputSettings(const std::string& path);

// Writes through a temporary file renamed over the old one, making the
// folder when needed. False with error filled when it fails. The file's
// other settings stay as they were.
bool writeOutputSettings(const std::string& path, const OutputChoice& choice, std::string& error);

}  // namespace tolmara
