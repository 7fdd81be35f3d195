// SPDX-License-Identifier: Apache-2.0
// Sample files written by tests/showfile/generate_files.py, a writer made
// from the file layouts alone, and the formulas its values come from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolmara::samples {

namespace fs = std::filesystem;

// Runs the generator once per test program into a temporary folder that is
// removed when the program ends. Empty path when python3 failed.
inline const fs::path& generatedFolder() {
    struct Folder {
        fs::path path;
        Folder() {
            std::string pattern = (fs::temp_directory_path() / "tolmara-samples-XXXXXX").string();
            if (!mkdtemp(pattern.data())) return;
            fs::path script = fs::path(__FILE__).parent_path() / "generate_files.py";
            std::string command = "python3 '" + script.string() + "' '" + pattern + "'";
            if (std::system(command.c_str()) == 0) path = pattern;
            else fs::remove_all(pattern);
        }
        ~Folder() {
            if (!path.empty()) fs::remove_all(path);
        }
    };
    static Folder folder;
    return folder.path;
}

inline std::string generatedFile(const char* name) {
    const fs::path& dir = generatedFolder();
    EXPECT_FALSE(dir.empty()) << "generate_files.py did not run";
    return (dir / name).string();
}

inline int speed(int bank, int chaser) { return (bank * 37 + chaser * 11) % 401; }
inline int stepCount(int bank, int chaser) { return 1 + (bank * 5 + chaser) % 64; }
inline int level(int bank, int chaser, int step, int channel) {
    return (bank * 53 + chaser * 29 + step * 7 + channel * 3) % 256;
}
inline int subLevel(int sub, int channel) { return (sub * 19 + channel * 5) % 256; }
inline bool presetUsed(int p) { return p % 3 == 0; }
inline int presetChaser(int p, int player) { return (p + player) % 17; }
inline int presetSpeed(int p, int player) { return (p * 5 + player * 11) % 401; }
inline int presetFader(int p, int fader) { return (p * 3 + fader * 7) % 256; }
inline std::string submasterName(int i) { return "Sub " + std::to_string(i + 1) + " \xC3\xA9"; }
inline std::string chaserName(int player, int button) {
    return "Chaser " + std::to_string(player) + "-" + std::to_string(button) + " \xE2\x82\xAC";
}
inline std::string patchLabel(int i) {
    return i < 16 ? " " + std::to_string(i + 1) : "Ch " + std::to_string(i + 1) + " \xC3\xA9";
}
inline int patchEntry(int i) { return (i * 7) % 70 - 3; }

// Events of v4.sld, and of v3.sld and old.EVE with their codes as written.
inline std::vector<std::pair<std::string, int>> v4Events() {
    return {{"10000123", 5}, {"10012345", 106}, {"20000000", 64}};
}
inline std::vector<std::pair<std::string, int>> v3EventsAsWritten() {
    std::vector<std::pair<std::string, int>> e;
    int codes[] = {0, 15, 16, 79, 80, 95, 100};
    for (int i = 0; i < 7; ++i) e.emplace_back("1000000" + std::to_string(i), codes[i]);
    return e;
}
// The same codes in today's numbering.
inline std::vector<int> v3CodesRenumbered() { return {64, 79, 0, 63, 96, 111, 100}; }

}  // namespace tolmara::samples
