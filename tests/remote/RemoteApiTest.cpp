// SPDX-License-Identifier: Apache-2.0
// The remote commands run on a desk in virtual time: each one must do what
// the same press on the playback desk does, show in the state a client
// reads, and reach the DMX frame at the next transmitter tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "playback/PlaybackFixture.h"
#include "remote/OscMap.h"
#include "remote/RemoteApi.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;

// Drives a desk with JSON commands through runRemoteCommand() and reads the outcome from
// remoteState(), the output frame after a tick and the desk's own controls. A table of commands
// runs in order on one desk, so a case may build on what the cases before it left. Refusals are
// checked for their wording and for leaving the state as it was. The later tests cover what the
// transports build on: state patches, the watch that says when a new state is due, and the names
// of the faders that commands move.
struct CommandCase {
    const char* command;
    bool ok;
    std::function<void(const json& state)> check;
};

// Each test gets a desk with two programmed chasers and one submaster look. The helpers take
// commands as JSON text and compare whole states, so a side effect somewhere else in the state
// shows as well.
class RemoteApiTest : public PlaybackFixture {
protected:
    void SetUp() override {
        // The base class goes first, because the lines below use the desk and the show state it
        // provides.
        PlaybackFixture::SetUp();
        // Player 1 gets chaser 3 with two steps, at 200 and 100; player 2 gets chaser 1 with the
        // single step 50. Other chasers stay empty, which the refusals below depend on.
        program(1, 3, {200, 100});
        program(2, 1, {50});
        // Submaster 4 holds 255 on channel 10.
        state().submasterLevel(3, 9) = 255;
        // The show as set up is where undo stops.
        desk->startUndoHistoryHere();
    }
    // The text must be valid JSON, as parse() throws otherwise. Bad commands in these tests are
    // therefore well-formed JSON with a wrong content.
    CommandResult run(const char* text) { return runRemoteCommand(*desk, json::parse(text)); }
    // Builds a new state on every call. A copy kept from before a command does not follow the
    // desk, which is what the before and after comparisons need.
    json st() { return remoteState(*desk); }
    // Each command in turn: whether it is taken (a refusal says why), and
    // what the state shows after it.
    void runCases(const std::vector<CommandCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const CommandResult r = run(c.command);
            EXPECT_EQ(r.ok, c.ok) << r.error;
            if (!c.ok) {
                EXPECT_FALSE(r.error.empty());
            }
            // Runs after a refusal too, so a case can show that the refused value did not get in.
            c.check(st());
        }
    }
    // Each command is refused with a message that says the given words, and
    // nothing in the state changes.
    void expectRefused(const std::vector<std::pair<const char*, const char*>>& cases) {
        // Taken once for all the cases. The comparison at the end covers them together, so the
        // trace names the command for a wrong message but not for an unwanted change.
        const json before = st();
        for (const auto& [text, expected] : cases) {
            SCOPED_TRACE(text);
            const CommandResult r = run(text);
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(expected), std::string::npos) << r.error;
        }
        EXPECT_EQ(statePatch(before, st()), json::object());
    }
};

