// SPDX-License-Identifier: Apache-2.0
#include "core/MidiClockReader.h"

#include <cmath>

namespace tolmara {

bool MidiClockReader::message(std::uint8_t status, double atMs) {
    switch (status) {
        case kClock:
            if (stoppedByTransport_) return false;  // clocks between Stop and Continue keep no time
            clock(atMs);
            // A new beat: the owner passes tempo and beat on.
            return hasTempo() && count_ % kClocksPerBeat == 0;
        case kStart:
            // The next clock is the first beat's.
            count_ = -1;
            filled_ = next_ = 0;
            stoppedByTransport_ = false;
            lastMs_ = atMs;
            return false;
        case kContinue:
            // Counting goes on from where Stop left it; the time between is no tempo.
            filled_ = next_ = 0;
            stoppedByTransport_ = false;
            lastMs_ = atMs;
            return false;
        case kStop: {
            const bool was = running_;
            running_ = false;
            stoppedByTransport_ = true;
            return was;
        }
        default:
            return false;
    }
}

bool MidiClockReader::idle(double nowMs) {
    if (!running_ || nowMs - lastMs_ <= kSilentMs) return false;
    running_ = false;
    filled_ = next_ = 0;
    return true;
}

void MidiClockReader::clock(double atMs) {
    // A silence that counted as stopped: the window starts afresh.
    if (running_ && atMs - lastMs_ > kSilentMs) filled_ = next_ = 0;
    running_ = true;
    lastMs_ = atMs;
    ++count_;
    counts_[static_cast<size_t>(next_)] = count_;
    times_[static_cast<size_t>(next_)] = atMs;
    next_ = (next_ + 1) % kWindow;
    if (filled_ < kWindow) ++filled_;
    fit();
}

// The least-squares line time = a + b × count through the window: b is the
// clock's period, and a beat falls at every count that is a multiple of 24.
void MidiClockReader::fit() {
    // A first tempo needs a quarter of a beat of clocks.
    if (filled_ < kClocksPerBeat / 4) return;
    const auto n = static_cast<double>(filled_);
    const long long c0 = counts_[static_cast<size_t>((next_ - filled_ + kWindow) % kWindow)];
    const double t0 = times_[static_cast<size_t>((next_ - filled_ + kWindow) % kWindow)];
    double meanC = 0.0, meanT = 0.0;
    for (int i = 0; i < filled_; ++i) {
        meanC += static_cast<double>(counts_[static_cast<size_t>(i)] - c0);
        meanT += times_[static_cast<size_t>(i)] - t0;
    }
    meanC /= n;
    meanT /= n;
    double num = 0.0, den = 0.0;
    for (int i = 0; i < filled_; ++i) {
        const double dc = static_cast<double>(counts_[static_cast<size_t>(i)] - c0) - meanC;
        num += dc * (times_[static_cast<size_t>(i)] - t0 - meanT);
        den += dc * dc;
    }
    if (den <= 0.0 || num <= 0.0) return;
    const double period = num / den;
    bpm_ = 60000.0 / (period * kClocksPerBeat);
    const long long beat = (count_ / kClocksPerBeat) * kClocksPerBeat;
    beatAtMs_ = t0 + meanT + (static_cast<double>(beat - c0) - meanC) * period;
    confidence_ = n / kWindow;
}

}  // namespace tolmara
