// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>

namespace tolmara {

// Follows a position that a music player reports, when each report is read a
// little late. A report ahead of the running position is taken at once. A
// single report behind it is most likely one that waited to be read, so it
// pulls the running position back only a little. But when several reports in
// a row are all behind, the player really is behind (it fell back in a jerk,
// or its clock runs slow): since waiting only ever makes a report look later,
// the one that lagged least in that run says how far, and the running
// position goes back by that much at once.
class LateReportFilter {
public:
    // A report further behind than this is a jump back, taken as it is.
    static constexpr double kJumpMs = 300;
    // How far one late report may pull the running position back.
    static constexpr double kStepMs = 0.5;
    // How many reports in a row must lag before the lag counts as real.
    static constexpr int kRun = 5;

    // Where the running position should be, given where it would be now
    // (`predicted`) and what the player says (`reported`).
    double follow(double predicted, double reported) {
        const double diff = reported - predicted;
        if (diff >= 0 || diff < -kJumpMs) {
            reset();
            return reported;
        }
        // Lags measured against the line as it was when the run began, so
        // the small steps already taken are not counted twice.
        const double lag = -diff + stepped_;
        least_ = run_ == 0 ? lag : std::min(least_, lag);
        if (++run_ >= kRun) {
            const double back = std::max(0.0, least_ - stepped_);
            reset();
            return predicted - back;
        }
        const double step = std::min(-diff, kStepMs);
        stepped_ += step;
        return predicted - step;
    }

    void reset() {
        run_ = 0;
        least_ = 0;
        stepped_ = 0;
    }

private:
    int run_ = 0;
    double least_ = 0;
    double stepped_ = 0;
};

}  // namespace tolmara
