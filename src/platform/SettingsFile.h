// SPDX-License-Identifier: Apache-2.0
// The desk's settings file: one `key=value` a line (keys in any case, blanks
// around key and value ignored, '#' starts a comment line). The program keeps
// the operator's choices there (the output, keyboard control, listeners); the
// desk reads and writes single keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolmara {

// The file's bytes, read only from a regular file and never by waiting,
// since a pipe or a device under this name would hold the desk up. Nothing
// when there is no file; FileError when it cannot be read.
std::optional<std::string> readSettingsBytes(const std::string& path);

// The first line with this key: its value and its line number (from 1).
struct SettingLine {
    std::string value;
    int lineNumber = 0;
};
std::optional<SettingLine> findSetting(std::string_view bytes, std::string_view key);

// The value of the first line with this key; nothing when the file or the
// key is missing or the file cannot be read.
std::optional<std::string> readSettingValue(const std::string& path, std::string_view key);
// Sets one key: its first line is replaced (later lines with the same key
// are dropped), or a line is added at the end; every other line is kept as
// it was. Written through a temporary file renamed over the old one, making
// the folder when needed. A file that exists but cannot be read is left
// alone (false with error filled), so nothing in it is lost.
bool writeSettingValue(const std::string& path, std::string_view key, const std::string& value, std::string& error);

}  // namespace tolmara
