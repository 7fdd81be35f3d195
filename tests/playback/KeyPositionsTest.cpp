// SPDX-License-Identifier: Apache-2.0
// Keys by place: on a US, UK, German or French keyboard every key plays what
// the same key plays on a Spanish keyboard, whatever the layout prints on it,
// and a key whose Spanish place the map leaves empty plays nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "playback/KeyMap.h"
#include "playback/PlaybackDesk.h"

using namespace tolmara;

namespace {

// What a layout prints at a key place (evdev code): without and with Shift,
// as code page 1252 codes. Only the places the cases below press.
using Layout = std::map<int, std::pair<int, int>>;

const Layout kUs{{2, {'1', '!'}}, {3, {'2', '@'}},  {4, {'3', '#'}},  {5, {'4', '$'}},  {6, {'5', '%'}},
                 {7, {'6', '^'}}, {8, {'7', '&'}},  {9, {'8', '*'}},  {51, {',', '<'}}, {16, {'q', 'Q'}},
                 {30, {'a', 'A'}}, {21, {'y', 'Y'}}, {44, {'z', 'Z'}}, {39, {';', ':'}}, {53, {'/', '?'}},
                 {40, {'\'', '"'}}, {10, {'9', '('}}};
const Layout kUk{{2, {'1', '!'}}, {3, {'2', '"'}},  {4, {'3', 0xA3}}, {5, {'4', '$'}},  {6, {'5', '%'}},
                 {7, {'6', '^'}}, {8, {'7', '&'}},  {9, {'8', '*'}},  {51, {',', '<'}}, {16, {'q', 'Q'}}};
const Layout kDe{{2, {'1', '!'}}, {3, {'2', '"'}},  {4, {'3', 0xA7}}, {5, {'4', '$'}},  {6, {'5', '%'}},
                 {7, {'6', '&'}}, {8, {'7', '/'}},  {9, {'8', '('}},  {51, {',', ';'}}, {21, {'z', 'Z'}},
                 {44, {'y', 'Y'}}};
const Layout kFr{{2, {'&', '1'}},  {3, {0xE9, '2'}}, {4, {'"', '3'}},  {5, {'\'', '4'}}, {6, {'(', '5'}},
                 {7, {'-', '6'}},  {8, {0xE8, '7'}}, {9, {'_', '8'}},  {51, {';', '.'}}, {50, {',', '?'}},
                 {16, {'a', 'A'}}, {17, {'z', 'Z'}}, {30, {'q', 'Q'}}, {44, {'w', 'W'}}, {53, {'!', 0xA7}},
                 {27, {'$', 0xA3}}};

// The press as the window layer builds it: the layout's character, or for
// Ctrl with a letter the letter's control code.
KeyPress pressOn(const Layout& layout, int evdev, bool shift, bool ctrl) {
    KeyPress p;
    p.keycode = evdev + 8;
    p.shift = shift;
    p.ctrl = ctrl;
    const auto [plain, shifted] = layout.at(evdev);
    if (ctrl) p.code = plain >= 'a' && plain <= 'z' ? plain - 'a' + 1 : -1;
    else p.code = shift ? shifted : plain;
    return p;
}

// "P3.3" for player 3's chaser 3, "Pr06" for preset "06", "-" for nothing.
std::string played(const KeyPress& p) {
    const PlaybackDesk::KeyTarget t = PlaybackDesk::keyTarget(playedKeyCode(p));
    switch (t.kind) {
        case PlaybackDesk::KeyTarget::Chaser: return "P" + std::to_string(t.player + 1) + "." + std::to_string(t.index + 1);
        case PlaybackDesk::KeyTarget::Preset: return std::string("Pr") + (t.index < 9 ? "0" : "") + std::to_string(t.index + 1);
        case PlaybackDesk::KeyTarget::Tap: return "TAP";
        case PlaybackDesk::KeyTarget::None: break;
    }
    return "-";
}

struct Case {
    const char* layout;
    int evdev;
    bool shift, ctrl;
    const char* expected;
};

const std::map<std::string, const Layout*> kLayouts{{"us", &kUs}, {"uk", &kUk}, {"de", &kDe}, {"fr", &kFr}};

// Digit keys are evdev 2..9 for "1".."8", the comma key 51.
const Case kCases[] = {
    // US: the digit row plays players 1 and 3 by place, also where the
    // typed character means another button ("&" on Shift+7 still plays 7).
    {"us", 2, false, false, "P1.1"}, {"us", 3, false, false, "P1.2"}, {"us", 4, false, false, "P1.3"},
    {"us", 5, false, false, "P1.4"}, {"us", 6, false, false, "P1.5"}, {"us", 7, false, false, "P1.6"},
    {"us", 8, false, false, "P1.7"}, {"us", 9, false, false, "P1.8"},
    {"us", 2, true, false, "P3.1"},  {"us", 3, true, false, "P3.2"},  {"us", 4, true, false, "P3.3"},
    {"us", 5, true, false, "P3.4"},  {"us", 6, true, false, "P3.5"},  {"us", 7, true, false, "P3.6"},
    {"us", 8, true, false, "P3.7"},  {"us", 9, true, false, "P3.8"},
    {"us", 51, false, false, "P2.16"}, {"us", 51, true, false, "P4.16"},
    {"us", 16, false, true, "Pr01"}, {"us", 30, false, true, "Pr09"}, {"us", 21, false, true, "Pr06"},
    {"us", 44, false, true, "-"},
    // US keys whose Spanish places the map leaves empty: ";" (the "ñ"), "/"
    // (the "-"), Shift+' (a dead key) and Shift+9 type characters the map has
    // elsewhere, and play nothing.
    {"us", 39, false, false, "-"}, {"us", 39, true, false, "-"}, {"us", 53, false, false, "-"},
    {"us", 53, true, false, "-"},  {"us", 40, true, false, "-"}, {"us", 10, true, false, "-"},
    // UK: "£" on Shift+3 plays player 3's chaser 3.
    {"uk", 2, false, false, "P1.1"}, {"uk", 4, false, false, "P1.3"}, {"uk", 9, false, false, "P1.8"},
    {"uk", 2, true, false, "P3.1"},  {"uk", 3, true, false, "P3.2"},  {"uk", 4, true, false, "P3.3"},
    {"uk", 5, true, false, "P3.4"},  {"uk", 6, true, false, "P3.5"},  {"uk", 7, true, false, "P3.6"},
    {"uk", 8, true, false, "P3.7"},  {"uk", 9, true, false, "P3.8"},
    {"uk", 51, false, false, "P2.16"}, {"uk", 51, true, false, "P4.16"}, {"uk", 16, false, true, "Pr01"},
    // German: Shift+3 ("§") plays player 3's chaser 3; Z and Y swap places
    // and play by place; Ctrl at the Spanish Z's place (unmapped) plays
    // nothing, though it types Ctrl+Y here.
    {"de", 2, false, false, "P1.1"}, {"de", 5, false, false, "P1.4"}, {"de", 9, false, false, "P1.8"},
    {"de", 2, true, false, "P3.1"},  {"de", 3, true, false, "P3.2"},  {"de", 4, true, false, "P3.3"},
    {"de", 5, true, false, "P3.4"},  {"de", 6, true, false, "P3.5"},  {"de", 7, true, false, "P3.6"},
    {"de", 8, true, false, "P3.7"},  {"de", 9, true, false, "P3.8"},
    {"de", 51, false, false, "P2.16"}, {"de", 51, true, false, "P4.16"},
    {"de", 21, false, false, "P1.14"}, {"de", 21, true, false, "P3.14"}, {"de", 44, false, false, "P2.9"},
    {"de", 21, false, true, "Pr06"}, {"de", 44, false, true, "-"},
    // French: the digit row plays player 1 unshifted and player 3 with Shift,
    // as on a Spanish keyboard, whatever symbols and digits it prints.
    {"fr", 2, false, false, "P1.1"}, {"fr", 3, false, false, "P1.2"}, {"fr", 4, false, false, "P1.3"},
    {"fr", 5, false, false, "P1.4"}, {"fr", 6, false, false, "P1.5"}, {"fr", 7, false, false, "P1.6"},
    {"fr", 8, false, false, "P1.7"}, {"fr", 9, false, false, "P1.8"},
    {"fr", 2, true, false, "P3.1"},  {"fr", 3, true, false, "P3.2"},  {"fr", 4, true, false, "P3.3"},
    {"fr", 5, true, false, "P3.4"},  {"fr", 6, true, false, "P3.5"},  {"fr", 7, true, false, "P3.6"},
    {"fr", 8, true, false, "P3.7"},  {"fr", 9, true, false, "P3.8"},
    {"fr", 51, false, false, "P2.16"}, {"fr", 51, true, false, "P4.16"}, {"fr", 50, false, false, "P2.15"},
    {"fr", 16, false, true, "Pr01"}, {"fr", 30, false, true, "Pr09"}, {"fr", 17, false, true, "Pr02"},
    {"fr", 44, false, true, "-"},
    // French "!" (the Spanish "-") and "$" (the "+"), with and without
    // Shift: nothing.
    {"fr", 53, false, false, "-"}, {"fr", 53, true, false, "-"}, {"fr", 27, false, false, "-"},
    {"fr", 27, true, false, "-"},
};

TEST(KeyPositions, EachLayoutPlaysTheDeskFromTheSpanishPlaces) {
    for (const Case& c : kCases) {
        const KeyPress p = pressOn(*kLayouts.at(c.layout), c.evdev, c.shift, c.ctrl);
        EXPECT_EQ(played(p), c.expected) << c.layout << " evdev " << c.evdev << (c.shift ? " Shift" : "")
                                         << (c.ctrl ? " Ctrl" : "") << ", typed " << p.code;
    }
}

TEST(KeyPositions, TheSpanishLayoutAndUnknownPlacesKeepTheCharacterMap) {
    // The Spanish row types the map's own characters.
    const int shiftedDigits[8] = {'!', '"', 0xB7, '$', '%', '&', '/', '('};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(spanishCodeAt(2 + i + 8, true, false), shiftedDigits[i]);
        EXPECT_EQ(spanishCodeAt(2 + i + 8, false, false), '1' + i);
    }
    EXPECT_EQ(spanishCodeAt(51 + 8, true, false), ';');
    EXPECT_EQ(spanishCodeAt(16 + 8, false, true), 17) << "Ctrl+Q";
    EXPECT_EQ(spanishCodeAt(4 + 8, true, true), -1) << "Ctrl with a digit types nothing";
    EXPECT_EQ(spanishCodeAt(26 + 8, false, false), -1) << "a dead key";
    for (int keycode : {-1, 0, 7, 200}) EXPECT_EQ(spanishCodeAt(keycode, false, false), -1) << keycode;

