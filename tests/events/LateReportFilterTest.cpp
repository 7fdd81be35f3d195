// SPDX-License-Identifier: Apache-2.0
// How the desk follows the music player's position when the player's reports
// are read late by a varying amount, and when the player really falls behind.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "events/LateReportFilter.h"

using namespace tolmara;

TEST(LateReportFilter, SingleReports) {
    struct Case {
        const char* what;
        double predicted;
        double reported;
        double expected;
    };
    const std::vector<Case> cases{
        {"ahead is taken at once", 1000, 1012, 1012},
        {"exactly on the line", 1000, 1000, 1000},
        {"slightly late pulls back only a step", 1000, 997, 1000 - LateReportFilter::kStepMs},
        {"late by less than a step is taken", 1000, 999.8, 999.8},
        {"far behind is a jump back", 5000, 1000, 1000},
    };
    for (const Case& c : cases) {
        LateReportFilter filter;
        EXPECT_DOUBLE_EQ(filter.follow(c.predicted, c.reported), c.expected) << c.what;
    }
}

TEST(LateReportFilter, ALagThatPersistsIsTakenByTheLeastLagOfTheRun) {
    // The player is 40 ms behind the wall clock; each report is read 0 to 5 ms late.
    LateReportFilter filter;
    double pulled = 0;   // how far the filter has moved the running position back
    const std::vector<double> readLate{0, 2, 1, 5, 0.5};
    for (size_t i = 0; i < readLate.size(); ++i) {
        const double now = 50.0 * static_cast<double>(i + 1);
        pulled = now - filter.follow(now - pulled, now - 40 - readLate[i]);
        if (i + 1 < readLate.size()) {
            EXPECT_LE(pulled, LateReportFilter::kStepMs * static_cast<double>(i + 1));
        }
    }
    EXPECT_NEAR(pulled, 40, 1e-9);
}

TEST(LateReportFilter, AReportAheadBreaksTheRun) {
    LateReportFilter filter;
    double line = 1000;
    for (int i = 0; i < LateReportFilter::kRun - 1; ++i) line = filter.follow(line, line - 30);
    line = filter.follow(line, line + 1);
    const double before = line;
    line = filter.follow(line, line - 30);
    EXPECT_DOUBLE_EQ(line, before - LateReportFilter::kStepMs);
}

// A player that reports every 50 ms, each report read 0 to 8 ms late, and
// that falls 60 ms behind once (as mpv does on a busy machine). The running
// position must follow within a few reports, not drift back at a step a report.
TEST(LateReportFilter, FollowsAPlayerThatFallsBehindAndIgnoresReadDelays) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> delay(0, 8);
    LateReportFilter filter;
    double running = 0;   // the desk's position at the time it last anchored
    double anchoredAt = 0;
    double behind = 0;    // how far the player is behind the wall clock
    double worstAfterCatchUp = 0;
    double worstBefore = 0;
    for (int i = 1; i <= 400; ++i) {
        const double sentAt = i * 50.0;
        if (i == 200) behind = 60;
        const double reported = sentAt - behind;
        const double readAt = sentAt + delay(random);
        running = filter.follow(running + (readAt - anchoredAt), reported);
        anchoredAt = readAt;
        const double error = std::abs(running - (readAt - behind));
        if (i < 200 && i > 10) {
            worstBefore = std::max(worstBefore, error);
        }
        if (i >= 200 + 2 * LateReportFilter::kRun) {
            worstAfterCatchUp = std::max(worstAfterCatchUp, error);
        }
    }
    EXPECT_LE(worstBefore, 8.0);
    EXPECT_LE(worstAfterCatchUp, 8.0);
}
