// SPDX-License-Identifier: Apache-2.0
// MIDI Learn and the Devices window on a desk in virtual time: a clicked
// desk control and then a hardware message make a pair in the operator's
// profile for that device; the window lists the ports the program reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempFolder.h"
#include "playback/PlaybackFixture.h"
#include "remote/MidiLearn.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The shipped profiles have an entry for this port name, so pairs learned on it are added to an
// existing profile and not to a new one.
const char* kApc = "APC MINI:APC MINI MIDI 1";

// Runs one MidiLearn against the fixture's desk and keeps what it saves. Clicks go in through the
// menu's pick hook, hardware messages through message(), and the outcome is read from the status
// text, the saved list and the folder on disk.
class MidiLearnTest : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        shipped = loadMidiProfiles(builtInMidiProfileFolder(), "");
        // Needs the desk, so it comes after the base SetUp.
        learn = std::make_unique<MidiLearn>(*desk, folder.path("midi"));
        // Answers from the shipped set every time, even after a save. The second save in the
        // pairing test still holds the first pair, so that pair cannot have come from here.
        learn->profileOf = [this](const std::string& port) { return shipped.forPort(port); };
        learn->saved = [this](const MidiProfile& p) { saved.push_back(p); };
    }
    void TearDown() override {
        // MidiLearn was built on a reference to the desk, so it goes before the base fixture is
        // torn down.
        learn.reset();
        PlaybackFixture::TearDown();
    }
    MidiMenu& menu() { return desk->midiMenu(); }
    // A desk control clicked while learning.
    bool pick(const Control& c) {
        HandlerGate::Scope handler;
        // True means Learn took the click and the control must not act; an unset hook counts as
        // not taken.
        return menu().pick && menu().pick(c);
    }
    // True means Learn used up the message; false leaves it to play the desk.
    bool heard(const char* port, const Bytes& b) { return learn->message(port, b); }
    std::string status() { return menu().learnStatus.text(); }

    TempFolder folder;
    MidiProfileSet shipped;
    std::unique_ptr<MidiLearn> learn;
    // One entry for each save, in order, so the size shows whether a message made a pair.
    std::vector<MidiProfile> saved;
};

