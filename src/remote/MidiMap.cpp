// SPDX-License-Identifier: Apache-2.0
#include "remote/MidiMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace tolmara {

using nlohmann::json;

namespace {

// A member of a state node: objects by name, arrays by index; nullptr when
// it is not there.
const json* at(const json* node, const char* key) {
    // A null node gives null again, so lookups can be nested without a check at each level: one
    // missing step makes the whole path null.
    if (!node || !node->is_object()) return nullptr;
    const auto it = node->find(key);
    return it == node->end() ? nullptr : &*it;
}
const json* at(const json* node, int index) {
    // Callers pass a number less 1, so a number of 0 or a missing one arrives as a negative index
    // and finds nothing.
    if (!node || !node->is_array() || index < 0 || static_cast<size_t>(index) >= node->size()) return nullptr;
    return &(*node)[static_cast<size_t>(index)];
}
bool isNumber(const json* v) { return v && v->is_number(); }
// Fractions are rounded, not cut, and anything that is not a number gives `otherwise`.
int intOf(const json* v, int otherwise = 0) { return isNumber(v) ? static_cast<int>(std::lround(v->get<double>())) : otherwise; }
bool boolOf(const json* v) { return v && v->is_boolean() && v->get<bool>(); }

// Where a fader's CC value lands on the desk: a line through these points
// (CC value, desk value), rounded to the nearest.
struct Curve {
    // With two points the third entry is filler and is never read.
    double cc[3];
    double desk[3];
    int points;
};

int rangeEnd(const json& ranges, const char* name, const char* end, int otherwise) {
    return intOf(at(at(&ranges, name), end), otherwise);
}

Curve curveOf(const MidiFader& f, const json& ranges) {
    switch (f.kind) {
    case MidiFader::Submaster:
    case MidiFader::Channel:
    // A CC has 128 positions for 256 levels, so a fader reaches only about every second level: CC
    // 64 gives 128.5, rounded to 129.
    case MidiFader::StepLevel: return Curve{{0, 127, 0}, {0, 255, 0}, 2};
    case MidiFader::Master: return Curve{{0, 127, 0}, {0, 100, 0}, 2};
    case MidiFader::AutoTempo: {
        // The desk's own limits are used once a state has brought them; until then these defaults
        // stand.
        const int lo = rangeEnd(ranges, "auto_tempo", "min", 5), hi = rangeEnd(ranges, "auto_tempo", "max", 960);
        return Curve{{0, 127, 0}, {static_cast<double>(lo), static_cast<double>(hi), 0}, 2};
    }
    case MidiFader::Speed: {
        // Up is faster: the top gives the bar's 0 (double speed), the middle
        // its 100 (the programmed speed), the bottom the slowest.
        const int lo = rangeEnd(ranges, "speed", "min", 0), hi = rangeEnd(ranges, "speed", "max", 198);
        // The middle is 100 only when that lies strictly between the limits. Otherwise it is
        // halfway, so the line never turns back on itself and each desk value keeps one place on
        // the fader.
        const double mid = lo < 100 && 100 < hi ? 100.0 : (lo + hi) / 2.0;
        // The desk values fall as the CC rises. With the default limits CC 0 gives 198, 32 gives
        // 149, 64 gives 100 and 127 gives 0.
        return Curve{{0, 64, 127}, {static_cast<double>(hi), mid, static_cast<double>(lo)}, 3};
    }
    }
    return Curve{{0, 127, 0}, {0, 255, 0}, 2};
}

int deskFromCc(const Curve& c, int v) {
    for (int i = 0; i + 1 < c.points; ++i) {
        // The first stretch whose end is not below v is used; the last one takes whatever is left.
        if (v <= c.cc[i + 1] || i + 2 == c.points) {
            const double t = (v - c.cc[i]) / (c.cc[i + 1] - c.cc[i]);
            return static_cast<int>(std::lround(c.desk[i] + t * (c.desk[i + 1] - c.desk[i])));
        }
    }
    return static_cast<int>(c.desk[0]);
}

// The CC position (fractional) that stands for a desk value.
double ccFromDesk(const Curve& c, int d) {
    for (int i = 0; i + 1 < c.points; ++i) {
        // The ends may run either way, as speed falls while the CC rises, hence the min and max. A
        // value outside the curve falls to the last stretch and is clamped: level 300 gives 127.
        const double a = c.desk[i], b = c.desk[i + 1];
        const bool inside = (d >= std::min(a, b) && d <= std::max(a, b)) || i + 2 == c.points;
        if (!inside) continue;
        // A flat stretch, from equal limits, would divide by zero below.
        if (a == b) return c.cc[i];
        // The result keeps its fraction because pick-up compares against it: level 128 stands at
        // CC 63.75, between two positions the fader can send.
        const double t = (d - a) / (b - a);
        return std::clamp(c.cc[i] + t * (c.cc[i + 1] - c.cc[i]), 0.0, 127.0);
    }
    return 0.0;
}

// A fader's value in the state; nothing while its desk is closed.
std::optional<int> deskValueOf(const MidiFader& f, const json& state) {
    const json* s = &state;
    // The main desk's faders do not depend on this; the play desk's have no value while it is
    // closed, even if the state still lists them.
    const bool playdesk = boolOf(at(s, "playdesk_open"));
    const json* v = nullptr;
    switch (f.kind) {
    case MidiFader::Submaster: v = playdesk ? at(at(at(s, "submasters"), f.number - 1), "level") : nullptr; break;
    case MidiFader::Master: v = playdesk ? at(s, "master") : nullptr; break;
    case MidiFader::Speed: v = playdesk ? at(at(at(s, "players"), f.number - 1), "speed") : nullptr; break;
    case MidiFader::AutoTempo: v = playdesk ? at(s, "auto_tempo") : nullptr; break;
    case MidiFader::Channel: v = at(at(at(s, "main_desk"), "faders"), f.number - 1); break;
    case MidiFader::StepLevel: v = at(at(at(s, "main_desk"), "runner"), "step_level"); break;
    }
    if (!isNumber(v)) return std::nullopt;
    return intOf(v);
}

json faderCommand(const MidiFader& f, int value) {
    switch (f.kind) {
    case MidiFader::Submaster: return {{"submaster", f.number}, {"level", value}};
    case MidiFader::Master: return {{"master", value}};
    case MidiFader::Channel: return {{"channel", f.number}, {"level", value}};
    case MidiFader::StepLevel: return {{"step_level", value}};
    case MidiFader::Speed: return {{"player", f.number}, {"speed", value}};
    case MidiFader::AutoTempo: return {{"auto_tempo", value}};
    }
    return nullptr;
}

enum class Led { Off, Ready, On };

// What a button's LED shows, from the command it sends: the chaser a
// player plays is on, a programmed one ready; the current preset on, a
// stored one ready; a switch (AUTO, COPY, sync, the runner) on while on; a
// button that sets a value on while the desk has that value.
Led ledOf(const json& cmd, const json& state) {
    const json* s = &state;
    // A missing number becomes -1, which then finds no array entry and lights nothing.
    const auto number = [&cmd](const char* key) { return intOf(at(&cmd, key), -1); };
    const auto on = [](bool b) { return b ? Led::On : Led::Off; };
    // "player" is tested first because it is the outer key: what the button does with that player
    // is in a second key of the same command.
    if (cmd.contains("player")) {
        const int k = number("player");
        const json* player = at(at(s, "players"), k - 1);
        if (!player) return Led::Off;
        if (cmd.contains("chaser")) {
            const int c = number("chaser");
            // Playing wins over programmed, so a running chaser shows On although it is marked
            // too.
            if (intOf(at(player, "chaser"), -1) == c) return Led::On;
            return boolOf(at(at(at(at(s, "chasers"), k - 1), c - 1), "marked")) ? Led::Ready : Led::Off;
        }
        // A player whose chaser is 0 plays nothing, and that lights its OFF button.
        if (cmd.contains("off")) return on(intOf(at(player, "chaser"), -1) == 0);
        if (cmd.contains("speed")) return on(intOf(at(player, "speed"), -1) == number("speed"));
        if (cmd.contains("beat")) {
            const json* b = at(player, "beat");
            // Beats are compared as they are, without rounding, so 0.5 and 1 stay different
            // buttons.
            return on(isNumber(b) && isNumber(at(&cmd, "beat")) && b->get<double>() == cmd["beat"].get<double>());
        }
        return Led::Off;
    }
    if (cmd.contains("preset")) {
        const int p = number("preset");
        if (intOf(at(s, "current_preset"), -1) == p) return Led::On;
        return boolOf(at(at(at(s, "presets"), p - 1), "stored")) ? Led::Ready : Led::Off;
    }
    if (cmd.contains("auto")) return on(boolOf(at(s, "auto")));
    if (cmd.contains("copy_to_preset")) return on(boolOf(at(s, "copy_armed")));
    if (cmd.contains("sync")) return on(boolOf(at(s, "sync")));
    if (cmd.contains("runner")) {
        const json* r = at(&cmd, "runner");
        // STOP never lights; only the play/pause button follows the running state.
        const bool playPause = r && r->is_string() && r->get<std::string>() == "play_pause";
        return on(playPause && boolOf(at(at(at(s, "main_desk"), "runner"), "running")));
    }
    // A wanted value of 0 never lights: a button that sets a level to 0 would otherwise be lit on
    // every idle fader. The -1 of a missing number is left dark in the same way.
    const auto valueIs = [&](const json* v, int want) { return on(isNumber(v) && intOf(v) == want && want > 0); };
    if (cmd.contains("submaster")) {
        return valueIs(at(at(at(s, "submasters"), number("submaster") - 1), "level"), number("level"));
    }
    if (cmd.contains("channel")) {
        return valueIs(at(at(at(s, "main_desk"), "faders"), number("channel") - 1), number("level"));
    }
    if (cmd.contains("step_level")) return valueIs(at(at(at(s, "main_desk"), "runner"), "step_level"), number("step_level"));
    if (cmd.contains("master")) return valueIs(at(s, "master"), number("master"));
    if (cmd.contains("auto_tempo")) return valueIs(at(s, "auto_tempo"), number("auto_tempo"));
    if (cmd.contains("auto_beat")) return valueIs(at(s, "auto_beat"), number("auto_beat"));
    const auto hasText = [](const json* t) { return t && t->is_string() && !t->get<std::string>().empty(); };
    // These light as Ready, never On: they show that there is something to undo, redo or take
    // over.
    if (cmd.contains("undo")) return hasText(at(s, "undo_text")) ? Led::Ready : Led::Off;
    if (cmd.contains("redo")) return hasText(at(s, "redo_text")) ? Led::Ready : Led::Off;
    if (cmd.contains("take_over")) return boolOf(at(at(s, "backup"), "following")) ? Led::Ready : Led::Off;
    return Led::Off;
}

std::string hexBytes(const std::vector<std::uint8_t>& m, size_t most = 8) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < m.size() && i < most; ++i) {
        std::snprintf(b, sizeof b, "%02X", m[i]);
        if (!out.empty()) out += ' ';
        out += b;
    }
    if (m.size() > most) out += " ...";
    return out;
}

