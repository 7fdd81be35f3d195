// SPDX-License-Identifier: Apache-2.0
#include "program/OutputSettings.h"

#include <cstring>

#include "platform/SettingsFile.h"
#include "platform/FileError.h"

namespace tolmara {

// Keeps the operator's output choice under one key of a settings file that holds other settings
// too. A read ends in one of three ways: no output named leaves the default choice with found
// false, a valid line gives its choice, and a failed read or bad value gives the virtual interface
// with a message.
std::string outputSettingsPath(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/tolmara/output.conf";
    // An empty HOME counts as unset, or the path would become /.config/tolmara/output.conf at the
    // root.
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tolmara/output.conf";
    return {};
}

OutputSettingsRead readOutputSettings(const std::string& path) {
    OutputSettingsRead r;
    std::optional<std::string> bytes;
    try {
        bytes = readSettingsBytes(path);
        if (!bytes) return r;
    } catch (const FileError& e) {
        const int err = e.systemError();
        r.found = true;
        r.choice.kind = OutputChoice::Kind::Virtual;
        // The desk's own refusals (not a regular file, too large) name the path.
        std::string why = err != 0 ? path + ": " + std::strerror(err) : std::string(e.what());
        // The reason stands mid-sentence before a semicolon, so "too large." is cut to "too
        // large".
        if (!why.empty() && why.back() == '.') why.pop_back();
        r.message = "The output settings could not be read: " + why + "; frames go to the virtual interface.";
        return r;
    }
    // No output named: the file holds other settings only.
    const std::optional<SettingLine> line = findSetting(*bytes, kOutputSettingKey);
    if (!line) return r;
    r.found = true;
    std::string error;
    if (auto choice = parseOutputChoice(line->value, error)) {
        r.choice = *choice;
        return r;
    }
    r.choice.kind = OutputChoice::Kind::Virtual;
    r.message = "The output settings " + path + " hold no valid output (line " + std::to_string(line->lineNumber) +
                ": " + error + "); frames go to the virtual interface. Choose the output in the port dialog to mend "
                "the file.";
    return r;
}

bool writeOutputSettings(const std::string& path, const OutputChoice& choice, std::string& error) {
    // The text must be one parseOutputChoice accepts, or the next read falls back to the virtual
    // interface.
    return writeSettingValue(path, kOutputSettingKey, choice.text(), error);
}

}  // namespace tolmara