TEST_F(RemoteApiTest, CommandsChangeWhatTheStateShows) {
    // The order matters. Preset 7 is refused while it is empty, stored once copy is armed, and is
    // then what lets AUTO start. Sending true twice for copy or AUTO leaves it on: these commands
    // set a value and do not toggle as a button press may.
    const std::vector<CommandCase> cases = {
        {R"({"player":1,"chaser":3})", true,
         [](const json& s) {
             EXPECT_EQ(s["players"][0]["chaser"], 3);
             EXPECT_EQ(s["players"][0]["step"], 1);
             // 140 is the tempo at the default speed value of 100.
             EXPECT_EQ(s["players"][0]["tempo"], 140);
         }},
        {R"({"player":1,"speed":0})", true,
         [](const json& s) {
             EXPECT_EQ(s["players"][0]["speed"], 0);
             // The speed value runs against the tempo: 0 is the fastest, here 280, twice the tempo
             // at 100.
             EXPECT_EQ(s["players"][0]["tempo"], 280);
         }},
        {R"({"player":1,"off":true})", true,
         [](const json& s) {
             EXPECT_EQ(s["players"][0]["chaser"], 0);
             // Switching the player off puts the speed back to 100, although the command before
             // had set it to 0.
             EXPECT_EQ(s["players"][0]["speed"], 100);
             // A stopped player has no tempo, so the number is null while the text still says what
             // the desk's box shows.
             EXPECT_EQ(s["players"][0]["tempo"], nullptr);
             EXPECT_EQ(s["players"][0]["tempo_text"], "OFF");
         }},
        {R"({"player":1,"chaser":5})", false, [](const json& s) { EXPECT_EQ(s["players"][0]["chaser"], 0); }},
        {R"({"player":2,"chaser":1})", true, [](const json& s) { EXPECT_EQ(s["players"][1]["chaser"], 1); }},
        {R"({"player":2,"chaser":0})", true, [](const json& s) { EXPECT_EQ(s["players"][1]["chaser"], 0); }},
        {R"({"preset":7})", false, [](const json& s) { EXPECT_EQ(s["presets"][6]["stored"], false); }},
        {R"({"copy_to_preset":true})", true, [](const json& s) { EXPECT_EQ(s["copy_armed"], true); }},
        {R"({"copy_to_preset":true})", true, [](const json& s) { EXPECT_EQ(s["copy_armed"], true); }},
        {R"({"preset":7})", true,
         [](const json& s) {
             EXPECT_EQ(s["presets"][6]["stored"], true);
             EXPECT_EQ(s["current_preset"], 7);
             // Storing uses the arming up, so the next press of a preset recalls again.
             EXPECT_EQ(s["copy_armed"], false);
         }},
        {R"({"auto_tempo":301})", true,
         [](const json& s) {
             EXPECT_EQ(s["auto_tempo"], 301);
             // The box shows a fifth of the value: 301 / 5 = 60.2.
             EXPECT_EQ(s["auto_tempo_text"], "60.2 Bpm") << "as the desk's box shows it";
         }},
        {R"({"auto":true})", true, [](const json& s) { EXPECT_EQ(s["auto"], true); }},
        {R"({"auto":true})", true, [](const json& s) { EXPECT_EQ(s["auto"], true); }},
        {R"({"auto":false})", true, [](const json& s) { EXPECT_EQ(s["auto"], false); }},
        {R"({"submaster":4,"level":200})", true,
         [](const json& s) {
             EXPECT_EQ(s["submasters"][3]["level"], 200);
             EXPECT_EQ(s["submasters"][3]["effective"], 200);
         }},
        {R"({"master":50})", true,
         [](const json& s) {
             EXPECT_EQ(s["master"], 50);
             EXPECT_EQ(s["submasters"][3]["level"], 200);
             // The master scales what goes out and leaves the fader alone: 200 * 50 / 100 = 100.
             EXPECT_EQ(s["submasters"][3]["effective"], 100);
         }},
        {R"({"submasters_off":true})", true,
         [](const json& s) {
             EXPECT_EQ(s["submasters"][3]["level"], 0);
             EXPECT_EQ(s["master"], 50);
         }},
        {R"({"sync":false})", true,
         [](const json& s) {
             EXPECT_EQ(s["sync"], false);
             // Off reads as 0 ms. Below, true brings 15 ms, and a number sets the time itself.
             EXPECT_EQ(s["sync_ms"], 0);
         }},
        {R"({"sync":true})", true, [](const json& s) { EXPECT_EQ(s["sync_ms"], 15); }},
        {R"({"sync":40})", true, [](const json& s) { EXPECT_EQ(s["sync_ms"], 40); }},
    };
    runCases(cases);
}

TEST_F(RemoteApiTest, ACommandReachesTheNextFrame) {
    // A tick before any command shows that the channel starts dark, so the later 255 must come
    // from the submaster.
    tick();
    ASSERT_EQ(out(9), 0);
    ASSERT_TRUE(run(R"({"submaster":4,"level":255})").ok);
    tick();
    // Slots count from 0, so slot 9 is channel 10, the one submaster 4 holds at 255.
    EXPECT_EQ(out(9), 255);
    ASSERT_TRUE(run(R"({"master":0})").ok);
    tick();
    EXPECT_EQ(out(9), 0);
    ASSERT_TRUE(run(R"({"master":100})").ok);

    ASSERT_TRUE(run(R"({"player":1,"chaser":3})").ok);
    tick();
    // Player 1 crossfades from step 1 (200) towards step 2 (100).
    EXPECT_GT(out(0), 100);
    // The state must show the same level the transmitter sent, both in the frame and in the
    // channel list.
    EXPECT_EQ(st()["frame"][0], out(0));
    EXPECT_EQ(st()["channels"][0], out(0));
    ASSERT_TRUE(run(R"({"playdesk_off":true})").ok);
    tick();
    for (int slot = 0; slot < 64; ++slot) EXPECT_EQ(out(slot), 0) << slot;
}

