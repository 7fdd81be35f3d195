// SPDX-License-Identifier: Apache-2.0
#include "remote/MidiProfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/ShowState.h"
#include "platform/AtomicSave.h"
#include "platform/FileError.h"
#include "platform/RegularFile.h"
#include "remote/RemoteApi.h"

namespace tolmara {

using nlohmann::json;

namespace {

constexpr size_t kMaxProfileBytes = 1 << 20;

// "submaster 3" -> ("submaster", 3); ("master", 0) for a name without a number.
bool splitNumbered(std::string_view name, std::string_view& word, int& number) {
    const size_t space = name.find(' ');
    if (space == std::string_view::npos) {
        word = name;
        number = 0;
        return true;
    }
    word = name.substr(0, space);
    const std::string_view digits = name.substr(space + 1);
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
    number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return true;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string clipped(const std::string& text) {
    constexpr size_t kMax = 40;
    return text.size() > kMax ? text.substr(0, kMax) + "..." : text;
}

// A whole number lo..hi (3.0 counts as 3).
bool wholeIn(const json& v, int lo, int hi, int& out) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return false;
    out = static_cast<int>(d);
    return true;
}

struct ParseError {
    std::string text;
};

[[noreturn]] void refuse(std::string text) { throw ParseError{std::move(text)}; }

int wholeField(const json& object, const char* key, int lo, int hi, const std::string& where) {
    int v = 0;
    if (!wholeIn(object.at(key), lo, hi, v)) {
        refuse(where + "\"" + key + "\" must be a whole number " + std::to_string(lo) + ".." + std::to_string(hi) +
               ", not " + clipped(object.at(key).dump()));
    }
    return v;
}

bool boolField(const json& object, const char* key, const std::string& where) {
    if (!object.at(key).is_boolean()) {
        refuse(where + "\"" + key + "\" must be true or false, not " + clipped(object.at(key).dump()));
    }
    return object.at(key).get<bool>();
}

MidiLedValues ledValues(const json& v, MidiLedValues values, const std::string& where) {
    if (!v.is_object()) refuse(where + "\"led\" must be an object such as {\"off\": 0, \"ready\": 5, \"on\": 1}");
    for (auto it = v.begin(); it != v.end(); ++it) {
        int* slot = it.key() == "off" ? &values.off : it.key() == "ready" ? &values.ready : it.key() == "on" ? &values.on : nullptr;
        if (!slot) refuse(where + "\"led\" knows \"off\", \"ready\" and \"on\", not \"" + clipped(it.key()) + "\"");
        if (!wholeIn(it.value(), 0, 127, *slot)) {
            refuse(where + "\"led\" \"" + it.key() + "\" must be a whole number 0..127, not " + clipped(it.value().dump()));
        }
    }
    return values;
}

// A command object as the phone sends: one command key (and its
// arguments; the desk checks their ranges when it runs). "toggle" switches
// auto, copy_to_preset and sync over.
void checkCommand(const json& cmd, const char* field, const std::string& where) {
    const std::string what = where + "\"" + field + "\" ";
    if (!cmd.is_object() || cmd.empty()) refuse(what + "must be a command object such as {\"preset\": 5}");
    std::string name;
    for (auto it = cmd.begin(); it != cmd.end(); ++it) {
        if (!isRemoteCommandKey(it.key())) continue;
        if (!name.empty()) refuse(what + "holds two commands, \"" + name + "\" and \"" + it.key() + "\"");
        name = it.key();
    }
    if (name.empty()) refuse(what + "names no command the desk knows: " + clipped(cmd.dump()));
    const json& value = cmd.at(name);
    if (value.is_string() && value.get<std::string>() == "toggle" && name != "auto" && name != "copy_to_preset" &&
        name != "sync") {
        refuse(what + "\"toggle\" works for auto, copy_to_preset and sync, not \"" + name + "\"");
    }
}

const char* kindWord(MidiKind k) {
    switch (k) {
    case MidiKind::Note: return "note";
    case MidiKind::ControlChange: return "cc";
    case MidiKind::ProgramChange: return "program";
    }
    return "note";
}

MidiControl parseControl(const json& c, const MidiProfile& profile, const MidiLedValues& led, const std::string& where) {
    if (!c.is_object()) refuse(where + "a control is an object such as {\"note\": 56, \"press\": {\"preset\": 1}}");
    static const std::set<std::string> known = {"note",    "cc",       "program",   "channel",  "led_channel",
                                                "label",   "fader",    "press",     "release",  "latching",
                                                "motorised", "feedback", "led",     "comment"};
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (!known.count(it.key())) refuse(where + "unknown key \"" + clipped(it.key()) + "\"");
    }
    MidiControl out;
    const int kinds = static_cast<int>(c.contains("note")) + static_cast<int>(c.contains("cc")) +
                      static_cast<int>(c.contains("program"));
    if (kinds != 1) refuse(where + "needs exactly one of \"note\", \"cc\" or \"program\"");
    const char* kindKey = c.contains("note") ? "note" : c.contains("cc") ? "cc" : "program";
    out.kind = c.contains("note") ? MidiKind::Note : c.contains("cc") ? MidiKind::ControlChange : MidiKind::ProgramChange;
    out.number = wholeField(c, kindKey, 0, 127, where);
    out.channel = c.contains("channel") ? wholeField(c, "channel", 1, 16, where) : profile.channel;
    out.ledChannel = c.contains("led_channel") ? wholeField(c, "led_channel", 1, 16, where) : out.channel;
    if (c.contains("label")) {
        if (!c.at("label").is_string()) refuse(where + "\"label\" must be text");
        out.label = c.at("label").get<std::string>();
    }
    const bool isFader = c.contains("fader"), isPress = c.contains("press");
    if (isFader == isPress) refuse(where + "needs exactly one of \"fader\" or \"press\"");
    if (isFader) {
        const json& f = c.at("fader");
        out.fader = f.is_string() ? midiFaderNamed(f.get<std::string>()) : std::nullopt;
        if (!out.fader) {
            refuse(where + "unknown fader " + clipped(f.dump()) +
                   ": use submaster 1..12, master, channel 1..64, step_level, speed 1..4 or auto_tempo");
        }
        if (out.kind != MidiKind::ControlChange) refuse(where + "a fader must be a \"cc\", not a " + kindKey);
        for (const char* buttonOnly : {"release", "latching"}) {
            if (c.contains(buttonOnly)) refuse(where + "\"" + buttonOnly + "\" is for buttons, not faders");
        }
        out.motorised = c.contains("motorised") && boolField(c, "motorised", where);
        out.feedback = out.motorised;
    } else {
        checkCommand(c.at("press"), "press", where);
        out.press = c.at("press");
        if (c.contains("release")) {
            if (out.kind == MidiKind::ProgramChange) refuse(where + "a program change has no release");
            checkCommand(c.at("release"), "release", where);
            out.release = c.at("release");
        }
        if (c.contains("motorised")) refuse(where + "\"motorised\" is for faders, not buttons");
        out.latching = c.contains("latching") && boolField(c, "latching", where);
        if (out.latching && out.kind != MidiKind::ControlChange) refuse(where + "only a \"cc\" button can be latching");
        out.feedback = out.kind != MidiKind::ProgramChange;
    }
    if (c.contains("feedback")) {
        out.feedback = boolField(c, "feedback", where);
        if (out.feedback && out.kind == MidiKind::ProgramChange) refuse(where + "a program change has no feedback");
    }
    out.led = c.contains("led") ? ledValues(c.at("led"), led, where) : led;
    return out;
}

MidiProfile parseProfile(const std::string& id, const json& doc) {
    if (!doc.is_object()) refuse("a profile is a JSON object with \"name\", \"ports\" and \"controls\"");
    static const std::set<std::string> known = {"name", "ports", "channel", "led", "controls", "comment"};
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!known.count(it.key())) refuse("unknown key \"" + clipped(it.key()) + "\"");
    }
    MidiProfile p;
    p.id = id;
    p.name = id;
    if (doc.contains("name")) {
        if (!doc.at("name").is_string() || doc.at("name").get<std::string>().empty()) refuse("\"name\" must be text");
        p.name = doc.at("name").get<std::string>();
    }
    if (doc.contains("ports")) {
        const json& ports = doc.at("ports");
        if (!ports.is_array()) refuse("\"ports\" must be a list of port-name patterns, such as [\"APC MINI\"]");
        for (const json& port : ports) {
            if (!port.is_string() || port.get<std::string>().empty()) {
                refuse("\"ports\" must hold non-empty texts, not " + clipped(port.dump()));
            }
            p.ports.push_back(port.get<std::string>());
        }
    }
    if (doc.contains("channel")) p.channel = wholeField(doc, "channel", 1, 16, "");
    const MidiLedValues led = doc.contains("led") ? ledValues(doc.at("led"), MidiLedValues{}, "") : MidiLedValues{};
    if (!doc.contains("controls") || !doc.at("controls").is_array()) refuse("\"controls\" must be a list of controls");
    const json& controls = doc.at("controls");
    for (size_t i = 0; i < controls.size(); ++i) {
        const std::string where = "control " + std::to_string(i + 1) + ": ";
        MidiControl c = parseControl(controls[i], p, led, where);
        for (size_t j = 0; j < p.controls.size(); ++j) {
            if (p.controls[j].sameMessage(c)) {
                refuse(where + c.messageName() + " on channel " + std::to_string(c.channel) + " is control " +
                       std::to_string(j + 1) + " already");
            }
        }
        p.controls.push_back(std::move(c));
    }
    p.source = doc;
    return p;
}

