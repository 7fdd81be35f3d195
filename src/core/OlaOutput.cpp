// SPDX-License-Identifier: Apache-2.0
#include "core/OlaOutput.h"

#include <algorithm>
#include <utility>

namespace tolmara {

// Sends frames to an OLA universe over a link that is made on demand, and measures how fast they
// go out. send() first has ensureConnected() find or open a link, then shifts the slots to the
// start address and hands them over. A failed connect or send ends in lost(), which sets the time
// of the next attempt and reports the outage once. The meter has its own lock and the two counters
// are atomic, but the link and the retry state have neither, so send(), retryNow() and
// disconnect() must not overlap.
void FrameRateMeter::record(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    ends_[static_cast<size_t>(next_)] = at;
    next_ = (next_ + 1) % kWindow;
    if (count_ < kWindow) ++count_;
}

double FrameRateMeter::rate(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (count_ < 2) return 0.0;
    // next_ is the place written next, so the newest time is one before it; adding kWindow keeps
    // the index from going negative (next_ 0 gives 15). The oldest is at 0 until the ring is full,
    // then at next_ itself.
    const auto newest = ends_[static_cast<size_t>((next_ + kWindow - 1) % kWindow)];
    const auto oldest = ends_[static_cast<size_t>(count_ < kWindow ? 0 : next_)];
    if (now - newest > kQuietAfter) return 0.0;
    const std::chrono::duration<double> span = newest - oldest;
    if (span.count() <= 0.0) return 0.0;
    // n times enclose n - 1 intervals: 16 frames 25 ms apart span 0.375 s, and 15 / 0.375 gives 40
    // a second.
    return (count_ - 1) / span.count();
}

void FrameRateMeter::reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
    next_ = 0;
}

int olaChannelCount(std::int16_t lastSlot) { return std::clamp<int>(lastSlot, 0, kSlots - 1); }

std::string olaNotRunningMessage(const std::string& detail) {
    std::string text =
        "OLA is not running: start it with \"sudo systemctl enable --now olad\" (or \"olad -l 3\"); "
        "frames go to the virtual interface";
    if (!detail.empty()) text += " (" + detail + ")";
    return text + ".\nThe desk connects again by itself as soon as olad answers.";
}

OlaOutput::OlaOutput(OlaLinkFactory links, ClockFn clock) : links_(std::move(links)), clock_(std::move(clock)) {}

void OlaOutput::retryNow() {
    nextAttempt_.reset();
    reported_ = false;
}

void OlaOutput::disconnect() {
    if (!active_) return;
    active_ = false;
    link_.reset();
    nextAttempt_.reset();
    reported_ = false;
    meter_.reset();
}

bool OlaOutput::ensureConnected(Clock::time_point t, std::optional<std::string>& report) {
    if (link_ && link_->connected()) return true;
    // Frames that come before the next attempt is due fail quietly, with no report.
    if (nextAttempt_ && t < *nextAttempt_) return false;
    if (!links_) {
        nextAttempt_ = t + kReconnectEvery;
        if (!reported_) {
            reported_ = true;
            report = "This desk was built without OLA support; frames go to the virtual interface.";
        }
        return false;
    }
    // A link that failed or was lost is kept and connected again; only disconnect() drops it.
    if (!link_) link_ = links_();
    std::string error;
    if (!link_->connect(error)) {
        lost(t, error, report);
        return false;
    }
    reported_ = false;
    return true;
}

void OlaOutput::lost(Clock::time_point t, const std::string& detail, std::optional<std::string>& report) {
    nextAttempt_ = t + kReconnectEvery;
    meter_.reset();
    if (!reported_) {
        reported_ = true;
        report = olaNotRunningMessage(detail);
    }
}

bool OlaOutput::send(const OlaDestination& to, const FrameJob& job, std::optional<std::string>& report) {
    active_ = true;
    const auto t = now();
    if (!ensureConnected(t, report)) return false;
    // An address out of range never reaches here through the desk's choices;
    // should one, the slots start at the last place they all fit.
    const std::size_t offset = std::clamp<std::size_t>(to.address, 1, OlaDestination::kMaxAddress) - 1;
    const auto count = static_cast<std::size_t>(olaChannelCount(job.lastSlot));
    const std::uint8_t* channels = job.frame.data();
    if (offset > 0) {
        // The channels below the start must be cleared each time, as an earlier send with a lower
        // address may have left slots there. At address 257 the offset is 256, and 256 slots end
        // exactly at the array's 512.
        std::fill_n(channels_.begin(), offset, std::uint8_t{0});
        std::copy_n(job.frame.begin(), count, channels_.begin() + static_cast<std::ptrdiff_t>(offset));
        channels = channels_.data();
    }
    const std::uint8_t priority = std::min(to.priority, kMaxOlaPriority);
    if (!link_->send(to.universe, channels, offset + count, priority)) {
        lost(t, "it stopped answering", report);
        return false;
    }
    // The link also returns true for a frame it left out, so this must be asked before the frame
    // is counted as sent.
    if (link_->lastFrameDropped()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        // A moment's delay: the next frame goes when the daemon has answered.
        if (link_->unansweredFor() < kStalledAfter) return true;
        // It has stopped reading: an outage, while the link waits for it.
        meter_.reset();
        if (!reported_) {
            reported_ = true;
            report = olaNotRunningMessage("it stopped answering");
        }
        // No retry time is set here: the link is still connected, so each later frame is offered
        // to it and the first one it takes ends the outage.
        return false;
    }
    reported_ = false;
    sent_.fetch_add(1, std::memory_order_relaxed);
    meter_.record(now());
    return true;
}

}  // namespace tolmara
