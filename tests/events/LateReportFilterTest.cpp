// SPDX-License-Identifier: Apache-2.0
// How the desk follows the music player's position when the player's reports
// are read late by a varying amount, and when the player really falls behind.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "events/LateReportFilter.h"

using namespace tolmara;

namespace {

// Reports every 50 ms of a player that started at desk time 0.
struct Follow {
    LateReportFilter filter;
    double at = 0;
    // A report sent at `at` (+50 ms each), read `late` ms later, from a
    // player `behind` ms behind where it started: the position it gives.
    double report(double late, double behind = 0) {
        at += 50;
        return filter.follow(at - behind, at + late) - (at + late);
    }
};

}  // namespace

TEST(LateReportFilter, ReportsAheadCountAtOnceAndALateOneChangesNothing) {
    struct Case {
        const char* what;
        std::vector<double> late;   // read delays of the reports, ms
        double expected;            // the last position less the desk time, ms
    };
    const std::vector<Case> cases{
        {"one report read at once", {0}, 0},
        {"one report read late", {7}, -7},
        {"a report read sooner than the ones before counts at once", {9, 8, 1}, -1},
        {"a late one after a prompt one changes nothing", {1, 12}, -1},
        {"the promptest of many counts", {5, 3, 9, 0.5, 14, 6, 2}, -0.5},
    };
    for (const Case& c : cases) {
        Follow f;
        double last = 0;
        for (double late : c.late) last = f.report(late);
        EXPECT_NEAR(last, c.expected, 1e-9) << c.what;
    }
}

TEST(LateReportFilter, AReportFarBehindIsAJumpBack) {
    Follow f;
    f.report(0);
    EXPECT_NEAR(f.report(0, 5000), -5000, 1e-9);
    // The reports from before the jump no longer count.
    EXPECT_NEAR(f.report(4, 5000), -5000, 1e-9);
}

// The player falls 40 ms behind for good: once the reports from before have
// passed, the position is where the player is, placed by its promptest report.
TEST(LateReportFilter, APlayerThatFallsBehindIsFollowedWithinAWindowOfReports) {
    Follow f;
    for (int i = 0; i < 20; ++i) f.report(0);
    double last = 0;
    for (std::size_t i = 0; i < LateReportFilter::kWindow; ++i) {
        last = f.report(i == 3 ? 0.5 : 2.0, 40);
        if (i + 1 < LateReportFilter::kWindow) {
            EXPECT_NEAR(last, 0.0, 1e-9) << "report " << i << " after the fall";
        }
    }
    EXPECT_NEAR(last, -40.5, 1e-9);
}

// Read delays of 0 to 15 ms (a desk that looks every 15 ms), and a player
// that falls 60 ms behind once. On average the position stays within two
// milliseconds of the player's, and after the fall it follows it.
TEST(LateReportFilter, ReadDelaysAverageOutAndAFallIsFollowed) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> delay(0, 15);
    Follow f;
    double sum = 0;
    int counted = 0;
    double worstAfter = 0;
    for (int i = 1; i <= 400; ++i) {
        const double behind = i >= 200 ? 60 : 0;
        const double error = f.report(delay(random), behind) + behind;
        if (i > 20 && i < 200) {
            sum += error;
            ++counted;
        }
        if (i >= 200 + static_cast<int>(LateReportFilter::kWindow)) worstAfter = std::max(worstAfter, std::fabs(error));
    }
    EXPECT_GT(sum / counted, -2.0) << "a read delay averages 7.5 ms";
    EXPECT_LE(worstAfter, 15.0);
}
