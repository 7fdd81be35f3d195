// SPDX-License-Identifier: Apache-2.0
// Control surfaces on the desk: ties the MIDI ports to the profiles and the
// desk. Each profile in use has one surface (MidiSurface): a device port
// takes the profile whose pattern its name matches, the desk's own ports
// take the one chosen with --midi-profile.
//
// - A channel message becomes the commands a phone or OSC would send, run
//   through runRemoteCommand; a refusal is one line.
// - Feedback (LEDs, motor faders) goes out after each input batch and after
//   each frame the desk sends, so it costs no wake of its own; feedback a
//   surface holds back (20 ms spacing, no echo to a moving fader) goes by a
//   single-shot timer at the time it is due.
// - A device port that connects gets the whole picture once.
// - The faders waiting for pick-up are the state's midi.waiting.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "program/MidiTransport.h"
#include "remote/MidiMap.h"
#include "remote/MidiProfile.h"
#include "remote/RemoteApi.h"

namespace tolmara {

class Desk;

class MidiDesk {
public:
    struct Parts {
        Desk& desk;
        MidiTransport& transport;
        MidiProfileSet profiles;
        // The profile of the desk's own ports (an id of `profiles`).
        std::string ownProfile;
        // One line for the operator.
        std::function<void(const std::string&)> say;
    };
    explicit MidiDesk(Parts parts);
    ~MidiDesk();
    MidiDesk(const MidiDesk&) = delete;
    MidiDesk& operator=(const MidiDesk&) = delete;

    // One input batch from the transport (system messages are passed over:
    // they are the clocks').
    void input(const std::vector<MidiInput>& batch);
    // The desk has just sent a frame.
    void afterFrame();
    // A port the desk sends to came up: its surface sends the whole picture.
    void outputConnected(const std::string& port);

    // Learn: sees every channel message first, with its port; returns true
    // when it took the message (the surface then does nothing with it).
    std::function<bool(const std::string& port, const MidiBytes& message)> learn;

    // The ports for the Devices window, each with its profile.
    std::vector<MidiPortInfo> ports() const;
    // The profile a port uses ("" for none).
    std::string profileOf(const std::string& port, bool own) const;
    // Replaces the profiles (after Learn wrote one): surfaces start afresh.
    void useProfiles(MidiProfileSet profiles);
    const MidiProfileSet& profiles() const { return profiles_; }

private:
    MidiSurface* surfaceFor(const std::string& profileId);
    void sendFeedback(bool force);
    double nowMs() const;

    Desk& desk_;
    MidiTransport& transport_;
    MidiProfileSet profiles_;
    std::string ownProfile_;
    std::function<void(const std::string&)> say_;
    std::map<std::string, std::unique_ptr<MidiSurface>> surfaces_;
    std::set<std::string> saidNoProfile_;
    RemoteStateWatch watch_;
    // Held-back feedback.
    QObject context_;
    QTimer heldBack_;
    double heldBackDueMs_ = -1.0;
};

}  // namespace tolmara
