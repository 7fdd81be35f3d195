// SPDX-License-Identifier: Apache-2.0
// MIDI control surfaces without a transport: bytes from each shipped
// profile's device become the phone's commands, the desk's state becomes
// LED and motor-fader messages, faders without motors pick up, and profiles
// are read, refused, replaced and written by Learn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/FileError.h"
#include "playback/PlaybackFixture.h"
#include "remote/MidiMap.h"
#include "remote/MidiProfile.h"
#include "remote/RemoteApi.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The set is a function-local static, so the profile files are read on the first call and kept for
// the rest of the process. Tests share it, and the pointers that find() and forPort() hand out
// refer into it, which is why it is returned by const reference.
const MidiProfileSet& shipped() {
    static const MidiProfileSet set = loadMidiProfiles(builtInMidiProfileFolder(), "");
    return set;
}

// Hands out a copy, so a test's surface never works on the shared set itself. An unknown id is
// recorded as a non-fatal failure and yields an empty profile: the test goes on and reports its
// own mismatches instead of dereferencing null.
MidiProfile shippedProfile(const char* id) {
    const MidiProfile* p = shipped().find(id);
    EXPECT_NE(p, nullptr) << id;
    return p ? *p : MidiProfile{};
}

// Upper-case pairs separated by single spaces, for failure traces: {0x90, 56} gives "90 38". An
// empty message gives an empty text.
std::string hex(const Bytes& b) {
    std::string out;
    // Two hex digits and the terminator need three bytes. A value is at most FF, so snprintf never
    // has to cut the text.
    char t[4];
    for (auto v : b) {
        std::snprintf(t, sizeof t, "%02X", v);
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

// A remote state with the fields feedback reads: the playback desk open,
// every player off, chaser 1-2 and 2-1 programmed, preset 4 stored.
json baseState() {
    // Arrays count from 0 while commands, notes in the tests and labels count from 1:
    // chasers[0][1] is player 1's chaser 2, and players[k] is player k + 1. The tests below change
    // single fields of this object and compare what feedback() then sends.
    json s;
    s["playdesk_open"] = true;
    s["players"] = json::array();
    s["chasers"] = json::array();
    for (int k = 0; k < 4; ++k) {
        s["players"].push_back({{"chaser", 0}, {"step", 0}, {"speed", 100}, {"beat", 0}});
        json bank = json::array();
        for (int c = 0; c < 16; ++c) bank.push_back({{"name", ""}, {"marked", false}});
        s["chasers"].push_back(bank);
    }
    s["chasers"][0][1]["marked"] = true;
    s["chasers"][1][0]["marked"] = true;
    s["presets"] = json::array();
    // Index 3 is preset 4, the only stored one. Its scene button is note 85, as preset 1 is note
    // 82.
    for (int p = 0; p < 32; ++p) s["presets"].push_back({{"stored", p == 3}});
    s["current_preset"] = 0;
    s["copy_armed"] = false;
    s["auto"] = false;
    s["sync"] = false;
    s["auto_tempo"] = 60;
    s["submasters"] = json::array();
    for (int i = 0; i < 12; ++i) s["submasters"].push_back({{"level", 0}});
    s["master"] = 100;
    s["ranges"] = {{"speed", {{"min", 0}, {"max", 198}}}, {"auto_tempo", {{"min", 5}, {"max", 960}}}};
    // The parentheses make 64 faders of level 0; with braces the vector would hold just the two
    // numbers 64 and 0.
    s["main_desk"] = {{"faders", json(std::vector<int>(64, 0))},
                      {"runner", {{"running", false}, {"step_level", 0}, {"speed", 140}}}};
    s["undo_text"] = "";
    s["redo_text"] = "";
    return s;
}

struct InputCase {
    Bytes in;
    // A case written with nullptr becomes a JSON null here, which expectCommands() takes as "no
    // command expected".
    json command;  // null: nothing
};

// Checks one message at a time against exactly one expected command, or none. The surface has seen
// no feedback() call, so the results rest on the profile and the surface's defaults alone. An
// ASSERT failure leaves this helper, not the calling test: the remaining cases of this profile are
// skipped and the test goes on with the next profile.
void expectCommands(const char* profile, const std::vector<InputCase>& cases) {
    for (const InputCase& c : cases) {
        SCOPED_TRACE(std::string(profile) + ": " + hex(c.in));
        // A surface of its own each time: nothing here is a pick-up.
        MidiSurface surface(shippedProfile(profile));
        std::vector<std::string> lines;
        const std::vector<json> out = surface.input(c.in, 0.0, lines);
        // The text after << is evaluated only when the check fails, so front() is never called on
        // an empty list. The same holds for the other messages in this file that read front() or a
        // pointer's field.
        EXPECT_TRUE(lines.empty()) << lines.front();
        if (c.command.is_null()) {
            EXPECT_TRUE(out.empty()) << out.front().dump();
        } else {
            // Has to be an ASSERT, because out[0] is read next and would be out of bounds on an
            // empty result.
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0], c.command);
        }
    }
}

TEST(MidiProfiles, EveryShippedProfileLoads) {
    EXPECT_FALSE(builtInMidiProfileFolder().empty());
    // A profile that failed to load would leave its reason in lines, so this check also covers
    // shipped files that the list of ids below does not name.
    EXPECT_TRUE(shipped().lines.empty()) << shipped().lines.front();
    for (const char* id : {"apc-mini", "apc-mini-mk2", "nanokontrol2", "bcf2000", "generic"}) {
        EXPECT_NE(shipped().find(id), nullptr) << id;
    }
}

