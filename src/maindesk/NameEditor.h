// SPDX-License-Identifier: Apache-2.0
// The chaser name editor: all 64 chaser names at once. The names
// are the captions of the playback desk's chaser buttons.
#pragma once

#include <array>

#include "maindesk/DeskLinks.h"
#include "platform/Dialogs.h"
#include "platform/Controls.h"

namespace tolmara {

class NameEditor {
public:
    explicit NameEditor(DeskLinks& links);

    // Copies the current names in and shows the window.
    void open();

    WindowState window;
    // Name boxes of bank b (1..4) at nameBoxes[b - 1], element chaser - 1.
    std::array<std::array<TextBox, 16>, 4> nameBoxes;
    Button okButton{"OK"};
    Button cancelButton{"Cancel"};

    std::array<TextBox, 16>& bankBoxes(int bank) { return nameBoxes[static_cast<size_t>(bank - 1)]; }

private:
    DeskLinks& links_;
};

// The patch editor: which desk channel feeds each of the first 256 DMX
// addresses. OK checks every box, applies the valid ones and stays open while
// any box was wrong; CANCEL closes without applying.
class PatchEditor {
public:
    PatchEditor(ShowState& state, Dialogs& dialogs);
    // Fills the boxes from the patch table and shows the window.
    void open();
    // The caption names the patch file in use.
    void showFileName();

    WindowState window;
    std::array<TextBox, 256> entryBoxes;   // desk channel feeding address i + 1
    Button okButton{"OK"};
    Button cancelButton{"CANCEL"};
    static std::string addressLabel(int slot) { return "DMX  " + std::to_string(slot + 1); }

private:
    void applyEntries();

    ShowState& s_;
    Dialogs& dialogs_;
};

}  // namespace tolmara
