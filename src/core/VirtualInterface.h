// SPDX-License-Identifier: Apache-2.0
// The desk's output where no printer port can be opened: it decodes the
// register writes the way the DMX interface on the port does and keeps the
// last complete frame and the frame rate, so the desk can show what would be
// on the line.
//
// Decoding, per printer port (data register at base, control at base + 2):
// - control with Auto-Feed active (bit 1) is the break: a new frame starts;
// - each Strobe pulse (bit 0 going to 0 and back to 1) takes the byte on the
//   data register as the next slot;
// - a frame is complete when the line goes idle or at the next break.
//
// Threads: out/wait/idle are called by one thread at a time (the line
// writer's, or the submitting thread's while the writer is idle), with a
// hand-over that orders them; every accessor may be called from any other
// thread at the same time. Only the hand-over of a completed frame takes a
// lock, never the per-byte path.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/PortOutput.h"

namespace tolmara {

class VirtualInterface : public PortOutput {
public:
    using Clock = std::chrono::steady_clock;
    using ClockFn = std::function<Clock::time_point()>;

    // Start code plus 512 slots: the most a DMX frame carries.
    static constexpr int kMaxSlots = 513;
    // Frames whose ends lie within this many are averaged for the rate.
    static constexpr int kRateWindow = 16;
    // A line quiet for longer than this reports a rate of 0. The slowest
    // transmitter setting sends a frame every 750 ms.
    static constexpr std::chrono::milliseconds kQuietAfter{2000};

    struct Options {
        // Spin the counted waits as a real port would, so the frame timing
        // and the measured rate match the line. Tests may switch it off.
        bool spinWaits = true;
        // Where "now" comes from; steady_clock when empty.
        ClockFn clock;
    };

    struct Frame {
        std::array<std::uint8_t, kMaxSlots> bytes{};
        int slotCount = 0;             // 0: no frame completed yet
        std::uint16_t portAddress = 0; // base address the frame was sent on
        std::uint64_t number = 0;      // 1 for the first completed frame
    };

    VirtualInterface();
    explicit VirtualInterface(Options options);

    void out(std::uint16_t address, std::uint8_t value) override;
    void wait(std::int32_t n) override;
    void idle() override;

    // The last complete frame (slotCount 0 before the first one).
    Frame lastFrame() const;
    std::uint64_t framesDecoded() const;
    // Frames per second over the last kRateWindow frames; 0 with fewer than
    // two frames or when the line has been quiet for kQuietAfter.
    double frameRate() const;
    // Base address of the printer port last written to (0 before any write).
    std::uint16_t lastPortAddress() const { return lastBase_.load(std::memory_order_relaxed); }

private:
    Clock::time_point now() const;
    void finishFrame();

    Options options_;

    // Decoder state: touched by the writing thread only.
    Frame building_;
    bool inFrame_ = false;
    bool strobe_ = true;
    std::uint8_t dataLatch_ = 0;
    std::uint16_t base_ = 0;

    std::atomic<std::uint16_t> lastBase_{0};

    mutable std::mutex publishMutex_;
    Frame published_;
    std::array<Clock::time_point, kRateWindow> frameEnds_{};
    int frameEndCount_ = 0;  // how many of frameEnds_ are filled
    int frameEndNext_ = 0;   // ring position of the next entry
};

}  // namespace tolmara