TEST(MidiMap, ApcMiniBytesBecomeCommands) {
    // For a grid note n the column is n % 8 and the row from the top is 7 - n / 8. The player is
    // column / 2 + 1, the chaser is row + 1, plus 8 in an odd column. Note 7 is column 7, row 7:
    // player 4, chaser 16. Fader values are rounded to the nearest step: 64 x 255 / 127 = 128.5
    // becomes 129, 63 gives 126.5 just below the half and becomes 126. A velocity of 1 is still a
    // press.
    expectCommands("apc-mini", {
        // The grid: player k owns columns 2k-2 and 2k-1, chasers 1-8 top to
        // bottom on the left, 9-16 on the right.
        {{0x90, 56, 127}, {{"player", 1}, {"chaser", 1}}},
        {{0x90, 57, 127}, {{"player", 1}, {"chaser", 9}}},
        {{0x90, 58, 127}, {{"player", 2}, {"chaser", 1}}},
        {{0x90, 7, 127}, {{"player", 4}, {"chaser", 16}}},
        {{0x90, 0, 1}, {{"player", 1}, {"chaser", 8}}},
        {{0x90, 63, 127}, {{"player", 4}, {"chaser", 9}}},
        {{0x90, 48, 127}, {{"player", 1}, {"chaser", 2}}},
        // Track buttons.
        {{0x90, 64, 127}, {{"player", 1}, {"off", true}}},
        {{0x90, 67, 127}, {{"player", 4}, {"off", true}}},
        {{0x90, 68, 127}, {{"chasers_off", true}}},
        {{0x90, 69, 127}, {{"submasters_off", true}}},
        {{0x90, 70, 127}, {{"playdesk_off", true}}},
        {{0x90, 71, 127}, {{"tap", true}}},
        // Scene buttons.
        {{0x90, 82, 127}, {{"preset", 1}}},
        {{0x90, 89, 127}, {{"preset", 8}}},
        // Faders: submasters round(v x 255 / 127), the master round(v x 100 / 127) %.
        {{0xB0, 48, 127}, {{"submaster", 1}, {"level", 255}}},
        {{0xB0, 48, 0}, {{"submaster", 1}, {"level", 0}}},
        {{0xB0, 49, 64}, {{"submaster", 2}, {"level", 129}}},
        {{0xB0, 55, 1}, {{"submaster", 8}, {"level", 2}}},
        {{0xB0, 55, 63}, {{"submaster", 8}, {"level", 126}}},
        {{0xB0, 56, 127}, {{"master", 100}}},
        {{0xB0, 56, 0}, {{"master", 0}}},
        {{0xB0, 56, 64}, {{"master", 50}}},
        {{0xB0, 56, 1}, {{"master", 1}}},
        {{0xB0, 56, 2}, {{"master", 2}}},
        // Releases do nothing: note-off, and note-on with velocity 0.
        {{0x80, 56, 0}, nullptr},
        {{0x90, 56, 0}, nullptr},
        {{0x80, 82, 64}, nullptr},
    });
}

TEST(MidiMap, OtherShippedProfilesBytesBecomeCommands) {
    // The grid and faders keep the numbers of the first model; the buttons sit elsewhere, with
    // player 1's off button at note 100 and preset 1 at note 112. The cases pick the ends of the
    // ranges, where an offset by one would show.
    expectCommands("apc-mini-mk2", {
        {{0x90, 56, 127}, {{"player", 1}, {"chaser", 1}}},
        {{0x90, 7, 127}, {{"player", 4}, {"chaser", 16}}},
        {{0x90, 100, 127}, {{"player", 1}, {"off", true}}},
        {{0x90, 104, 127}, {{"chasers_off", true}}},
        {{0x90, 107, 127}, {{"tap", true}}},
        {{0x90, 112, 127}, {{"preset", 1}}},
        {{0x90, 119, 127}, {{"preset", 8}}},
        {{0xB0, 48, 127}, {{"submaster", 1}, {"level", 255}}},
        {{0xB0, 56, 0}, {{"master", 0}}},
    });
    // Buttons on this device are CCs as well, so the value tells press from release: 127 acts and
    // 0 does nothing, while 0 on a fader is a real level. The speed knobs run backwards, 127
    // giving 0 and 0 giving 198. A straight line would put position 64 at 198 x 63 / 127 = 98, so
    // the expected 100 pins the middle to the programmed speed.
    expectCommands("nanokontrol2", {
        {{0xB0, 0, 127}, {{"submaster", 1}, {"level", 255}}},
        {{0xB0, 7, 0}, {{"submaster", 8}, {"level", 0}}},
        // A speed knob: up is faster, the middle the programmed speed.
        {{0xB0, 16, 127}, {{"player", 1}, {"speed", 0}}},
        {{0xB0, 16, 64}, {{"player", 1}, {"speed", 100}}},
        {{0xB0, 19, 0}, {{"player", 4}, {"speed", 198}}},
        {{0xB0, 20, 127}, {{"auto_tempo", 960}}},
        {{0xB0, 21, 127}, {{"step_level", 255}}},
        {{0xB0, 23, 127}, {{"master", 100}}},
        {{0xB0, 32, 127}, {{"player", 1}, {"off", true}}},
        {{0xB0, 39, 127}, {{"tap", true}}},
        {{0xB0, 48, 127}, {{"preset", 1}}},
        {{0xB0, 71, 127}, {{"preset", 16}}},
        {{0xB0, 41, 127}, {{"runner", "play_pause"}}},
        {{0xB0, 41, 0}, nullptr},
        {{0xB0, 42, 127}, {{"runner", "stop"}}},
        // Toggles switch over from the state last seen (none yet: off).
        {{0xB0, 46, 127}, {{"auto", true}}},
        {{0xB0, 45, 127}, {{"copy_to_preset", true}}},
    });
    // Here the master's motor fader is CC 88 and the submasters start at CC 81, while CC 8 is a
    // knob that also drives a submaster. The last two cases are one button pressed and released:
    // only the press may tap.
    expectCommands("bcf2000", {
        {{0xB0, 81, 127}, {{"submaster", 1}, {"level", 255}}},
        {{0xB0, 88, 0}, {{"master", 0}}},
        {{0xB0, 1, 127}, {{"player", 1}, {"speed", 0}}},
        {{0xB0, 8, 127}, {{"submaster", 11}, {"level", 255}}},
        {{0xB0, 33, 127}, {{"player", 1}, {"off", true}}},
        {{0xB0, 65, 127}, {{"preset", 1}}},
        {{0xB0, 80, 127}, {{"preset", 16}}},
        {{0xB0, 92, 127}, {{"tap", true}}},
        {{0xB0, 92, 0}, nullptr},
    });
    // Notes 36 to 99 are 64 keys for 4 players with 16 chasers each. Program changes have a single
    // data byte and no release, and program numbers count from 0, so program 31 is preset 32.
    expectCommands("generic", {
        {{0x90, 36, 100}, {{"player", 1}, {"chaser", 1}}},
        {{0x90, 99, 100}, {{"player", 4}, {"chaser", 16}}},
        {{0x90, 100, 100}, {{"player", 1}, {"off", true}}},
        {{0x90, 107, 100}, {{"tap", true}}},
        {{0x90, 110, 100}, {{"runner", "play_pause"}}},
        {{0xC0, 0}, {{"preset", 1}}},
        {{0xC0, 31}, {{"preset", 32}}},
        {{0xB0, 7, 127}, {{"master", 100}}},
        {{0xB0, 31, 127}, {{"submaster", 12}, {"level", 255}}},
        {{0xB0, 107, 127}, {{"step_level", 255}}},
    });
}