std::string exeFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The profiles of one folder, by id; lines for the files that are not.
void loadFolder(const std::string& folder, bool user, std::vector<MidiProfile>& out, std::vector<std::string>& lines) {
    if (!isFolder(folder)) return;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
    }
    if (ec) lines.push_back("MIDI profiles in " + folder + " could not be listed: " + ec.message());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string id = name.substr(0, name.size() - 5);
        const std::string path = folder + "/" + name;
        if (!isMidiProfileId(id)) {
            lines.push_back("MIDI profile " + path + " left out: a profile's name has only letters, digits, - and _");
            continue;
        }
        std::string error;
        std::optional<MidiProfile> p;
        try {
            p = parseMidiProfile(id, readRegularFile(path, kMaxProfileBytes), error);
        } catch (const FileError& e) {
            error = e.what();
        }
        if (!p) {
            lines.push_back("MIDI profile " + path + " left out: " + error);
            continue;
        }
        p->path = path;
        p->user = user;
        out.push_back(std::move(*p));
    }
}

json controlJson(const MidiControl& c, const MidiProfile& profile) {
    json out = json::object();
    out[kindWord(c.kind)] = c.number;
    if (c.channel != profile.channel) out["channel"] = c.channel;
    if (c.ledChannel != c.channel) out["led_channel"] = c.ledChannel;
    if (!c.label.empty()) out["label"] = c.label;
    if (c.fader) {
        out["fader"] = c.fader->name();
        if (c.motorised) out["motorised"] = true;
        if (c.feedback != c.motorised) out["feedback"] = c.feedback;
    } else {
        out["press"] = c.press;
        if (!c.release.is_null()) out["release"] = c.release;
        if (c.latching) out["latching"] = true;
        if (!c.feedback && c.kind != MidiKind::ProgramChange) out["feedback"] = false;
    }
    return out;
}