// The bytes a channel message has, status included (0 for other statuses).
size_t channelMessageLength(std::uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 2;
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: return 3;
    default: return 0;
    }
}

std::uint32_t messageKey(int kind, int number, int channel) {
    // Number and channel each fit in a byte, so the three parts do not overlap: pitch bend on
    // channel 3 gives 0xE00003.
    return static_cast<std::uint32_t>(kind) << 16 | static_cast<std::uint32_t>(number) << 8 | static_cast<std::uint32_t>(channel);
}

}  // namespace

std::string describeMidiMessage(const std::vector<std::uint8_t>& m) {
    if (m.empty()) return "nothing";
    const std::uint8_t st = m[0];
    const std::string channel = ", channel " + std::to_string((st & 0x0F) + 1);
    const size_t need = channelMessageLength(st);
    if (need != 0) {
        // The length is checked before any data byte is read.
        if (m.size() < need) return "cut short: " + hexBytes(m);
        const int a = m[1], b = need > 2 ? m[2] : 0;
        switch (st & 0xF0) {
        case 0x90:
            // Velocity 0 goes on to the text for note off.
            if (b > 0) return "note " + std::to_string(a) + " on, velocity " + std::to_string(b) + channel;
            [[fallthrough]];
        case 0x80: return "note " + std::to_string(a) + " off" + channel;
        case 0xA0: return "aftertouch note " + std::to_string(a) + " = " + std::to_string(b) + channel;
        case 0xB0: return "CC " + std::to_string(a) + " = " + std::to_string(b) + channel;
        case 0xC0: return "program " + std::to_string(a) + channel;
        case 0xD0: return "channel pressure " + std::to_string(a) + channel;
        // The low seven bits come first: data 0 and 64 give 8192, the middle of the range.
        case 0xE0: return "pitch bend " + std::to_string(a | b << 7) + channel;
        default: break;
        }
    }
    switch (st) {
    case 0xF0: return "SysEx, " + std::to_string(m.size()) + " bytes";
    case 0xF8: return "clock";
    case 0xFA: return "start";
    case 0xFB: return "continue";
    case 0xFC: return "stop";
    case 0xFE: return "active sensing";
    default: return hexBytes(m);
    }
}

