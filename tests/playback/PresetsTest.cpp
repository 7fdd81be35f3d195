// SPDX-License-Identifier: Apache-2.0
#include "PlaybackFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

// Adds preset helpers to the player fixture. They take the numbers printed on the buttons, 1 to
// 32, while the desk's arrays and curPreset count from 0.
class Presets : public PlaybackFixture {
protected:
    Button& preset(int number) { return play().presetButtons[static_cast<size_t>(number - 1)]; }
    // Copy mode must be off on entry: the first click toggles it, so if it were already armed it
    // would be disarmed and the second click would recall instead of store. Storing disarms it
    // again, makes this the current preset and lights its lamp.
    void storeInto(int number) {
        play().copyToPresetButton.click();
        preset(number).click();
    }
    // Returns every lit lamp in ascending order, so comparing with a one-element list also proves
    // that the other lamps are dark.
    std::vector<int> litPresetLamps() {
        std::vector<int> lit;
        for (int p = 0; p < kPresets; ++p) {
            if (play().presetLamps[static_cast<size_t>(p)].back() == colours::lit) lit.push_back(p + 1);
        }
        return lit;
    }
};

}  // namespace

TEST_F(Presets, StoreAndRecallRoundTrip) {
    program(1, 3, {100, 0});
    program(2, 7, {40, 80});
    program(4, 16, {9, 8, 7});
    state().submasterLevel(5, 2) = 200;
    select(1, 3);
    select(2, 7);
    select(4, 16);
    column(2).speedBar.setValue(0);
    // Player 3 has no chaser, yet its bar position must still be stored and recalled.
    column(3).speedBar.setValue(150);
    play().submasterFaders[5].setValue(0);
    play().submasterFaders[11].setValue(128);
    ticks(300);  // the players run on
    storeInto(5);

    EXPECT_FALSE(play().copyMode);
    EXPECT_EQ(play().copyLamp.back(), colours::idleLamp);
    EXPECT_EQ(preset(5).back(), colours::presetMark);
    EXPECT_EQ(litPresetLamps(), std::vector<int>{5});
    EXPECT_EQ(state().curPreset, 4);
    EXPECT_TRUE(state().presetStored[4]);
    // The preset index counts from 0 but the player number from 1: (4, 2) is preset 5, player 2.
    // The submaster index below counts both from 0.
    EXPECT_EQ(state().presetChasers[static_cast<size_t>(ShowState::presetPlayerIndex(4, 2))], 7);
    EXPECT_EQ(state().presetSpeeds[static_cast<size_t>(ShowState::presetPlayerIndex(4, 3))], 150);
    EXPECT_EQ(state().presetFaderPositions[static_cast<size_t>(ShowState::presetSubIndex(4, 11))], 128);

    // Everything elsewhere, then the recall puts it back from step 1.
    play().playdeskOffButton.click();
    // Moved after the store, so a recall that touched the master would not leave it at 50.
    play().masterFader.setValue(50);
    preset(5).click();
    EXPECT_EQ(player(1).chaser, 3);
    EXPECT_EQ(player(2).chaser, 7);
    EXPECT_EQ(player(3).chaser, 0);
    EXPECT_EQ(player(4).chaser, 16);
    for (int n : {1, 2, 4}) EXPECT_EQ(player(n).step, 1);
    EXPECT_EQ(output(2), 40);
    EXPECT_EQ(column(2).speedBar.value(), 0);
    EXPECT_EQ(column(2).tempoText.text(), " 280 Bpm");
    EXPECT_EQ(column(3).speedBar.value(), 150);
    EXPECT_EQ(play().submasterFaders[5].value(), 0);
    EXPECT_EQ(play().submasterFaders[11].value(), 128);
    EXPECT_EQ(play().masterFader.value(), 50) << "the master is not part of a preset";
    // Submaster 6 is at full with level 200 and the master at 50 halves it: 200 * 50 / 100 = 100.
    EXPECT_EQ(state().submasterOutput[2], 100);
    EXPECT_EQ(litPresetLamps(), std::vector<int>{5});
    tick();
    EXPECT_EQ(out(2), 100);
}