void makeFolders(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw FileError("The folder " + folder + " could not be made: " + ec.message(), ec.value());
}

}  // namespace

std::string MidiFader::name() const {
    switch (kind) {
    case Submaster: return "submaster " + std::to_string(number);
    case Master: return "master";
    case Channel: return "channel " + std::to_string(number);
    case StepLevel: return "step_level";
    case Speed: return "speed " + std::to_string(number);
    case AutoTempo: return "auto_tempo";
    }
    return "master";
}

std::optional<MidiFader> midiFaderNamed(std::string_view name) {
    std::string_view word;
    int n = 0;
    if (!splitNumbered(name, word, n)) return std::nullopt;
    const auto numbered = [n](MidiFader::Kind k, int hi) -> std::optional<MidiFader> {
        if (n < 1 || n > hi) return std::nullopt;
        return MidiFader{k, n};
    };
    if (word == "submaster") return numbered(MidiFader::Submaster, kSubmasters);
    if (word == "channel") return numbered(MidiFader::Channel, kChannels);
    if (word == "speed") return numbered(MidiFader::Speed, kBanks);
    if (n != 0) return std::nullopt;
    if (word == "master") return MidiFader{MidiFader::Master, 0};
    if (word == "step_level") return MidiFader{MidiFader::StepLevel, 0};
    if (word == "auto_tempo") return MidiFader{MidiFader::AutoTempo, 0};
    return std::nullopt;
}

