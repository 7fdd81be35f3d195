// SPDX-License-Identifier: Apache-2.0
#include "maindesk/NameEditor.h"

#include <vector>

#include "showfile/PatchFile.h"

namespace tolmara {

// Two windows that copy values into text boxes when opened and write them back on OK. The name
// editor keeps no store of its own: it reads and writes the button captions reached through
// links_, so Cancel only hides the window and the next open() overwrites whatever was typed. The
// patch editor works on the patch table in the shared ShowState and parses each box on OK.
NameEditor::NameEditor(DeskLinks& links) : links_(links) {
    window.setCaption("Edit Names");
    okButton.onClick = [this] {
        for (int i = 0; i < 16; ++i) {
            for (int bank = 1; bank <= 4; ++bank) {
                // Banks count from 1 but buttons from 0: bank 2 with i = 3 reads nameBoxes[1][3].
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

PatchEditor::PatchEditor(ShowState& state, Dialogs& dialogs) : s_(state), dialogs_(dialogs) {
    window.setCaption("Edit patchlist");
    window.setBack(colours::idleLamp);
    okButton.onClick = [this] { applyEntries(); };
    cancelButton.onClick = [this] { window.hide(); };
}

void PatchEditor::open() {
    for (int i = 0; i < 256; ++i) {
        entryBoxes[static_cast<size_t>(i)].setText(std::to_string(s_.patchTable[static_cast<size_t>(i)]));
    }
    // Replaces the plain caption from the constructor with one that carries the current file name.
    showFileName();
    window.show();
}

void PatchEditor::showFileName() { window.setCaption("Edit patchlist " + s_.patchFileName); }

void PatchEditor::applyEntries() {
    // The whole table is taken before any message shows: the transmitter
    // goes on sending behind a message box, and must never send through a
    // patch half old, half new.
    std::vector<int> faulty;
    for (int i = 0; i < 256; ++i) {
        TextBox& box = entryBoxes[static_cast<size_t>(i)];
        std::optional<std::int16_t> entry = patchEntryOfText(box.text());
        if (!entry) {
            // A refused entry becomes 0 in the box and in the table, so the two agree when the
            // messages appear.
            box.setText("0");
            faulty.push_back(i);
            entry = 0;
        }
        s_.patchTable[static_cast<size_t>(i)] = *entry;
    }
    for (const int i : faulty) {
        dialogs_.messageBox({incorrectPatchEntryMessage(i), kAppName, MsgButtons::Ok, MsgIcon::Critical, 0});
    }
    if (faulty.empty()) window.hide();
}

}  // namespace tolmara