TEST_F(RemoteApiTest, PresetRecallAndAutoGoThroughTheButtons) {
    ASSERT_TRUE(run(R"({"player":1,"chaser":3})").ok);
    ASSERT_TRUE(run(R"({"player":2,"speed":40})").ok);
    ASSERT_TRUE(run(R"({"submaster":4,"level":128})").ok);
    // With copy armed, the next preset command stores the three settings made above.
    ASSERT_TRUE(run(R"({"copy_to_preset":true})").ok);
    ASSERT_TRUE(run(R"({"preset":2})").ok);
    ASSERT_TRUE(run(R"({"chasers_off":true})").ok);
    ASSERT_TRUE(run(R"({"submasters_off":true})").ok);
    // Makes sure the chaser is really off, or the recall below would prove nothing.
    EXPECT_EQ(st()["players"][0]["chaser"], 0);

    ASSERT_TRUE(run(R"({"preset":2})").ok);
    const json s = st();
    EXPECT_EQ(s["players"][0]["chaser"], 3);
    EXPECT_EQ(s["players"][1]["speed"], 40);
    EXPECT_EQ(s["submasters"][3]["level"], 128);
    // The lamps count from 0, so index 1 is preset 2. This looks at the desk's own lamp and not at
    // the state.
    EXPECT_TRUE(play().presetLamps[1].back() == colours::lit);

    // AUTO with no other preset stays on preset 2; the desk's own timer steps it.
    ASSERT_TRUE(run(R"({"chasers_off":true})").ok);
    ASSERT_TRUE(run(R"({"auto":true})").ok);
    // The chaser was switched off just before, so chaser 3 can only be back because AUTO recalled
    // preset 2.
    EXPECT_EQ(st()["players"][0]["chaser"], 3);
    ASSERT_TRUE(run(R"({"playdesk_off":true})").ok);
    // PlayDesk OFF ends AUTO as well; no separate command is needed.
    EXPECT_EQ(st()["auto"], false);
}

TEST_F(RemoteApiTest, AutoWithNothingStoredIsRefusedAsTheButtonRefusesIt) {
    // The fixture stores no preset, so AUTO has nothing to step through.
    const CommandResult r = run(R"({"auto":true})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("stored preset"), std::string::npos);
    EXPECT_EQ(st()["auto"], false);
}

TEST_F(RemoteApiTest, BadCommandsGetAClearErrorAndChangeNothing) {
    // A second command key is told apart from a key that belongs to another command: preset with
    // master is "one command per message", preset with level "does not go with". Undo has nothing
    // to take back because SetUp starts the history after its own changes. For the tempo range,
    // 150 is less than 2 * 100, 10 lies below 20 and 500 above 400. A speed of 1e300 must be
    // refused by its range before it is made an integer.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"([1,2])", "JSON object"},
        {R"("preset")", "JSON object"},
        {R"({})", "no command"},
        {R"({"fly":true})", "unknown command \"fly\""},
        {R"({"player":5,"chaser":1})", "1..4"},
        {R"({"player":0,"off":true})", "1..4"},
        {R"({"player":"1","off":true})", "whole number"},
        {R"({"player":1})", "exactly one"},
        {R"({"player":1,"chaser":1,"speed":3})", "exactly one"},
        {R"({"player":1,"chaser":17})", "0..16"},
        {R"({"player":1,"chaser":2.5})", "whole number"},
        {R"({"player":1,"speed":199})", "0..198"},
        {R"({"player":1,"speed":-1})", "0..198"},
        {R"({"player":1,"speed":1e300})", "0..198"},
        {R"({"player":1,"off":false})", "only takes true"},
        {R"({"player":1,"off":1})", "true or false"},
        {R"({"preset":0})", "1..32"},
        {R"({"preset":33})", "1..32"},
        {R"({"preset":null})", "whole number"},
        {R"({"submaster":13,"level":1})", "1..12"},
        {R"({"submaster":1,"level":256})", "0..255"},
        {R"({"submaster":1})", "\"level\" is missing"},
        {R"({"master":101})", "0..100"},
        {R"({"master":255})", "0..100"},
        {R"({"auto_tempo":4})", "5..960"},
        {R"({"auto":"on"})", "true or false"},
        {R"({"chasers_off":false})", "only takes true"},
        {R"({"sync":101})", "0..100"},
        {R"({"preset":1,"master":3})", "one command per message"},
        {R"({"preset":1,"level":3})", "does not go with"},
        {R"({"player":1,"beat":3})", "0 (off), 0.5, 1, 2 or 4"},
        {R"({"player":1,"beat":"1"})", "0 (off), 0.5, 1, 2 or 4"},
        {R"({"player":1,"beat":-1})", "0 (off), 0.5, 1, 2 or 4"},
        {R"({"player":1,"beat":1,"chaser":3})", "exactly one"},
        {R"({"tap":false})", "only takes true"},
        {R"({"auto_beat":-1})", "0..64"},
        {R"({"auto_beat":1.5})", "whole number"},
        {R"({"undo":true})", "nothing to undo"},
        {R"({"redo":false})", "only takes true"},
        {R"({"tempo_range":120})", "[low, high]"},
        {R"({"tempo_range":[90]})", "[low, high]"},
        {R"({"tempo_range":[90,"180"]})", "[low, high]"},
        {R"({"tempo_range":[100,150]})", "twice the bottom"},
        {R"({"tempo_range":[10,200]})", "20 to 400"},
        {R"({"tempo_range":[200,500]})", "20 to 400"},
    };
    expectRefused(cases);
}

