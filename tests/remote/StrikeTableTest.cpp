// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/StrikeTable.h"

namespace tolmara {
namespace {

// One address's wrong keys at given times, and the wait after each.
TEST(StrikeTable, AFewWrongKeysAMinuteAreFreeThenTheWaitGrows) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> wrongAtMs;
        std::int64_t askAtMs;
        std::int64_t waitLeftMs;
    };
    const std::vector<Case> cases = {
        {"one stray wrong key", {0}, 1, 0},
        {"five within a minute", {0, 100, 200, 300, 400}, 401, 0},
        {"the sixth waits a second", {0, 100, 200, 300, 400, 500}, 500, 1000},
        {"the seventh two", {0, 100, 200, 300, 400, 500, 1600}, 1600, 2000},
        {"the wait stops at 30 s", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 13, 30000},
        {"one every 30 s never waits", {0, 30000, 60000, 90000, 120000, 150000, 180000}, 180000, 0},
        {"a minute later they are free again", {0, 1, 2, 3, 4, 5, 61000}, 61000, 0},
    };
    for (const Case& c : cases) {
        StrikeTable table(7);
        for (const std::int64_t at : c.wrongAtMs) table.wrongKey("192.168.1.50", at);
        EXPECT_EQ(table.waitLeftMs("192.168.1.50", c.askAtMs), c.waitLeftMs) << c.what;
        EXPECT_EQ(table.waitLeftMs("192.168.1.51", c.askAtMs), 0) << c.what << ": another address";
    }
}

TEST(StrikeTable, TheRightKeyClearsTheStrikes) {
    StrikeTable table(7);
    for (int i = 0; i < 8; ++i) table.wrongKey("10.0.0.2", i);
    EXPECT_GT(table.waitLeftMs("10.0.0.2", 8), 0);
    table.rightKey("10.0.0.2", 8);
    EXPECT_EQ(table.waitLeftMs("10.0.0.2", 8), 0);
    for (int i = 0; i < StrikeTable::kFreeFailures; ++i) table.wrongKey("10.0.0.2", 9);
    EXPECT_EQ(table.waitLeftMs("10.0.0.2", 9), 0);
}

// Many addresses at once: checks from strangers share a budget per second,
// and an address that gave the right key keeps its place in the table and
// is checked whatever the budget says.
TEST(StrikeTable, ManyAddressesShareABudgetAndTheOperatorKeepsHisPlace) {
    auto table = std::make_unique<StrikeTable>(7);
    table->rightKey("10.0.0.2", 0);
    int checked = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        const std::int64_t now = i / 10;  // 10,000 a second
        if (table->mayCheck(address, now)) {
            ++checked;
            table->wrongKey(address, now);
        }
        if (i % 1000 == 0) {
            EXPECT_TRUE(table->mayCheck("10.0.0.2", now)) << i;
        }
    }
    // Ten seconds: ten budgets.
    EXPECT_LE(checked, 10 * StrikeTable::kChecksPerSecond + StrikeTable::kChecksPerSecond);
    EXPECT_GE(checked, 9 * StrikeTable::kChecksPerSecond);
    EXPECT_TRUE(table->mayCheck("10.0.0.2", 10000));
    EXPECT_EQ(table->waitLeftMs("10.0.0.2", 10000), 0);
}

}  // namespace
}  // namespace tolmara