TEST(MidiMap, TogglesFollowTheDesksState) {
    MidiSurface surface(shippedProfile("nanokontrol2"));
    json s = baseState();
    s["auto"] = true;
    s["copy_armed"] = true;
    // A toggle needs the current value to invert, and feedback() is where the surface learns it.
    // Without this call both buttons would send true, as in the shipped-profile cases above. What
    // it sends is of no interest here.
    surface.feedback(s, 0);
    std::vector<std::string> lines;
    EXPECT_EQ(surface.input({0xB0, 46, 127}, 1, lines), (std::vector<json>{json{{"auto", false}}}));
    EXPECT_EQ(surface.input({0xB0, 45, 127}, 1, lines), (std::vector<json>{json{{"copy_to_preset", false}}}));
}

TEST(MidiMap, BadInputIsSaidAndChangesNothing) {
    // said is a part of the expected line, not the whole of it, so the wording around it may
    // change without breaking the test.
    struct Case {
        Bytes in;
        const char* said;  // nullptr: nothing to say
    };
    // The low half of a status byte is the channel minus 1, so 0x91 is channel 2 and note 56,
    // which is mapped on channel 1, is unknown there. {0x90, 56, 0x90} has three bytes but counts
    // as cut short, because its last one has the high bit set and cannot be a data byte. An empty
    // message and the real-time bytes 0xF8 and 0xFA pass in silence: such a clock byte arrives
    // many times a second and would flood the log.
    const std::vector<Case> cases = {
        {{}, nullptr},
        {{0x38, 0x7F}, "without a status byte"},
        {{0x90, 56}, "cut-short"},
        {{0xB0}, "cut-short"},
        {{0x90, 56, 0x90}, "cut-short"},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "SysEx"},
        {{0xE0, 0x00, 0x40}, "pitch bend on channel 1"},
        {{0x90, 99, 127}, "note 99 on channel 1"},
        {{0x91, 56, 127}, "note 56 on channel 2"},
        {{0xB0, 99, 1}, "CC 99 on channel 1"},
        {{0xC0, 3}, "program 3 on channel 1"},
        {{0xF8}, nullptr},
        {{0xFA}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.in));
        // A new surface for each case, because a surface says a thing only once; with a shared one
        // an earlier case could swallow the line a later case expects.
        MidiSurface surface(shippedProfile("apc-mini"));
        std::vector<std::string> lines;
        EXPECT_TRUE(surface.input(c.in, 0, lines).empty());
        if (!c.said) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
        // The line names the device by its profile name, so that the operator can tell which of
        // several surfaces sent the message.
        EXPECT_NE(lines[0].find("Akai APC mini"), std::string::npos) << lines[0];
    }
}

TEST(MidiMap, AnUnknownControlIsSaidOncePerControl) {
    MidiSurface surface(shippedProfile("apc-mini"));
    std::vector<std::string> lines;
    // Nine messages, two lines: the release of note 99 belongs to the control its press has
    // already reported, and SysEx as a whole counts as one. Note 100 below is a new control and
    // adds the third line, in order of arrival.
    for (int i = 0; i < 3; ++i) {
        surface.input({0x90, 99, 127}, i, lines);
        surface.input({0x80, 99, 0}, i, lines);
        surface.input({0xF0, 1, 2, 0xF7}, i, lines);
    }
    surface.input({0x90, 100, 127}, 4, lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("note 99"), std::string::npos);
    EXPECT_NE(lines[1].find("SysEx"), std::string::npos);
    EXPECT_NE(lines[2].find("note 100"), std::string::npos);
}

// ---- feedback ---------------------------------------------------------------

struct FeedbackCase {
    // One step of a running story. change edits the state left by the step before it, and sent
    // holds just the messages for LEDs whose value differs from the last one sent, in no
    // particular order.
    const char* what;
    std::function<void(json&)> change;
    std::vector<Bytes> sent;
};

TEST(MidiMap, ApcMiniLedsShowTheDesk) {
    MidiSurface surface(shippedProfile("apc-mini"));
    json s = baseState();
    // On connecting: every LED once. Programmed chasers yellow (5), the
    // others dark, the track buttons of the players that are off lit.
    surface.sendWholePicture();
    const auto first = surface.feedback(s, 0);
    // 64 grid LEDs, 8 track buttons and 8 scene buttons, 80 messages in all. The dark ones are
    // sent too, since the device may still show something from before it was connected.
    EXPECT_EQ(first.size(), 64u + 8u + 8u);
    const auto has = [&first](const Bytes& b) { return std::find(first.begin(), first.end(), b) != first.end(); };
    EXPECT_TRUE(has({0x90, 48, 5})) << "player 1 chaser 2 is programmed";
    EXPECT_TRUE(has({0x90, 58, 5})) << "player 2 chaser 1 is programmed";
    EXPECT_TRUE(has({0x90, 56, 0}));
    EXPECT_TRUE(has({0x90, 64, 1})) << "player 1 is off";
    EXPECT_TRUE(has({0x90, 85, 0})) << "a stored preset that is not current stays dark";
    EXPECT_TRUE(surface.feedback(s, 100).empty()) << "nothing changed";

    // The order matters, as each case builds on the earlier ones. In the second, note 48 falls
    // back to 5 and not to 0, because chaser 2 is still programmed though no longer playing. In
    // the second last, chasers 1 and 16 go dark because neither is programmed, and only players 1
    // and 4 light their off buttons, since the other two were lit already.
    const std::vector<FeedbackCase> cases = {
        {"player 1 plays chaser 2", [](json& st) { st["players"][0]["chaser"] = 2; },
         {{0x90, 48, 1}, {0x90, 64, 0}}},
        {"player 1 goes to chaser 1 (not programmed)", [](json& st) { st["players"][0]["chaser"] = 1; },
         {{0x90, 56, 1}, {0x90, 48, 5}}},
        {"chaser 1-3 programmed", [](json& st) { st["chasers"][0][2]["marked"] = true; }, {{0x90, 40, 5}}},
        {"player 4 plays chaser 16", [](json& st) { st["players"][3]["chaser"] = 16; },
         {{0x90, 7, 1}, {0x90, 67, 0}}},
        {"preset 4 recalled", [](json& st) { st["current_preset"] = 4; }, {{0x90, 85, 1}}},
        {"preset 9 current: no scene button for it", [](json& st) { st["current_preset"] = 9; }, {{0x90, 85, 0}}},
        {"PlayDesk OFF: every player off", [](json& st) {
             for (auto& p : st["players"]) p["chaser"] = 0;
         },
         {{0x90, 56, 0}, {0x90, 7, 0}, {0x90, 64, 1}, {0x90, 67, 1}}},
        {"a submaster moves: faders without motors get nothing", [](json& st) { st["submasters"][0]["level"] = 99; }, {}},
    };
    double now = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(s);
        // A full second between cases keeps every LED clear of the 20 ms limit, so a missing
        // message here is never one that is merely held back.
        now += 1000;
        auto sent = surface.feedback(s, now);
        // Both sides are sorted because the order of the messages within one call is not what is
        // tested.
        std::sort(sent.begin(), sent.end());
        auto want = c.sent;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sent, want);
    }
}