// Taps set the beat clock the state shows; a player in beat mode says so
// and shows the clock's tempo in its tempo box.
TEST_F(RemoteApiTest, TapsAndBeatModeShowInTheState) {
    json s = st();
    // No song plays: the track offers nothing; the range is the default.
    const json noTrack = {{"state", "none"}, {"bpm", nullptr}, {"confidence", nullptr}, {"range", {90.0, 180.0}}};
    EXPECT_EQ(s["beat"], json({{"bpm", nullptr}, {"source", "off"}, {"confidence", 0.0}, {"beat_ms", nullptr}, {"track", noTrack}}));
    EXPECT_EQ(s["players"][0]["beat"], 0);
    EXPECT_EQ(s["auto_beat"], 0);
    // Eight taps make seven gaps of 500 ms, and 60000 / 500 = 120 bpm. Time does not move after
    // the last tap, so the state is read at the moment of that tap.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(run(R"({"tap":true})").ok);
        if (i < 7) scheduler.advance(500);
    }
    ASSERT_TRUE(run(R"({"player":1,"chaser":3})").ok);
    ASSERT_TRUE(run(R"({"player":1,"beat":0.5})").ok);
    ASSERT_TRUE(run(R"({"auto_beat":2})").ok);
    s = st();
    EXPECT_EQ(s["beat"], json({{"bpm", 120.0}, {"source", "tap"}, {"confidence", 1.0}, {"beat_ms", 500.0}, {"track", noTrack}}));
    EXPECT_EQ(s["players"][0]["beat"], 0.5);
    // Half a beat per step at 120 bpm gives 120 / 0.5 = 240 steps a minute.
    EXPECT_EQ(s["players"][0]["tempo"], 240);
    EXPECT_EQ(s["auto_beat"], 2);
    ASSERT_TRUE(run(R"({"player":1,"beat":0})").ok);
    // With beat mode off, the player is back on the tempo of its own speed value, 140 at the
    // default 100.
    EXPECT_EQ(st()["players"][0]["tempo"], 140);
}

TEST_F(RemoteApiTest, TheTempoRangeIsSetAndShownWithThePlaybackDeskClosedToo) {
    ASSERT_TRUE(run(R"({"tempo_range":[75,150]})").ok);
    EXPECT_EQ(st()["beat"]["track"]["range"], json({75.0, 150.0}));
    EXPECT_EQ(play().tempoRangeButton.caption(), "75-150");
    // Closing the playback desk asks first, so the answer has to be queued before the request.
    dialogs.answers.push_back(MsgResult::Yes);
    ASSERT_TRUE(desk->requestClosePlaydesk());
    // The range is still taken with the desk closed. Ends need not be whole numbers, and 121 is
    // exactly 2 * 60.5, which is enough.
    ASSERT_TRUE(run(R"({"tempo_range":[60.5,121]})").ok);
    EXPECT_EQ(st()["beat"]["track"]["range"], json({60.5, 121.0}));
}

TEST_F(RemoteApiTest, ExtraKeysForTheTransportAreAllowed) {
    // "id" and "key" are passed over, unlike a "level" on a preset, which is refused as a key that
    // does not go with it.
    EXPECT_TRUE(run(R"({"submaster":1,"level":5,"id":17,"key":"x"})").ok);
}

TEST_F(RemoteApiTest, ACommandInsideADialogWaitsForItToClose) {
    // Stands in for an open dialog and lasts to the end of the test, so the command finds the gate
    // taken.
    HandlerGate::Scope modal;
    const CommandResult r = run(R"({"master":10})");
    EXPECT_FALSE(r.ok);
    // busy sets this apart from a plain refusal: the command itself is good and can be sent again
    // once the dialog has closed.
    EXPECT_TRUE(r.busy);
    EXPECT_EQ(st()["master"], 100);
}

