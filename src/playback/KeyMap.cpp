// The keyboard map of the playback desk: every chaser button of the four
// players and the first sixteen presets have a key. The rows follow a
// Spanish keyboard: digits and the upper letter row for player 1, the middle
// and lower rows for player 2, the same keys shifted for players 3 and 4,
// and Ctrl with the upper and middle letter rows for presets "01" to "16".
// Codes are those of code page 1252; Ctrl+letter gives 1..26.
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
    return map;
}

constexpr std::array<KeyTarget, 256> kKeyMap = buildKeyMap();

}  // namespace

PlaybackDesk::KeyTarget PlaybackDesk::keyTarget(int code) {
    if (code < 0 || code > 255) return {};
    return kKeyMap[static_cast<size_t>(code)];
}

void PlaybackDesk::keyPreview(int code) {
    keyPressedText.setText(plainText(code));
    const KeyTarget target = keyTarget(code);
    switch (target.kind) {
        case KeyTarget::Chaser:
            players[static_cast<size_t>(target.player)].chaserButtons[static_cast<size_t>(target.index)].click();
            break;
        case KeyTarget::Preset:
            presetButtons[static_cast<size_t>(target.index)].click();
            break;
        case KeyTarget::None:
            break;
    }
}

}  // namespace tolmara
