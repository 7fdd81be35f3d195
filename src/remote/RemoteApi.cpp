// SPDX-License-Identifier: Apache-2.0
#include "remote/RemoteApi.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "desk/Desk.h"
#include "platform/NumberText.h"
#include "platform/Timer.h"

namespace tolmara {

using nlohmann::json;

namespace {

// The number a read-out begins with (" 140 Bpm" gives 140), or null.
json leadingNumber(std::string_view text) {
    const std::string_view t = trimmed(text);
    // A read-out that is empty or starts with anything but a digit gives null, so a leading sign
    // or a word counts as no number.
    if (t.empty() || !(t[0] >= '0' && t[0] <= '9')) return nullptr;
    // The cast drops any fraction, so the state carries a whole number here.
    return static_cast<int>(valueOf(t));
}

// "virtual interface (70.0 frames/s)": where frames go, and the rate the
// output measured there, if it did.
json outputState(Desk& desk) {
    const std::string& text = desk.mainDesk().outputTargetText.text();
    std::string target = text;
    double rate = -1.0;
    // The last " (" is taken, so a target whose own name holds parentheses keeps them.
    const auto open = text.rfind(" (");
    // Text that does not end in a bracketed frame rate stays whole as the target, and rate keeps
    // its -1 as the sign that nothing was measured.
    if (open != std::string::npos && text.size() > open + 2 && text.back() == ')' &&
        text.find(" frames/s)", open) != std::string::npos) {
        target = text.substr(0, open);
        // With "virtual interface (70.0 frames/s)" open is 17, so atof starts at character 19,
        // reads 70.0 and stops at the space.
        rate = std::atof(text.c_str() + open + 2);
    }
    const int interval = desk.mainDesk().transmitterClock.interval();
    // Without a measured rate the timer's interval gives the nominal one: 40 ms gives 25 frames a
    // second. An interval of 0 gives 0 instead of a division by zero.
    if (rate < 0.0) rate = interval > 0 ? 1000.0 / interval : 0.0;
    // The rate is rounded to one decimal (33.333 becomes 33.3), which also keeps tiny differences
    // from showing up as changes in a patch.
    return json{{"target", target}, {"frames_per_second", std::round(rate * 10.0) / 10.0}, {"interval_ms", interval}};
}

json musicState(Desk& desk) {
    EventsPanel* events = desk.eventsIfOpen();
    std::string state = "not found";
    if (desk.musicPlayer().found()) state = "stopped";
    int song = 0;
    long long position = 0;
    // Playing, song and position are known only through the events panel. With it closed a player
    // that was found reads "stopped", with song 0 at position 0.
    if (events) {
        if (desk.musicPlayer().found() && events->playing()) state = "playing";
        // The song number is the count of whole kTrackSpan steps in songBase; the cast drops any
        // remainder.
        song = static_cast<int>(events->sync.songBase / kTrackSpan);
        // A negative position is reported as 0.
        position = events->sync.songPositionMs > 0 ? events->sync.songPositionMs : 0;
    }
    json out{{"state", state}, {"song", song}, {"position_ms", position}};
    // Timecode: where it comes from, what it reads and at what frame rate.
    const auto reading = desk.musicPlayer().timecodeReading();
    // The fields are there with mpv too, null.
    out["source"] = reading ? "timecode" : "mpv";
    out["timecode_input"] = reading ? json(reading->input) : json(nullptr);
    // A reading can exist before it has any text; the timecode is then null while source already
    // says "timecode".
    out["timecode"] = reading && !reading->text.empty() ? json(reading->text) : json(nullptr);
    out["frame_rate"] = reading && reading->fps > 0 ? json(reading->fps) : json(nullptr);
    // This one is a plain boolean: without a reading it is false, not null like its neighbours.
    out["drop_frame"] = reading && reading->dropFrame;
    // Both the reading and its level may be absent. The test is for presence, not value, so a
    // level of exactly 0 dB is still reported as 0.
    out["level_db"] = reading && reading->levelDb ? json(std::round(*reading->levelDb * 10.0) / 10.0) : json(nullptr);
    return out;
}

// The span of each fader a command moves, keyed as the command's own key,
// so that a client lays its faders out from the desk's controls. The
// submaster and master faders stand upside down (position 0 is full); their
// readings cover the same span.
json faderRanges(const PlaybackDesk& pd) {
    const auto span = [](const Fader& f) { return json{{"min", f.min()}, {"max", f.max()}}; };
    // One span stands for all players and one for all submasters, taken from the first of each.
    // playerCommand checks a speed against the bar of the player it names, so these bars need to
    // share their limits for a client's layout to fit.
    return json{{"speed", span(pd.players[0].speedBar)},
                {"auto_tempo", span(pd.autoTempoBar)},
                {"level", span(pd.submasterFaders[0])},
                {"master", span(pd.masterFader)}};
}

// The number of beats a step takes, from the player's half beats.
json beatsPerStep(int halfBeats) {
    if (halfBeats == 1) return 0.5;
    // The division is between whole numbers: 0, 2, 4 and 8 half beats give 0, 1, 2 and 4. Only a
    // single half beat needs the fraction above. playerCommand turns the same values back into
    // half beats.
    return halfBeats / 2;
}

// What the playing track offers the clock, and the range its tempo is read in.
json trackState(Desk& desk) {
    const TrackBeatReading& t = desk.trackBeat();
    const auto hundredths = [](double v) { return std::round(v * 100.0) / 100.0; };
    // Tempo and confidence are given only in these two states; in any other they are null, so a
    // client cannot mistake a leftover number for a reading.
    const bool known = t.state == TrackBeatReading::State::Clear || t.state == TrackBeatReading::State::Unclear;
    return json{{"state", trackBeatStateName(t.state)},
                {"bpm", known ? json(hundredths(t.bpm)) : json(nullptr)},
                {"confidence", known ? json(hundredths(t.confidence)) : json(nullptr)},
                {"range", json::array({desk.tempoRange().lowBpm, desk.tempoRange().highBpm})}};
}

json beatState(Desk& desk) {
    const BeatClock& beat = desk.beatClock();
    const auto hundredths = [](double v) { return std::round(v * 100.0) / 100.0; };
    // Without a tempo both bpm and beat_ms are null, while the confidence is given either way.
    return json{{"bpm", beat.hasTempo() ? json(hundredths(beat.bpm())) : json(nullptr)},
                {"source", beatSourceName(beat.source())},
                {"confidence", hundredths(beat.confidence())},
                {"beat_ms", beat.hasTempo() ? json(hundredths(beat.beatMs())) : json(nullptr)},
                {"track", trackState(desk)}};
}

}  // namespace

#ifndef TOLMARA_VERSION
// The build may define the version; this stands in when it does not.
#define TOLMARA_VERSION "unknown"
#endif

const char* remoteDeskVersion() { return TOLMARA_VERSION; }

namespace {

// The main desk's channel faders and chaser runner, which a backup desk
// follows besides the playback desk.
json mainDeskState(Desk& desk) {
    const ShowState& s = desk.state();
    MainDesk& m = desk.mainDesk();
    json faders = json::array();
    // These faders stand upside down as well: a fader at 0 reports level 255, and one at 255
    // reports 0.
    for (const Fader& f : m.channelFaders) faders.push_back(255 - f.value());
    json runner{{"bank", s.curBank},
                {"chaser", s.curChaser},
                {"step", s.curStep},
                {"running", s.chaseRunning == 1},
                {"speed", m.speedFader.value()},
                {"step_level", m.stepLevelFader.value()}};
    return json{{"faders", std::move(faders)}, {"runner", std::move(runner)}};
}

json backupState(Desk& desk) {
    const BackupBanner& b = desk.backupBanner();
    // With no banner shown the whole entry is null rather than an object of empty fields.
    if (!b.shown) return nullptr;
    return json{{"following", b.following}, {"status", b.text.text()}};
}

}  // namespace

// Builds the state afresh on each call. The same keys are written whether the playback desk and
// events panel are open or closed, with placeholders for what a closed one cannot tell. statePatch
// relies on this, because a key that vanished would leave no trace in its patch.
json remoteState(Desk& desk) {
    ShowState& s = desk.state();
    PlaybackDesk* pd = desk.playdeskIfOpen();
    EventsPanel* events = desk.eventsIfOpen();
    json out = json::object();
    out["version"] = remoteDeskVersion();
    out["show"] = json{{"name", desk.showName()}, {"changes", desk.showFileChanges()}, {"edits", desk.changeCount()}};
    out["backup"] = backupState(desk);
    out["playdesk_open"] = pd != nullptr;

    json players = json::array();
    json chasers = json::array();
    // One pass fills two arrays, since player k and chaser bank k share an index: the player's own
    // state goes to players, the buttons of its column to chasers.
    for (int k = 0; k < kBanks; ++k) {
        const PlayerState& p = s.players[static_cast<size_t>(k)];
        json player{{"chaser", p.chaser}, {"step", p.step}};
        if (pd) {
            const PlayerColumn& column = pd->players[static_cast<size_t>(k)];
            player["speed"] = column.speedBar.value();
            // The number and the text come from the same read-out, so tempo is null whenever
            // tempo_text does not start with a digit.
            player["tempo"] = leadingNumber(column.tempoText.text());
            player["tempo_text"] = std::string(trimmed(column.tempoText.text()));
            player["beat"] = beatsPerStep(pd->beatMode(k));
            // Only player 1 crossfades; the others show each step whole.
            player["fade"] = k == 0 ? std::round(pd->crossfadeProgress() * 100.0) / 100.0 : 1.0;
        } else {
            // Neutral values for a closed playback desk. They keep the keys and their order of
            // size in place, so reopening it changes values and not the shape of the state.
            player["speed"] = 100;
            player["tempo"] = nullptr;
            player["tempo_text"] = "";
            player["beat"] = 0;
            player["fade"] = 1.0;
        }
        players.push_back(std::move(player));
        json bank = json::array();
        for (int i = 0; i < kChasersPerBank; ++i) {
            if (pd) {
                bank.push_back({{"name", pd->players[static_cast<size_t>(k)].chaserButtons[static_cast<size_t>(i)].caption()},
                                {"marked", pd->chaserMarked(k, i)}});
            } else {
                // The bank keeps its length with blank entries, which lets statePatch send single
                // buttons instead of the whole array.
                bank.push_back({{"name", ""}, {"marked", false}});
            }
        }
        chasers.push_back(std::move(bank));
    }
    out["players"] = std::move(players);
    out["chasers"] = std::move(chasers);

    json presets = json::array();
    for (int p = 0; p < kPresets; ++p) {
        // An open desk answers from its own marks; with it closed the show state still knows which
        // presets are stored.
        const bool stored = pd ? pd->presetMarked(p) : s.presetStored[static_cast<size_t>(p)];
        presets.push_back({{"stored", stored}});
    }
    out["presets"] = std::move(presets);
    // The preset whose lamp is lit: PlayDesk OFF puts the lamps out while the
    // desk still remembers the preset last handled.
    int litPreset = 0;
    // pd is tested first, so a closed desk skips the loop before any lamp is touched. The search
    // ends at the first lit lamp and counts from 1, leaving 0 for none.
    for (int p = 0; pd && p < kPresets && litPreset == 0; ++p) {
        if (pd->presetLamps[static_cast<size_t>(p)].back() == colours::lit) litPreset = p + 1;
    }
    out["current_preset"] = litPreset;
    out["copy_armed"] = pd ? pd->copyMode : false;
    out["auto"] = pd ? pd->autoOn() : false;
    out["auto_tempo"] = pd ? pd->autoTempoBar.value() : 60;
    out["auto_tempo_text"] = pd ? std::string(trimmed(pd->autoTempoText.text())) : "";
    out["auto_beat"] = pd ? pd->autoBeat() : 0;
    out["beat"] = beatState(desk);

    json subs = json::array();
    for (int i = 0; i < kSubmasters; ++i) {
        const auto ii = static_cast<size_t>(i);
        if (pd) {
            // level is where the fader stands, turned the right way up; effective is what the
            // playback desk works out for that submaster, so the two may differ.
            subs.push_back({{"level", 255 - pd->submasterFaders[ii].value()},
                            {"effective", pd->submasterPlaybackLevel(i)},
                            {"name", pd->submasterNames[ii].text()},
                            {"marked", pd->submasterMarked(i)}});
        } else {
            subs.push_back({{"level", 0}, {"effective", 0}, {"name", std::to_string(i + 1)}, {"marked", false}});
        }
    }
    out["submasters"] = std::move(subs);
    // The master fader is upside down on a scale of 100: at position 30 it reports 70.
    // simpleCommand turns a percentage back the same way.
    out["master"] = pd ? 100 - pd->masterFader.value() : 100;
    out["ranges"] = pd ? faderRanges(*pd) : json(nullptr);

    json channels = json::array();
    for (int c = 0; c < kChannels; ++c) channels.push_back(s.channelLevels[static_cast<size_t>(c)]);
    out["channels"] = std::move(channels);
    out["main_desk"] = mainDeskState(desk);
    json frame = json::array();
    // A fixed 256 entries go out, so dmxFrame must hold at least that many.
    for (int i = 0; i < 256; ++i) frame.push_back(s.dmxFrame[static_cast<size_t>(i)]);
    out["frame"] = std::move(frame);
    out["output"] = outputState(desk);
    out["music"] = musicState(desk);
    // An interval of 0 is how the state says that sync is off, and a closed events panel reads the
    // same.
    const int syncMs = events ? events->syncTimeBar.value() : 0;
    out["sync"] = syncMs > 0;
    out["sync_ms"] = syncMs;
    out["unsaved"] = desk.unsaved();
    out["undo_text"] = desk.undoName();
    out["redo_text"] = desk.redoName();
    out["midi"] = json{{"waiting", desk.midiPickup().faders()}};
    return out;
}

json statePatch(const json& before, const json& after) {
    if (before.is_object() && after.is_object()) {
        json out = json::object();
        // The walk covers the keys of after. {"a":1,"b":2} against {"a":1,"b":3} gives {"b":3},
        // and equal objects give an empty one.
        for (auto it = after.begin(); it != after.end(); ++it) {
            const auto old = before.find(it.key());
            if (old == before.end()) {
                out[it.key()] = it.value();
            } else if (*old != it.value()) {
                // Going down a level keeps the patch small: one changed field of one player does
                // not resend the other players.
                out[it.key()] = statePatch(*old, it.value());
            }
        }
        return out;
    }
    // Elements can be matched by index only while the length stays the same. [10,20,30] to
    // [10,25,30] gives {"1":25}; an array that grew or shrank is sent whole.
    if (before.is_array() && after.is_array() && before.size() == after.size()) {
        json out = json::object();
        for (size_t i = 0; i < after.size(); ++i) {
            if (before[i] != after[i]) out[std::to_string(i)] = statePatch(before[i], after[i]);
        }
        return out;
    }
    // Plain values, a changed type and an array of another length all end here and replace the old
    // value.
    return after;
}

void applyStatePatch(json& target, const json& patch) {
    // A patch that is not an object is itself the new value. An object patch for a plain or null
    // target has nothing to merge into, so it replaces the target too.
    if (!patch.is_object() || !(target.is_object() || target.is_array())) {
        target = patch;
        return;
    }
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        json* slot = nullptr;
        if (target.is_array()) {
            char* end = nullptr;
            const unsigned long i = std::strtoul(it.key().c_str(), &end, 10);
            // An index must be digits to its end and lie inside the array. Anything else is
            // skipped, so a patch cannot lengthen an array.
            if (it.key().empty() || *end != '\0' || i >= target.size()) continue;
            slot = &target[i];
        } else {
            // A key not there yet is created as null and then filled below. This also lets two
            // patches merge: {"channels":{"3":10}} followed by {"channels":{"5":20}} becomes
            // {"channels":{"3":10,"5":20}}.
            slot = &target[it.key()];
        }
        // Merging needs a container on both sides; otherwise the new value overwrites the slot.
        if (it.value().is_object() && (slot->is_object() || slot->is_array())) applyStatePatch(*slot, it.value());
        else *slot = it.value();
    }
}

