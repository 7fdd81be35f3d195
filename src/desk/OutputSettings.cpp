#include "desk/OutputSettings.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/NumberText.h"
#include "platform/TextFile.h"

namespace tolmara {

namespace {

constexpr std::string_view kKey = "output";
constexpr size_t kMaxSettingsBytes = size_t{1} << 20;

// The key of a `key=value` line, lowered; empty for comments, blanks and
// lines without '='.
std::string lineKey(std::string_view line) {
    const std::string_view l = trimmed(line);
    if (l.empty() || l.front() == '#') return {};
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) return {};
    return lowered(trimmed(l.substr(0, eq)));
}

// The value of a `key=value` line whose key is known to be there.
std::string_view lineValue(std::string_view line) {
    const std::string_view l = trimmed(line);
    return trimmed(l.substr(l.find('=') + 1));
}

// The settings file's bytes: read only from a regular file and never by
// waiting, since a pipe or a device under this name would hold the desk up.
// Nothing when there is no file; FileError when it cannot be read.
std::optional<std::string> settingsBytes(const std::string& path) {
    try {
        return readRegularFile(path, kMaxSettingsBytes);
    } catch (const FileError& e) {
        if (e.systemError() == ENOENT || e.systemError() == ENOTDIR) return std::nullopt;
        throw;
    }
}

}  // namespace

std::string outputSettingsPath(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/tolmara/output.conf";
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tolmara/output.conf";
    return {};
}

OutputSettingsRead readOutputSettings(const std::string& path) {
    OutputSettingsRead r;
    std::optional<std::string> bytes;
    try {
        bytes = settingsBytes(path);
        if (!bytes) return r;
    } catch (const FileError& e) {
        const int err = e.systemError();
        r.found = true;
        r.choice.kind = OutputChoice::Kind::Virtual;
        // The desk's own refusals (not a regular file, too large) name the path.
        std::string why = err != 0 ? path + ": " + std::strerror(err) : std::string(e.what());
        if (!why.empty() && why.back() == '.') why.pop_back();
        r.message = "The output settings could not be read: " + why + "; frames go to the virtual interface.";
        return r;
    }
    std::istringstream in(*bytes);
    r.found = true;
    std::string line;
    std::string problem = "it names no output";
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (lineKey(line) != kKey) continue;
        std::string error;
        if (auto choice = parseOutputChoice(lineValue(line), error)) {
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
    return writeSettingValue(path, kKey, choice.text(), error);
}


std::optional<std::string> readSettingValue(const std::string& path, std::string_view key) {
    std::optional<std::string> bytes;
    try {
        bytes = settingsBytes(path);
    } catch (const FileError&) {
    }
    if (!bytes) return std::nullopt;
    const std::string wanted = lowered(trimmed(key));
    std::istringstream in(*bytes);
    std::string line;
    while (std::getline(in, line)) {
        if (lineKey(line) == wanted) return std::string(lineValue(line));
    }
    return std::nullopt;
}

bool writeSettingValue(const std::string& path, std::string_view key, const std::string& value, std::string& error) {
    namespace fs = std::filesystem;
    if (path.empty()) {
        error = "No configuration folder is known (neither XDG_CONFIG_HOME nor HOME is set).";
        return false;
    }
    const std::string wanted = lowered(trimmed(key));
    const std::string newLine = std::string(trimmed(key)) + "=" + value;

    // The lines there now, kept as they are (line ends included). A file
    // that exists but cannot be read is left alone, so nothing in it is lost.
    std::vector<std::string> lines;
    try {
        if (const std::optional<std::string> bytes = settingsBytes(path)) {
            std::istringstream in(*bytes);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
    } catch (const FileError& e) {
        error = std::string("The settings could not be saved: ") + e.what();
        return false;
    }
    bool placed = false;
    std::vector<std::string> out;
    out.reserve(lines.size() + 1);
    for (std::string& line : lines) {
        if (lineKey(line) != wanted) {
            out.push_back(std::move(line));
        } else if (!placed) {
            // Keep a CR LF file's line end.
            out.push_back(!line.empty() && line.back() == '\r' ? newLine + "\r" : newLine);
            placed = true;
        }
    }
    if (!placed) out.push_back(newLine);

    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "The settings could not be saved: " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::string text;
    for (const std::string& line : out) text += line + "\n";
    try {
        // An anonymous file beside it, put in its place whole: never half
        // written, and nothing left behind when the desk is killed meanwhile.
        saveFileAtomically(path, text);
    } catch (const FileError& e) {
        error = std::string("The settings could not be saved: ") + e.what();
        return false;
    }
    return true;
}

}  // namespace tolmara
