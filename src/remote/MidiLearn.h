// SPDX-License-Identifier: Apache-2.0
// MIDI Learn and the Devices window, without Qt or a transport: the desk's
// MIDI menu (desk/MidiMenu.h) comes alive here. With Learn on, the operator
// clicks a desk control, then moves or presses a hardware control; the pair
// goes into the operator's profile for that device, saved atomically, and
// the program's MIDI part reloads it. Learn stays on for the next control
// until it is turned off (or Esc).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/Timer.h"
#include "remote/MidiMap.h"
#include "remote/MidiProfile.h"

namespace tolmara {

class Control;
class Desk;

// What a desk control does as a profile says it: a fader's name, or the
// command a button sends; `what` names it for the status line.
struct MidiLearnTarget {
    std::optional<MidiFader> fader;
    nlohmann::json press;
    std::string what;
};
// nullopt for a control Learn cannot pair (a text box, PLAY DESK ...).
std::optional<MidiLearnTarget> midiLearnTargetOf(Desk& desk, const Control& control);

class MidiLearn {
public:
    // userFolder: where the operator's profiles go ("" when there is none).
    MidiLearn(Desk& desk, std::string userFolder);
    ~MidiLearn();
    MidiLearn(const MidiLearn&) = delete;
    MidiLearn& operator=(const MidiLearn&) = delete;

    // Set by the program's MIDI part. The ports there are, for the Devices
    // window; the profile a port's messages go through now (nullptr: none);
    // and what to do with a profile Learn saved (reload it).
    std::function<std::vector<MidiPortInfo>()> ports;
    std::function<const MidiProfile*(const std::string& port)> profileOf;
    std::function<void(const MidiProfile&)> saved;

    // Every channel message from an input port, before a surface maps it.
    // True when Learn took it: the message then does nothing else.
    bool message(const std::string& port, const std::vector<std::uint8_t>& bytes);

    bool learning() const;
    void setLearning(bool on);
    // The Devices window's lines, again from ports().
    void refreshDevices();

private:
    bool pick(const Control& control);
    void say(std::string text);

    Desk& desk_;
    std::string userFolder_;
    std::optional<MidiLearnTarget> target_;
    // The control just learned: its release (note-off, CC 0) is Learn's too.
    std::optional<MidiControl> justLearned_;
    Timer devicesClock_;
};

}  // namespace tolmara
