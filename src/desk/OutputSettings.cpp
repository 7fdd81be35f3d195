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

namespace tolmara {

namespace {

constexpr std::string_view kKey = "output";

}  // namespace

std::string outputSettingsPath(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/tolmara/output.conf";
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tolmara/output.conf";
    return {};
}

OutputSettingsRead readOutputSettings(const std::string& path) {
    OutputSettingsRead r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT || errno == ENOTDIR) return r;
        r.found = true;
        r.choice.kind = OutputChoice::Kind::Virtual;
        r.message = "The output settings " + path + " could not be read: " + std::strerror(errno) +
                    "; frames go to the virtual interface.";
        return r;
    }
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
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "# Where tolmara sends DMX frames: lpt1, lpt2, virtual or ola:UNIVERSE\n"
            << kKey << "=" << choice.text() << "\n";
        out.flush();
        if (!out) {
            error = "The output settings could not be saved: " + temporary + ": " + std::strerror(errno);
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        error = "The output settings could not be saved: " + path + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

std::optional<std::string> readSettingValue(const std::string& path, std::string_view key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::optional<std::string> value;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view l = trimmed(line);
        if (l.empty() || l.front() == '#') continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos || lowered(trimmed(l.substr(0, eq))) != lowered(key)) continue;
        value = std::string(trimmed(l.substr(eq + 1)));
    }
    return value;
}

}  // namespace tolmara