TEST_F(MidiLearnTest, AClickedControlAndAHardwareControlMakeAPair) {
    EXPECT_TRUE(menu().learnItem.enabled());
    EXPECT_FALSE(pick(play().submasterFaders[2])) << "Learn is off: the click acts";
    menu().learnItem.click();
    ASSERT_TRUE(learn->learning());
    EXPECT_TRUE(menu().learnItem.checked());
    EXPECT_TRUE(menu().learnStatus.visible());
    EXPECT_NE(status().find("click a desk fader or button"), std::string::npos) << status();

    // A fader takes a CC; a note is refused and said.
    ASSERT_TRUE(pick(play().submasterFaders[2]));
    EXPECT_NE(status().find("submaster 3"), std::string::npos) << status();
    // 0x90 is a note-on for channel 1. The message is used up although it makes no pair, and the
    // picked fader keeps waiting for a CC.
    EXPECT_TRUE(heard(kApc, {0x90, 98, 127}));
    EXPECT_NE(status().find("is a fader"), std::string::npos) << status();
    EXPECT_TRUE(saved.empty());
    // The first CC message is enough: controller 60 at value 12 completes the pair and saves at
    // once.
    EXPECT_TRUE(heard(kApc, {0xB0, 60, 12}));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].id, "apc-mini");
    EXPECT_TRUE(std::filesystem::exists(folder.path("midi/apc-mini.json")));
    EXPECT_NE(status().find("CC 60"), std::string::npos) << status();
    EXPECT_NE(status().find("submaster 3"), std::string::npos) << status();
    // The rest of the fader's sweep plays the desk.
    EXPECT_FALSE(heard(kApc, {0xB0, 60, 20}));
    EXPECT_FALSE(heard(kApc, {0xB0, 60, 0}));

    // Learn stays on: a button next; its release is Learn's, the next press plays.
    ASSERT_TRUE(pick(column(2).chaserButtons[4]));
    EXPECT_TRUE(heard(kApc, {0x90, 98, 127}));
    EXPECT_TRUE(heard(kApc, {0x80, 98, 0}));
    EXPECT_FALSE(heard(kApc, {0x90, 98, 127}));
    ASSERT_EQ(saved.size(), 2u);
    // Plays the saved profile through a fresh surface, so the checks rest on the profile's content
    // and not on Learn's state.
    MidiSurface surface(saved[1]);
    std::vector<std::string> lines;
    // column() counts from 1 and chaserButtons from 0, so column(2).chaserButtons[4] is player 2,
    // chaser 5.
    EXPECT_EQ(surface.input({0x90, 98, 127}, 0, lines), std::vector<json>{json({{"player", 2}, {"chaser", 5}})});
    // The 7-bit top value 127 must reach the full level 255.
    EXPECT_EQ(surface.input({0xB0, 60, 127}, 0, lines), std::vector<json>{json({{"submaster", 3}, {"level", 255}})});
    EXPECT_EQ(surface.input({0x90, 56, 127}, 0, lines), std::vector<json>{json({{"player", 1}, {"chaser", 1}})})
        << "the shipped controls are kept";

    // A device without a profile gets one of its own.
    ASSERT_TRUE(pick(play().presetButtons[2]));
    EXPECT_TRUE(heard("nanoPAD2:nanoPAD2 MIDI 1 24:0", {0x99, 36, 100}));
    ASSERT_EQ(saved.size(), 3u);
    // The new profile's id is the port name up to the first colon.
    EXPECT_EQ(saved[2].id, "nanoPAD2");
    // Reads the folder back from disk, so the written file must match the same port again, not
    // just the profile handed to the callback.
    EXPECT_EQ(loadMidiProfiles("", folder.path("midi")).forPort("nanoPAD2:nanoPAD2 MIDI 1 24:0")->id, "nanoPAD2");

    // A control MIDI cannot play is taken (it does not act) and said.
    ASSERT_TRUE(pick(main().clearMixerButton));
    EXPECT_NE(status().find("cannot be played from MIDI"), std::string::npos) << status();
    // The refused control leaves no target waiting, so the next note goes through to the desk.
    EXPECT_FALSE(heard(kApc, {0x90, 99, 127}));

    menu().learnItem.click();
    EXPECT_FALSE(learn->learning());
    EXPECT_FALSE(menu().learnStatus.visible());
    EXPECT_FALSE(pick(play().submasterFaders[2]));
    EXPECT_FALSE(heard(kApc, {0xB0, 61, 5}));
    // Still three: neither the refused control nor the messages after it saved anything.
    EXPECT_EQ(saved.size(), 3u);
}

TEST_F(MidiLearnTest, AProfileThatCannotBeSavedIsSaidAndLearnCarriesOn) {
    // A plain file stands where the profile folder's parent should be, so file/midi cannot be
    // created and the save must fail.
    folder.write("file", "x");
    // A second MidiLearn on the same desk. The test relies on the menu's pick hook now leading to
    // this one, since the click below goes through the menu while the message goes straight to
    // blocked.
    MidiLearn blocked(*desk, folder.path("file/midi"));
    blocked.profileOf = learn->profileOf;
    blocked.setLearning(true);
    ASSERT_TRUE(pick(play().tapButton));
    // The message counts as used up even though the save fails, so it does not also play the desk.
    EXPECT_TRUE(blocked.message(kApc, {0x90, 98, 127}));
    EXPECT_NE(status().find("could not save"), std::string::npos) << status();
    EXPECT_TRUE(blocked.learning());
}

