// SPDX-License-Identifier: Apache-2.0
#include "platform/ShowFolder.h"

#include <filesystem>
#include <sstream>
#include <string_view>

#include "platform/RegularFile.h"

namespace tolmara {

namespace {

// XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs; empty when absent
// or not a regular file (a pipe there must not hold up the desk's start).
std::string documentsFromUserDirs(const std::string& file, const std::string& home) {
    std::istringstream in;
    try {
        // A file above 64 KB throws FileError too and is treated like a missing one.
        in.str(readRegularFile(file, 64 * 1024));
    } catch (const FileError&) {
        return {};
    }
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        // The key must start the line, so commented or indented lines are skipped. The first match
        // decides; later ones are not looked at.
        if (line.rfind(kKey, 0) != 0) continue;
        std::string value = line.substr(kKey.size());
        // Quotes come off only as a pair; the length check keeps a single quote from counting as
        // both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            if (home.empty()) return {};
            // With home "/home/op", "$HOME/Documents" becomes "/home/op/Documents".
            value = home + value.substr(5);
        }
        return !value.empty() && value.front() == '/' ? value : std::string();
    }
    return {};
}

}  // namespace

// Each source is tried only while the ones before it gave nothing. Any of the three pointers may
// be null.
std::string showFolderPath(const char* documentsDir, const char* xdgConfigHome, const char* home) {
    const std::string homeDir = home != nullptr ? home : "";
    std::string documents;
    if (documentsDir != nullptr && documentsDir[0] == '/') documents = documentsDir;
    if (documents.empty()) {
        std::string config;
        if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') config = xdgConfigHome;
        else if (!homeDir.empty()) config = homeDir + "/.config";
        if (!config.empty()) documents = documentsFromUserDirs(config + "/user-dirs.dirs", homeDir);
    }
    if (documents.empty() && !homeDir.empty()) documents = homeDir + "/Documents";
    if (documents.empty()) return {};
    while (documents.size() > 1 && documents.back() == '/') documents.pop_back();
    return documents + "/tolmara";
}

// Everything is checked again on each call: a last folder that has vanished is passed over but
// remembered, and serves again once it is back.
std::string FileDialogFolder::startFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!last_.empty() && fs::is_directory(last_, ec)) return last_;
    if (showFolder_.empty()) return {};
    fs::create_directories(showFolder_, ec);
    // The outcome of creating the folder is judged here, by whether it now exists, not by ec.
    if (fs::is_directory(showFolder_, ec)) return showFolder_;
    // Climbs until a folder exists; the root is its own parent, which ends the loop.
    fs::path parent = fs::path(showFolder_).parent_path();
    while (!parent.empty() && !fs::is_directory(parent, ec) && parent != parent.parent_path()) parent = parent.parent_path();
    return parent.string();
}

void FileDialogFolder::chosen(const std::string& path) {
    const std::filesystem::path p(path);
    // A relative path leaves the remembered folder unchanged, as its meaning would depend on the
    // working directory.
    if (p.has_parent_path() && p.is_absolute()) last_ = p.parent_path().string();
}

}  // namespace tolmara