TEST_F(Presets, APlayerStoredOffRecallsOffWithItsSpeed) {
    program(1, 2, {60});
    select(1, 2);
    // Moving the bar of an idle player starts it on the empty slot, chaser 0, so it has a tempo
    // although it plays nothing.
    column(2).speedBar.setValue(50);  // player 2 off, its bar moved
    storeInto(1);
    play().chasersOffButton.click();
    program(2, 1, {77});
    // Player 2 is given a chaser so that the recall has something to switch off.
    select(2, 1);
    preset(1).click();
    EXPECT_EQ(player(2).chaser, 0);
    EXPECT_EQ(output(2), 0);
    // Switching off puts the bar back to 100, so the stored 50 has to be applied after it or it
    // would be lost.
    EXPECT_EQ(column(2).speedBar.value(), 50);
    // The speed change after OFF shows the tempo of the empty slot.
    EXPECT_EQ(column(2).tempoText.text(), " 210 Bpm");
    EXPECT_EQ(player(1).chaser, 2);
}

TEST_F(Presets, ADeletedChaserRecallsWithItsPlayerOff) {
    program(3, 4, {90});
    select(3, 4);
    storeInto(9);
    // The main desk deletes the chaser: the mark goes.
    column(3).chaserButtons[3].setBack(colours::buttonFace);
    // Only the mark was removed, and player 3 is still playing the chaser. The recall must check
    // the mark again and stop the player, not merely skip it.
    preset(9).click();
    EXPECT_EQ(player(3).chaser, 0);
    EXPECT_EQ(output(3), 0);
    EXPECT_EQ(column(3).playLamps[3].back(), colours::idleLamp);
    // The stored speed is 100, where switching off already leaves the bar, so the text stays at
    // OFF. In the test above a stored 50 replaced it with a tempo.
    EXPECT_EQ(column(3).tempoText.text(), " OFF");
}

TEST_F(Presets, AnUnstoredPresetChangesNothing) {
    program(2, 2, {33, 44});
    select(2, 2);
    // Storing preset 3 first gives the click on the empty preset 4 a lit lamp and a current preset
    // that it could wrongly change.
    storeInto(3);
    ticks(90);
    const int step = player(2).step;
    preset(4).click();
    EXPECT_EQ(player(2).step, step);
    EXPECT_EQ(litPresetLamps(), std::vector<int>{3}) << "not even the lamps";
    EXPECT_EQ(state().curPreset, 2);
}

TEST_F(Presets, CopyToPresetArmsAndDisarms) {
    play().copyToPresetButton.click();
    EXPECT_TRUE(play().copyMode);
    EXPECT_EQ(play().copyLamp.back(), colours::red);
    play().copyToPresetButton.click();
    EXPECT_FALSE(play().copyMode);
    EXPECT_EQ(play().copyLamp.back(), colours::idleLamp);
    preset(6).click();
    EXPECT_EQ(preset(6).back(), colours::buttonFace) << "disarmed: a click recalls, and there is nothing to recall";
}

TEST_F(Presets, AutoWalksTheStoredPresetsAndWraps) {
    // Each chaser has one step whose level equals the number of the preset it goes into, so player
    // 2's output tells which preset was recalled.
    program(2, 4, {4});
    program(2, 8, {8});
    program(2, 12, {21});
    for (auto [chaser, number] : {std::pair{4, 4}, {8, 8}, {12, 21}}) {
        select(2, chaser);
        storeInto(number);
    }
    play().chasersOffButton.click();
    play().autoTempoBar.setValue(60);  // unchanged: one preset every 5 s
    play().autoButton.click();
    EXPECT_EQ(play().autoButton.caption(), "AUTO ON");
    EXPECT_EQ(play().autoTimer.interval(), 5000);
    // Auto recalls its first preset at the click, without waiting for the timer: the last one
    // stored was 21, but the sequence already starts at 4.
    std::vector<int> sequence{state().curPreset + 1};
    for (int i = 0; i < 5; ++i) {
        scheduler.advance(5000);
        sequence.push_back(state().curPreset + 1);
        EXPECT_EQ(output(2), sequence.back());
    }
    EXPECT_EQ(sequence, (std::vector<int>{4, 8, 21, 4, 8, 21}));

    // A recall by hand does not move the sequence.
    preset(4).click();
    scheduler.advance(5000);
    EXPECT_EQ(state().curPreset + 1, 4) << "after 21 comes 4";
    // Auto keeps its own position, which is now at 4. If it followed this recall of 21 it would
    // wrap to 4 next; instead it goes on to 8.
    preset(21).click();
    scheduler.advance(5000);
    EXPECT_EQ(state().curPreset + 1, 8);

    // Auto recalls even while COPY TO PRESET is armed, and leaves it armed.
    play().copyToPresetButton.click();
    scheduler.advance(5000);
    EXPECT_EQ(state().curPreset + 1, 21);
    EXPECT_TRUE(play().copyMode);
    EXPECT_EQ(preset(1).back(), colours::buttonFace);

    play().autoButton.click();
    EXPECT_EQ(play().autoButton.caption(), "AUTO OFF");
    EXPECT_FALSE(play().autoTimer.running());
    // Four periods pass, so a timer still running would have moved on from 21.
    scheduler.advance(20000);
    EXPECT_EQ(state().curPreset + 1, 21);
}