// slots_ runs parallel to the profile's controls, one for each at the same index. It is sized from
// profile_, not from the moved-from parameter, so profile_ has to be initialised first.
MidiSurface::MidiSurface(MidiProfile profile) : profile_(std::move(profile)), slots_(profile_.controls.size()) {}

void MidiSurface::sayOnce(std::uint32_t key, std::string line, std::vector<std::string>& lines) {
    if (said_.insert(key).second) lines.push_back(std::move(line));
}

// Turns one message into the desk commands it causes, usually one or none. Messages that do
// nothing are explained in `lines`; broken ones are reported each time, those merely without a use
// once for each key.
std::vector<json> MidiSurface::input(const std::vector<std::uint8_t>& m, double nowMs, std::vector<std::string>& lines) {
    std::vector<json> out;
    if (m.empty()) return out;
    const std::uint8_t st = m[0];
    const std::string from = " (profile \"" + profile_.name + "\")";
    if (st < 0x80) {
        lines.push_back("MIDI: data without a status byte ignored: " + hexBytes(m) + from);
        return out;
    }
    if (st == 0xF0) {
        sayOnce(messageKey(0xF0, 0, 0), "MIDI: SysEx from the device ignored (said once)" + from, lines);
        return out;
    }
    if (st > 0xF0) return out;  // clocks and timecode are read elsewhere
    const size_t need = channelMessageLength(st);
    bool clean = m.size() >= need;
    // Data bytes stay below 0x80. A higher one is the status of another message, so this one was
    // cut off: 90 3C 80 is refused. Bytes beyond the needed length are not looked at.
    for (size_t i = 1; i < need && i < m.size(); ++i) clean = clean && m[i] < 0x80;
    if (!clean) {
        lines.push_back("MIDI: cut-short message ignored: " + hexBytes(m) + from);
        return out;
    }
    const int type = st & 0xF0, channel = (st & 0x0F) + 1;
    MidiKind kind = MidiKind::Note;
    if (type == 0xB0) kind = MidiKind::ControlChange;
    else if (type == 0xC0) kind = MidiKind::ProgramChange;
    else if (type != 0x80 && type != 0x90) {
        const char* what = type == 0xE0 ? "pitch bend" : type == 0xD0 ? "channel pressure" : "aftertouch";
        sayOnce(messageKey(type, 0, channel),
                std::string("MIDI: ") + what + " on channel " + std::to_string(channel) + " does nothing" + from, lines);
        return out;
    }
    const int number = m[1];
    // A program change has no second data byte; 127 stands in for it.
    const int value = need > 2 ? m[2] : 127;
    size_t index = profile_.controls.size();
    // If the profile lists the same message twice, the first entry is the one that plays.
    for (size_t i = 0; i < profile_.controls.size(); ++i) {
        const MidiControl& c = profile_.controls[i];
        if (c.kind == kind && c.number == number && c.channel == channel) {
            index = i;
            break;
        }
    }
    if (index == profile_.controls.size()) {
        MidiControl unknown;
        unknown.kind = kind;
        unknown.number = number;
        sayOnce(messageKey(static_cast<int>(kind) + 1, number, channel),
                "MIDI: " + unknown.messageName() + " on channel " + std::to_string(channel) + " does nothing" + from, lines);
        return out;
    }
    const MidiControl& c = profile_.controls[index];
    if (c.fader) {
        json cmd = faderMove(index, value, nowMs);
        if (!cmd.is_null()) out.push_back(std::move(cmd));
        return out;
    }
    // A program change has no release, so it is always a press. A latching CC button sends 127 and
    // 0 by turns, and both count as presses; for other CC buttons 0 is the release.
    bool pressed = true;
    if (kind == MidiKind::Note) pressed = type == 0x90 && value > 0;
    else if (kind == MidiKind::ControlChange) pressed = c.latching || value > 0;
    return press(c, pressed);
}