std::string MidiControl::messageName() const {
    std::string out = kind == MidiKind::Note ? "note " : kind == MidiKind::ControlChange ? "CC " : "program ";
    out += std::to_string(number);
    return out;
}

bool isMidiProfileId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::optional<MidiProfile> parseMidiProfile(const std::string& id, std::string_view text, std::string& error) {
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 3, ..." without its tag.
        std::string what = e.what();
        const size_t tag = what.find("] ");
        error = "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2));
        return std::nullopt;
    }
    try {
        return parseProfile(id, doc);
    } catch (const ParseError& e) {
        error = e.text;
        return std::nullopt;
    }
}

const MidiProfile* MidiProfileSet::find(std::string_view id) const {
    for (const MidiProfile& p : profiles) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

const MidiProfile* MidiProfileSet::forPort(std::string_view portName) const {
    const std::string port = lowered(portName);
    const MidiProfile* best = nullptr;
    size_t bestLength = 0;
    for (const MidiProfile& p : profiles) {
        for (const std::string& pattern : p.ports) {
            if (pattern.size() > bestLength && port.find(lowered(pattern)) != std::string::npos) {
                best = &p;
                bestLength = pattern.size();
            }
        }
    }
    return best;
}

MidiProfileSet loadMidiProfiles(const std::string& builtInFolder, const std::string& userFolder) {
    MidiProfileSet set;
    std::vector<MidiProfile> shipped, own;
    loadFolder(builtInFolder, false, shipped, set.lines);
    if (!userFolder.empty() && userFolder != builtInFolder) loadFolder(userFolder, true, own, set.lines);
    for (MidiProfile& p : own) {
        shipped.erase(std::remove_if(shipped.begin(), shipped.end(), [&p](const MidiProfile& s) { return s.id == p.id; }),
                      shipped.end());
    }
    set.profiles = std::move(shipped);
    for (MidiProfile& p : own) set.profiles.push_back(std::move(p));
    std::sort(set.profiles.begin(), set.profiles.end(), [](const MidiProfile& a, const MidiProfile& b) { return a.id < b.id; });
    return set;
}

#ifndef TOLMARA_MIDI_SOURCE_DIR
#define TOLMARA_MIDI_SOURCE_DIR ""
#endif
#ifndef TOLMARA_MIDI_INSTALL_DIR
#define TOLMARA_MIDI_INSTALL_DIR ""
#endif

std::string builtInMidiProfileFolder() {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("TOLMARA_MIDI_DIR"); env && *env) candidates.emplace_back(env);
    if (const std::string exe = exeFolder(); !exe.empty()) candidates.push_back(exe + "/../share/tolmara/midi");
    candidates.emplace_back(TOLMARA_MIDI_SOURCE_DIR);
    candidates.emplace_back(TOLMARA_MIDI_INSTALL_DIR);
    for (const std::string& c : candidates) {
        if (!isFolder(c)) continue;
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(c, ec);
        return ec ? c : canonical.string();
    }
    return {};
}

