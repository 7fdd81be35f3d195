// SPDX-License-Identifier: Apache-2.0
// MIDI control surface profiles: small JSON files that say which port names
// a device shows, what each of its faders and buttons sends, what it does on
// the desk, and how its LEDs and motor faders show the desk's state. The
// desk ships a few (share/tolmara/midi); the operator's own, and those Learn
// writes, live in $XDG_CONFIG_HOME/tolmara/midi and replace a shipped one of
// the same id. See docs/midi.md for the format.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmara {

enum class MidiKind { Note, ControlChange, ProgramChange };

// A fader a control moves, by its name in a profile: "submaster 1..12",
// "master", "channel 1..64" (the main desk's channel faders), "step_level",
// "speed 1..4" (a player's speed bar) or "auto_tempo".
struct MidiFader {
    enum Kind { Submaster, Master, Channel, StepLevel, Speed, AutoTempo } kind = Master;
    int number = 0;  // submaster, channel or player from 1; 0 for the others
    std::string name() const;
    friend bool operator==(const MidiFader&, const MidiFader&) = default;
};
std::optional<MidiFader> midiFaderNamed(std::string_view name);

// The value an LED is sent for each state of what its button does: "off"
// (nothing), "ready" (a programmed chaser, a stored preset) and "on" (the
// chaser a player plays, the current preset, AUTO on ...).
struct MidiLedValues {
    int off = 0;
    int ready = 0;
    int on = 127;
    friend bool operator==(const MidiLedValues&, const MidiLedValues&) = default;
};

struct MidiControl {
    MidiKind kind = MidiKind::Note;
    int number = 0;       // note, controller or program 0..127
    int channel = 1;      // MIDI channel 1..16 it arrives on
    int ledChannel = 1;   // the channel its feedback goes out on
    std::string label;    // what the device prints on it, if anything
    // A fader moves `fader`; a button sends `press` (a command object as
    // the phone sends; "toggle" for auto, copy_to_preset or sync switches
    // over) and, if given, `release` when let go.
    std::optional<MidiFader> fader;
    nlohmann::json press;
    nlohmann::json release;
    // A button that sends on and off by turns (a latching button): every
    // message is a press.
    bool latching = false;
    // A motor fader is moved to the desk's value and never waits for
    // pick-up.
    bool motorised = false;
    // The device is told the state: LEDs for buttons, the position for a
    // fader (on by default for buttons and motor faders).
    bool feedback = true;
    MidiLedValues led;

    // "note 56", "CC 48", "program 3"; with the channel when it is not 1.
    std::string messageName() const;
    // The same message: kind, number and channel.
    bool sameMessage(const MidiControl& other) const {
        return kind == other.kind && number == other.number && channel == other.channel;
    }
};

struct MidiProfile {
    std::string id;                  // the file's name without .json
    std::string name;                // "Akai APC mini"
    std::vector<std::string> ports;  // port-name patterns, matched case-insensitively inside the name
    int channel = 1;                 // the channel controls use unless they name one
    std::vector<MidiControl> controls;
    std::string path;                // where it was read from ("" when made in memory)
    bool user = false;               // from the operator's folder
    nlohmann::json source;           // the file as read, written back by Learn
};

// [A-Za-z0-9_-]{1,64}: a command line or settings file can only name a
// file inside the profile folders.
bool isMidiProfileId(std::string_view id);

// A profile from its text; nullopt and `error` ("control 3: ...") when it is
// not one.
std::optional<MidiProfile> parseMidiProfile(const std::string& id, std::string_view text, std::string& error);

struct MidiProfileSet {
    std::vector<MidiProfile> profiles;  // by id
    std::vector<std::string> lines;     // files that could not be read, one line each

    const MidiProfile* find(std::string_view id) const;
    // The profile whose longest port pattern is found in portName
    // (case-insensitively); nullptr when none matches.
    const MidiProfile* forPort(std::string_view portName) const;
};

// The shipped profiles, then the operator's: a profile there replaces a
// shipped one of the same id. A folder that does not exist holds none; a
// broken file is one line and is left out.
MidiProfileSet loadMidiProfiles(const std::string& builtInFolder, const std::string& userFolder);

// The shipped profiles' folder: $TOLMARA_MIDI_DIR, share/tolmara/midi beside
// the program, the source tree's data/midi, the installed share folder; ""
// when none exists.
std::string builtInMidiProfileFolder();
// $XDG_CONFIG_HOME/tolmara/midi, else ~/.config/tolmara/midi; "" without
// either.
std::string userMidiProfileFolder(const char* xdgConfigHome, const char* home);

// The control a message would be (note on/off, CC or program change, with
// its channel), for Learn; nullopt for anything else.
std::optional<MidiControl> midiControlOf(const std::vector<std::uint8_t>& message);

// A profile for a device that has none yet: its id and name made from the
// port's name ("nanoPAD2:nanoPAD2 MIDI 1 24:0" gives "nanoPAD2"), its port
// pattern that name.
MidiProfile newMidiProfileForPort(std::string_view portName);

// Learn: `control` joins the operator's copy of `profile` (a control on the
// same message is replaced), which is saved atomically as
// <userFolder>/<id>.json, the folder made when missing. Returns the profile
// as saved. Throws FileError when it cannot be written.
MidiProfile saveLearnedControl(const std::string& userFolder, const MidiProfile& profile, const MidiControl& control);

}  // namespace tolmara
