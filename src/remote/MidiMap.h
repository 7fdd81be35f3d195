// SPDX-License-Identifier: Apache-2.0
// A MIDI control surface on the desk, without any transport: whole MIDI
// messages from the device become the same command objects a phone or OSC
// sends, and the desk's state becomes feedback messages (LEDs, motor
// faders) for the device. Faders without motors pick up: after the desk's
// value changed elsewhere, the hardware fader does nothing until it reaches
// or crosses that value, so the light never jumps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "remote/MidiProfile.h"

namespace tolmara {

// A MIDI port as the Devices window lists it.
struct MidiPortInfo {
    std::string name;
    bool input = true;          // a port the desk reads (false: one it writes to)
    bool connected = false;
    std::string profile;        // the profile's id, "" for none
    std::string lastMessage;    // describeMidiMessage of the last one received, "" before any
};

// "note 56 on, velocity 127, channel 1", "CC 48 = 127, channel 1",
// "SysEx, 12 bytes" ...: a message as the operator reads it.
std::string describeMidiMessage(const std::vector<std::uint8_t>& message);

class MidiSurface {
public:
    // A control the operator moves gets no feedback until this long after
    // its last message, so a motor fader does not fight the hand.
    static constexpr double kNoEchoMs = 300.0;
    // At most one feedback message per control this often.
    static constexpr double kFeedbackSpacingMs = 20.0;

    explicit MidiSurface(MidiProfile profile);
    const MidiProfile& profile() const { return profile_; }

    // One whole MIDI message (running status already filled in, no
    // real-time bytes) -> the command objects the phone and OSC would send;
    // anything to say (an unknown control, a cut-short message ...) is
    // appended to `lines`.
    std::vector<nlohmann::json> input(const std::vector<std::uint8_t>& message, double nowMs,
                                      std::vector<std::string>& lines);
    // The desk's remoteState() -> feedback messages to send now: only what
    // the device does not show yet, at most one per control every 20 ms,
    // nothing to a fader moved by hand within the last 300 ms.
    std::vector<std::vector<std::uint8_t>> feedback(const nlohmann::json& state, double nowMs);
    // The next feedback() sends every control's state once (a device has
    // just been connected).
    void sendWholePicture();
    // When held-back feedback may go; < 0 when nothing is held back.
    double nextFeedbackDueMs() const { return nextDueMs_; }
    // The faders waiting for pick-up, by name: ["submaster 3", "master"].
    nlohmann::json waiting() const;

private:
    struct Slot {
        bool handKnown = false;   // the hardware's position is known
        int hand = 0;             // its position (CC value)
        double handMs = -1e18;    // when the hand last moved it
        bool waiting = false;     // pick-up: waits to reach the desk's value
        int shown = -1;           // what the device was last told (-1: unknown)
        double sentMs = -1e18;
    };
    struct Sent {
        int value;
        size_t control;
    };

    std::vector<nlohmann::json> press(const MidiControl& c, bool pressed);
    nlohmann::json faderMove(size_t index, int value, double nowMs);
    int ledValue(const MidiControl& c, const nlohmann::json& state) const;
    void sayOnce(std::uint32_t key, std::string line, std::vector<std::string>& lines);

    MidiProfile profile_;
    std::vector<Slot> slots_;
    std::map<std::string, int> desk_;      // each fader's desk value as last seen
    std::map<std::string, Sent> sent_;     // what this surface moved a fader to since the last look
    nlohmann::json ranges_;                // the state's fader ranges, once seen
    bool autoOn_ = false, copyArmed_ = false, syncOn_ = false;  // for "toggle" presses
    std::set<std::uint32_t> said_;
    double nextDueMs_ = -1.0;
};

}  // namespace tolmara
