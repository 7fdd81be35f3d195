// SPDX-License-Identifier: Apache-2.0
// Reads MIDI beat clock: the timing clock (0xF8, 24 a beat) and the
// transport's Start (0xFA), Continue (0xFB) and Stop (0xFC), each with the
// time it arrived. The tempo is a straight line fitted through the last two
// beats of clocks, which smooths the jitter of a USB or network hop yet
// follows a real tempo change within two beats; the beat falls on every
// 24th clock counted from Start. A clock silent for more than a second, or
// a Stop, counts as stopped.
#pragma once

#include <array>
#include <cstdint>

namespace tolmara {

class MidiClockReader {
public:
    static constexpr int kClocksPerBeat = 24;
    static constexpr int kWindow = 2 * kClocksPerBeat;
    static constexpr double kSilentMs = 1000.0;
    static constexpr std::uint8_t kClock = 0xF8, kStart = 0xFA, kContinue = 0xFB, kStop = 0xFC;

    // One system real-time message; others are ignored. Returns true when
    // the tempo or the beat was set anew (on each beat) or the clock
    // stopped: the owner then passes it on to the beat clock.
    bool message(std::uint8_t status, double atMs);
    // No message for a while: true when the clock has just counted as stopped.
    bool idle(double nowMs);

    // Clocks arrive and the transport is not stopped.
    bool running() const { return running_; }
    bool hasTempo() const { return bpm_ > 0.0; }
    double bpm() const { return bpm_; }
    // A beat of the clock's grid (the latest one counted).
    double beatAtMs() const { return beatAtMs_; }
    // 0..1: how much of the fitting window is filled.
    double confidence() const { return confidence_; }

private:
    void clock(double atMs);
    void fit();

    // Clock counts and arrival times of the fitting window (a ring).
    std::array<long long, kWindow> counts_{};
    std::array<double, kWindow> times_{};
    int filled_ = 0;
    int next_ = 0;
    long long count_ = -1;  // clocks since Start; the next one counted is count_ + 1
    double lastMs_ = 0.0;
    bool running_ = false;
    bool stoppedByTransport_ = false;
    double bpm_ = 0.0;
    double beatAtMs_ = 0.0;
    double confidence_ = 0.0;
};

}  // namespace tolmara