TEST(MidiMap, OtherProfilesFeedbackGoesToTheirLedChannelsAndMotors) {
    {
        MidiSurface mk2(shippedProfile("apc-mini-mk2"));
        json s = baseState();
        // Takes the starting picture out of the way, so that the next call returns only the
        // differences.
        mk2.feedback(s, 0);
        s["players"][0]["chaser"] = 1;
        s["current_preset"] = 2;
        // Preset 2 is not among the stored ones in baseState(), yet its button, note 113, lights:
        // being the current preset is enough. Note 100 goes dark because player 1 is no longer
        // off.
        auto sent = mk2.feedback(s, 1000);
        std::sort(sent.begin(), sent.end());
        // The grid at full brightness (channel 7) in green; the single-colour buttons on channel 1.
        EXPECT_EQ(sent, (std::vector<Bytes>{{0x90, 100, 0}, {0x90, 113, 1}, {0x96, 56, 21}}));
    }
    {
        MidiSurface bcf(shippedProfile("bcf2000"));
        json s = baseState();
        bcf.feedback(s, 0);
        s["submasters"][0]["level"] = 255;
        s["master"] = 50;
        s["players"][1]["speed"] = 0;
        s["auto"] = true;
        auto sent = bcf.feedback(s, 1000);
        std::sort(sent.begin(), sent.end());
        // Levels are scaled back to 0..127 and rounded: submaster 255 gives 127, master 50 % gives
        // 63.5 and so 64. The speed knob is reversed here as well, so speed 0 is position 127. CC
        // 37 is the button LED for auto.
        EXPECT_EQ(sent, (std::vector<Bytes>{{0xB0, 2, 127}, {0xB0, 37, 127}, {0xB0, 81, 127}, {0xB0, 88, 64}}));
    }
}

TEST(MidiMap, OneMessagePerControlEvery20Ms) {
    MidiSurface surface(shippedProfile("apc-mini"));
    json s = baseState();
    surface.feedback(s, 0);
    // A negative due time means that nothing is held back and no timer is needed. The caller can
    // otherwise sleep until the time returned.
    EXPECT_LT(surface.nextFeedbackDueMs(), 0);
    s["players"][0]["chaser"] = 2;
    // The two messages are note 48 for the playing chaser and note 64 for player 1's off button.
    // Both now start their 20 ms at 1000.
    EXPECT_EQ(surface.feedback(s, 1000).size(), 2u);
    // The same LED changes again 5 ms later: held back until 20 ms have
    // passed, while another LED goes at once.
    s["players"][0]["chaser"] = 0;
    s["current_preset"] = 1;
    // Notes 48 and 64 went out at 1000 and have to wait until 1020. Note 82 last went out at 0, so
    // it is free. The limit is kept per control, not for the whole device.
    EXPECT_EQ(surface.feedback(s, 1005), (std::vector<Bytes>{{0x90, 82, 1}}));
    EXPECT_DOUBLE_EQ(surface.nextFeedbackDueMs(), 1020);
    // One millisecond early still sends nothing; at 1020 exactly the held values go. This pins the
    // limit as "at least 20 ms".
    EXPECT_TRUE(surface.feedback(s, 1019).empty());
    auto sent = surface.feedback(s, 1020);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<Bytes>{{0x90, 48, 5}, {0x90, 64, 1}}));
    EXPECT_LT(surface.nextFeedbackDueMs(), 0);
    // Changed and changed back before it could go: nothing to send.
    s["current_preset"] = 2;
    // Preset 1's button goes dark and preset 2's lights. Note 82 was last sent at 1005, 25 ms ago,
    // so neither is held.
    EXPECT_EQ(surface.feedback(s, 1030).size(), 2u);
    s["current_preset"] = 1;
    EXPECT_TRUE(surface.feedback(s, 1035).empty());
    // Both LEDs went out at 1030, so the change back to preset 1 could go at 1050 at the earliest.
    EXPECT_DOUBLE_EQ(surface.nextFeedbackDueMs(), 1050);
    s["current_preset"] = 2;
    // The desk is back at preset 2, which is what the LEDs show already. The comparison is with
    // the last value sent, not the last value seen, so the pending change vanishes and the due
    // time with it. The call at 1060, past the limit, confirms that nothing was left queued.
    EXPECT_TRUE(surface.feedback(s, 1040).empty());
    EXPECT_LT(surface.nextFeedbackDueMs(), 0);
    EXPECT_TRUE(surface.feedback(s, 1060).empty());
}

