// SPDX-License-Identifier: Apache-2.0
#include "platform/SettingsFile.h"

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/AtomicSave.h"
#include "platform/NumberText.h"
#include "platform/RegularFile.h"

namespace tolmara {

namespace {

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

}  // namespace

std::optional<std::string> readSettingsBytes(const std::string& path) {
    try {
        return readRegularFile(path, kMaxSettingsBytes);
    } catch (const FileError& e) {
        if (e.systemError() == ENOENT || e.systemError() == ENOTDIR) return std::nullopt;
        throw;
    }
}

std::optional<SettingLine> findSetting(std::string_view bytes, std::string_view key) {
    const std::string wanted = lowered(trimmed(key));
    std::istringstream in{std::string(bytes)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (lineKey(line) == wanted) return SettingLine{std::string(lineValue(line)), number};
    }
    return std::nullopt;
}

std::optional<std::string> readSettingValue(const std::string& path, std::string_view key) {
    std::optional<std::string> bytes;
    try {
        bytes = readSettingsBytes(path);
    } catch (const FileError&) {
    }
    if (!bytes) return std::nullopt;
    if (auto found = findSetting(*bytes, key)) return std::move(found->value);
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
        if (const std::optional<std::string> bytes = readSettingsBytes(path)) {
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