json MidiSurface::faderMove(size_t index, int value, double nowMs) {
    const MidiControl& c = profile_.controls[index];
    Slot& slot = slots_[index];
    // The last position has to be read before it is overwritten: the crossing test below needs
    // both ends of the move.
    const bool prevKnown = slot.handKnown;
    const int prev = slot.hand;
    slot.handKnown = true;
    slot.hand = value;
    slot.handMs = nowMs;
    // A fader with feedback already stands where the hand put it, so feedback() need not send that
    // position back.
    if (c.feedback) slot.shown = value;
    const std::string name = c.fader->name();
    const Curve curve = curveOf(*c.fader, ranges_);
    // Pick-up: a waiting fader moves nothing until it meets the desk's value, so the light does
    // not jump. With the desk at level 128 (CC 63.75), a hand at 60 is ignored; going on to 70
    // passes the value and takes over, and landing on 64 counts as meeting it. The crossing test
    // is needed because a fast move skips positions. If the desk's value is not known, there is
    // nothing to meet and the fader plays at once.
    if (slot.waiting) {
        const auto desk = desk_.find(name);
        if (desk != desk_.end()) {
            const double x = ccFromDesk(curve, desk->second);
            const bool reached = std::fabs(value - x) <= 0.5;
            const bool crossed = prevKnown && ((prev < x && value >= x) || (prev > x && value <= x));
            if (!reached && !crossed) return nullptr;
        }
        slot.waiting = false;
    }
    const int target = deskFromCc(curve, value);
    // Noted so that feedback() can tell this surface's own move from one made elsewhere.
    sent_[name] = Sent{target, index};
    return faderCommand(*c.fader, target);
}