TEST(MidiMap, AMotorFaderGetsNoEchoWhileTheHandMovesIt) {
    MidiSurface surface(shippedProfile("bcf2000"));
    json s = baseState();
    surface.feedback(s, 0);
    std::vector<std::string> lines;
    // 100 x 255 / 127 = 200.8, sent as 201. The input also notes the time, 1000, and the hand's
    // position; the quiet period below counts from that time.
    const auto moved = surface.input({0xB0, 81, 100}, 1000, lines);
    ASSERT_EQ(moved, std::vector<json>{json({{"submaster", 1}, {"level", 201}})});
    s["submasters"][0]["level"] = 201;
    EXPECT_TRUE(surface.feedback(s, 1001).empty()) << "the fader is where the hand put it";
    // Something else moves the submaster while the hand is still on it.
    s["submasters"][0]["level"] = 50;
    EXPECT_TRUE(surface.feedback(s, 1100).empty());
    // 300 ms after the hand's last move at 1000, not after the desk's change at 1100. Until then a
    // motor would pull against the hand, so the new level is kept back and not dropped.
    EXPECT_DOUBLE_EQ(surface.nextFeedbackDueMs(), 1300);
    EXPECT_TRUE(surface.feedback(s, 1299).empty());
    // Level 50 is position 50 x 127 / 255 = 24.9, rounded to 25. It goes out at exactly 1300, once
    // the hand counts as gone.
    EXPECT_EQ(surface.feedback(s, 1300), (std::vector<Bytes>{{0xB0, 81, 25}}));
    EXPECT_EQ(surface.waiting(), json::array()) << "motor faders never wait";

    // The master at 2 %: 127 steps for 100 %, so the desk's 2 % would be
    // position 3. The fader stays where the hand left it.
    surface.input({0xB0, 88, 2}, 2000, lines);
    s["master"] = 2;
    EXPECT_TRUE(surface.feedback(s, 2001).empty());
    // 400 ms after the move the quiet period is over, so silence here is not a delay. The desk's 2
    // % is just what position 2 stands for (2 x 100 / 127 = 1.6, rounded), and so the surface must
    // not push the fader to 3.
    EXPECT_TRUE(surface.feedback(s, 2400).empty());
    EXPECT_TRUE(lines.empty());
}

TEST(MidiMap, TheWholePictureGoesAgainOnRequest) {
    MidiSurface surface(shippedProfile("bcf2000"));
    json s = baseState();
    s["master"] = 100;
    const auto first = surface.feedback(s, 0);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(surface.feedback(s, 100).empty());
    // Makes the surface treat everything as unsent, and the next feedback() carries it out. The
    // comparison is with the unsorted first answer, so the second picture must match it in order
    // as well as in content.
    surface.sendWholePicture();
    EXPECT_EQ(surface.feedback(s, 200), first);
}

// ---- pick-up ----------------------------------------------------------------

TEST(MidiMap, AFaderWithoutMotorPicksUpTheDesksValue) {
    struct Case {
        const char* what;
        int start;                // where the hand left the fader before the desk moved
        std::vector<int> moves;   // the hand's moves after it
        int takesAt;              // index of the first move that acts; -1 none
    };
    // Submaster 1 goes to 128 elsewhere: position 63.75.
    const std::vector<Case> cases = {
        {"below, staying below", 10, {20, 30, 63}, -1},
        {"above, staying above", 120, {110, 100, 65}, -1},
        {"crossing up", 10, {40, 60, 70, 80}, 2},
        {"crossing down", 120, {100, 66, 50, 40}, 2},
        {"reaching", 10, {30, 64, 70}, 1},
        {"jumping across in one move", 0, {127}, 0},
    };
    // The desk's target lies between positions 63 and 64, so 63 is still below and 64 has reached
    // it. A move acts when it arrives at the target or when the last and the new position lie on
    // opposite sides. That is why 0 to 127 in one jump acts at once, although no position near
    // 63.75 was ever reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiSurface surface(shippedProfile("apc-mini"));
        std::vector<std::string> lines;
        json s = baseState();
        surface.feedback(s, 0);
        ASSERT_EQ(surface.input({0xB0, 48, static_cast<std::uint8_t>(c.start)}, 10, lines).size(), 1u);
        // The desk takes over what the fader sent, in whole-number rounding: adding 63, half of
        // 127, before the division rounds to the nearest. Start 10 gives 2613 / 127 = 20, start
        // 120 gives 241. The value must equal the level the surface sent, or the surface would see
        // a change made elsewhere and start waiting too early.
        s["submasters"][0]["level"] = (c.start * 255 + 63) / 127;
        surface.feedback(s, 11);
        ASSERT_EQ(surface.waiting(), json::array());
        s["submasters"][0]["level"] = 128;  // a phone, a preset ...
        surface.feedback(s, 20);
        // The level no longer agrees with the fader's position, so the control is listed by its
        // name until the hand picks it up.
        ASSERT_EQ(surface.waiting(), json::array({"submaster 1"}));
        for (size_t i = 0; i < c.moves.size(); ++i) {
            const auto out = surface.input({0xB0, 48, static_cast<std::uint8_t>(c.moves[i])}, 30.0 + i, lines);
            // Once picked up, the fader keeps control: each later move acts too, whichever way it
            // goes.
            const bool acts = c.takesAt >= 0 && static_cast<int>(i) >= c.takesAt;
            ASSERT_EQ(out.size(), acts ? 1u : 0u) << "move " << i << " to " << c.moves[i];
            if (acts) {
                EXPECT_EQ(out[0]["level"], (c.moves[i] * 255 + 63) / 127);
                // Plays the desk's part by putting the accepted level back into the state. Leaving
                // this out would show the surface the old 128 at its next look, which disagrees
                // with the hand. The time, half a millisecond on, falls between two moves.
                s["submasters"][0]["level"] = out[0]["level"];
                surface.feedback(s, 30.5 + i);
            }
        }
        EXPECT_EQ(surface.waiting(), c.takesAt < 0 ? json::array({"submaster 1"}) : json::array());
        EXPECT_TRUE(lines.empty());
    }
}