TEST_F(RemoteApiTest, AClosedPlaybackDeskIsReportedAndNotReopened) {
    dialogs.answers.push_back(MsgResult::Yes);
    ASSERT_TRUE(desk->requestClosePlaydesk());
    const CommandResult r = run(R"({"preset":1})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("closed"), std::string::npos);
    // A remote command must not bring back a window the operator has closed, so it fails instead
    // of opening one.
    EXPECT_EQ(desk->playdeskIfOpen(), nullptr);
    EXPECT_EQ(st()["playdesk_open"], false);
}

TEST_F(RemoteApiTest, TheStateNamesChasersSubmastersAndTheOutput) {
    const json s = st();
    ASSERT_EQ(s["players"].size(), 4u);
    ASSERT_EQ(s["chasers"].size(), 4u);
    ASSERT_EQ(s["chasers"][0].size(), 16u);
    EXPECT_EQ(s["chasers"][0][2]["name"], "Chaser 3");
    // The mark shows which chasers hold something. Index 2 is chaser 3, programmed in SetUp; its
    // neighbour at index 3 is empty.
    EXPECT_EQ(s["chasers"][0][2]["marked"], true);
    EXPECT_EQ(s["chasers"][0][3]["marked"], false);
    EXPECT_EQ(s["chasers"][0][10]["name"], "chaser 11");
    EXPECT_EQ(s["presets"].size(), 32u);
    EXPECT_EQ(s["submasters"].size(), 12u);
    EXPECT_EQ(s["submasters"][11]["name"], "12");
    EXPECT_EQ(s["channels"].size(), 64u);
    EXPECT_EQ(s["frame"].size(), 256u);
    // 0 means that no preset is lit; the presets themselves count from 1.
    EXPECT_EQ(s["current_preset"], 0);
    EXPECT_EQ(s["auto_tempo"], 60);
    // The starting value of 60 gives 60 / 5 = 12, the same fifth as for 301 above.
    EXPECT_EQ(s["auto_tempo_text"], "12 Bpm") << "the desk's box at opening: the pace the bar gives";
    EXPECT_EQ(s["output"]["interval_ms"], 70);
    // 1000 / 70 is about 14.29, and the tolerance takes that value as it is or rounded to 14.3.
    EXPECT_NEAR(s["output"]["frames_per_second"].get<double>(), 14.3, 0.05);
    EXPECT_EQ(s["music"]["state"], "not found");
}

// The preset lamps of every remote follow the desk's: PlayDesk OFF puts them
// out, though the desk still remembers the preset it handled last.
TEST_F(RemoteApiTest, ThePresetLampGoesOutWithTheDesksOnPlayDeskOff) {
    ASSERT_TRUE(run(R"({"player":1,"chaser":3})").ok);
    ASSERT_TRUE(run(R"({"copy_to_preset":true})").ok);
    ASSERT_TRUE(run(R"({"preset":3})").ok);
    // Kept as the "before" of the OSC feedback further down, while the lamp is still lit.
    const json lit = st();
    EXPECT_EQ(lit["current_preset"], 3);

    ASSERT_TRUE(run(R"({"playdesk_off":true})").ok);
    // The desk's own lamp is checked first, since the state has to agree with it.
    ASSERT_EQ(play().presetLamps[2].back(), colours::idleLamp);
    const json dark = st();
    EXPECT_EQ(dark["current_preset"], 0);
    const std::vector<OscMessage> feedback = oscFeedback(lit, dark);
    // PlayDesk OFF changes other things too, so the message is searched for instead of comparing
    // the whole list.
    EXPECT_NE(std::find(feedback.begin(), feedback.end(), OscMessage{"/tolmara/preset/3", {OscArg::integer(0)}}),
              feedback.end());

    // The lamp lights again with the next recall.
    ASSERT_TRUE(run(R"({"preset":3})").ok);
    // The stored preset outlives PlayDesk OFF: the recall works without storing it again.
    EXPECT_EQ(st()["current_preset"], 3);
}

// A submaster that holds a look is marked as the desk marks its level box.
TEST_F(RemoteApiTest, ASubmasterHoldingALookIsMarked) {
    EXPECT_EQ(st()["submasters"][1]["marked"], false);
    // Channels count from 0 here, so this raises channel 5. Any level above 0 is enough for the
    // submaster to hold a look.
    main().setChannelLevel(4, 180);
    main().submasterUpButton.click();  // submaster 2
    // Stores the faders as they stand into the chosen submaster, which is what sets the mark.
    main().submasterButton.click();
    ASSERT_EQ(play().submasterLevels[1].back(), colours::submasterMark);
    json s = st();
    EXPECT_EQ(s["submasters"][1]["marked"], true);
    // Its neighbour stays unmarked, so the store went to submaster 2 and not to the one chosen
    // before the step up.
    EXPECT_EQ(s["submasters"][0]["marked"], false);

    // Stored from empty faders, it holds nothing again.
    main().setChannelLevel(4, 0);
    // Storing over a look replaces it. With every fader down, an empty look takes its place and
    // the mark goes.
    main().submasterButton.click();
    EXPECT_EQ(st()["submasters"][1]["marked"], false);
}

// A client lays its faders out from these ranges: each end must be a value
// the command takes, and one step beyond it must be refused.
TEST_F(RemoteApiTest, TheFaderRangesAreWhatTheCommandsTake) {
    const json ranges = st()["ranges"];
    ASSERT_TRUE(ranges.is_object());
    EXPECT_EQ(ranges["speed"], json({{"min", 0}, {"max", 198}}));
    EXPECT_EQ(ranges["auto_tempo"], json({{"min", 5}, {"max", 960}}));
    EXPECT_EQ(ranges["level"], json({{"min", 0}, {"max", 255}}));
    EXPECT_EQ(ranges["master"], json({{"min", 0}, {"max", 100}}));

    // Ties an entry of "ranges" to the command that sets it and to the place in the state where
    // the value shows.
    struct FaderCase {
        const char* range;
        std::function<json(int)> command;
        std::function<json(const json&)> reading;
    };
    const std::vector<FaderCase> faders = {
        {"speed", [](int v) { return json{{"player", 2}, {"speed", v}}; },
         [](const json& s) { return s["players"][1]["speed"]; }},
        {"auto_tempo", [](int v) { return json{{"auto_tempo", v}}; }, [](const json& s) { return s["auto_tempo"]; }},
        {"level", [](int v) { return json{{"submaster", 4}, {"level", v}}; },
         [](const json& s) { return s["submasters"][3]["level"]; }},
        {"master", [](int v) { return json{{"master", v}}; }, [](const json& s) { return s["master"]; }},
    };
    for (const auto& f : faders) {
        SCOPED_TRACE(f.range);
        // The ends come from the state itself, so the loop tests what a client would really lay
        // its faders out from.
        const int lo = ranges[f.range]["min"], hi = ranges[f.range]["max"];
        for (const int end : {lo, hi}) {
            const CommandResult r = runRemoteCommand(*desk, f.command(end));
            EXPECT_TRUE(r.ok) << r.error;
            // Read back as well as accepted, so a command that quietly moved the end to another
            // value would fail.
            EXPECT_EQ(f.reading(st()), end);
        }
        // For the speed these are -1 and 199, and the error must name the range as "0..198".
        for (const int beyond : {lo - 1, hi + 1}) {
            const CommandResult r = runRemoteCommand(*desk, f.command(beyond));
            EXPECT_FALSE(r.ok) << beyond;
            EXPECT_NE(r.error.find(std::to_string(lo) + ".." + std::to_string(hi)), std::string::npos) << r.error;
        }
    }

    dialogs.answers.push_back(MsgResult::Yes);
    ASSERT_TRUE(desk->requestClosePlaydesk());
    EXPECT_TRUE(st()["ranges"].is_null()) << "no faders to measure while the playback desk is closed";
}

// The main desk's channel faders, STEP LEVEL and chaser runner: what MIDI
// surfaces play besides the playback desk, also with it closed.
TEST_F(RemoteApiTest, TheMainDesksFadersAndRunnerTakeCommands) {
    // Chaser 1-03 of the main desk: two steps.
    main().chaserUpButton.click();
    // The main desk starts on chaser 1, so two steps up reach chaser 3, the one with two steps.
    main().chaserUpButton.click();
    ASSERT_EQ(st()["main_desk"]["runner"]["chaser"], 3);
    // play_pause toggles, so three presses leave the runner running for the first STOP. That STOP
    // halts it and goes back to step 1; the second finds it stopped and takes the step level of
    // 128 down to 0.
    const std::vector<CommandCase> cases = {
        {R"({"channel":1,"level":255})", true,
         [](const json& s) { EXPECT_EQ(s["main_desk"]["faders"][0], 255); }},
        {R"({"channel":64,"level":7})", true,
         [](const json& s) { EXPECT_EQ(s["main_desk"]["faders"][63], 7); }},
        {R"({"step_level":128})", true,
         [](const json& s) { EXPECT_EQ(s["main_desk"]["runner"]["step_level"], 128); }},
        {R"({"runner":"play_pause"})", true,
         [](const json& s) { EXPECT_EQ(s["main_desk"]["runner"]["running"], true); }},
        {R"({"runner":"play_pause"})", true,
         [](const json& s) { EXPECT_EQ(s["main_desk"]["runner"]["running"], false); }},
        {R"({"runner":"play_pause"})", true,
         [](const json& s) { EXPECT_EQ(s["main_desk"]["runner"]["running"], true); }},
        {R"({"runner":"stop"})", true,
         [](const json& s) {
             EXPECT_EQ(s["main_desk"]["runner"]["running"], false);
             EXPECT_EQ(s["main_desk"]["runner"]["step"], 1);
         }},
        {R"({"runner":"stop"})", true,
         [](const json& s) { EXPECT_EQ(s["main_desk"]["runner"]["step_level"], 0) << "STOP when stopped: the level down"; }},
    };
    runCases(cases);
    // A moved channel fader reaches the next frame.
    ASSERT_TRUE(run(R"({"channel":5,"level":200})").ok);
    // Until this tick the frame still holds the old level; channel 5 is slot 4.
    tick();
    EXPECT_EQ(out(4), 200);

    // A chaser of one step has nothing to run: said, and the runner stays.
    main().chaserDownButton.click();
    // One step down selects chaser 2, which is too short to run, so the command must fail with a
    // reason and not start.
    const CommandResult r = run(R"({"runner":"play_pause"})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("fewer than 2 steps"), std::string::npos) << r.error;
    EXPECT_EQ(st()["main_desk"]["runner"]["running"], false);
}

TEST_F(RemoteApiTest, BadMainDeskCommandsAreRefused) {
    // The runner takes one of two words, so true is refused although other buttons take it. A
    // channel needs its level in the same command and takes no key of a player.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"channel":0,"level":1})", "1..64"},
        {R"({"channel":65,"level":1})", "1..64"},
        {R"({"channel":1,"level":256})", "0..255"},
        {R"({"channel":1})", "\"level\" is missing"},
        {R"({"channel":1,"level":1,"chaser":2})", "does not go with"},
        {R"({"step_level":-1})", "0..255"},
        {R"({"step_level":1.5})", "whole number"},
        {R"({"runner":"play"})", "\"play_pause\" or \"stop\""},
        {R"({"runner":true})", "\"play_pause\" or \"stop\""},
        {R"({"runner":"stop","channel":1})", "one command per message"},
    };
    expectRefused(cases);
}

TEST_F(RemoteApiTest, TheMainDeskAnswersWithThePlaybackDeskClosed) {
    dialogs.answers.push_back(MsgResult::Yes);
    ASSERT_TRUE(desk->requestClosePlaydesk());
    EXPECT_TRUE(run(R"({"channel":2,"level":90})").ok);
    EXPECT_TRUE(run(R"({"step_level":255})").ok);
    EXPECT_TRUE(run(R"({"runner":"stop"})").ok);
    EXPECT_EQ(st()["main_desk"]["faders"][1], 90);
    // The name is for a move that has not been run: the level is 91 while the fader stands at 90.
    EXPECT_EQ(remoteFaderOf(*desk, json::parse(R"({"channel":2,"level":91})")), "channel 2");
    EXPECT_EQ(desk->playdeskIfOpen(), nullptr) << "not reopened";
    // A backup that follows its main desk still refuses them.
    desk->backupBanner().following = true;
    EXPECT_FALSE(run(R"({"channel":2,"level":0})").ok);
    // While the backup follows, the same command names no fader either, in line with its being
    // refused.
    EXPECT_EQ(remoteFaderOf(*desk, json::parse(R"({"channel":2,"level":0})")), "");
    desk->backupBanner().following = false;
}

TEST_F(RemoteApiTest, ChannelAndStepLevelMovesMergeLikeOtherFaders) {
    // The name carries the channel number, so moves of different channels stay apart, and an "id"
    // does not change it. An empty name marks whatever is not a valid fader move: channel 65, a
    // missing level, a level of 300 or a runner button.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"channel":3,"level":10})", "channel 3"},
        {R"({"channel":64,"level":255,"id":4})", "channel 64"},
        {R"({"step_level":40})", "step_level"},
        {R"({"channel":65,"level":10})", ""},
        {R"({"channel":3})", ""},
        {R"({"step_level":300})", ""},
        {R"({"runner":"stop"})", ""},
    };
    for (const auto& [text, fader] : cases) EXPECT_EQ(remoteFaderOf(*desk, json::parse(text)), fader) << text;
}