std::vector<json> MidiSurface::press(const MidiControl& c, bool pressed) {
    std::vector<json> out;
    // A copy, so that replacing "toggle" below leaves the profile as it is. An empty command, as
    // for a button with no release action, sends nothing.
    json cmd = pressed ? c.press : c.release;
    if (cmd.is_null()) return out;
    // "toggle" switches over from what the desk shows now.
    for (auto it = cmd.begin(); it != cmd.end(); ++it) {
        if (!it.value().is_string() || it.value().get<std::string>() != "toggle") continue;
        // The switches are as the last feedback() saw them; two presses before the next state
        // therefore both ask for the same thing. Any key other than these two goes by sync.
        const bool now = it.key() == "auto" ? autoOn_ : it.key() == "copy_to_preset" ? copyArmed_ : syncOn_;
        it.value() = !now;
    }
    out.push_back(std::move(cmd));
    return out;
}

int MidiSurface::ledValue(const MidiControl& c, const json& state) const {
    switch (ledOf(c.press, state)) {
    case Led::On: return c.led.on;
    case Led::Ready: return c.led.ready;
    case Led::Off: return c.led.off;
    }
    return c.led.off;
}

// Takes over the new state, settles which faders wait for pick-up, then returns the messages that
// bring the device in line. The order matters: the curves need the new ranges, and the sending
// loop reads the desk_ values set just before it.
std::vector<std::vector<std::uint8_t>> MidiSurface::feedback(const json& state, double nowMs) {
    std::vector<std::vector<std::uint8_t>> out;
    if (const json* r = at(&state, "ranges"); r && r->is_object()) ranges_ = *r;
    autoOn_ = boolOf(at(&state, "auto"));
    copyArmed_ = boolOf(at(&state, "copy_armed"));
    syncOn_ = boolOf(at(&state, "sync"));

    // The faders' desk values: a value that moved, and not to where this
    // surface moved it, moved elsewhere, and the faders without motors that
    // are not there wait for pick-up.
    std::map<std::string, std::optional<int>> values;
    for (const MidiControl& c : profile_.controls) {
        // Two controls may play one fader; the map keeps a single value for both, so the
        // comparison with the old value is made once.
        if (c.fader) values.emplace(c.fader->name(), deskValueOf(*c.fader, state));
    }
    for (const auto& [name, value] : values) {
        if (!value) {
            // Forgetting the value means that reopening the desk counts as a first sight, not as a
            // move.
            desk_.erase(name);
            continue;
        }
        const auto before = desk_.find(name);
        const bool moved = before != desk_.end() && before->second != *value;
        const auto sent = sent_.find(name);
        // The value is compared too: if something else moved the fader after this surface did, the
        // desk no longer has what was sent and the move is not its own.
        const bool own = sent != sent_.end() && sent->second.value == *value;
        for (size_t i = 0; i < profile_.controls.size(); ++i) {
            const MidiControl& c = profile_.controls[i];
            if (!c.fader || c.feedback || c.fader->name() != name) continue;
            Slot& slot = slots_[i];
            // The hand is compared through the curve, in desk values, because several CC positions
            // can give the same one.
            const bool there = slot.handKnown && deskFromCc(curveOf(*c.fader, ranges_), slot.hand) == *value;
            if (there) slot.waiting = false;
            else if (moved && !(own && sent->second.control == i)) slot.waiting = true;
        }
        desk_[name] = *value;
    }
    // A sent value excuses only the next state; kept longer, it could hide a later move from
    // elsewhere to the same value.
    sent_.clear();

    double due = -1.0;
    const auto holdUntil = [&due](double t) { due = due < 0 ? t : std::min(due, t); };
    for (size_t i = 0; i < profile_.controls.size(); ++i) {
        const MidiControl& c = profile_.controls[i];
        if (!c.feedback) continue;
        Slot& slot = slots_[i];
        int want = 0;
        if (c.fader) {
            const auto d = desk_.find(c.fader->name());
            // A fader whose desk is closed has no value to show, so its motor is left alone.
            if (d == desk_.end()) continue;
            // Master 50 stands at CC 63.5, rounded to 64, but CC 63 gives 50 as well. A hand that
            // stopped at 63 would be pushed on to 64 without this test.
            const Curve curve = curveOf(*c.fader, ranges_);
            // A fader already on the value stays where the hand left it.
            want = slot.handKnown && deskFromCc(curve, slot.hand) == d->second
                       ? slot.hand
                       : static_cast<int>(std::lround(ccFromDesk(curve, d->second)));
        } else {
            want = ledValue(c, state);
        }
        if (want == slot.shown) continue;
        // The motor must not pull against a hand that is still moving. Since `shown` is not
        // changed, the difference is found again on a later call, and the due time says when that
        // is worth making.
        if (c.fader && nowMs - slot.handMs < kNoEchoMs) {
            holdUntil(slot.handMs + kNoEchoMs);
            continue;
        }
        // The spacing is kept for each control by itself, so one busy LED does not hold up the
        // others.
        if (nowMs - slot.sentMs < kFeedbackSpacingMs) {
            holdUntil(slot.sentMs + kFeedbackSpacingMs);
            continue;
        }
        // Channels count from 1 in the profile and from 0 in the status byte: a note LED on
        // channel 3 gets 0x92. Anything but a note is lit by a CC.
        const std::uint8_t status = static_cast<std::uint8_t>((c.kind == MidiKind::Note ? 0x90 : 0xB0) | (c.ledChannel - 1));
        out.push_back({status, static_cast<std::uint8_t>(c.number), static_cast<std::uint8_t>(want)});
        slot.shown = want;
        slot.sentMs = nowMs;
        if (c.fader) {
            // The motor (or the LED ring) now stands there.
            slot.handKnown = true;
            slot.hand = want;
        }
    }
    // The earliest moment at which a held message may go out, or -1 when nothing was held.
    nextDueMs_ = due;
    return out;
}

void MidiSurface::sendWholePicture() {
    // No fader position is -1, so the next feedback() sees each of these faders as not yet shown.
    // The hold times still apply.
    for (Slot& s : slots_) s.shown = -1;
}

json MidiSurface::waiting() const {
    json out = json::array();
    for (size_t i = 0; i < profile_.controls.size(); ++i) {
        if (!slots_[i].waiting) continue;
        // Only controls with a fader are ever set waiting, so it is there to be read.
        const std::string name = profile_.controls[i].fader->name();
        // Two controls waiting for the same fader are named once.
        if (std::find(out.begin(), out.end(), json(name)) == out.end()) out.push_back(name);
    }
    return out;
}

}  // namespace tolmara