TEST_F(Presets, AutoWithNothingStoredStaysOffAndSearchesAgain) {
    play().autoButton.click();
    EXPECT_EQ(play().autoButton.caption(), "AUTO OFF");
    EXPECT_EQ(play().autoPreset, -1);
    // The timer runs although the caption says OFF; its ticks find no stored preset and leave
    // curPreset at 32.
    EXPECT_TRUE(play().autoTimer.running());
    scheduler.advance(20000);
    EXPECT_EQ(state().curPreset, 32);
    storeInto(30);
    play().autoButton.click();
    EXPECT_EQ(play().autoButton.caption(), "AUTO ON");
    EXPECT_EQ(play().autoPreset, 29);
}

TEST_F(Presets, AutoTempoTexts) {
    // From the opening the boxes say the pace the bar gives: a preset every 5 s.
    EXPECT_EQ(play().autoTempoText.text(), " 12 Bpm");
    EXPECT_EQ(play().autoSecondsText.text(), " 5 Sec");
    EXPECT_EQ(play().autoTempoText.text(), PlaybackDesk::autoBpmText(play().autoTempoBar.value()));
    EXPECT_EQ(play().autoSecondsText.text(), PlaybackDesk::autoSecText(play().autoTempoBar.value()));
    EXPECT_EQ(play().autoTempoBar.min(), 5);
    EXPECT_EQ(play().autoTempoBar.max(), 960);
    EXPECT_EQ(play().autoTempoBar.value(), 60);
    EXPECT_EQ(play().autoTempoBar.smallChange, 1);
    EXPECT_EQ(play().autoTempoBar.largeChange, 50);
    // Auto only switches on when a preset is stored, and the interval checks below are made with
    // it running.
    storeInto(1);
    play().autoButton.click();
    struct Case {
        int v;
        const char* bpm;
        const char* sec;
        int interval;
    };
    // The tempo is v / 5 and the pause 300 / v seconds, rounded down to 5 ms for the timer and to
    // 0.05 s for the text. For v = 301 that is 60.2 Bpm and 0.9967 s, giving 995 ms and .95 Sec.
    for (const Case& c : {Case{5, " 1 Bpm", " 60 Sec", 60000}, Case{7, " 1.4 Bpm", " 42.85 Sec", 42855},
                          Case{60, " 12 Bpm", " 5 Sec", 5000}, Case{301, " 60.2 Bpm", " .95 Sec", 995},
                          Case{960, " 192 Bpm", " .3 Sec", 310}}) {
        play().autoTempoBar.setValue(c.v);
        EXPECT_EQ(play().autoTempoText.text(), c.bpm) << c.v;
        EXPECT_EQ(play().autoSecondsText.text(), c.sec) << c.v;
        EXPECT_EQ(play().autoTimer.interval(), c.interval) << c.v;
    }
    play().autoButton.click();
    play().autoTempoBar.setValue(100);
    EXPECT_FALSE(play().autoTimer.running()) << "the tempo bar does not start a sequence that is off";
}

TEST_F(Presets, PlaydeskOffPutsEverythingToRest) {
    program(1, 2, {200});
    program(3, 2, {150});
    state().submasterLevel(0, 0) = 255;
    select(1, 2);
    select(3, 2);
    play().submasterFaders[0].setValue(0);
    storeInto(2);
    play().autoButton.click();
    play().masterFader.setValue(20);
    // Armed only after storeInto, which would have disarmed it again.
    play().copyToPresetButton.click();
    play().playdeskOffButton.click();
    EXPECT_EQ(play().autoButton.caption(), "AUTO OFF");
    EXPECT_TRUE(litPresetLamps().empty());
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(player(n).chaser, 0);
    // 255 is the zero end of a submaster fader, so this is rest and not full output.
    for (const auto& f : play().submasterFaders) EXPECT_EQ(f.value(), 255);
    EXPECT_EQ(play().masterFader.value(), 20);
    EXPECT_TRUE(play().copyMode) << "copy mode is left as it was";
    EXPECT_EQ(preset(2).back(), colours::presetMark);
    tick();
    // The master at 20 still lets output through, so zero on these slots comes from the stopped
    // players and lowered submasters.
    for (int slot = 0; slot < 64; ++slot) ASSERT_EQ(out(slot), 0);
}
