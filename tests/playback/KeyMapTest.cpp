// SPDX-License-Identifier: Apache-2.0
#include <filesystem>

#include "PlaybackFixture.h"
#include "TempFolder.h"
#include "platform/SettingsFile.h"

using namespace tolmara;
using namespace tolmara::testing;

using KeyMap = PlaybackFixture;
using Target = PlaybackDesk::KeyTarget;

namespace {

// The whole map: code, then player (1..4) and chaser (1..16), or preset (1..16).
struct ChaserKey {
    int code, player, chaser;
};
// Each player has two rows of eight: 49 is player 1's chaser 1, and 113 opens its second row at
// chaser 9. A code may stand only once in this table and the preset table together, since one code
// leads to one target.
const ChaserKey kChaserKeys[] = {
    {49, 1, 1},   {50, 1, 2},   {51, 1, 3},   {52, 1, 4},   {53, 1, 5},   {54, 1, 6},   {55, 1, 7},   {56, 1, 8},
    {113, 1, 9},  {119, 1, 10}, {101, 1, 11}, {114, 1, 12}, {116, 1, 13}, {121, 1, 14}, {117, 1, 15}, {105, 1, 16},
    {97, 2, 1},   {115, 2, 2},  {100, 2, 3},  {102, 2, 4},  {103, 2, 5},  {104, 2, 6},  {106, 2, 7},  {107, 2, 8},
    {122, 2, 9},  {120, 2, 10}, {99, 2, 11},  {118, 2, 12}, {98, 2, 13},  {110, 2, 14}, {109, 2, 15}, {44, 2, 16},
    {33, 3, 1},   {34, 3, 2},   {183, 3, 3},  {36, 3, 4},   {37, 3, 5},   {38, 3, 6},   {47, 3, 7},   {40, 3, 8},
    {81, 3, 9},   {87, 3, 10},  {69, 3, 11},  {82, 3, 12},  {84, 3, 13},  {89, 3, 14},  {85, 3, 15},  {73, 3, 16},
    {65, 4, 1},   {83, 4, 2},   {68, 4, 3},   {70, 4, 4},   {71, 4, 5},   {72, 4, 6},   {74, 4, 7},   {75, 4, 8},
    {90, 4, 9},   {88, 4, 10},  {67, 4, 11},  {86, 4, 12},  {66, 4, 13},  {78, 4, 14},  {77, 4, 15},  {59, 4, 16},
};
// The position is the preset's index and the value is the control code of a letter: 17, Ctrl+Q,
// stands first and reaches index 0.
const int kPresetKeys[16] = {17, 23, 5, 18, 20, 25, 21, 9, 1, 19, 4, 6, 7, 8, 10, 11};

}  // namespace

TEST_F(KeyMap, EveryCodeReachesItsButtonAndNoOther) {
    // Collects the codes that have a target, so that the sweep at the end can demand None for the
    // rest.
    std::array<bool, 256> mapped{};
    for (const ChaserKey& k : kChaserKeys) {
        const Target t = PlaybackDesk::keyTarget(k.code);
        EXPECT_EQ(t.kind, Target::Chaser) << k.code;
        // The table counts players and chasers from 1, while the target counts from 0 and can
        // index arrays directly.
        EXPECT_EQ(t.player, k.player - 1) << k.code;
        EXPECT_EQ(t.index, k.chaser - 1) << k.code;
        mapped[static_cast<size_t>(k.code)] = true;
    }
    for (int p = 0; p < 16; ++p) {
        const Target t = PlaybackDesk::keyTarget(kPresetKeys[p]);
        EXPECT_EQ(t.kind, Target::Preset) << kPresetKeys[p];
        EXPECT_EQ(t.index, p) << kPresetKeys[p];
        mapped[static_cast<size_t>(kPresetKeys[p])] = true;
    }
    EXPECT_EQ(PlaybackDesk::keyTarget(32).kind, Target::Tap) << "the space bar taps the beat";
    mapped[32] = true;
    for (int code = -5; code < 300; ++code) {
        // The sweep runs past both ends of the 256 codes, so the range check must come before the
        // lookup in mapped. Codes such as -5 and 299 are never looked up and must give None.
        if (code >= 0 && code < 256 && mapped[static_cast<size_t>(code)]) continue;
        EXPECT_EQ(PlaybackDesk::keyTarget(code).kind, Target::None) << code;
    }
}

TEST_F(KeyMap, TheSpaceBarTapsTheBeat) {
    for (int i = 0; i < 4; ++i) {
        play().keyPreview(32);
        scheduler.advance(500);
    }
    // The space bar shows its code like other keys as well as tapping. Four presses 500 ms apart
    // give 60000 / 500 = 120 Bpm.
    EXPECT_EQ(play().keyPressedText.text(), "32");
    EXPECT_DOUBLE_EQ(desk->beatClock().bpm(), 120.0);
    play().setKeyboardControl(false);
    scheduler.advance(3000);
    play().keyPreview(32);
    EXPECT_EQ(desk->beatClock().tapCount(), 4) << "keyboard control off: no tap";
}

