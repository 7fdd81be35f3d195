// SPDX-License-Identifier: Apache-2.0
#include "events/MtcReader.h"

namespace tolmara {

namespace {

std::int64_t usInHourOf(const Timecode& t) { return framesToUs(t.rate, static_cast<double>(t.frameInHour())); }

// Hours byte of a full frame, and the eighth piece: 0rrhhhhh.
Timecode fromFields(int hoursAndRate, int minutes, int seconds, int frames) {
    // The masks drop the bits a field does not use: 0x61 gives rate 3 and hour 1. Minutes and
    // seconds can still reach 63 here, so callers check valid() before using the result.
    Timecode t;
    t.rate = static_cast<FrameRate>((hoursAndRate >> 5) & 3);
    t.hours = hoursAndRate & 0x1F;
    t.minutes = minutes & 0x3F;
    t.seconds = seconds & 0x3F;
    t.frames = frames & 0x1F;
    return t;
}

}  // namespace

std::optional<TimecodePosition> MtcReader::take(const std::uint8_t* bytes, std::size_t size, std::int64_t atUs) {
    if (size == 2 && bytes[0] == 0xF1) return quarterFrame(bytes[1], atUs);
    // Full frame: F0 7F <device> 01 01 hr mn sc fr F7 (any device, 7F included).
    if (size == 10 && bytes[0] == 0xF0 && bytes[1] == 0x7F && bytes[3] == 0x01 && bytes[4] == 0x01 &&
        bytes[9] == 0xF7) {
        const Timecode t = fromFields(bytes[5], bytes[6], bytes[7], bytes[8]);
        // A full frame drops any half-gathered set, even when its own time proves invalid. With
        // lastPiece_ at -1 the next quarter frame has no neighbour to compare with.
        restart();
        lastPiece_ = -1;
        direction_ = 0;
        if (!t.valid()) return std::nullopt;
        return TimecodePosition{t, usInHourOf(t), atUs, TimecodePosition::Kind::Locate};
    }
    return std::nullopt;
}

std::optional<TimecodePosition> MtcReader::quarterFrame(std::uint8_t data, std::int64_t atUs) {
    ++quarterFrames_;
    const int piece = (data >> 4) & 7;
    // Distance from the last piece, modulo 8 so that it wraps: 7 to 0 gives 1 (forward), 0 to 7
    // gives 7 (backward). A repeated piece gives 0 and a lost one 2, and neither counts as a
    // direction.
    const int step = lastPiece_ < 0 ? 0 : (piece - lastPiece_ + 8) % 8;
    int direction = step == 1 ? 1 : step == 7 ? -1 : 0;
    if (direction == 0 || direction != direction_) {
        // Out of order, or the sender turned round: a new set begins with
        // this piece, if it is the one a set begins with that way.
        restart();
        direction_ = direction != 0 ? direction : (piece == 0 ? 1 : piece == 7 ? -1 : 0);
    }
    lastPiece_ = piece;
    const bool firstOfSet = direction_ >= 0 ? piece == 0 : piece == 7;
    // Pieces heard mid-set are passed over until a set begins, so nibbles of two positions never
    // mix.
    if (have_ == 0 && !firstOfSet) return std::nullopt;
    nibbles_[piece] = data & 0x0F;
    have_ |= 1u << piece;
    const bool lastOfSet = direction_ >= 0 ? piece == 7 : piece == 0;
    if (!lastOfSet || have_ != 0xFF) return std::nullopt;
    // Only the piece mask is cleared; direction_ and lastPiece_ stay, so the next set follows on
    // without a new start. The set is counted even if its time is invalid.
    restart();
    ++sets_;
    const Timecode t = fromFields((nibbles_[7] << 4) | nibbles_[6], (nibbles_[5] << 4) | nibbles_[4],
                                  (nibbles_[3] << 4) | nibbles_[2], (nibbles_[1] << 4) | nibbles_[0]);
    if (!t.valid()) return std::nullopt;
    if (direction_ >= 0) {
        // Piece 7 comes 1.75 frames after the frame the set names.
        return TimecodePosition{t, usInHourOf(t) + framesToUs(t.rate, 1.75), atUs, TimecodePosition::Kind::Forward};
    }
    // Backwards, piece 0 comes last and belongs to the named frame itself, so nothing is added.
    return TimecodePosition{t, usInHourOf(t), atUs, TimecodePosition::Kind::Backward};
}

void mtcQuarterFrames(const Timecode& t, std::uint8_t out[8]) {
    // Hours must stay below 32 or they spill into the rate bits. Rate 3 at hour 23 makes 0x77,
    // sent as 0x67 and 0x77.
    const int hr = (static_cast<int>(t.rate) << 5) | t.hours;
    const int values[8] = {t.frames & 0xF, t.frames >> 4,  t.seconds & 0xF, t.seconds >> 4,
                           t.minutes & 0xF, t.minutes >> 4, hr & 0xF,        hr >> 4};
    for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>((k << 4) | values[k]);
}

void mtcFullFrame(const Timecode& t, std::uint8_t out[10]) {
    const std::uint8_t msg[10] = {0xF0, 0x7F, 0x7F, 0x01, 0x01,
                                  static_cast<std::uint8_t>((static_cast<int>(t.rate) << 5) | t.hours),
                                  static_cast<std::uint8_t>(t.minutes), static_cast<std::uint8_t>(t.seconds),
                                  static_cast<std::uint8_t>(t.frames), 0xF7};
    for (int k = 0; k < 10; ++k) out[k] = msg[k];
}

}  // namespace tolmara
