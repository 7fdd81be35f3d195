#include "maindesk/NameEditor.h"

namespace tolmara {

NameEditor::NameEditor(DeskLinks& links) : links_(links) {
    window.setCaption("Edit Names");
    okButton.onClick = [this] {
        for (int i = 0; i < 16; ++i) {
            for (int bank = 1; bank <= 4; ++bank) {
                links_.chaserButton(bank, i).setCaption(bankBoxes(bank)[static_cast<size_t>(i)].text());
            }
        }
        window.hide();
    };
    cancelButton.onClick = [this] { window.hide(); };
}

void NameEditor::open() {
    for (int bank = 1; bank <= 4; ++bank) {
        for (int i = 0; i < 16; ++i) {
            bankBoxes(bank)[static_cast<size_t>(i)].setText(links_.chaserButton(bank, i).caption());
        }
    }
    window.show();
}

PatchEditor::PatchEditor(const ShowState& state) : s_(state) {
    window.setCaption("Edit patchlist");
    window.setBack(colours::idleLamp);
    // Read-only until the patch can be edited here.
    for (auto& box : entryBoxes) box.locked = true;
}

void PatchEditor::open() {
    for (int i = 0; i < 256; ++i) entryBoxes[static_cast<size_t>(i)].setText(std::to_string(s_.patchTable[static_cast<size_t>(i)]));
    window.setCaption("Edit patchlist " + s_.patchFileName);
    window.show();
}

}  // namespace tolmara
