// SPDX-License-Identifier: Apache-2.0
// Where the transmitter's register writes go. The printer port has a data
// register at the base address and a control register at base + 2; the
// transmitter writes bytes to the first and 3 / 1 / 0 to the second, with
// counted waits in between.
#pragma once

#include <array>
#include <cstdint>

#include "core/ShowState.h"

namespace tolmara {

class PortOutput {
public:
    virtual ~PortOutput() = default;
    // Writes value to the I/O port at address; it has taken effect on return.
    virtual void out(std::uint16_t address, std::uint8_t value) = 0;
    // A counted busy wait of n rounds; no wait at all when n < 1.
    virtual void wait(std::int32_t n);
    // The line goes quiet after a frame (a receiver's idle detection).
    virtual void idle() {}
};

// An empty counting loop from 1 to n that the compiler cannot remove.
void spinWait(std::int32_t n);

// One frame as the event thread hands it to the line writer: a copy of the
// mixed frame plus everything the register sequence needs.
struct FrameJob {
    std::array<std::uint8_t, kSlots> frame{};
    std::int16_t lastSlot = 256;          // dmxChannelCount: 256 or 64
    std::uint16_t portAddress = 888;
    // Counted-wait rounds, as the show keeps them (see sendFrame).
    std::int32_t breakWait = 50, strobeWait = 20, byteGapWait = 20;
};

// The register sequence of one frame: control 3 (the break), wait breakWait,
// control 1, then for each slot 0..lastSlot (data, control 0 (the strobe),
// wait strobeWait, control 1, wait byteGapWait), then control 1.
void sendFrame(PortOutput& port, const FrameJob& job);
// The counted-wait rounds sendFrame spins for a job.
std::int64_t frameWaitRounds(const FrameJob& job);

}  // namespace tolmara
