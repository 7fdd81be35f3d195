// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>

#include "remote/OscMap.h"

namespace tolmara {
namespace {

using nlohmann::json;

// Checks both directions of the OSC mapping without a desk. oscRequest() turns an incoming message
// into the JSON command for the desk, or into a request to ignore it, or an error with a reason.
// oscFeedback() compares two states and gives the messages for what differs; a null first state
// stands for a client that knows nothing yet. The feedback tests start from someState(), change a
// copy and mostly compare the whole list, so the order of the messages is part of what they fix.
OscMessage msg(std::string path, std::vector<OscArg> args = {}) { return OscMessage{std::move(path), std::move(args)}; }
// On a level address the argument's type picks the scale: an integer is the desk's own value, so
// i(75) on the master is 75.
OscArg i(std::int64_t v) { return OscArg::integer(v); }
// On a level address a float is a fraction of the full range, so f(0.5) on the master is 50. On a
// numbered choice such as the chaser it is the number itself: f(16.0) is chaser 16.
OscArg f(double v) { return OscArg::real(v); }

struct CommandCase {
    OscMessage in;
    json command;
};

TEST(OscMap, AddressesBecomeTheDesksCommands) {
    // Fractions are scaled and rounded: 0.78 * 255 = 198.9 gives 199, and 0.5 * 255 = 127.5 gives
    // 128. Chaser 0 becomes the off command. One-shot buttons act without an argument or with a
    // nonzero one, while the switches auto, sync and copy_to_preset take 0 as false.
    const std::vector<CommandCase> cases = {
        {msg("/tolmara/player/1/chaser", {i(3)}), {{"player", 1}, {"chaser", 3}}},
        {msg("/tolmara/player/4/chaser", {f(16.0)}), {{"player", 4}, {"chaser", 16}}},
        {msg("/tolmara/player/2/chaser", {i(0)}), {{"player", 2}, {"off", true}}},
        {msg("/tolmara/player/2/off"), {{"player", 2}, {"off", true}}},
        {msg("/tolmara/player/2/off", {f(1.0)}), {{"player", 2}, {"off", true}}},
        {msg("/tolmara/player/3/speed", {i(120)}), {{"player", 3}, {"speed", 120}}},
        {msg("/tolmara/preset/5"), {{"preset", 5}}},
        {msg("/tolmara/preset/32", {i(1)}), {{"preset", 32}}},
        {msg("/tolmara/copy_to_preset"), {{"copy_to_preset", true}}},
        {msg("/tolmara/copy_to_preset", {i(0)}), {{"copy_to_preset", false}}},
        {msg("/tolmara/auto", {i(1)}), {{"auto", true}}},
        {msg("/tolmara/auto", {OscArg{'F', 0, 0.0, {}}}), {{"auto", false}}},
        {msg("/tolmara/auto_tempo", {i(301)}), {{"auto_tempo", 301}}},
        {msg("/tolmara/submaster/4", {f(0.78)}), {{"submaster", 4}, {"level", 199}}},
        {msg("/tolmara/submaster/12", {i(255)}), {{"submaster", 12}, {"level", 255}}},
        {msg("/tolmara/submaster/1", {f(1.0)}), {{"submaster", 1}, {"level", 255}}},
        {msg("/tolmara/master", {f(0.5)}), {{"master", 50}}},
        {msg("/tolmara/master", {i(75)}), {{"master", 75}}},
        {msg("/tolmara/chasers_off"), {{"chasers_off", true}}},
        {msg("/tolmara/submasters_off", {f(1.0)}), {{"submasters_off", true}}},
        {msg("/tolmara/playdesk_off"), {{"playdesk_off", true}}},
        {msg("/tolmara/undo"), {{"undo", true}}},
        {msg("/tolmara/redo", {i(1)}), {{"redo", true}}},
        {msg("/tolmara/sync", {i(0)}), {{"sync", false}}},
        {msg("/tolmara/tap"), {{"tap", true}}},
        {msg("/tolmara/tap", {f(1.0)}), {{"tap", true}}},
        {msg("/tolmara/player/2/beat", {f(0.5)}), {{"player", 2}, {"beat", 0.5}}},
        {msg("/tolmara/player/2/beat", {i(4)}), {{"player", 2}, {"beat", 4.0}}},
        {msg("/tolmara/auto_beat", {i(2)}), {{"auto_beat", 2}}},
        {msg("/tolmara/tempo_range", {i(75), f(150.0)}), {{"tempo_range", {75.0, 150.0}}}},
        {msg("/tolmara/channel/1", {f(1.0)}), {{"channel", 1}, {"level", 255}}},
        {msg("/tolmara/channel/64", {i(7)}), {{"channel", 64}, {"level", 7}}},
        {msg("/tolmara/step_level", {f(0.5)}), {{"step_level", 128}}},
        {msg("/tolmara/step_level", {i(200)}), {{"step_level", 200}}},
        {msg("/tolmara/runner/play_pause"), {{"runner", "play_pause"}}},
        {msg("/tolmara/runner/stop", {f(1.0)}), {{"runner", "stop"}}},
        // Out-of-range numbers are passed on: the command says what is wrong.
        {msg("/tolmara/player/9/chaser", {i(3)}), {{"player", 9}, {"chaser", 3}}},
        {msg("/tolmara/preset/33"), {{"preset", 33}}},
    };
    for (const auto& c : cases) {
        const OscRequest r = oscRequest(c.in);
        // The command is worth comparing only if the request is one, so a wrong kind ends the test
        // and shows the mapping's own reason.
        ASSERT_EQ(r.kind, OscRequest::Command) << c.in.path << ": " << r.error;
        // The JSON library compares numbers by value, so an integer 4 and a 4.0 count as equal
        // here.
        EXPECT_EQ(r.command, c.command) << c.in.path;
    }
}

TEST(OscMap, AButtonsReleaseDoesNothing) {
    // A surface that sends 1 on press and 0 on release would otherwise fire the button twice. The
    // release comes as integer 0, float 0.0 or the OSC type False, and it is neither a command nor
    // an error.
    for (const OscMessage& m : {msg("/tolmara/preset/5", {i(0)}), msg("/tolmara/player/1/off", {f(0.0)}),
                                msg("/tolmara/chasers_off", {OscArg{'F', 0, 0.0, {}}}),
                                msg("/tolmara/playdesk_off", {i(0)})}) {
        EXPECT_EQ(oscRequest(m).kind, OscRequest::Ignore) << m.path;
    }
}

TEST(OscMap, BadMessagesAreErrorsWithAReason) {
    // Here the message itself cannot be mapped: a wrong prefix (tolmarax must not pass as
    // tolmara), a missing or extra path part, a missing argument, text where a number is needed,
    // or NaN. A float level must lie in 0..1, so 1.5 and -0.1 fail. Player 9 is left for the
    // command to refuse, but 99999999 is already an error here.
    const std::vector<OscMessage> bad = {
        msg("/other/player/1/chaser", {i(1)}),
        msg("/tolmara"),
        msg("/tolmarax/preset/1"),
        msg("/tolmara/player/x/chaser", {i(1)}),
        msg("/tolmara/player/1/chaser"),
        msg("/tolmara/player/1/chaser", {OscArg::text("three")}),
        msg("/tolmara/player/1/dance", {i(1)}),
        msg("/tolmara/player/1/2/chaser", {i(1)}),
        msg("/tolmara/player/99999999/chaser", {i(1)}),
        msg("/tolmara/preset/-1"),
        msg("/tolmara/preset/5/extra"),
        msg("/tolmara/preset/5", {OscArg::text("go")}),
        msg("/tolmara/submaster/4", {f(1.5)}),
        msg("/tolmara/submaster/4", {f(std::nan(""))}),
        msg("/tolmara/submaster/4"),
        msg("/tolmara/master", {f(-0.1)}),
        msg("/tolmara/auto"),
        msg("/tolmara/player/1/speed", {f(1e300)}),
        msg("/tolmara/player/1/beat"),
        msg("/tolmara/player/1/beat", {OscArg::text("half")}),
        msg("/tolmara/tap", {OscArg::text("now")}),
        msg("/tolmara/auto_beat"),
        msg("/tolmara/tempo_range", {i(90)}),
        msg("/tolmara/tempo_range", {i(90), OscArg::text("fast")}),
        msg("/tolmara/tempo_range", {f(90.0), f(std::nan(""))}),
        msg("/tolmara/unknown"),
        msg("/tolmara/channel/x", {i(1)}),
        msg("/tolmara/channel/1"),
        msg("/tolmara/channel/1", {f(2.0)}),
        msg("/tolmara/step_level", {OscArg::text("full")}),
        msg("/tolmara/runner/rewind"),
        msg("/tolmara/runner"),
    };
    for (const OscMessage& m : bad) {
        const OscRequest r = oscRequest(m);
        EXPECT_EQ(r.kind, OscRequest::Error) << m.path;
        // The reason must not be empty, since it is what the sender can be told.
        EXPECT_FALSE(r.error.empty()) << m.path;
    }
}

// The smallest state the feedback tests share. It has no "beat", "auto_beat" or "main_desk", so
// oscFeedback() has to cope without them, and tests that need them add them. The new client's
// message count below is worked out from exactly these keys; a further key with an address would
// change it.
json someState() {
    json players = json::array();
    for (int k = 0; k < 4; ++k) players.push_back({{"chaser", 0}, {"step", 1}, {"speed", 100}});
    json presets = json::array();
    for (int p = 0; p < 32; ++p) presets.push_back({{"stored", false}});
    json subs = json::array();
    for (int s = 0; s < 12; ++s) subs.push_back({{"level", 0}, {"effective", 0}, {"name", std::to_string(s + 1)}});
    return json{{"players", players}, {"presets", presets}, {"current_preset", 0}, {"copy_armed", false},
                {"auto", false}, {"auto_tempo", 60}, {"submasters", subs}, {"master", 100}, {"sync", true},
                {"channels", json::array({0, 0})}};
}

TEST(OscMap, FeedbackCarriesOnlyWhatChanged) {
    const json before = someState();
    json after = before;
    after["players"][0]["chaser"] = 3;
    after["players"][0]["step"] = 2;
    after["submasters"][3]["level"] = 199;
    // The effective level has no message of its own: the submaster's one message carries "level".
    after["submasters"][3]["effective"] = 199;
    after["master"] = 50;
    after["channels"][1] = 200;  // no OSC address: no message

    // Levels go out as fractions, the reverse of the way in: 199 / 255 is about 0.78, which the
    // command table maps back to 199.
    const std::vector<OscMessage> out = oscFeedback(before, after);
    const std::vector<OscMessage> expected = {
        msg("/tolmara/player/1/chaser", {i(3)}),
        msg("/tolmara/player/1/step", {i(2)}),
        msg("/tolmara/submaster/4", {f(199 / 255.0)}),
        msg("/tolmara/master", {f(0.5)}),
    };
    EXPECT_EQ(out, expected);
    // Equal states give no messages at all, so a desk at rest stays quiet.
    EXPECT_TRUE(oscFeedback(after, after).empty());
}

TEST(OscMap, TheBeatClockAndBeatModesAreFedBack) {
    json before = someState();
    // This is the clock before a tempo is known: the tempo and the beat length are null, not 0.
    before["beat"] = {{"bpm", nullptr}, {"source", "off"}, {"confidence", 0.0}, {"beat_ms", nullptr}};
    before["auto_beat"] = 0;
    for (auto& p : before["players"]) p["beat"] = 0;
    json after = before;
    // The beat length follows from the tempo, 60000 / 127.5 = 470.59 ms. It changes too but is
    // missing from the expected messages, as it has no address.
    after["beat"] = {{"bpm", 127.5}, {"source", "tap"}, {"confidence", 1.0}, {"beat_ms", 470.59}};
    after["players"][2]["beat"] = 0.5;
    after["auto_beat"] = 4;
    const std::vector<OscMessage> expected = {
        msg("/tolmara/player/3/beat", {f(0.5)}),
        msg("/tolmara/auto_beat", {i(4)}),
        msg("/tolmara/beat/bpm", {f(127.5)}),
        msg("/tolmara/beat/source", {OscArg::text("tap")}),
        msg("/tolmara/beat/confidence", {f(1.0)}),
    };
    EXPECT_EQ(oscFeedback(before, after), expected);
    // The tempo alone moved: only the tempo goes out.
    json faster = after;
    // Both numbers move together, 60000 / 128 = 468.75 ms, yet one message is expected.
    faster["beat"]["bpm"] = 128.0;
    faster["beat"]["beat_ms"] = 468.75;
    EXPECT_EQ(oscFeedback(after, faster), std::vector<OscMessage>{msg("/tolmara/beat/bpm", {f(128.0)})});
}

TEST(OscMap, WhatThePlayingSongOffersIsFedBack) {
    json before = someState();
    before["beat"] = {{"bpm", nullptr}, {"source", "off"}, {"confidence", 0.0}, {"beat_ms", nullptr},
                      {"track", {{"state", "analysing"}, {"bpm", nullptr}, {"confidence", nullptr}, {"range", {90.0, 180.0}}}}};
    json after = before;
    // The range stays as it was, so three messages are expected and none for the range.
    after["beat"]["track"] = {{"state", "clear"}, {"bpm", 128.0}, {"confidence", 0.93}, {"range", {90.0, 180.0}}};
    EXPECT_EQ(oscFeedback(before, after), (std::vector<OscMessage>{msg("/tolmara/beat/track/state", {OscArg::text("clear")}),
                                                                   msg("/tolmara/beat/track/bpm", {f(128.0)}),
                                                                   msg("/tolmara/beat/track/confidence", {f(0.93)})}));
    json slower = after;
    slower["beat"]["track"]["range"] = {60.0, 120.0};
    // Both ends of the range travel in one message, so a client never sees a new bottom with an
    // old top.
    EXPECT_EQ(oscFeedback(after, slower), std::vector<OscMessage>{msg("/tolmara/beat/track/range", {f(60.0), f(120.0)})});
    // A new client hears the song's state too, with 0 for what is not known yet.
    const std::vector<OscMessage> all = oscFeedback(nullptr, before);
    // The track's tempo is null in this state. OSC clients get 0.0 in its place, so that the
    // address carries a float either way.
    EXPECT_NE(std::find(all.begin(), all.end(), msg("/tolmara/beat/track/bpm", {f(0.0)})), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), msg("/tolmara/beat/track/range", {f(90.0), f(180.0)})), all.end());
}