std::string userMidiProfileFolder(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/tolmara/midi";
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tolmara/midi";
    return {};
}

std::optional<MidiControl> midiControlOf(const std::vector<std::uint8_t>& m) {
    if (m.size() < 2 || m[0] < 0x80 || m[0] >= 0xF0 || m[1] > 0x7F) return std::nullopt;
    MidiControl c;
    const int type = m[0] & 0xF0;
    c.channel = (m[0] & 0x0F) + 1;
    c.ledChannel = c.channel;
    c.number = m[1];
    if (type == 0x80 || type == 0x90) c.kind = MidiKind::Note;
    else if (type == 0xB0) c.kind = MidiKind::ControlChange;
    else if (type == 0xC0) c.kind = MidiKind::ProgramChange;
    else return std::nullopt;
    if (c.kind != MidiKind::ProgramChange && m.size() < 3) return std::nullopt;
    return c;
}

MidiProfile newMidiProfileForPort(std::string_view portName) {
    // ALSA names a port "client:port num:num", JACK "client:port": the client is the device.
    std::string device(portName.substr(0, portName.find(':')));
    while (!device.empty() && device.back() == ' ') device.pop_back();
    if (device.empty()) device = std::string(portName);
    std::string id;
    for (char c : device) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (ok) id += c;
        else if (!id.empty() && id.back() != '-') id += '-';
        if (id.size() == 64) break;
    }
    while (!id.empty() && id.back() == '-') id.pop_back();
    if (id.empty()) id = "device";
    MidiProfile p;
    p.id = id;
    p.name = device;
    p.user = true;
    if (!device.empty()) p.ports.push_back(device);
    p.source = json{{"name", p.name}, {"ports", p.ports}, {"channel", 1}, {"controls", json::array()}};
    return p;
}

MidiProfile saveLearnedControl(const std::string& userFolder, const MidiProfile& profile, const MidiControl& control) {
    if (userFolder.empty()) throw FileError("No configuration folder is known (neither XDG_CONFIG_HOME nor HOME is set).");
    if (!isMidiProfileId(profile.id)) throw FileError("\"" + clipped(profile.id) + "\" cannot name a profile file.");
    const std::string path = userFolder + "/" + profile.id + ".json";
    // The operator's file as it is now, when there is one: pairs learned
    // before stay even where the profile in use was not read again since.
    MidiProfile base = profile;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        std::string error;
        std::optional<MidiProfile> onDisk = parseMidiProfile(profile.id, readRegularFile(path, kMaxProfileBytes), error);
        if (!onDisk) throw FileError(path + " is not a profile (" + error + "): mend or remove it first.");
        base = std::move(*onDisk);
    }
    json doc = base.source.is_object() ? base.source : json::object();
    json controls = json::array();
    const json& old = doc.contains("controls") && doc["controls"].is_array() ? doc["controls"] : json::array();
    // The file's own entries as they were, but the one on the learned message.
    for (size_t i = 0; i < old.size() && i < base.controls.size(); ++i) {
        if (!base.controls[i].sameMessage(control)) controls.push_back(old[i]);
    }
    controls.push_back(controlJson(control, base));
    doc["controls"] = std::move(controls);
    if (!doc.contains("name")) doc["name"] = base.name;
    if (!doc.contains("ports")) doc["ports"] = base.ports;
    const std::string text = doc.dump(2) + "\n";
    std::string error;
    std::optional<MidiProfile> saved = parseMidiProfile(profile.id, text, error);
    if (!saved) throw FileError("The learned control does not make a profile: " + error);
    makeFolders(userFolder);
    saveFileAtomically(path, text);
    saved->path = path;
    saved->user = true;
    return *saved;
}

}  // namespace tolmara
