// SPDX-License-Identifier: Apache-2.0
// The keyboard map of the playback desk: every chaser button of the four
// players and the first sixteen presets have a key. The rows follow a
// Spanish keyboard: digits and the upper letter row for player 1, the middle
// and lower rows for player 2, the same keys shifted for players 3 and 4,
// and Ctrl with the upper and middle letter rows for presets "01" to "16".
// Codes are those of code page 1252; Ctrl+letter gives 1..26.
#include "playback/KeyMap.h"

#include <array>

#include "playback/PlaybackDesk.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {

using KeyTarget = PlaybackDesk::KeyTarget;

// Chaser buttons 0..15 of each player, by code.
constexpr std::array<std::array<int, 16>, 4> kChaserKeys{{
    {49, 50, 51, 52, 53, 54, 55, 56, 113, 119, 101, 114, 116, 121, 117, 105},    // 1..8, q w e r t y u i
    {97, 115, 100, 102, 103, 104, 106, 107, 122, 120, 99, 118, 98, 110, 109, 44},  // a s d f g h j k, z x c v b n m ,
    {33, 34, 183, 36, 37, 38, 47, 40, 81, 87, 69, 82, 84, 89, 85, 73},          // ! " middle dot $ % & / (, Q W E R T Y U I
    {65, 83, 68, 70, 71, 72, 74, 75, 90, 88, 67, 86, 66, 78, 77, 59},            // A S D F G H J K, Z X C V B N M ;
}};

// Presets "01" to "16": Ctrl+Q W E R T Y U I, Ctrl+A S D F G H J K.
constexpr std::array<int, 16> kPresetKeys{17, 23, 5, 18, 20, 25, 21, 9, 1, 19, 4, 6, 7, 8, 10, 11};

constexpr std::array<KeyTarget, 256> buildKeyMap() {
    std::array<KeyTarget, 256> map{};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 16; ++i) {
            map[static_cast<size_t>(kChaserKeys[static_cast<size_t>(k)][static_cast<size_t>(i)])] = KeyTarget{KeyTarget::Chaser, k, i};
        }
    }
    for (int p = 0; p < 16; ++p) map[static_cast<size_t>(kPresetKeys[static_cast<size_t>(p)])] = KeyTarget{KeyTarget::Preset, 0, p};
    // The space bar, the one big key, taps the beat.
    map[static_cast<size_t>(PlaybackDesk::kTapKey)] = KeyTarget{KeyTarget::Tap, 0, 0};
    return map;
}

constexpr std::array<KeyTarget, 256> kKeyMap = buildKeyMap();

// The main block of a Spanish keyboard by evdev code: whether the place
// holds a character key, and its character without and with Shift (code
// page 1252; 0 for a dead key).
struct SpanishKey {
    bool place = false;
    unsigned char plain = 0, shifted = 0;
};

constexpr std::array<SpanishKey, 87> buildSpanishKeys() {
    std::array<SpanishKey, 87> k{};
    auto key = [&k](int place, unsigned char plain, unsigned char shifted) {
        k[static_cast<size_t>(place)] = {true, plain, shifted};
    };
    auto row = [&key](int first, const char* plain, const char* shifted) {
        for (int i = 0; plain[i] != '\0'; ++i) {
            key(first + i, static_cast<unsigned char>(plain[i]), static_cast<unsigned char>(shifted[i]));
        }
    };
    key(41, 0xBA, 0xAA);                        // º ª
    row(2, "1234567890'", "!\"\xB7$%&/()=?");   // digits: middle dot on Shift+3
    key(13, 0xA1, 0xBF);                        // ¡ ¿
    row(16, "qwertyuiop", "QWERTYUIOP");
    key(26, 0, 0);                              // dead grave and circumflex
    key(27, '+', '*');
    row(30, "asdfghjkl", "ASDFGHJKL");
    key(39, 0xF1, 0xD1);                        // ñ Ñ
    key(40, 0, 0);                              // dead acute and diaeresis
    key(43, 0xE7, 0xC7);                        // ç Ç
    row(44, "zxcvbnm,.-", "ZXCVBNM;:_");
    key(57, ' ', ' ');
    key(86, '<', '>');
    return k;
}

constexpr std::array<SpanishKey, 87> kSpanishKeys = buildSpanishKeys();

}  // namespace

bool spanishPlace(int keycode) {
    const int evdev = keycode - 8;
    return evdev >= 0 && evdev < static_cast<int>(kSpanishKeys.size()) && kSpanishKeys[static_cast<size_t>(evdev)].place;
}

int spanishCodeAt(int keycode, bool shift, bool ctrl) {
    if (!spanishPlace(keycode)) return -1;
    const SpanishKey& key = kSpanishKeys[static_cast<size_t>(keycode - 8)];
    if (ctrl) {
        // Ctrl types a control character with the letters only.
        return key.plain >= 'a' && key.plain <= 'z' ? key.plain - 'a' + 1 : -1;
    }
    const unsigned char c = shift ? key.shifted : key.plain;
    return c != 0 ? c : -1;
}

int playedKeyCode(const KeyPress& press) {
    // The map is a picture of the keyboard's rows, so the key's place decides
    // whenever the window system reports one of them: a place the map leaves
    // empty plays nothing, even where this layout types a character the map
    // has elsewhere (a US ";" is not the Spanish Shift+comma). The typed
    // character serves only where the place is unknown or off the block.
    if (!spanishPlace(press.keycode)) return press.code;
    if (press.otherLevel) return -1;
    return spanishCodeAt(press.keycode, press.shift, press.ctrl);
}

PlaybackDesk::KeyTarget PlaybackDesk::keyTarget(int code) {
    if (code < 0 || code > 255) return {};
    return kKeyMap[static_cast<size_t>(code)];
}

void PlaybackDesk::setKeyboardControl(bool on) {
    keyboardItem.setChecked(on);
    keyPressedText.setText(on ? "" : kKeysOffText);
}

void PlaybackDesk::keyPreview(int code) {
    if (!keyboardControl()) {
        keyPressedText.setText(kKeysOffText);
        return;
    }
    keyPressedText.setText(plainText(code));
    const KeyTarget target = keyTarget(code);
    switch (target.kind) {
        case KeyTarget::Chaser:
            players[static_cast<size_t>(target.player)].chaserButtons[static_cast<size_t>(target.index)].click();
            break;
        case KeyTarget::Preset:
            presetButtons[static_cast<size_t>(target.index)].click();
            break;
        case KeyTarget::Tap:
            tapButton.click();
            break;
        case KeyTarget::None:
            break;
    }
}

}  // namespace tolmara
