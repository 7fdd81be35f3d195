// SPDX-License-Identifier: Apache-2.0
// Reads MIDI time code from the MIDI messages a sender streams: quarter
// frames (0xF1 nn), eight of which make one position, and full-frame SysEx
// (F0 7F dev 01 01 hr mn sc fr F7), taken at once.
//
// A running sender sends pieces 0..7 in order, each a quarter frame apart,
// so one set spans two frames; the set names the frame its piece 0 was sent
// at. Running backwards, the pieces come 7..0. A piece out of order (one
// lost, or the sender relocated) starts a new set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "events/Timecode.h"

namespace tolmara {

struct TimecodePosition {
    enum class Kind : std::uint8_t {
        Forward,    // running forward: the time at `atUs`
        Backward,   // running backward
        Locate,     // a full frame: the sender stands (or jumps) here
    };
    Timecode timecode;
    // The position's real time within the hour, in µs (it may fall between
    // two frame labels: a completed set is read 1.75 frames after its own).
    std::int64_t usInHour = 0;
    // When it arrived, on the clock of the arrival times given.
    std::int64_t atUs = 0;
    Kind kind = Kind::Forward;
};

class MtcReader {
public:
    // One whole MIDI message (status byte first) that arrived at atUs. A
    // position when it completes one; every other message is passed over.
    std::optional<TimecodePosition> take(const std::uint8_t* bytes, std::size_t size, std::int64_t atUs);

    // Quarter frames read and sets completed, for the frame-loss count.
    std::int64_t quarterFrames() const { return quarterFrames_; }
    std::int64_t setsCompleted() const { return sets_; }

private:
    std::optional<TimecodePosition> quarterFrame(std::uint8_t data, std::int64_t atUs);
    void restart() {
        have_ = 0;
    }

    std::uint8_t nibbles_[8] = {};
    unsigned have_ = 0;          // bit k: piece k is in this set
    int lastPiece_ = -1;
    int direction_ = 0;          // +1 forward, −1 backward, 0 not known yet
    std::int64_t quarterFrames_ = 0;
    std::int64_t sets_ = 0;
};

// The eight quarter-frame data bytes (piece in the high nibble) that send
// the given timecode, and the full-frame SysEx message for it (10 bytes).
void mtcQuarterFrames(const Timecode& t, std::uint8_t out[8]);
void mtcFullFrame(const Timecode& t, std::uint8_t out[10]);

}  // namespace tolmara
