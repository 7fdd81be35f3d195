// SPDX-License-Identifier: Apache-2.0
#include "remote/OscMap.h"

#include <cmath>
#include <string_view>

#include "core/ShowState.h"
#include "remote/RemoteApi.h"

namespace tolmara {

using nlohmann::json;

namespace {

// Translates between OSC messages and the desk's JSON, in both directions and without keeping any
// state. oscRequest() splits the address, picks a branch by its first part and the number of
// parts, and returns a command, an error text or "ignore", the last for button releases. The
// helpers check the form of the arguments; many ranges are left to whoever runs the command.
// oscFeedback() goes the other way: it finds what changed between two states and sends the new
// values, scaling levels by the same 255 and 100 that the incoming faders use, so a controller
// gets back the position it would send.
OscRequest command(json c) { return OscRequest{OscRequest::Command, std::move(c), {}}; }
OscRequest error(std::string text) { return OscRequest{OscRequest::Error, nullptr, std::move(text)}; }
OscRequest ignore() { return OscRequest{OscRequest::Ignore, nullptr, {}}; }

// "/tolmara/player/2/chaser" -> {"player", "2", "chaser"}; empty when the
// address is not under the desk's prefix.
std::vector<std::string_view> addressParts(std::string_view path) {
    std::vector<std::string_view> parts;
    const std::string_view prefix = kOscPrefix;
    // The character after the prefix must be a slash, so that a longer word starting with the same
    // letters is not taken for it. The bare prefix passes but leaves no parts, which the caller
    // treats as an unknown address.
    if (path.substr(0, prefix.size()) != prefix || (path.size() > prefix.size() && path[prefix.size()] != '/')) {
        return parts;
    }
    path.remove_prefix(prefix.size());
    while (!path.empty()) {
        // The path starts with a slash on every round, because the substr below keeps the one it
        // found. A doubled or trailing slash therefore gives an empty part: "/tolmara/tap/" has
        // two parts and is not "tap". The parts are views into the message's path and must not
        // outlive it.
        path.remove_prefix(1);  // the '/'
        const size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    return parts;
}

// The number in an address ("/tolmara/preset/5"); the range is the
// command's to check. -1 when it is not a short run of digits.
int addressNumber(std::string_view part) {
    // Six digits reach 999999 at most, so the sum below cannot overflow an int. Signs are refused
    // as non-digits, which leaves -1 free to mean "no number".
    if (part.empty() || part.size() > 6) return -1;
    int n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool isNumber(const OscArg& a) { return a.type == 'i' || a.type == 'f'; }
// Call it after isNumber(): any type other than 'i' is read as the float.
double numberOf(const OscArg& a) { return a.type == 'i' ? static_cast<double>(a.i) : a.f; }

// A whole number from the first argument: an int, or a float rounded to
// the nearest (controllers send their faders and buttons as floats).
bool wholeArgument(const OscMessage& m, long long& out, std::string& why) {
    if (m.args.empty() || !isNumber(m.args[0])) {
        why = m.path + " needs a number";
        return false;
    }
    const double v = numberOf(m.args[0]);
    // Checked before rounding, since llround has no defined result for NaN, infinity or a value
    // too big for its type. Halves round away from zero: 2.5 becomes 3.
    if (!std::isfinite(v) || std::fabs(v) > 1e9) {
        why = m.path + ": the number is out of range";
        return false;
    }
    out = std::llround(v);
    return true;
}

// On or off from the first argument: a number (0 = off) or T/F.
bool switchArgument(const OscMessage& m, bool& out, std::string& why) {
    if (!m.args.empty() && (m.args[0].type == 'T' || m.args[0].type == 'F')) {
        out = m.args[0].type == 'T';
        return true;
    }
    long long v = 0;
    if (!wholeArgument(m, v, why)) {
        // Replaces the text wholeArgument() left, so that the sender is told what a switch
        // expects.
        why = m.path + " needs 1 (on) or 0 (off)";
        return false;
    }
    // The number has been rounded by now, so a float of 0.4 is off and 0.5 is on. press() compares
    // without rounding and takes 0.4 as pressed.
    out = v != 0;
    return true;
}

// A button: pressed by a message without arguments or with a non-zero (or
// true) first argument; a 0 or false is the controller's release.
OscRequest press(const OscMessage& m, json c) {
    if (m.args.empty()) return command(std::move(c));
    const OscArg& a = m.args[0];
    if (a.type == 'T') return command(std::move(c));
    if (a.type == 'F') return ignore();
    if (!isNumber(a)) return error(m.path + " takes no argument, or 1 to press");
    return numberOf(a) != 0.0 ? command(std::move(c)) : ignore();
}

// A fader level: a float 0..1 as a fraction of `full`, or an int as it is.
bool faderArgument(const OscMessage& m, int full, long long& out, std::string& why) {
    if (m.args.empty() || !isNumber(m.args[0])) {
        why = m.path + " needs a float 0..1 or an int 0.." + std::to_string(full);
        return false;
    }
    // The argument's type decides the scale: int 1 is level 1, float 1.0 is full. An int goes on
    // without a range check.
    if (m.args[0].type == 'i') {
        out = m.args[0].i;
        return true;
    }
    const double f = m.args[0].f;
    // Written as a negation so that NaN, which fails both comparisons, is refused as well.
    if (!(f >= 0.0 && f <= 1.0)) {
        why = m.path + ": a float level must be 0..1";
        return false;
    }
    // Rounds to the nearest level: 0.5 of 255 is 127.5 and becomes 128.
    out = std::lround(f * full);
    return true;
}

OscRequest playerRequest(const OscMessage& m, int player, std::string_view what) {
    std::string why;
    long long v = 0;
    if (what == "chaser") {
        if (!wholeArgument(m, v, why)) return error(why);
        // Chaser 0 is the empty slot: the player goes off, as its feedback says.
        if (v == 0) return command({{"player", player}, {"off", true}});
        return command({{"player", player}, {"chaser", v}});
    }
    // Goes through press(), so the 0 a controller sends on letting go does not switch the player
    // off again.
    if (what == "off") return press(m, {{"player", player}, {"off", true}});
    if (what == "speed") {
        if (!wholeArgument(m, v, why)) return error(why);
        return command({{"player", player}, {"speed", v}});
    }
    if (what == "beat") {
        // Beats a step: 0, 0.5, 1, 2 or 4; the command checks which.
        if (m.args.empty() || !isNumber(m.args[0]) || !std::isfinite(numberOf(m.args[0]))) {
            return error(m.path + " needs a number of beats: 0, 0.5, 1, 2 or 4");
        }
        return command({{"player", player}, {"beat", numberOf(m.args[0])}});
    }
    return error("unknown address " + m.path);
}

}  // namespace

OscRequest oscRequest(const OscMessage& m) {
    const std::vector<std::string_view> p = addressParts(m.path);
    const auto unknown = [&] { return error("unknown address " + m.path); };
    if (p.empty()) return unknown();
    std::string why;
    long long v = 0;
    bool on = false;
    const std::string_view head = p[0];
    // Head and part count are tested together. An address with a known head but the wrong number
    // of parts matches no branch and ends as unknown.
    if (head == "player" && p.size() == 3) {
        const int n = addressNumber(p[1]);
        if (n < 0) return unknown();
        return playerRequest(m, n, p[2]);
    }
    if (head == "preset" && p.size() == 2) {
        const int n = addressNumber(p[1]);
        if (n < 0) return unknown();
        return press(m, {{"preset", n}});
    }
    if (head == "submaster" && p.size() == 2) {
        const int n = addressNumber(p[1]);
        if (n < 0) return unknown();
        if (!faderArgument(m, 255, v, why)) return error(why);
        return command({{"submaster", n}, {"level", v}});
    }
    if (head == "channel" && p.size() == 2) {
        const int n = addressNumber(p[1]);
        if (n < 0) return unknown();
        if (!faderArgument(m, 255, v, why)) return error(why);
        return command({{"channel", n}, {"level", v}});
    }
    if (head == "runner" && p.size() == 2) {
        // The word is copied into the command as it is, so only these two are let through.
        if (p[1] != "play_pause" && p[1] != "stop") return unknown();
        return press(m, {{"runner", std::string(p[1])}});
    }
    // From here on the addresses are a single word; anything longer that matched no branch above
    // is refused.
    if (p.size() != 1) return unknown();
    if (head == "step_level") {
        if (!faderArgument(m, 255, v, why)) return error(why);
        return command({{"step_level", v}});
    }
    if (head == "master") {
        // The master's full is 100, not 255: a float of 0.8 gives 80, and an int is taken as the
        // percentage itself.
        if (!faderArgument(m, 100, v, why)) return error(why);
        return command({{"master", v}});
    }
    if (head == "copy_to_preset") {
        // Arms or disarms, as the button does; an explicit 0 disarms.
        if (m.args.empty()) return command({{"copy_to_preset", true}});
        if (!switchArgument(m, on, why)) return error(why);
        return command({{"copy_to_preset", on}});
    }
    // Unlike copy_to_preset, these have no meaning for a bare message: without an argument
    // switchArgument() fails and the sender gets the error.
    if (head == "auto" || head == "sync") {
        if (!switchArgument(m, on, why)) return error(why);
        return command({{std::string(head), on}});
    }
    if (head == "auto_tempo" || head == "auto_beat") {
        if (!wholeArgument(m, v, why)) return error(why);
        return command({{std::string(head), v}});
    }
    if (head == "tempo_range") {
        // Two numbers, low and high Bpm; the command checks the range.
        if (m.args.size() != 2 || !isNumber(m.args[0]) || !isNumber(m.args[1]) || !std::isfinite(numberOf(m.args[0])) ||
            !std::isfinite(numberOf(m.args[1]))) {
            return error(m.path + " needs two numbers, the low and the high Bpm");
        }
        return command({{"tempo_range", json::array({numberOf(m.args[0]), numberOf(m.args[1])})}});
    }
    // With press(), a button that sends 1 and then 0 gives one tap rather than two, which would
    // upset the tempo.
    if (head == "tap") return press(m, {{"tap", true}});
    if (head == "chasers_off" || head == "submasters_off" || head == "playdesk_off" || head == "undo" ||
        head == "redo") {
        return press(m, {{std::string(head), true}});
    }
    return unknown();
}

// ---- feedback -------------------------------------------------------------

namespace {

// A member of a state or patch node: arrays by index, objects by name (a
// patch gives a changed array element under its index as a name).
const json* member(const json* node, const std::string& key) {
    // Null in gives null out, so lookups can be chained through levels that may be absent and
    // tested once at the end. The pointer returned points into the node and lasts as long as that
    // does. A member whose value is JSON null still counts as found.
    if (!node) return nullptr;
    if (node->is_object()) {
        const auto it = node->find(key);
        return it == node->end() ? nullptr : &*it;
    }
    if (node->is_array()) {
        char* end = nullptr;
        const unsigned long i = std::strtoul(key.c_str(), &end, 10);
        // The empty key needs its own test, as strtoul reads it as 0 and it would find the first
        // element. The check on *end refuses trailing characters such as "1x".
        if (key.empty() || *end != '\0' || i >= node->size()) return nullptr;
        return &(*node)[i];
    }
    return nullptr;
}
// Going through text lets one index serve both forms: an array's position and a patch object's
// key.
const json* member(const json* node, size_t index) { return member(node, std::to_string(index)); }

// An absent value or one of another type becomes 0, so a controller still gets a definite value.
// Booleans are handled apart because is_number() is false for them.
OscArg intArg(const json* v) {
    if (v && v->is_boolean()) return OscArg::integer(v->get<bool>() ? 1 : 0);
    if (v && v->is_number()) return OscArg::integer(v->get<std::int64_t>());
    return OscArg::integer(0);
}
double numberIn(const json* v) { return v && v->is_number() ? v->get<double>() : 0.0; }

}  // namespace

std::vector<OscMessage> oscFeedback(const json& before, const json& after) {
    std::vector<OscMessage> out;
    // The patch says what to send; the values are read from `after`. With no earlier state the
    // whole of `after` serves as the patch, so a new client is sent everything the state holds.
    const json patch = before.is_null() ? after : statePatch(before, after);
    const json* p = &patch;
    const json* a = &after;
    const std::string prefix = kOscPrefix;

    if (const json* players = member(p, "players")) {
        for (size_t k = 0; k < kBanks; ++k) {
            const json* changed = member(players, k);
            if (!changed) continue;
            const json* now = member(member(a, "players"), k);
            for (const char* field : {"chaser", "step", "speed"}) {
                // A changed player that is an object names its changed fields, and the others are
                // skipped. If it is not an object there is nothing to go by, and all three are
                // sent. A speed change at index 1 goes out as "/player/2/speed", as addresses
                // count from 1.
                if (!member(changed, field) && changed->is_object()) continue;
                out.push_back({prefix + "/player/" + std::to_string(k + 1) + "/" + field, {intArg(member(now, field))}});
            }
        }
    }
    if (const json* presets = member(p, "presets")) {
        for (size_t n = 0; n < kPresets; ++n) {
            // Any change inside a preset sends its stored flag again, even when the flag itself is
            // the same.
            if (!member(presets, n)) continue;
            out.push_back({prefix + "/preset/" + std::to_string(n + 1) + "/stored",
                           {intArg(member(member(member(a, "presets"), n), "stored"))}});
        }
    }
    if (member(p, "current_preset")) {
        // The lamp moves: the one that went out, then the one that is lit.
        // A new client learns every lamp.
        const long long now = static_cast<long long>(numberIn(member(a, "current_preset")));
        if (before.is_null()) {
            for (int n = 1; n <= kPresets; ++n) out.push_back({prefix + "/preset/" + std::to_string(n), {OscArg::integer(n == now ? 1 : 0)}});
        } else {
            const long long old = static_cast<long long>(numberIn(member(&before, "current_preset")));
            // A number outside 1..kPresets has no lamp. From 3 to 5 sends preset 3 a 0 and then
            // preset 5 a 1; from 0 to 5 sends the second alone.
            if (old >= 1 && old <= kPresets) out.push_back({prefix + "/preset/" + std::to_string(old), {OscArg::integer(0)}});
            if (now >= 1 && now <= kPresets) out.push_back({prefix + "/preset/" + std::to_string(now), {OscArg::integer(1)}});
        }
    }
    for (const char* field : {"copy_armed", "auto", "auto_tempo", "sync"}) {
        if (!member(p, field)) continue;
        // The state's name differs from the address here; the answer goes to the address that sets
        // it, so the same button shows it.
        const std::string address = std::string(field) == "copy_armed" ? "copy_to_preset" : field;
        out.push_back({prefix + "/" + address, {intArg(member(a, field))}});
    }
    if (const json* subs = member(p, "submasters")) {
        for (size_t s = 0; s < kSubmasters; ++s) {
            const json* changed = member(subs, s);
            if (!changed || (changed->is_object() && !member(changed, "level"))) continue;
            const double level = numberIn(member(member(member(a, "submasters"), s), "level"));
            // The inverse of faderArgument(): level 128 goes out as about 0.502, which times 255
            // rounds back to 128.
            out.push_back({prefix + "/submaster/" + std::to_string(s + 1), {OscArg::real(level / 255.0)}});
        }
    }
    if (member(p, "master")) {
        out.push_back({prefix + "/master", {OscArg::real(numberIn(member(a, "master")) / 100.0)}});
    }
    // Beats have a pass of their own because they go out as floats; intArg() above would turn half
    // a beat into 0.
    if (const json* players = member(p, "players")) {
        for (size_t k = 0; k < kBanks; ++k) {
            const json* changed = member(players, k);
            if (!changed || (changed->is_object() && !member(changed, "beat"))) continue;
            const double beats = numberIn(member(member(member(a, "players"), k), "beat"));
            out.push_back({prefix + "/player/" + std::to_string(k + 1) + "/beat", {OscArg::real(beats)}});
        }
    }
    // The main desk: its channel faders, STEP LEVEL and whether the runner runs.
    if (const json* mainDesk = member(p, "main_desk")) {
        const json* now = member(a, "main_desk");
        if (const json* faders = member(mainDesk, "faders")) {
            for (size_t c = 0; c < kChannels; ++c) {
                // Tests whether the fader is in the patch, not its value, so a fader pulled down
                // to 0 is sent too.
                if (!member(faders, c)) continue;
                const double level = numberIn(member(member(now, "faders"), c));
                out.push_back({prefix + "/channel/" + std::to_string(c + 1), {OscArg::real(level / 255.0)}});
            }
        }
        if (const json* runner = member(mainDesk, "runner")) {
            const json* runnerNow = member(now, "runner");
            // As for the players, a runner that is not an object names no fields, so both of its
            // messages are sent, with 0 for what the state lacks.
            if (member(runner, "step_level") || !runner->is_object()) {
                out.push_back({prefix + "/step_level", {OscArg::real(numberIn(member(runnerNow, "step_level")) / 255.0)}});
            }
            if (member(runner, "running") || !runner->is_object()) {
                out.push_back({prefix + "/runner/play_pause", {intArg(member(runnerNow, "running"))}});
            }
        }
    }
    if (member(p, "auto_beat")) out.push_back({prefix + "/auto_beat", {intArg(member(a, "auto_beat"))}});
    // The beat clock: its tempo (0 without one), source and confidence.
    if (const json* beat = member(p, "beat")) {
        const json* now = member(a, "beat");
        if (member(beat, "bpm") || !beat->is_object()) {
            out.push_back({prefix + "/beat/bpm", {OscArg::real(numberIn(member(now, "bpm")))}});
        }
        if (member(beat, "source") || !beat->is_object()) {
            const json* source = member(now, "source");
            // The address carries text whatever happens: without a source string in the state it
            // says "off" rather than sending nothing.
            out.push_back({prefix + "/beat/source", {OscArg::text(source && source->is_string() ? source->get<std::string>() : "off")}});
        }
        if (member(beat, "confidence") || !beat->is_object()) {
            out.push_back({prefix + "/beat/confidence", {OscArg::real(numberIn(member(now, "confidence")))}});
        }
        // What the playing song offers: its state, tempo and confidence (0
        // until analysed), and the range its tempo is read in.
        if (const json* track = member(beat, "track")) {
            const json* trackNow = member(now, "track");
            // True when the patch holds something other than an object for the track, for instance
            // null. All four messages then go out, with "none" and zeros where the state has no
            // values, which clears a controller's display.
            const bool whole = !track->is_object();
            if (whole || member(track, "state")) {
                const json* state = member(trackNow, "state");
                out.push_back({prefix + "/beat/track/state", {OscArg::text(state && state->is_string() ? state->get<std::string>() : "none")}});
            }
            if (whole || member(track, "bpm")) {
                out.push_back({prefix + "/beat/track/bpm", {OscArg::real(numberIn(member(trackNow, "bpm")))}});
            }
            if (whole || member(track, "confidence")) {
                out.push_back({prefix + "/beat/track/confidence", {OscArg::real(numberIn(member(trackNow, "confidence")))}});
            }
            if (whole || member(track, "range")) {
                const json* range = member(trackNow, "range");
                // Both ends travel in one message even if one of them changed, so the receiver
                // never pairs a new low with an old high.
                out.push_back({prefix + "/beat/track/range",
                               {OscArg::real(numberIn(member(range, size_t{0}))), OscArg::real(numberIn(member(range, size_t{1})))}});
            }
        }
    }
    return out;
}

}  // namespace tolmara