// Fader moves are not show content: undo goes past them to the last
// content change, and leaves the faders where they are.
TEST_F(RemoteApiTest, UndoStepsOverMainDeskMoves) {
    {
        // The braces end the scope before the first command, because a command that meets an open
        // handler scope is turned away as busy.
        HandlerGate::Scope handler;
        main().setChannelLevel(0, 99);
        // Writes the 99 on channel 1 into step 1 of chaser 1, which is the content change that
        // undo has to find.
        main().progButton.click();
    }
    const std::string undoText = st()["undo_text"];
    ASSERT_FALSE(undoText.empty());
    ASSERT_TRUE(run(R"({"channel":1,"level":17})").ok);
    ASSERT_TRUE(run(R"({"step_level":200})").ok);
    // The text still names the PROG, so the two fader moves made no undo steps of their own.
    EXPECT_EQ(st()["undo_text"], undoText);
    ASSERT_TRUE(run(R"({"undo":true})").ok);
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 0) << "the PROG is taken back";
    // Still the 17 set after the PROG, not the 99 the fader had when it was stored.
    EXPECT_EQ(st()["main_desk"]["faders"][0], 17);
    EXPECT_EQ(st()["main_desk"]["runner"]["step_level"], 200);
    ASSERT_TRUE(run(R"({"redo":true})").ok);
    // Redo brings back the level that was stored, 99, and does not read the fader, which now
    // stands at 17.
    EXPECT_EQ(state().chaseLevel(1, 1, 1, 0), 99);
}

