// SPDX-License-Identifier: Apache-2.0
// Splits the bytes a MIDI port delivers into whole messages, as the wire
// carries them: one stream per port, kept across the pieces it arrives in.
//
// - Running status: data bytes after a complete channel message repeat its
//   status; the message handed on always starts with its status byte.
// - Real-time bytes (F8..FF) may come between any two bytes, even inside
//   a SysEx; each is taken out of what it interrupts and handed on at once,
//   on its own.
// - SysEx (F0 .. F7) is kept whole up to kMaxSysex bytes; a longer one is
//   said and dropped.
// - A message cut short by the next status byte, a data byte with no status
//   to repeat, a stray F7 and the undefined F4/F5/F9/FD are said and
//   dropped; nothing else is lost.
// No Qt, no RtMidi: the transport feeds it from RtMidi's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolmara {

using MidiBytes = std::vector<std::uint8_t>;

class MidiStream {
public:
    static constexpr std::size_t kMaxSysex = 64 * 1024;

    // Takes the next bytes of the stream. Whole messages are appended to
    // `messages` in the order they complete; anything wrong is appended to
    // `problems`, one short line each.
    void feed(const std::uint8_t* data, std::size_t size, std::vector<MidiBytes>& messages,
              std::vector<std::string>& problems);
    void feed(const MidiBytes& bytes, std::vector<MidiBytes>& messages, std::vector<std::string>& problems) {
        feed(bytes.data(), bytes.size(), messages, problems);
    }
    // Forgets a message in progress and the running status (the port was
    // closed and opened again).
    void reset();

    // The number of data bytes a message with this status byte carries
    // (0..2), or -1 for SysEx and bytes that start no message.
    static int dataLength(std::uint8_t status);
    // "note-on ch 1 60 127", "CC ch 2 7 100", "SysEx (12 bytes)": one line
    // for a message, for the Devices window and the lines the desk says.
    static std::string describe(const MidiBytes& message);

private:
    void startMessage(std::uint8_t status, std::vector<MidiBytes>& messages, std::vector<std::string>& problems);
    void cutShort(std::vector<std::string>& problems);

    MidiBytes current_;           // the message being read, status first
    int wanted_ = 0;              // data bytes it still needs
    std::uint8_t runningStatus_ = 0;
    bool inSysex_ = false;
    bool sysexTooLong_ = false;
};

}  // namespace tolmara