TEST(OscMap, ThePresetLampMovesAndMarksFollow) {
    json before = someState();
    // The state holds one number for the lamps. A move from 4 to 7 therefore has to become two
    // messages, a 0 for the old lamp and a 1 for the new one.
    before["current_preset"] = 4;
    json after = before;
    after["current_preset"] = 7;
    after["presets"][6]["stored"] = true;
    after["copy_armed"] = true;
    after["auto"] = true;
    const std::vector<OscMessage> out = oscFeedback(before, after);
    // The stored mark comes before the lamps, and the old lamp goes out before the new one lights.
    const std::vector<OscMessage> expected = {
        msg("/tolmara/preset/7/stored", {i(1)}),
        msg("/tolmara/preset/4", {i(0)}),
        msg("/tolmara/preset/7", {i(1)}),
        msg("/tolmara/copy_to_preset", {i(1)}),
        msg("/tolmara/auto", {i(1)}),
    };
    EXPECT_EQ(out, expected);
}

TEST(OscMap, TheMainDesksFadersAndRunnerAreFedBack) {
    json before = someState();
    // These are the 64 channel faders, all down. They are apart from the top-level "channels",
    // which has no address.
    before["main_desk"] = {{"faders", json(std::vector<int>(64, 0))},
                           {"runner", {{"bank", 1}, {"chaser", 1}, {"step", 1}, {"running", false}, {"speed", 140}, {"step_level", 0}}}};
    json after = before;
    after["main_desk"]["faders"][2] = 51;
    after["main_desk"]["runner"]["step_level"] = 255;
    // The running flag is sent on the play_pause address, so the button a client presses also
    // shows whether the runner runs.
    after["main_desk"]["runner"]["running"] = true;
    after["main_desk"]["runner"]["step"] = 2;  // no address of its own
    // The fader at index 2 is channel 3, and 51 / 255 = 0.2.
    const std::vector<OscMessage> expected = {
        msg("/tolmara/channel/3", {f(51 / 255.0)}),
        msg("/tolmara/step_level", {f(1.0)}),
        msg("/tolmara/runner/play_pause", {i(1)}),
    };
    EXPECT_EQ(oscFeedback(before, after), expected);
    // A new client learns all 64 channel faders, the level and the runner.
    size_t mainDesk = 0;
    for (const OscMessage& m : oscFeedback(nullptr, after)) {
        // rfind with position 0 looks at the start alone, so this tests for a prefix.
        if (m.path.rfind("/tolmara/channel/", 0) == 0 || m.path == "/tolmara/step_level" ||
            m.path == "/tolmara/runner/play_pause") {
            ++mainDesk;
        }
    }
    // The two besides the faders are the step level and the play_pause state.
    EXPECT_EQ(mainDesk, 64u + 2);
}

TEST(OscMap, ANewClientLearnsEveryAddress) {
    json state = someState();
    state["current_preset"] = 2;
    const std::vector<OscMessage> out = oscFeedback(nullptr, state);
    // 4 players x 3, 32 stored marks, 32 lamps, copy, auto, tempo, sync,
    // 12 submasters, master.
    EXPECT_EQ(out.size(), 4u * 3 + 32 + 32 + 4 + 12 + 1);
    int lit = 0;
    for (const OscMessage& m : out) {
        // Leaves out the stored marks, whose paths share the prefix, so that the lamps alone are
        // counted.
        if (m.path.rfind("/tolmara/preset/", 0) == 0 && m.path.find("/stored") == std::string::npos) {
            // Adding up the arguments counts the lit lamps. at(0) throws if a message has no
            // argument, which fails the test instead of reading past the end.
            lit += static_cast<int>(m.args.at(0).i);
            if (m.args.at(0).i == 1) {
                EXPECT_EQ(m.path, "/tolmara/preset/2");
            }
        }
    }
    // All 32 lamps are sent to a new client, the dark ones as 0, so that a lamp left lit from an
    // earlier connection goes out.
    EXPECT_EQ(lit, 1);
}

}  // namespace
}  // namespace tolmara
