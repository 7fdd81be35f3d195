// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace tolmara {

// Follows a position that a music player reports, when each report is read
// a little late (the desk reads the player's socket when it next looks).
// Each report says when the music started, as seen from the desk's clock;
// waiting to be read only ever makes that start look later. So the running
// position follows the earliest start among the last reports: a report
// ahead counts at once, a single late one changes nothing, and when the
// player really falls behind (a jerk on a busy machine, a slow clock) the
// position follows once the reports from before have all passed, within a
// second or two.
class LateReportFilter {
public:
    // A report further behind than this is a jump back, taken as it is.
    static constexpr double kJumpMs = 300;
    // How many of the latest reports count.
    static constexpr std::size_t kWindow = 16;

    // The running position at `atMs` (the desk's clock, in ms), given a
    // report of `reportedMs` read at that time.
    double follow(double reportedMs, double atMs) {
        const double start = atMs - reportedMs;
        if (count_ > 0 && start - earliest() > kJumpMs) reset();
        starts_[next_] = start;
        next_ = (next_ + 1) % kWindow;
        count_ = std::min(count_ + 1, kWindow);
        return atMs - earliest();
    }

    void reset() {
        count_ = 0;
        next_ = 0;
    }

private:
    // The ring fills from its first place after a reset, so its first
    // count_ places are the reports that count.
    double earliest() const { return *std::min_element(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(count_)); }

    std::array<double, kWindow> starts_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tolmara