TEST_F(RemoteApiTest, TheStateSaysWhichFadersWaitForPickUp) {
    EXPECT_EQ(st()["midi"], json({{"waiting", json::array()}}));
    RemoteStateWatch watch;
    // Marks a state as just sent, so that the check one millisecond later cannot pass because of
    // elapsed time.
    watch.taken(100);
    desk->midiPickup().set({"submaster 3", "master"});
    EXPECT_TRUE(watch.due(101)) << "clients hear of it at once";
    EXPECT_EQ(st()["midi"]["waiting"], json({"submaster 3", "master"}));
}

TEST(StatePatch, GivesOnlyWhatChangedAndAppliesBack) {
    const json before = json::parse(R"({"a":1,"arr":[1,2,3],"objs":[{"x":1,"y":2},{"x":3,"y":4}],
                                        "o":{"p":1,"q":"s"},"grow":[1],"n":null})");
    const json after = json::parse(R"({"a":1,"arr":[1,5,3],"objs":[{"x":1,"y":2},{"x":3,"y":9}],
                                       "o":{"p":2,"q":"s"},"grow":[1,2],"n":4})");
    const json patch = statePatch(before, after);
    // An array of the same length becomes an object keyed by index, so [1,2,3] to [1,5,3] is
    // {"1":5}. Objects are compared key by key, and an array whose length changed is sent whole.
    // Unchanged keys such as "a" are left out.
    EXPECT_EQ(patch, json::parse(R"({"arr":{"1":5},"objs":{"1":{"y":9}},"o":{"p":2},"grow":[1,2],"n":4})"));
    json applied = before;
    applyStatePatch(applied, patch);
    EXPECT_EQ(applied, after);
    // Equal states give an empty object, never null, so the caller can test for it directly.
    EXPECT_EQ(statePatch(after, after), json::object());
}

