// SPDX-License-Identifier: Apache-2.0
#include "core/VirtualInterface.h"

#include <algorithm>
#include <utility>

namespace tolmara {

namespace {
// With this mask 0x37A splits into base 0x378 and register 2, the control register.
constexpr std::uint16_t kRegisterMask = 3;
constexpr std::uint16_t kDataRegister = 0;
constexpr std::uint16_t kControlRegister = 2;
constexpr std::uint8_t kStrobe = 1;
constexpr std::uint8_t kAutoFeed = 2;
}  // namespace

VirtualInterface::VirtualInterface() : VirtualInterface(Options{}) {}

VirtualInterface::VirtualInterface(Options options) : options_(std::move(options)) {}

VirtualInterface::Clock::time_point VirtualInterface::now() const {
    return options_.clock ? options_.clock() : Clock::now();
}

void VirtualInterface::out(std::uint16_t address, std::uint8_t value) {
    // Printer ports sit on 4-aligned bases: the low two bits pick the register.
    const auto base = static_cast<std::uint16_t>(address & ~kRegisterMask);
    if (base != base_) {
        base_ = base;
        lastBase_.store(base, std::memory_order_relaxed);
    }
    const auto reg = static_cast<std::uint16_t>(address & kRegisterMask);
    if (reg == kDataRegister) {
        // Nothing is decoded yet: the latch may change freely until a strobe edge samples it.
        dataLatch_ = value;
        return;
    }
    if (reg != kControlRegister) return;

    const bool strobe = (value & kStrobe) != 0;
    if ((value & kAutoFeed) != 0) {
        // A break closes the frame before it, so this must run before the slot count is cleared.
        finishFrame();
        inFrame_ = true;
        building_.slotCount = 0;
        building_.portAddress = base;
    } else if (inFrame_ && strobe && !strobe_) {
        // Slots past kMaxSlots are dropped, which keeps the index inside the array.
        if (building_.slotCount < kMaxSlots) {
            building_.bytes[static_cast<size_t>(building_.slotCount)] = dataLatch_;
            ++building_.slotCount;
        }
    }
    // Stored on break writes too, so a strobe already high during the break needs a low before it
    // counts as an edge.
    strobe_ = strobe;
}

void VirtualInterface::wait(std::int32_t n) {
    if (options_.spinWaits) spinWait(n);
}

void VirtualInterface::idle() { finishFrame(); }

void VirtualInterface::finishFrame() {
    // A break with no bytes after it is not a frame.
    if (!inFrame_ || building_.slotCount == 0) {
        // Also the path of a repeated idle(), which therefore publishes nothing twice.
        inFrame_ = false;
        return;
    }
    inFrame_ = false;
    // Bytes past the last slot are left over from a longer earlier frame.
    std::fill(building_.bytes.begin() + building_.slotCount, building_.bytes.end(), std::uint8_t{0});
    // Read before locking, so a clock supplied in the options never runs under the mutex.
    const auto end = now();
    std::lock_guard lock(publishMutex_);
    // The number continues from the published frame; building_ keeps no count of its own.
    building_.number = published_.number + 1;
    published_ = building_;
    frameEnds_[static_cast<size_t>(frameEndNext_)] = end;
    frameEndNext_ = (frameEndNext_ + 1) % kRateWindow;
    if (frameEndCount_ < kRateWindow) ++frameEndCount_;
}

VirtualInterface::Frame VirtualInterface::lastFrame() const {
    std::lock_guard lock(publishMutex_);
    return published_;
}

std::uint64_t VirtualInterface::framesDecoded() const {
    std::lock_guard lock(publishMutex_);
    return published_.number;
}

double VirtualInterface::frameRate() const {
    // A frame may be published between this reading and the lock; t - newest is then negative and
    // passes the quiet test.
    const auto t = now();
    std::lock_guard lock(publishMutex_);
    if (frameEndCount_ < 2) return 0.0;
    // Adding kRateWindow - 1 steps back one without going negative: next 0 gives 15.
    const int newestAt = (frameEndNext_ + kRateWindow - 1) % kRateWindow;
    // Once the ring is full, the entry due to be overwritten is the oldest.
    const int oldestAt = frameEndCount_ < kRateWindow ? 0 : frameEndNext_;
    const auto newest = frameEnds_[static_cast<size_t>(newestAt)];
    const auto oldest = frameEnds_[static_cast<size_t>(oldestAt)];
    if (t - newest > kQuietAfter) return 0.0;
    const std::chrono::duration<double> span = newest - oldest;
    if (span.count() <= 0.0) return 0.0;
    // Intervals, not frames, are counted: 16 ends spanning 0.375 s give 15 / 0.375 = 40.
    return (frameEndCount_ - 1) / span.count();
}

}  // namespace tolmara
