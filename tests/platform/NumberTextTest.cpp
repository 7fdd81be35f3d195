// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/NumberText.h"

using namespace tolmara;

// Checks the conversions between numbers and text: reading the number at the start of a text, with
// 0 when there is none, rounding to whole numbers, and writing with or without a sign column.
TEST(NumberText, ValueIsTheNumberTheTextBeginsWith) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"128", 128},   {" 128", 128},  {"12abc", 12},  {"abc", 0},     {"", 0},       {"-0.3", -0.3},
        {"+7", 7},      {"  -12.5x", -12.5}, {".5", 0.5}, {"-", 0},     {"1.2.3", 1.2}, {"300", 300},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(valueOf(c.text), c.value) << '"' << c.text << '"';
}

// A tie goes to the even neighbour, so 936.5 falls to 936 but 937.5 rises to 938; 425.53 is no tie
// and goes to the nearest, 426.
TEST(NumberText, RoundsHalvesToEven) {
    struct Case {
        double in;
        long long out;
    } cases[] = {{937.5, 938}, {936.5, 936}, {254.5, 254}, {255.5, 256}, {127.5, 128},
                 {126.5, 126}, {-0.5, 0},    {-1.5, -2},   {255.3, 255}, {425.53, 426}};
    for (const auto& c : cases) EXPECT_EQ(roundHalfEven(c.in), c.out) << c.in;
}

TEST(NumberText, SignedTextHasOneLeadingBlankForNonNegativeValues) {
    EXPECT_EQ(signedText(140), " 140");
    EXPECT_EQ(signedText(0), " 0");
    EXPECT_EQ(signedText(-3), "-3");
    EXPECT_EQ(plainText(140), "140");
}
