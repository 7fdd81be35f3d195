// SPDX-License-Identifier: Apache-2.0
#include "core/PortOutput.h"

namespace tolmara {

void spinWait(std::int32_t n) {
    // A 64-bit counter: a count of INT32_MAX from a show file must still end.
    for (std::int64_t i = 1; i <= n; ++i) {
        // An empty statement the optimiser must keep: the loop is the timing.
        asm volatile("" ::: "memory");
    }
}

void PortOutput::wait(std::int32_t n) { spinWait(n); }

namespace {
// The last slot sent: lastSlot within the frame; below 0 sends no slot.
int lastSlotSent(const FrameJob& job) { return job.lastSlot < 0 ? -1 : (job.lastSlot > 256 ? 256 : job.lastSlot); }
std::int64_t rounds(std::int32_t n) { return n < 1 ? 0 : n; }
}  // namespace

std::int64_t frameWaitRounds(const FrameJob& job) {
    return rounds(job.breakWait) + std::int64_t{lastSlotSent(job) + 1} * (rounds(job.strobeWait) + rounds(job.byteGapWait));
}

void sendFrame(PortOutput& port, const FrameJob& job) {
    const std::uint16_t data = job.portAddress;
    const auto control = static_cast<std::uint16_t>(job.portAddress + 2);
    port.out(control, 3);
    port.wait(job.breakWait);
    port.out(control, 1);
    const int last = lastSlotSent(job);
    for (int s = 0; s <= last; ++s) {
        port.out(data, job.frame[static_cast<size_t>(s)]);
        port.out(control, 0);
        port.wait(job.strobeWait);
        port.out(control, 1);
        port.wait(job.byteGapWait);
    }
    port.out(control, 1);
    port.idle();
}

}  // namespace tolmara