TEST(MidiMap, PickUpStartsOnlyForChangesMadeElsewhere) {
    MidiSurface surface(shippedProfile("apc-mini"));
    std::vector<std::string> lines;
    json s = baseState();
    // Before the desk was ever seen and right after: the first move acts
    // (the fader's position was unknown, nothing moved elsewhere).
    ASSERT_EQ(surface.input({0xB0, 48, 127}, 0, lines).size(), 1u);
    s["submasters"][0]["level"] = 255;
    surface.feedback(s, 1);
    // The desk's master stood at 100 % and the fader jumps to 0, yet it acts: nothing had changed
    // elsewhere since the desk was first seen, so there was no value to pick up.
    ASSERT_EQ(surface.input({0xB0, 56, 0}, 2, lines), std::vector<json>{json({{"master", 0}})});
    s["master"] = 0;
    surface.feedback(s, 3);
    EXPECT_EQ(surface.waiting(), json::array()) << "its own moves";
    // Elsewhere: the master and a main-desk channel the profile has no fader for.
    s["master"] = 80;
    s["main_desk"]["faders"][0] = 200;
    surface.feedback(s, 4);
    // Only the master is listed. The main-desk channel changed as well, but no control of this
    // profile moves it, so there is no fader that could wait.
    EXPECT_EQ(surface.waiting(), json::array({"master"}));
    // The desk comes to where the hand is: nothing to wait for.
    s["master"] = 0;
    surface.feedback(s, 5);
    // Waiting ends from the desk's side too. The hand left the master at position 0, and 0 % is
    // that position.
    EXPECT_EQ(surface.waiting(), json::array());
    // A fader never touched waits after a change elsewhere, until it crosses.
    s["submasters"][1]["level"] = 100;
    surface.feedback(s, 6);
    s["submasters"][1]["level"] = 120;
    surface.feedback(s, 7);
    // The surface has had no message from CC 49 and does not know where the fader stands, so any
    // change of submaster 2 makes it wait.
    EXPECT_EQ(surface.waiting(), json::array({"submaster 2"}));
    // This first message only tells where the fader is. With no earlier position there is no way
    // to say that it crossed anything, so it sends no command.
    EXPECT_TRUE(surface.input({0xB0, 49, 0}, 8, lines).empty());
    // 120 is position 120 x 127 / 255 = 59.8. Going from 0 to 60 passes it, so this move acts and
    // ends the wait.
    EXPECT_EQ(surface.input({0xB0, 49, 60}, 9, lines).size(), 1u);
    EXPECT_EQ(surface.waiting(), json::array());
}

// ---- the desk itself ----------------------------------------------------------

class MidiDeskTest : public PlaybackFixture {};

TEST_F(MidiDeskTest, ANoteOnTheGridPlaysAChaserAndLightsItsLed) {
    // Programming chaser 1 of player 1 makes the desk report it as marked, which is why its LED,
    // note 56, starts out as 5 in the first picture.
    program(1, 1, {200, 100});
    MidiSurface surface(shippedProfile("apc-mini"));
    surface.sendWholePicture();
    const auto first = surface.feedback(remoteState(*desk), 0);
    EXPECT_NE(std::find(first.begin(), first.end(), Bytes{0x90, 56, 5}), first.end());
    std::vector<std::string> lines;
    // The whole loop a running surface goes through: bytes to commands, commands to the desk, and
    // the desk's state back to the surface below. The note-off yields no command, so the inner
    // loop does not run for it.
    for (const Bytes& in : {Bytes{0x90, 56, 127}, Bytes{0x80, 56, 0}, Bytes{0xB0, 48, 127}, Bytes{0xB0, 56, 0}}) {
        for (const json& cmd : surface.input(in, 50, lines)) {
            const CommandResult r = runRemoteCommand(*desk, cmd);
            EXPECT_TRUE(r.ok) << cmd.dump() << ": " << r.error;
        }
    }
    EXPECT_EQ(player(1).chaser, 1);
    const json s = remoteState(*desk);
    EXPECT_EQ(s["submasters"][0]["level"], 255);
    EXPECT_EQ(s["master"], 0);
    auto sent = surface.feedback(s, 51);
    std::sort(sent.begin(), sent.end());
    // The submaster and the master changed as well, but this profile's faders have no motors and
    // get no message. Only the chaser's LED and player 1's off button are left.
    EXPECT_EQ(sent, (std::vector<Bytes>{{0x90, 56, 1}, {0x90, 64, 0}}));
    // Both faders' levels arrived in the desk as sent, so the state agrees with the hand and
    // neither counts as moved elsewhere.
    EXPECT_EQ(surface.waiting(), json::array());
    EXPECT_TRUE(lines.empty());
}

// ---- profiles -------------------------------------------------------------------