TEST_F(KeyMap, AKeyShowsItsCodeAndPressesItsButton) {
    program(1, 1, {10});
    program(3, 9, {30});
    play().keyPreview(49);
    EXPECT_EQ(play().keyPressedText.text(), "49");
    EXPECT_EQ(player(1).chaser, 1);
    play().keyPreview(81);  // Shift+q: chaser 9 on player 3
    EXPECT_EQ(player(3).chaser, 9);
    play().keyPreview(113);  // q: chaser 9 on player 1, not programmed
    // A key for a chaser without steps still shows its code, but the player stays on the chaser it
    // had.
    EXPECT_EQ(player(1).chaser, 1);
    EXPECT_EQ(play().keyPressedText.text(), "113");
    // These codes have no target: they change the display and leave both players alone.
    for (int code : {13, 27}) {
        play().keyPreview(code);
        EXPECT_EQ(play().keyPressedText.text(), std::to_string(code));
    }
    EXPECT_EQ(player(1).chaser, 1);
    EXPECT_EQ(player(3).chaser, 9);
}

TEST_F(KeyMap, CtrlQStoresWhileArmedAndRecallsOtherwise) {
    program(2, 5, {50});
    select(2, 5);
    play().copyToPresetButton.click();
    // The copy button arms copyMode, and the next preset key stores instead of recalling. Storing
    // also disarms it, so the same key recalls further down.
    play().keyPreview(17);
    EXPECT_EQ(play().presetButtons[0].back(), colours::presetMark);
    EXPECT_FALSE(play().copyMode);
    // Clears the running chaser first, so that chaser 5 can only come back through the recall.
    play().chasersOffButton.click();
    play().keyPreview(17);
    EXPECT_EQ(player(2).chaser, 5);
    // Backspace (8) is Ctrl+H: preset "14".
    play().copyToPresetButton.click();
    play().keyPreview(8);
    EXPECT_EQ(play().presetButtons[13].back(), colours::presetMark);
}

// Keyboard control off: keys only type; the choice outlives the window and
// the program through the settings file, beside the output choice.
TEST_F(KeyMap, KeyboardControlOffIsKeptInTheSettingsFile) {
    tolmara::testing::TempFolder folder;
    const std::string settings = folder.path("cfg/output.conf");
    std::filesystem::create_directories(folder.path("cfg"));
    // The file starts with an output line and no keyboard line. This tests the default, and later
    // that writing the keyboard choice leaves the other setting in place.
    folder.write("cfg/output.conf", "output=virtual\n");
    desk->rememberOutputIn(settings);
    EXPECT_TRUE(play().keyboardControl()) << "on unless the file says off";

    storeStep(1, 1, 1, 80);
    play().players[0].chaserButtons[0].setBack(colours::mainDeskBack);
    play().keyboardItem.click();
    EXPECT_FALSE(play().keyboardItem.checked());
    EXPECT_EQ(play().keyPressedText.text(), "Keys OFF");
    play().keyPreview(49);
    // With control off the key neither selects the chaser nor replaces the "Keys OFF" text with
    // its code.
    EXPECT_EQ(state().players[0].chaser, 0);
    EXPECT_EQ(play().keyPressedText.text(), "Keys OFF");
    EXPECT_EQ(readSettingValue(settings, "keyboard"), "off");
    EXPECT_EQ(readSettingValue(settings, "output"), "virtual");

    // A reopened playback desk and a new program keep it off.
    dialogs.answers = {MsgResult::Yes};
    ASSERT_TRUE(desk->requestClosePlaydesk());
    EXPECT_FALSE(play().keyboardControl());
    EXPECT_EQ(play().keyPressedText.text(), "Keys OFF");
    // This second desk shares the dialogs, scheduler and sink with the first, but not its keyboard
    // state, so "off" has to come from the settings file.
    Desk next(dialogs, scheduler, sink);
    next.rememberOutputIn(settings);
    next.start();
    EXPECT_FALSE(next.playdesk().keyboardControl());

    play().keyboardItem.click();
    EXPECT_TRUE(play().keyboardControl());
    EXPECT_EQ(readSettingValue(settings, "keyboard"), "on");
    // The same key that did nothing before now selects chaser 1, which shows that the switch alone
    // held it back and not a missing step.
    play().keyPreview(49);
    EXPECT_EQ(state().players[0].chaser, 1);
    EXPECT_EQ(play().keyPressedText.text(), "49");
}