TEST(StatePatch, TwoPatchesMergeIntoOne) {
    const json s0 = json::parse(R"({"arr":[0,0,0],"v":1})");
    const json s1 = json::parse(R"({"arr":[1,0,0],"v":2})");
    const json s2 = json::parse(R"({"arr":[1,0,7],"v":2})");
    json merged = statePatch(s0, s1);
    // A patch can itself be the target. The first holds {"arr":{"0":1},"v":2} and the second
    // {"arr":{"2":7}}; merged, they hold both indexes. The order counts, as the later patch has to
    // win where both name the same key.
    applyStatePatch(merged, statePatch(s1, s2));
    json applied = s0;
    applyStatePatch(applied, merged);
    EXPECT_EQ(applied, s2);
}

TEST_F(RemoteApiTest, AStatePatchFollowsTheDesk) {
    json seen = st();
    ASSERT_TRUE(run(R"({"player":1,"chaser":3})").ok);
    // Time for the chaser to move the output, so that the patch has a changed frame to carry.
    ticks(30);
    const json now = st();
    const json patch = statePatch(seen, now);
    EXPECT_TRUE(patch.contains("players"));
    EXPECT_TRUE(patch.contains("frame"));
    // Nothing touched the presets, so they must not take up room in the patch.
    EXPECT_FALSE(patch.contains("presets"));
    applyStatePatch(seen, patch);
    // The whole states are compared: a client that applies the patches ends up with what it would
    // get by asking anew.
    EXPECT_EQ(seen, now);
}

// A player's step changes no control when it sends the same levels, so the
// transports build the state again at least once a second.
TEST_F(RemoteApiTest, TheStateIsDueAfterAControlChangeOrASecond) {
    RemoteStateWatch watch;
    watch.taken(5000);
    // With no control changed, the state is not due until the recheck time is fully over; one
    // millisecond short is too early.
    EXPECT_FALSE(watch.due(5000 + RemoteStateWatch::kRecheckMs - 1));
    EXPECT_TRUE(watch.due(5000 + RemoteStateWatch::kRecheckMs));

    ASSERT_TRUE(run(R"({"player":1,"chaser":3})").ok);
    EXPECT_TRUE(watch.due(5001)) << "a command's change";
    // Taking the state settles the change as well as the time, so a millisecond later nothing is
    // due.
    watch.taken(5001);
    EXPECT_FALSE(watch.due(5002));
}

}  // namespace
}  // namespace tolmara::testing