    // Unknown place: only the character counts.
    EXPECT_EQ(playedKeyCode({'#', 0, true, false}), '#');
    EXPECT_EQ(playedKeyCode({-1, 0, true, false}), -1);
    // A press that types nothing (a dead key elsewhere) still plays by place.
    EXPECT_EQ(playedKeyCode({-1, 4 + 8, true, false}), 0xB7);
    // Off the Spanish block (Escape, Tab, Backspace): the typed character,
    // which reaches presets 08 and 14 as Ctrl+I and Ctrl+H do.
    EXPECT_EQ(playedKeyCode({27, 1 + 8, false, false}), 27);
    EXPECT_EQ(playedKeyCode({9, 15 + 8, false, false}), 9);
    EXPECT_EQ(playedKeyCode({8, 14 + 8, false, false}), 8);
    // A place the map leaves empty gives the Spanish character for the key
    // display, which plays nothing; a dead key gives nothing at all.
    EXPECT_EQ(playedKeyCode({'#', 10 + 8, true, false}), ')') << "Shift+9";
    EXPECT_EQ(playedKeyCode({'"', 40 + 8, true, false}), -1) << "a dead key's place";
    EXPECT_EQ(playedKeyCode({'1', 2 + 8, false, true}), -1) << "Ctrl with a digit";
    // AltGr, Alt or Meta at a place of the block: another character on
    // purpose, never a button.
    EXPECT_EQ(playedKeyCode({'!', 2 + 8, false, false, true}), -1);
}

}  // namespace