// ---- commands ----------------------------------------------------------

namespace {

// busy stays false here: these refusals concern the command or the desk's state, not an open
// dialog.
CommandResult fail(std::string message) { return CommandResult{false, std::move(message), false}; }

// A value or key as an error message quotes it: cut short when long.
std::string clip(std::string text) {
    constexpr size_t kMax = 40;
    // A text of 50 characters becomes its first 40 and three dots, so a huge value cannot swell
    // the answer.
    if (text.size() > kMax) text = text.substr(0, kMax) + "...";
    return text;
}

// A whole number in [lo, hi] under key; an error text otherwise.
bool wholeNumber(const json& cmd, const char* key, int lo, int hi, int& out, std::string& error) {
    // out is written only on success and error only on failure, so callers may test the result and
    // use just one of them. cmd must already be known to be an object.
    const auto it = cmd.find(key);
    if (it == cmd.end()) {
        error = std::string("\"") + key + "\" is missing";
        return false;
    }
    // 3.0 counts as the whole number 3; 3.5 does not.
    const auto whole = [](const json& j) {
        // Booleans and strings stop here, before get<double> could throw on them.
        if (!j.is_number()) return false;
        const double d = j.get<double>();
        // Infinity equals its own floor, so it needs the separate isfinite test.
        return std::isfinite(d) && d == std::floor(d);
    };
    if (!whole(*it)) {
        error = std::string("\"") + key + "\" must be a whole number, not " + clip(it->dump());
        return false;
    }
    const double v = it->get<double>();
    // The range is checked on the double, before the cast: a number such as 1e20 does not fit an
    // int, and converting it would be undefined.
    if (v < lo || v > hi) {
        error = std::string("\"") + key + "\" must be " + std::to_string(lo) + ".." + std::to_string(hi) + ", not " +
                clip(it->dump());
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool flag(const json& cmd, const char* key, bool& out, std::string& error) {
    const auto it = cmd.find(key);
    if (it == cmd.end()) {
        error = std::string("\"") + key + "\" is missing";
        return false;
    }
    // Only a JSON boolean will do; 0, 1 and "true" are refused.
    if (!it->is_boolean()) {
        error = std::string("\"") + key + "\" must be true or false, not " + clip(it->dump());
        return false;
    }
    out = it->get<bool>();
    return true;
}

// A press-only command ("chasers_off": true): false presses nothing.
bool pressFlag(const json& cmd, const char* key, std::string& error) {
    bool v = false;
    // A missing or wrongly typed value already has its message from flag; only a plain false is
    // left to refuse below.
    if (!flag(cmd, key, v, error)) return false;
    if (!v) {
        error = std::string("\"") + key + "\" only takes true (it presses a button)";
        return false;
    }
    return true;
}

// The keys a command may carry besides its own.
bool isPassiveKey(const std::string& key) { return key == "key" || key == "id"; }

// The names that make an object a command. runRemoteCommand and isRemoteCommandKey both read this
// table, so a new command needs an entry here as well as a branch in a handler; without the branch
// it ends in simpleCommand's "unknown command".
constexpr const char* kCommandKeys[] = {"player",         "preset",       "copy_to_preset", "auto",
                                        "auto_tempo",     "submaster",    "master",         "chasers_off",
                                        "submasters_off", "playdesk_off", "sync",           "undo",
                                        "redo",           "take_over",    "tap",            "auto_beat",
                                        "channel",        "step_level",   "runner",         "tempo_range"};
// Keys that belong to a main key ("chaser" goes with "player").
bool isArgumentKey(const std::string& main, const std::string& key) {
    // This only says which keys may appear beside "player"; playerCommand itself insists on
    // exactly one of them.
    if (main == "player") return key == "chaser" || key == "off" || key == "speed" || key == "beat";
    if (main == "submaster" || main == "channel") return key == "level";
    return false;
}

CommandResult playerCommand(Desk& desk, const json& cmd) {
    std::string error;
    int player = 0;
    if (!wholeNumber(cmd, "player", 1, 4, player, error)) return fail(error);
    // Each key present counts as 1. {"player":1} adds up to 0 and
    // {"player":1,"off":true,"speed":90} to 2, and both are refused before anything moves.
    const int given = static_cast<int>(cmd.contains("chaser")) + static_cast<int>(cmd.contains("off")) +
                      static_cast<int>(cmd.contains("speed")) + static_cast<int>(cmd.contains("beat"));
    if (given != 1) return fail("a player command needs exactly one of \"chaser\", \"off\", \"speed\" or \"beat\"");
    // runRemoteCommand has already refused the command if the playback desk is closed, so the
    // pointer is not null here.
    PlaybackDesk& pd = *desk.playdeskIfOpen();
    PlayerColumn& column = pd.players[static_cast<size_t>(player - 1)];
    if (cmd.contains("beat")) {
        const json& d = cmd["beat"];
        // Anything but a number becomes -1, which matches none of the allowed values and falls
        // into the same error.
        const double v = d.is_number() ? d.get<double>() : -1.0;
        // Beats become half beats: 0, 0.5, 1, 2 and 4 give 0, 1, 2, 4 and 8. Comparing exactly
        // works because a double holds each of these without rounding. A 3 gives -1 and is
        // refused.
        const int halfBeats = v == 0.5 ? 1 : (v == 0.0 || v == 1.0 || v == 2.0 || v == 4.0 ? static_cast<int>(v * 2) : -1);
        if (halfBeats < 0) return fail("\"beat\" must be 0 (off), 0.5, 1, 2 or 4 beats a step, not " + clip(d.dump()));
        pd.setBeatMode(player - 1, halfBeats);
        return {};
    }
    if (cmd.contains("chaser")) {
        int chaser = 0;
        // The range starts at 0 because chaser 0 stands for the player's off button; the buttons
        // themselves count from 1.
        if (!wholeNumber(cmd, "chaser", 0, kChasersPerBank, chaser, error)) return fail(error);
        if (chaser == 0) {
            column.offButton.click();
            return {};
        }
        // The mark is read before the click, so the answer depends on what the press found and not
        // on what it left behind. An unprogrammed chaser's button is still pressed, as by hand,
        // and the error follows.
        const bool marked = pd.chaserMarked(player - 1, chaser - 1);
        column.chaserButtons[static_cast<size_t>(chaser - 1)].click();
        if (!marked) {
            return fail("chaser " + std::to_string(chaser) + " of bank " + std::to_string(player) +
                        " is not programmed");
        }
        return {};
    }
    if (cmd.contains("off")) {
        if (!pressFlag(cmd, "off", error)) return fail(error);
        column.offButton.click();
        return {};
    }
    int speed = 0;
    // The limits come from this player's own bar, so the command accepts just what the bar can
    // show.
    if (!wholeNumber(cmd, "speed", column.speedBar.min(), column.speedBar.max(), speed, error)) return fail(error);
    column.speedBar.setValue(speed);
    return {};
}

CommandResult submasterCommand(Desk& desk, const json& cmd) {
    std::string error;
    int sub = 0, level = 0;
    if (!wholeNumber(cmd, "submaster", 1, kSubmasters, sub, error)) return fail(error);
    if (!wholeNumber(cmd, "level", 0, 255, level, error)) return fail(error);
    // Level 255 puts the upside-down fader at 0, and level 100 puts it at 155.
    desk.playdeskIfOpen()->submasterFaders[static_cast<size_t>(sub - 1)].setValue(255 - level);
    return {};
}

// The main desk's channel faders and chaser runner: they answer whether the
// playback desk is open or not.
bool isMainDeskCommand(const std::string& name) { return name == "channel" || name == "step_level" || name == "runner"; }

CommandResult mainDeskCommand(Desk& desk, const std::string& name, const json& cmd) {
    MainDesk& m = desk.mainDesk();
    std::string error;
    if (name == "channel") {
        int channel = 0, level = 0;
        if (!wholeNumber(cmd, "channel", 1, kChannels, channel, error)) return fail(error);
        if (!wholeNumber(cmd, "level", 0, 255, level, error)) return fail(error);
        // The channel becomes zero-based, but the level is passed as it is, without the 255 -
        // level that the submasters need.
        m.setChannelLevel(channel - 1, level);
        return {};
    }
    if (name == "step_level") {
        int level = 0;
        // The step level is the fader's raw position in both directions: mainDeskState reports
        // value() and this sets it, with no turning over.
        if (!wholeNumber(cmd, "step_level", m.stepLevelFader.min(), m.stepLevelFader.max(), level, error)) return fail(error);
        m.stepLevelFader.setValue(level);
        return {};
    }
    const json& what = cmd["runner"];
    // A value that is not a string becomes an empty action, which ends in the error below instead
    // of throwing.
    const std::string action = what.is_string() ? what.get<std::string>() : std::string();
    if (action == "stop") {
        m.stopButton.click();
        return {};
    }
    if (action != "play_pause") return fail("\"runner\" must be \"play_pause\" or \"stop\", not " + clip(what.dump()));
    const ShowState& s = desk.state();
    // The button toggles, so the state before the press decides what counts as failure. s is a
    // reference and shows the new state afterwards: a running chaser that stops was paused as
    // asked, while an idle one that stays idle could not start.
    const bool wasRunning = s.chaseRunning == 1;
    m.playPauseButton.click();
    if (!wasRunning && s.chaseRunning != 1) {
        return fail("chaser " + std::to_string(s.curBank) + "-" + std::to_string(s.curChaser) +
                    " has fewer than 2 steps: the runner has nothing to run");
    }
    return {};
}

// The range the playing track's tempo is folded into: [low, high] in Bpm.
CommandResult tempoRangeCommand(Desk& desk, const json& cmd) {
    const json& v = cmd["tempo_range"];
    // The shape is checked before the elements are read, so the conversions below cannot throw.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) {
        return fail("\"tempo_range\" takes [low, high] in Bpm, such as [90, 180], not " + clip(v.dump()));
    }
    // Both ends are rounded to hundredths, so 89.996 becomes 90. Whether the range itself will do
    // is left to chooseTempoRange, which supplies the error text.
    const TempoRange range{std::round(v[0].get<double>() * 100.0) / 100.0, std::round(v[1].get<double>() * 100.0) / 100.0};
    std::string error;
    if (!desk.chooseTempoRange(range, error)) return fail(error);
    return {};
}

CommandResult simpleCommand(Desk& desk, const std::string& name, const json& cmd) {
    PlaybackDesk& pd = *desk.playdeskIfOpen();
    std::string error;
    if (name == "preset") {
        int p = 0;
        if (!wholeNumber(cmd, "preset", 1, kPresets, p, error)) return fail(error);
        // Both facts are taken before the click, since the press can change them. In copy mode an
        // empty preset is no mistake, so only a recall of one is reported.
        const bool recall = !pd.copyMode;
        const bool stored = pd.presetMarked(p - 1);
        pd.presetButtons[static_cast<size_t>(p - 1)].click();
        if (recall && !stored) return fail("preset " + std::to_string(p) + " holds nothing");
        return {};
    }
    if (name == "copy_to_preset") {
        bool on = false;
        if (!flag(cmd, "copy_to_preset", on, error)) return fail(error);
        // The button toggles, so it is pressed only when the mode differs from the one asked for.
        // Sending the same command twice leaves the mode alone.
        if (pd.copyMode != on) pd.copyToPresetButton.click();
        return {};
    }
    if (name == "auto") {
        bool on = false;
        if (!flag(cmd, "auto", on, error)) return fail(error);
        const bool isOn = pd.autoOn();
        if (isOn != on) pd.autoButton.click();
        // The mode is read again after the press, because the desk may decline to switch on.
        // Switching off is not checked.
        if (on && !pd.autoOn()) return fail("AUTO needs a stored preset");
        return {};
    }
    if (name == "auto_tempo") {
        int v = 0;
        if (!wholeNumber(cmd, "auto_tempo", pd.autoTempoBar.min(), pd.autoTempoBar.max(), v, error)) return fail(error);
        pd.autoTempoBar.setValue(v);
        return {};
    }
    if (name == "master") {
        int percent = 0;
        if (!wholeNumber(cmd, "master", 0, 100, percent, error)) return fail(error);
        // 100 percent is position 0, and 70 percent is position 30.
        pd.masterFader.setValue(100 - percent);
        return {};
    }
    if (name == "chasers_off" || name == "submasters_off" || name == "playdesk_off") {
        if (!pressFlag(cmd, name.c_str(), error)) return fail(error);
        if (name == "chasers_off") pd.chasersOffButton.click();
        else if (name == "submasters_off") pd.submastersOffButton.click();
        else pd.playdeskOffButton.click();
        return {};
    }
    if (name == "tap") {
        if (!pressFlag(cmd, "tap", error)) return fail(error);
        pd.tapButton.click();
        return {};
    }
    if (name == "auto_beat") {
        int bars = 0;
        if (!wholeNumber(cmd, "auto_beat", 0, PlaybackDesk::kMaxAutoBeatBars, bars, error)) return fail(error);
        pd.setAutoBeat(bars);
        return {};
    }
    if (name == "undo" || name == "redo") {
        if (!pressFlag(cmd, name.c_str(), error)) return fail(error);
        const bool done = name == "undo" ? desk.undo() : desk.redo();
        // An empty history is told to the client as an error, with the command's own name in the
        // text.
        if (!done) return fail(std::string("there is nothing to ") + name);
        return {};
    }
    if (name == "sync") {
        EventsPanel& events = *desk.eventsIfOpen();
        const json& v = cmd["sync"];
        if (v.is_boolean()) {
            const bool on = v.get<bool>();
            if (!on) events.syncTimeBar.setValue(0);
            else if (events.syncTimeBar.value() == 0) events.syncTimeBar.setValue(15);
            return {};
        }
        int ms = 0;
        if (!wholeNumber(cmd, "sync", events.syncTimeBar.min(), events.syncTimeBar.max(), ms, error)) {
            // wholeNumber's own message would ask for a whole number and leave out that true and
            // false are accepted, so it is replaced.
            return fail("\"sync\" must be true, false or an interval " + std::to_string(events.syncTimeBar.min()) + ".." +
                        std::to_string(events.syncTimeBar.max()) + " ms");
        }
        events.syncTimeBar.setValue(ms);
        return {};
    }
    // Reached by a name that is in kCommandKeys but has no branch in a handler.
    return fail("unknown command \"" + name + "\"");
}

}  // namespace

bool isRemoteCommandKey(const std::string& key) {
    // key is a std::string, so == compares the text and not the pointers.
    return std::any_of(std::begin(kCommandKeys), std::end(kCommandKeys), [&key](const char* k) { return key == k; });
}

CommandResult runRemoteCommand(Desk& desk, const json& cmd) {
    // The checks run from the command's shape to the desk's condition, so a malformed command gets
    // the same answer whatever the desk is doing.
    if (!cmd.is_object()) return fail("a command is a JSON object, such as {\"preset\": 5}");
    std::string name;
    for (auto it = cmd.begin(); it != cmd.end(); ++it) {
        for (const char* k : kCommandKeys) {
            if (it.key() != k) continue;
            // {"preset":5,"undo":true} is refused as a whole; neither half runs.
            if (!name.empty()) return fail("one command per message: \"" + name + "\" and \"" + it.key() + "\"");
            name = it.key();
        }
    }
    if (name.empty()) {
        for (auto it = cmd.begin(); it != cmd.end(); ++it) {
            // An argument without its main key lands here: {"chaser":3} is an unknown command,
            // while {"id":7} alone is no command at all.
            if (!isPassiveKey(it.key())) return fail("unknown command \"" + clip(it.key()) + "\"");
        }
        return fail("no command given");
    }
    for (auto it = cmd.begin(); it != cmd.end(); ++it) {
        // Stray keys are refused, not ignored: {"player":1,"level":5} fails here, so a misspelt or
        // misplaced argument does not pass unnoticed.
        if (it.key() != name && !isPassiveKey(it.key()) && !isArgumentKey(name, it.key())) {
            return fail("\"" + clip(it.key()) + "\" does not go with \"" + name + "\"");
        }
    }
    BackupBanner& backup = desk.backupBanner();
    // This comes before the check on following, which would otherwise refuse the very command that
    // ends it.
    if (name == "take_over") {
        std::string error;
        if (!pressFlag(cmd, "take_over", error)) return fail(error);
        if (!backup.following) return fail("this desk follows no main desk: there is nothing to take over");
        backup.takeOverButton.click();
        return {};
    }
    // A backup plays what its main desk plays until the operator takes over.
    if (backup.following) {
        return fail("this desk is a backup that follows its main desk: send {\"take_over\": true} first");
    }
    // A handler that waits on a dialog holds the desk: nothing else runs
    // into its half-made change, not even a remote press.
    if (HandlerGate::busy()) return CommandResult{false, "the desk is waiting for a dialog to close", true};
    if (desk.ended()) return fail("the desk has ended");
    if (isMainDeskCommand(name)) {
        // The scope is opened after the busy test and lasts until the handler has returned.
        HandlerGate::Scope handler;
        return mainDeskCommand(desk, name, cmd);
    }
    if (name == "tempo_range") {
        HandlerGate::Scope handler;
        return tempoRangeCommand(desk, cmd);
    }
    // The handlers below dereference playdeskIfOpen() without a test of their own, so this check
    // has to stay ahead of them.
    if (!desk.playdeskIfOpen()) return fail("the playback desk is closed");
    HandlerGate::Scope handler;
    if (name == "player") return playerCommand(desk, cmd);
    if (name == "submaster") return submasterCommand(desk, cmd);
    return simpleCommand(desk, name, cmd);
}

std::string remoteFaderOf(Desk& desk, const json& cmd) {
    // These are the conditions under which runRemoteCommand would refuse a fader move, and the two
    // must stay in step: a move the desk would refuse must not be merged into one it would take.
    if (!cmd.is_object() || HandlerGate::busy() || desk.ended() || desk.backupBanner().following) return {};
    // The command's own keys, in the object's (sorted) order.
    std::vector<std::string> keys;
    for (auto it = cmd.begin(); it != cmd.end(); ++it) {
        if (!isPassiveKey(it.key())) keys.push_back(it.key());
    }
    // The match is exact, in number and order, so the wanted names must be listed alphabetically.
    // {"submaster":3,"level":200} arrives as level, submaster; an extra key makes it no plain
    // fader move.
    const auto are = [&keys](std::initializer_list<const char*> want) {
        return keys.size() == want.size() && std::equal(keys.begin(), keys.end(), want.begin());
    };
    std::string error;
    int n = 0, v = 0;
    // The main desk's faders move with the playback desk closed too.
    const Fader& stepLevel = desk.mainDesk().stepLevelFader;
    if (are({"step_level"}) && wholeNumber(cmd, "step_level", stepLevel.min(), stepLevel.max(), v, error)) {
        return "step_level";
    }
    if (are({"channel", "level"}) && wholeNumber(cmd, "channel", 1, kChannels, n, error) &&
        wholeNumber(cmd, "level", 0, 255, v, error)) {
        // The number is part of the name, so moves of different channels are kept apart.
        return "channel " + std::to_string(n);
    }
    PlaybackDesk* pd = desk.playdeskIfOpen();
    if (!pd) return {};
    if (are({"master"}) && wholeNumber(cmd, "master", 0, 100, v, error)) return "master";
    // The same limits as in simpleCommand; a value outside them gives no name, and the command
    // keeps its own error.
    if (are({"auto_tempo"}) && wholeNumber(cmd, "auto_tempo", pd->autoTempoBar.min(), pd->autoTempoBar.max(), v, error)) {
        return "auto_tempo";
    }
    if (are({"level", "submaster"}) && wholeNumber(cmd, "submaster", 1, kSubmasters, n, error) &&
        wholeNumber(cmd, "level", 0, 255, v, error)) {
        return "level " + std::to_string(n);
    }
    // A player command counts only with "speed". Chaser, off and beat are presses or settings, and
    // merging those would lose steps.
    if (are({"player", "speed"}) && wholeNumber(cmd, "player", 1, kBanks, n, error)) {
        const Fader& bar = pd->players[static_cast<size_t>(n - 1)].speedBar;
        if (wholeNumber(cmd, "speed", bar.min(), bar.max(), v, error)) return "speed " + std::to_string(n);
    }
    // An empty name tells the transport to run the command by itself, in its turn.
    return {};
}

}  // namespace tolmara