TEST(MidiProfiles, MistakesAreNamed) {
    // text is a whole profile file and said a part of the error it must give. Each text holds one
    // mistake, so that no other complaint can come first.
    struct Case {
        const char* text;
        const char* said;
    };
    // Controls are counted from 1 in the messages: the control with note 128 is the second in its
    // list and is named "control 2". Misspelt keys are refused and not skipped, at the top level
    // as well as inside a control. In the last case the third control spells out channel 1, which
    // the first has by default, so the two clash, while CC 5 does not clash with note 5.
    const std::vector<Case> cases = {
        {R"({"controls": [)", "not JSON"},
        {R"([1, 2])", "a profile is a JSON object"},
        {R"({"name": "x"})", "\"controls\" must be a list"},
        {R"({"controls": [], "chanel": 2})", "unknown key \"chanel\""},
        {R"({"channel": 17, "controls": []})", "\"channel\" must be a whole number 1..16"},
        {R"({"ports": "APC", "controls": []})", "\"ports\" must be a list"},
        {R"({"ports": [""], "controls": []})", "\"ports\" must hold non-empty texts"},
        {R"({"led": {"dim": 3}, "controls": []})", "\"led\" knows \"off\", \"ready\" and \"on\""},
        {R"({"controls": [{"note": 1, "press": {"tap": true}}, {"note": 128, "press": {"tap": true}}]})",
         "control 2: \"note\" must be a whole number 0..127"},
        {R"({"controls": [{"note": 1, "cc": 2, "press": {"tap": true}}]})", "control 1: needs exactly one of \"note\""},
        {R"({"controls": [{"press": {"tap": true}}]})", "control 1: needs exactly one of \"note\""},
        {R"({"controls": [{"cc": 1}]})", "control 1: needs exactly one of \"fader\" or \"press\""},
        {R"({"controls": [{"cc": 1, "fader": "submaster 13"}]})", "control 1: unknown fader \"submaster 13\""},
        {R"({"controls": [{"cc": 1, "fader": "channel 0"}]})", "control 1: unknown fader"},
        {R"({"controls": [{"note": 1, "fader": "master"}]})", "control 1: a fader must be a \"cc\""},
        {R"({"controls": [{"cc": 1, "fader": "master", "fadr": 1}]})", "control 1: unknown key \"fadr\""},
        {R"({"controls": [{"note": 1, "press": {"bogus": 1}}]})", "control 1: \"press\" names no command"},
        {R"({"controls": [{"note": 1, "press": 5}]})", "control 1: \"press\" must be a command object"},
        {R"({"controls": [{"note": 1, "press": {"preset": "toggle"}}]})", "\"toggle\" works for auto"},
        {R"({"controls": [{"note": 1, "press": {"tap": true}, "motorised": true}]})", "\"motorised\" is for faders"},
        {R"({"controls": [{"cc": 1, "fader": "master", "motorised": "yes"}]})", "\"motorised\" must be true or false"},
        {R"({"controls": [{"note": 1, "press": {"tap": true}, "channel": 0}]})", "control 1: \"channel\" must be"},
        {R"({"controls": [{"note": 1, "press": {"tap": true}, "led": {"on": 128}}]})", "\"on\" must be a whole number 0..127"},
        {R"({"controls": [{"note": 1, "press": {"tap": true}, "latching": true}]})", "only a \"cc\" button can be latching"},
        {R"({"controls": [{"note": 5, "press": {"tap": true}}, {"cc": 5, "fader": "master"},
                          {"note": 5, "channel": 1, "press": {"preset": 1}}]})",
         "control 3: note 5 on channel 1 is control 1 already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // A refused text gives an empty result and the reason in error; nothing is thrown, not
        // even for text that is not JSON.
        EXPECT_FALSE(parseMidiProfile("x", c.text, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
    // The same message on another channel is another control.
    std::string error;
    const auto ok = parseMidiProfile(
        "x", R"({"controls": [{"note": 5, "press": {"tap": true}}, {"note": 5, "channel": 2, "press": {"tap": true}}]})",
        error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ok->controls[1].channel, 2);
}

// An id becomes a file name by adding ".json", as the Learn test shows. Slashes, dots and spaces
// are therefore refused, which keeps an id from pointing outside the folder, and so is a name of
// 65 characters.
TEST(MidiProfiles, IdsNameOnlyFilesInTheFolders) {
    for (const char* good : {"apc-mini", "my_BCF2000", "a"}) EXPECT_TRUE(isMidiProfileId(good)) << good;
    for (const char* bad : {"", "../x", "a/b", "a.json", "a b", ".hidden"}) EXPECT_FALSE(isMidiProfileId(bad)) << bad;
    EXPECT_FALSE(isMidiProfileId(std::string(65, 'a')));
}

// The same id in both folders means the operator's file wins as a whole. The two are not merged:
// the result has the one control on note 2 and nothing of the shipped note 1.
TEST(MidiProfiles, TheOperatorsProfileReplacesAShippedOneAndABrokenFileIsSaid) {
    TempFolder builtIn, user;
    builtIn.write("pad.json", R"({"name": "Shipped pad", "ports": ["PAD"], "controls": [{"note": 1, "press": {"tap": true}}]})");
    builtIn.write("knobs.json", R"({"name": "Knobs", "ports": ["KNOB"], "controls": []})");
    user.write("pad.json", R"({"name": "My pad", "ports": ["PAD"], "controls": [{"note": 2, "press": {"tap": true}}]})");
    user.write("broken.json", R"({"controls": [{"note": 300, "press": {"tap": true}}]})");
    user.write("bad name.json", R"({"controls": []})");
    user.write("notes.txt", "not a profile");
    const MidiProfileSet set = loadMidiProfiles(builtIn.path(""), user.path(""));
    // Only "pad" and "knobs" remain. The file with a bad control and the one whose name is no
    // valid id are left out without stopping the others from loading.
    ASSERT_EQ(set.profiles.size(), 2u);
    const MidiProfile* pad = set.find("pad");
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->name, "My pad");
    EXPECT_TRUE(pad->user);
    ASSERT_EQ(pad->controls.size(), 1u);
    EXPECT_EQ(pad->controls[0].number, 2);
    EXPECT_NE(set.find("knobs"), nullptr);
    EXPECT_EQ(set.find("broken"), nullptr);
    // Two files are reported, each by name. The checks below count on "bad name.json" coming
    // before "broken.json". The text file is passed over without a line, since it does not claim
    // to be a profile.
    ASSERT_EQ(set.lines.size(), 2u);
    EXPECT_NE(set.lines[0].find("bad name.json"), std::string::npos) << set.lines[0];
    EXPECT_NE(set.lines[1].find("broken.json"), std::string::npos) << set.lines[1];
    EXPECT_NE(set.lines[1].find("control 1: \"note\" must be a whole number 0..127"), std::string::npos) << set.lines[1];
    // A folder that is not there holds none, and says nothing.
    const MidiProfileSet none = loadMidiProfiles(builtIn.path("nowhere"), user.path("nowhere"));
    EXPECT_TRUE(none.profiles.empty());
    EXPECT_TRUE(none.lines.empty());
}

TEST(MidiProfiles, APortFindsItsProfileByTheLongestPattern) {
    // Ports are matched by a piece of their name, whatever its case and wherever it stands. A port
    // called "APC mini mk2" also contains "APC mini", so both profiles fit it and the longer
    // pattern has to decide; otherwise the second model would get the first one's map. A null id
    // means that no profile may match.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"APC MINI:APC MINI MIDI 1 20:0", "apc-mini"},
        {"apc mini", "apc-mini"},
        {"APC mini mk2:APC mini mk2 Control 24:0", "apc-mini-mk2"},
        {"system:midi_capture_3 APC mini mk2 Notes", "apc-mini-mk2"},
        {"nanoKONTROL2:nanoKONTROL2 nanoKONTROL2 _ CTR 28:0", "nanokontrol2"},
        {"BCF2000:BCF2000 Port 1 32:0", "bcf2000"},
        {"Midi Through:Midi Through Port-0 14:0", nullptr},
        {"tolmara:in", nullptr},
    };
    for (const auto& [port, id] : cases) {
        const MidiProfile* p = shipped().forPort(port);
        if (!id) {
            // When this check passes p is null, and p->id is not evaluated then; the message is
            // built only for a wrong match.
            EXPECT_EQ(p, nullptr) << port << " found " << p->id;
        } else {
            ASSERT_NE(p, nullptr) << port;
            EXPECT_EQ(p->id, id) << port;
        }
    }
}

