// The chaser name editor (namedit): all 64 chaser names at once. The names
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
    std::array<TextBox, 16> Text1, Text2, Text3, Text4;  // banks 1..4, element chaser - 1
    Button Command1{"OK"};
    Button Command2{"Cancel"};

    std::array<TextBox, 16>& bankBoxes(int bank) {
        return bank == 1 ? Text1 : bank == 2 ? Text2 : bank == 3 ? Text3 : Text4;
    }

private:
    DeskLinks& links_;
};

// The patch editor (editpatchlist). Its editing and the patch file arrive
// with the patch work; until then it shows the patch table as it stands.
class PatchEditor {
public:
    explicit PatchEditor(const ShowState& state);
    void open();

    WindowState window;
    std::array<TextBox, 256> Text1;        // desk channel feeding address i + 1
    static std::string addressLabel(int slot) { return "DMX  " + std::to_string(slot + 1); }

private:
    const ShowState& s_;
};

}  // namespace tolmara
