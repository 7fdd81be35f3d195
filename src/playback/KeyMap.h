// SPDX-License-Identifier: Apache-2.0
// Keys by their place on the keyboard. The playback desk's key map follows
// the rows of a Spanish keyboard; on other layouts some of those places type
// characters the map does not know (Shift+3 gives "#" on a US keyboard, "§"
// on a German one) or that mean another button ("&" on a US Shift+7). A
// press whose place is on the Spanish keyboard plays what the Spanish layout
// types at that place, so every layout plays the desk from the same keys,
// and a place the map leaves empty plays nothing, whatever it types there
// (";" on a US keyboard is the Spanish "ñ", "!" on a French one the "-").
#pragma once

namespace tolmara {

// One key press as the window system reports it.
struct KeyPress {
    int code = -1;      // the typed character: code page 1252, 1..26 for Ctrl+letter, -1 none
    int keycode = 0;    // the key's place: X keycode (evdev code + 8), 0 when unknown
    bool shift = false;
    bool ctrl = false;
    bool otherLevel = false;  // AltGr, Alt or Meta: another character on purpose
};

// Whether a key place is a character key of the Spanish keyboard's main
// block (digits, letters and their neighbours, the space bar).
bool spanishPlace(int keycode);

// What the Spanish layout types at a key place: code page 1252, 1..26 for
// Ctrl with a letter; -1 for dead keys, Ctrl with anything but a letter and
// places outside the main block.
int spanishCodeAt(int keycode, bool shift, bool ctrl);

// The code the playback desk takes for a press, -1 for none. At a place of
// the Spanish main block: what the Spanish layout types there (which plays
// nothing where the map has nothing), none for a dead key, for Ctrl with
// anything but a letter, and with AltGr, Alt or Meta. Elsewhere (an unknown
// place, Tab, Backspace, Enter, the keypad) the typed character, so the
// character map stays exactly as it is.
int playedKeyCode(const KeyPress& press);

}  // namespace tolmara