// Each save returns the profile as written, and the tests pass that on to the next save or load
// the folder again to compare. The steps share one folder and the counts build up, so their order
// matters.
TEST(MidiProfiles, LearnWritesTheOperatorsCopy) {
    TempFolder user;
    // None of these folders exists yet; the first save has to make the whole path.
    const std::string folder = user.path("config/tolmara/midi");
    const MidiProfile apc = shippedProfile("apc-mini");

    // The first pair copies the shipped profile into the operator's folder.
    MidiControl fader = *midiControlOf({0xB0, 48, 3});
    fader.fader = midiFaderNamed("channel 3");
    const MidiProfile once = saveLearnedControl(folder, apc, fader);
    EXPECT_EQ(once.path, folder + "/apc-mini.json");
    EXPECT_EQ(once.controls.size(), apc.controls.size()) << "CC 48 replaced, not added";

    MidiControl button = *midiControlOf({0x90, 98, 127});
    button.press = {{"runner", "play_pause"}};
    const MidiProfile twice = saveLearnedControl(folder, once, button);
    // Note 98 has no entry in the shipped profile, so this one is added. Kind, number and channel
    // together decide between replacing and adding.
    EXPECT_EQ(twice.controls.size(), apc.controls.size() + 1);

    const MidiProfileSet set = loadMidiProfiles(builtInMidiProfileFolder(), folder);
    EXPECT_TRUE(set.lines.empty());
    const MidiProfile* mine = set.find("apc-mini");
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->user);
    // The copy keeps the shipped name and id, so it takes the shipped profile's place in the set.
    EXPECT_EQ(mine->name, "Akai APC mini");
    MidiSurface surface(*mine);
    std::vector<std::string> lines;
    EXPECT_EQ(surface.input({0xB0, 48, 127}, 0, lines), std::vector<json>{json({{"channel", 3}, {"level", 255}})});
    EXPECT_EQ(surface.input({0x90, 98, 127}, 0, lines), std::vector<json>{json({{"runner", "play_pause"}})});
    // Note 56 was never learned. That it still plays the chaser shows that the copy holds the
    // whole shipped map and not just the learned pairs.
    EXPECT_EQ(surface.input({0x90, 56, 127}, 0, lines), std::vector<json>{json({{"player", 1}, {"chaser", 1}})});
    EXPECT_TRUE(lines.empty());

    // A device without a profile gets one named after its port.
    const MidiProfile fresh = newMidiProfileForPort("nanoPAD2:nanoPAD2 MIDI 1 24:0");
    EXPECT_EQ(fresh.id, "nanoPAD2");
    // Status 0x99 carries 9 in its low half, which is channel 10. The channel has to be saved with
    // the control, or the pad would not be recognised later.
    MidiControl pad = *midiControlOf({0x99, 36, 100});
    pad.press = {{"preset", 1}};
    const MidiProfile padProfile = saveLearnedControl(folder, fresh, pad);
    const MidiProfileSet again = loadMidiProfiles("", folder);
    // The new profile must also carry a pattern for its port, or the device would be without a
    // profile again at the next start.
    ASSERT_NE(again.forPort("nanoPAD2:nanoPAD2 MIDI 1 24:0"), nullptr);
    EXPECT_EQ(again.forPort("nanoPAD2:nanoPAD2 MIDI 1 24:0")->id, "nanoPAD2");
    EXPECT_EQ(padProfile.controls.at(0).channel, 10);

    // The operator's file is what a pair joins, also when the caller's copy
    // is older; a broken one is not overwritten.
    MidiControl knob = *midiControlOf({0xB0, 60, 1});
    knob.fader = midiFaderNamed("step_level");
    // The copy passed in holds only the shipped controls. Two more than that come back: the button
    // on note 98, known only from the file, and this knob. Had the caller's copy been used as the
    // base, the button would be lost and the count would be one less.
    EXPECT_EQ(saveLearnedControl(folder, apc, knob).controls.size(), apc.controls.size() + 2);
    user.write("config/tolmara/midi/nanoPAD2.json", "{ not json");
    // Saving has to read the file first, and one that cannot be parsed stops it with an exception.
    // The check after it compares the bytes, so that an operator's half-edited file is not lost to
    // a Learn.
    EXPECT_THROW(saveLearnedControl(folder, fresh, pad), FileError);
    EXPECT_EQ(fileBytes(user.path("config/tolmara/midi/nanoPAD2.json")), "{ not json");

    // A folder that cannot be made: the profile on disk stays as it was.
    user.write("file", "x");
    // "file" is an ordinary file, so no folder can be made below it. The failure comes as a
    // FileError and not as a profile that looks saved.
    EXPECT_THROW(saveLearnedControl(user.path("file/midi"), apc, fader), FileError);
}

// The first argument is the configuration folder, the second the home folder. The first counts
// only as an absolute path; a relative one is treated like a missing one and ".config" under the
// home folder is used. With neither given the result is empty. Null is allowed for both, as
// getenv() returns it for an unset variable.
TEST(MidiProfiles, TheUsersFolder) {
    EXPECT_EQ(userMidiProfileFolder("/x/conf", "/home/a"), "/x/conf/tolmara/midi");
    EXPECT_EQ(userMidiProfileFolder("relative", "/home/a"), "/home/a/.config/tolmara/midi");
    EXPECT_EQ(userMidiProfileFolder(nullptr, "/home/a"), "/home/a/.config/tolmara/midi");
    EXPECT_EQ(userMidiProfileFolder(nullptr, nullptr), "");
}

// These texts follow the same rules as the input: a note-on with velocity 0 is called off, and
// channels count from 1, so 0xB9 is channel 10. The SysEx length includes the opening 0xF0 and the
// closing 0xF7. A cut-short message is shown in hex, since its numbers have no certain meaning: 56
// appears as 38.
TEST(MidiMessages, AreDescribedForTheOperator) {
    EXPECT_EQ(describeMidiMessage({0x90, 56, 127}), "note 56 on, velocity 127, channel 1");
    EXPECT_EQ(describeMidiMessage({0x90, 56, 0}), "note 56 off, channel 1");
    EXPECT_EQ(describeMidiMessage({0xB9, 48, 7}), "CC 48 = 7, channel 10");
    EXPECT_EQ(describeMidiMessage({0xC0, 3}), "program 3, channel 1");
    EXPECT_EQ(describeMidiMessage({0xF0, 1, 2, 0xF7}), "SysEx, 4 bytes");
    EXPECT_EQ(describeMidiMessage({0x90, 56}), "cut short: 90 38");
}

}  // namespace
}  // namespace tolmara::testing
