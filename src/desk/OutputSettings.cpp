#include "desk/OutputSettings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/NumberText.h"
#include "platform/TextFile.h"

namespace tolmara {

namespace {

constexpr std::string_view kKey = "output";
constexpr size_t kMaxSettingsBytes = size_t{1} << 20;

}  // namespace

std::string outputSettingsPath(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/tolmara/output.conf";
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tolmara/output.conf";
    return {};
}

OutputSettingsRead readOutputSettings(const std::string& path) {
    OutputSettingsRead r;
    // Only a regular file is read, and never by waiting: a pipe or a device
    // under this name would otherwise hold up the start.
    std::string bytes;
    try {
        bytes = readRegularFile(path, kMaxSettingsBytes);
    } catch (const FileError& e) {
        const int err = e.systemError();
        if (err == ENOENT || err == ENOTDIR) return r;
        r.found = true;
        r.choice.kind = OutputChoice::Kind::Virtual;
        // The desk's own refusals (not a regular file, too large) name the path.
        std::string why = err != 0 ? path + ": " + std::strerror(err) : std::string(e.what());
        if (!why.empty() && why.back() == '.') why.pop_back();
        r.message = "The output settings could not be read: " + why + "; frames go to the virtual interface.";
        return r;
    }
    std::istringstream in(bytes);
    r.found = true;
    std::string line;
    std::string problem = "it names no output";
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string_view l = trimmed(line);
        if (l.empty() || l.front() == '#') continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos || lowered(trimmed(l.substr(0, eq))) != kKey) continue;
        std::string error;
        if (auto choice = parseOutputChoice(l.substr(eq + 1), error)) {
            r.choice = *choice;
            return r;
        }
        problem = "line " + std::to_string(number) + ": " + error;
        break;
    }
    r.choice.kind = OutputChoice::Kind::Virtual;
    r.message = "The output settings " + path + " hold no valid output (" + problem +
                "); frames go to the virtual interface. Choose the output in the port dialog to mend the file.";
    return r;
}

bool writeOutputSettings(const std::string& path, const OutputChoice& choice, std::string& error) {
    namespace fs = std::filesystem;
    if (path.empty()) {
        error = "No configuration folder is known (neither XDG_CONFIG_HOME nor HOME is set).";
        return false;
    }
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "The output settings could not be saved: " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::ostringstream text;
    text << "# Where tolmara sends DMX frames: lpt1, lpt2, virtual or ola:UNIVERSE\n"
         << kKey << "=" << choice.text() << "\n";
    try {
        // A temporary file beside it, renamed over it: never half written,
        // and nothing left behind when the desk is killed meanwhile.
        saveFileAtomically(path, text.str());
    } catch (const FileError& e) {
        error = std::string("The output settings could not be saved: ") + e.what();
        return false;
    }
    return true;
}

}  // namespace tolmara
