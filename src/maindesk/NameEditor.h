// The chaser name editor: all 64 chaser names at once. The names
// are the captions of the playback desk's chaser buttons.
#pragma once

#include <array>

#include "maindesk/DeskLinks.h"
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

// The patch editor. Its editing and the patch file arrive
// with the patch work; until then it shows the patch table as it stands.
class PatchEditor {
public:
    explicit PatchEditor(const ShowState& state);
    void open();

    WindowState window;
    std::array<TextBox, 256> entryBoxes;   // desk channel feeding address i + 1
    static std::string addressLabel(int slot) { return "DMX  " + std::to_string(slot + 1); }

private:
    const ShowState& s_;
};

}  // namespace tolmara