TEST_F(MidiLearnTest, EveryFaderAndButtonMidiPlaysIsATarget) {
    MainDesk& m = main();
    PlaybackDesk& p = play();
    const std::vector<std::pair<const Control*, json>> cases = {
        {&m.channelFaders[11], "channel 12"},
        {&m.stepLevelFader, "step_level"},
        {&p.submasterFaders[0], "submaster 1"},
        {&p.masterFader, "master"},
        {&p.players[2].speedBar, "speed 3"},
        {&p.autoTempoBar, "auto_tempo"},
        {&m.playPauseButton, {{"runner", "play_pause"}}},
        {&m.stopButton, {{"runner", "stop"}}},
        {&p.players[3].chaserButtons[15], {{"player", 4}, {"chaser", 16}}},
        {&p.players[0].offButton, {{"player", 1}, {"off", true}}},
        {&p.presetButtons[31], {{"preset", 32}}},
        {&p.chasersOffButton, {{"chasers_off", true}}},
        {&p.submastersOffButton, {{"submasters_off", true}}},
        {&p.playdeskOffButton, {{"playdesk_off", true}}},
        {&p.autoButton, {{"auto", "toggle"}}},
        {&p.copyToPresetButton, {{"copy_to_preset", "toggle"}}},
        {&p.tapButton, {{"tap", true}}},
        {&m.clearMixerButton, nullptr},
        {&m.playDeskButton, nullptr},
        {&m.speedFader, nullptr},
    };
    // The JSON type of want selects the check: null for no target, a string for a fader's name, an
    // object for the message a button sends.
    for (const auto& [control, want] : cases) {
        SCOPED_TRACE(want.dump());
        const auto target = midiLearnTargetOf(*desk, *control);
        if (want.is_null()) {
            EXPECT_FALSE(target);
        } else if (want.is_string()) {
            // Stops the test before an empty target or fader is dereferenced.
            ASSERT_TRUE(target && target->fader);
            EXPECT_EQ(target->fader->name(), want.get<std::string>());
        } else {
            ASSERT_TRUE(target && !target->fader);
            EXPECT_EQ(target->press, want);
        }
    }
}

TEST_F(MidiLearnTest, TheDevicesWindowListsThePorts) {
    MidiDevicesModel& w = menu().devices;
    menu().devicesItem.click();
    ASSERT_TRUE(w.window.shown());
    // No ports callback is set yet, and the window must cope with that by showing an empty list.
    EXPECT_EQ(w.ports.count(), 0);
    EXPECT_NE(w.summary.text().find("No MIDI ports"), std::string::npos);

    std::vector<MidiPortInfo> ports = {{"APC MINI:APC MINI MIDI 1", true, true, "apc-mini", ""},
                                       {"tolmara:out", false, false, "generic", ""}};
    // Holds the local vector by reference, so the later change to ports[0] reaches the window
    // without setting the callback again.
    learn->ports = [&ports] { return ports; };
    // The list is refreshed by the scheduler, so virtual time has to pass before the new ports
    // appear.
    scheduler.advance(500);
    ASSERT_EQ(w.ports.count(), 2);
    EXPECT_NE(w.ports.items()[0].text.find("APC MINI:APC MINI MIDI 1"), std::string::npos);
    EXPECT_NE(w.ports.items()[0].text.find("profile apc-mini"), std::string::npos);
    EXPECT_NE(w.ports.items()[0].text.find("nothing yet"), std::string::npos);
    EXPECT_NE(w.ports.items()[1].text.find("not connected"), std::string::npos);
    EXPECT_EQ(w.summary.text(), "2 ports, 1 connected");

    // It follows the ports while shown.
    ports[0].lastMessage = describeMidiMessage({0x90, 56, 127});
    scheduler.advance(500);
    EXPECT_NE(w.ports.items()[0].text.find("last: note 56 on, velocity 127, channel 1"), std::string::npos)
        << w.ports.items()[0].text;
    w.closeButton.click();
    EXPECT_FALSE(w.window.shown());
}

// A bare menu with no MidiLearn attached; in the fixture, where one is built on the desk, the
// learn item starts enabled.
TEST(MidiLearnMenu, WithoutMidiTheItemsAreGreyed) {
    MidiMenu menu;
    EXPECT_FALSE(menu.learnItem.enabled());
    EXPECT_FALSE(menu.devicesItem.enabled());
    EXPECT_FALSE(menu.learnStatus.visible());
}

}  // namespace
}  // namespace tolmara::testing
