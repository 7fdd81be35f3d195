// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/CodePage.h"

using namespace tolmara;

// Any file reads and writes back byte for byte: every byte, the five that
// 1252 leaves undefined among them, and runs of high bytes longer than the
// converter takes at once.
TEST(CodePage, EveryByteReadsAndWritesBackAsItself) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    const std::string text = cp1252ToUtf8(every);
    EXPECT_EQ(text.substr(0, 128), every.substr(0, 128));
    EXPECT_EQ(utf8ToCp1252(text), every);

    EXPECT_EQ(cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    std::string euros, eurosText;
    for (int i = 0; i < 1000; ++i) {
        euros += "\x80";
        eurosText += "\xE2\x82\xAC";
    }
    EXPECT_EQ(cp1252ToUtf8(euros + "x"), eurosText + "x");
    EXPECT_EQ(utf8ToCp1252(eurosText + "x"), euros + "x");
    std::string mixed;
    for (int i = 0; i < 600; ++i) mixed += i % 2 ? "\x81" : "\xE9";
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(mixed)), mixed);
}

TEST(CodePage, WritingRefusesWhatTheCodePageCannotHold) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"Caf\xC3\xA9 \xC5\x93", std::string("Caf\xE9 \x9C")},   // é, œ
        {"\xC2\x81", std::string("\x81")},                       // an undefined byte as it was read
        {"arrow \xE2\x86\x92", std::nullopt},                    // U+2192
        {"\xC2\x80", std::nullopt},                              // U+0080 is not the byte 80 (that is €)
        {"\xF0\x9F\x8E\xB5", std::nullopt},                      // outside the basic plane
        {"cut \xC3", std::nullopt},                              // cut-off UTF-8
        {"\xFF", std::nullopt},                                  // not UTF-8 at all
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToCp1252(c.text), c.bytes) << c.text;
}
