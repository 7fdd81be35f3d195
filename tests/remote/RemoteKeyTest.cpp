// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <set>

#include "remote/RemoteKey.h"

namespace tolmara {
namespace {

// Checks that generated pass keys are 32 lowercase hex digits and that twenty in a row all differ,
// and that the comparison accepts only an identical, non-empty key.
TEST(PassKey, GeneratedKeysAreLongRandomAndHex) {
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        const std::string k = generatePassKey();
        ASSERT_EQ(k.size(), 32u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(k);
    }
    EXPECT_EQ(keys.size(), 20u);
}

TEST(PassKey, MatchesOnlyTheWholeKey) {
    EXPECT_TRUE(passKeyMatches("s3cret-key", "s3cret-key"));
    EXPECT_FALSE(passKeyMatches("s3cret-ke", "s3cret-key"));
    EXPECT_FALSE(passKeyMatches("s3cret-keyy", "s3cret-key"));
    EXPECT_FALSE(passKeyMatches("S3cret-key", "s3cret-key"));
    EXPECT_FALSE(passKeyMatches("", "s3cret-key"));
    EXPECT_FALSE(passKeyMatches("", ""));
    // The explicit length of 11 keeps the trailing NUL in the string; a comparison that stopped at
    // the NUL would accept this key.
    EXPECT_FALSE(passKeyMatches(std::string("s3cret-key\0", 11), "s3cret-key"));
}

}  // namespace
}  // namespace tolmara
