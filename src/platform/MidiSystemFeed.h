// SPDX-License-Identifier: Apache-2.0
// MIDI system messages as they arrived, for whatever keeps time by them: the
// beat clock reads the timing clock and Start/Continue/Stop, the timecode
// reads MTC quarter frames and full frames.
//
// The MIDI transport publishes on the event thread, in arrival order, every
// system message from every port: F8 FA FB FC (clock and transport), F1
// (quarter frame), F2 (song position), F3 (song select), F6 and SysEx whole
// (MTC full frames among them; up to 64 kB). Active sensing (FE) is not
// passed on. Nothing here is ever collapsed or dropped to save work: a
// clock counts every tick, a timecode every quarter frame.
//
// The program owns one feed whether MIDI is on or off (off: nothing is
// ever published), so listeners subscribe without asking.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolmara {

struct MidiSystemMessage {
    // The whole message, status byte first.
    std::vector<std::uint8_t> bytes;
    // When it arrived, on the steady clock (std::chrono::steady_clock), in µs.
    std::int64_t atUs = 0;
    // The port it came in on, as the transport names it.
    std::string port;
};

class MidiSystemFeed {
public:
    using Listener = std::function<void(const MidiSystemMessage&)>;

    // Returns an id for unsubscribe(). Event thread only.
    int subscribe(Listener listener) {
        listeners_.push_back({++lastId_, std::move(listener)});
        return lastId_;
    }
    void unsubscribe(int id) {
        std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
    }
    // Hands one message to every listener, in the order they subscribed. A
    // listener may unsubscribe while it runs.
    void publish(const MidiSystemMessage& message) {
        ++published_;
        const auto listeners = listeners_;
        for (const auto& l : listeners) l.second(message);
    }
    bool hasListeners() const { return !listeners_.empty(); }
    // Messages published so far.
    std::int64_t published() const { return published_; }

    // Whether a message (status byte first) is one the feed carries.
    static bool carries(const std::vector<std::uint8_t>& bytes) {
        return !bytes.empty() && bytes[0] >= 0xF0 && bytes[0] != 0xFE;
    }

private:
    std::vector<std::pair<int, Listener>> listeners_;
    int lastId_ = 0;
    std::int64_t published_ = 0;
};

}  // namespace tolmara
