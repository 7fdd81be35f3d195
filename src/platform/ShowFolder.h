// SPDX-License-Identifier: Apache-2.0
// Where the file dialogs start: the operator's show folder the first time
// ($XDG_DOCUMENTS_DIR/tolmara, else ~/Documents/tolmara, made when it is
// first needed), then the folder of the file last chosen.
#pragma once

#include <string>

namespace tolmara {

// The show folder. documentsDir is $XDG_DOCUMENTS_DIR; when it is unset or
// relative, the XDG_DOCUMENTS_DIR line of user-dirs.dirs in the
// configuration folder ($XDG_CONFIG_HOME, else ~/.config) counts, then
// ~/Documents. Empty when no folder is known.
std::string showFolderPath(const char* documentsDir, const char* xdgConfigHome, const char* home);

class FileDialogFolder {
public:
    explicit FileDialogFolder(std::string showFolder) : showFolder_(std::move(showFolder)) {}
    // The folder the next dialog starts in. The show folder is made when it
    // is missing; if that fails, its nearest existing parent. Empty when no
    // folder is known.
    std::string startFolder();
    // The operator chose this file: the next dialog starts in its folder.
    void chosen(const std::string& path);

private:
    std::string showFolder_;
    std::string last_;
};

}  // namespace tolmara
