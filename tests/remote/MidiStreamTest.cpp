// SPDX-License-Identifier: Apache-2.0
// Bytes from a MIDI port into whole messages.
#include <gtest/gtest.h>

#include "remote/MidiStream.h"

namespace tolmara::testing {
namespace {

// Feeds bytes to a MidiStream in the pieces a port might deliver and compares the whole messages
// and problem texts that come out. Each table case uses one stream for all its pieces, so an open
// message or a running status carries over from piece to piece, while results collect in two
// vectors the test owns. The plain tests after the table cover the SysEx size limit, reset() and
// the wording of describe().
struct StreamCase {
    const char* name;
    // The pieces the port delivers them in.
    std::vector<MidiBytes> pieces;
    // In the order they are completed, so a real-time byte stands before the message it
    // interrupted: 90 60 F8 127 gives F8 first, then the note.
    std::vector<MidiBytes> messages;
    // How many problems are said, and a word the first one has.
    std::size_t problems;
    const char* problemWord;
};

class MidiStreamCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MidiStreamCases, SplitsAsTheWireMeans) {
    const StreamCase& c = GetParam();
    MidiStream stream;
    std::vector<MidiBytes> messages;
    std::vector<std::string> problems;
    for (const MidiBytes& piece : c.pieces) stream.feed(piece, messages, problems);
    EXPECT_EQ(messages, c.messages);
    // Stops here on a wrong count, so that problems[0] below exists whenever a word is looked for.
    ASSERT_EQ(problems.size(), c.problems) << (problems.empty() ? "" : problems[0]);
    if (c.problems > 0) {
        EXPECT_NE(problems[0].find(c.problemWord), std::string::npos) << problems[0];
    }
}

// Problems count per byte where a byte is at fault: F1 ends the running status of 0x90, so the 3
// and 4 after F1 10 make two. F4, F9, FD and F5 make four, while FF passes as a message.
INSTANTIATE_TEST_SUITE_P(
    Table, MidiStreamCases,
    ::testing::Values(
        StreamCase{"WholeMessages", {{0x90, 60, 127, 0xB0, 7, 100, 0xC2, 5}}, {{0x90, 60, 127}, {0xB0, 7, 100}, {0xC2, 5}}, 0, ""},
        StreamCase{"RunningStatusFilledIn", {{0xB0, 48, 1, 48, 2}, {48, 3}}, {{0xB0, 48, 1}, {0xB0, 48, 2}, {0xB0, 48, 3}}, 0, ""},
        StreamCase{"RunningStatusOfOneByteMessages", {{0xD1, 5, 6}}, {{0xD1, 5}, {0xD1, 6}}, 0, ""},
        StreamCase{"MessageSplitAcrossPieces", {{0x90}, {60}, {127}}, {{0x90, 60, 127}}, 0, ""},
        StreamCase{"ClockInsideANote", {{0x90, 60, 0xF8, 127}}, {{0xF8}, {0x90, 60, 127}}, 0, ""},
        StreamCase{"ClockKeepsRunningStatus", {{0xB0, 1, 2, 0xF8, 1, 3}}, {{0xB0, 1, 2}, {0xF8}, {0xB0, 1, 3}}, 0, ""},
        StreamCase{"ClockInsideASysex", {{0xF0, 0x7F, 0xFA, 0x01, 0xF7}}, {{0xFA}, {0xF0, 0x7F, 0x01, 0xF7}}, 0, ""},
        StreamCase{"SysexSplitAcrossPieces", {{0xF0, 1}, {2, 3}, {0xF7}}, {{0xF0, 1, 2, 3, 0xF7}}, 0, ""},
        StreamCase{"QuarterFramesAndSongPosition", {{0xF1, 0x21, 0xF2, 1, 2, 0xF3, 4}}, {{0xF1, 0x21}, {0xF2, 1, 2}, {0xF3, 4}}, 0, ""},
        StreamCase{"SystemCommonEndsRunningStatus", {{0x90, 1, 2, 0xF1, 0x10, 3, 4}}, {{0x90, 1, 2}, {0xF1, 0x10}}, 2, "no status"},
        StreamCase{"CutShortByTheNextStatus", {{0x90, 60, 0xB0, 7, 100}}, {{0xB0, 7, 100}}, 1, "cut short"},
        StreamCase{"SysexCutShort", {{0xF0, 1, 2, 0x90, 60, 1}}, {{0x90, 60, 1}}, 1, "SysEx"},
        StreamCase{"StrayDataBytes", {{5, 6, 0x80, 60, 0}}, {{0x80, 60, 0}}, 2, "no status"},
        StreamCase{"StrayEndOfSysex", {{0xF7, 0xFC}}, {{0xFC}}, 1, "F7"},
        StreamCase{"UndefinedStatusBytes", {{0xF4, 0xF9, 0xFD, 0xF5, 0xFF}}, {{0xFF}}, 4, "undefined"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(MidiStream, KeepsSysexUpTo64kBAndDropsALongerOne) {
    MidiStream stream;
    std::vector<MidiBytes> messages;
    std::vector<std::string> problems;
    // The limit counts the whole message, F0 and F7 included, so this one fits exactly.
    MidiBytes largest(MidiStream::kMaxSysex, 0x11);
    largest.front() = 0xF0;
    largest.back() = 0xF7;
    stream.feed(largest, messages, problems);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size(), MidiStream::kMaxSysex);
    EXPECT_TRUE(problems.empty());

    messages.clear();
    // One byte over the limit is enough for the whole message to be dropped.
    MidiBytes longer(MidiStream::kMaxSysex + 1, 0x11);
    longer.front() = 0xF0;
    longer.back() = 0xF7;
    // In pieces, with a clock in the middle that still gets through, and a
    // note after it that is not lost.
    stream.feed(longer.data(), 40000, messages, problems);
    stream.feed(MidiBytes{0xF8}, messages, problems);
    stream.feed(longer.data() + 40000, longer.size() - 40000, messages, problems);
    stream.feed(MidiBytes{0x90, 1, 2}, messages, problems);
    EXPECT_EQ(messages, (std::vector<MidiBytes>{{0xF8}, {0x90, 1, 2}}));
    // The dropped SysEx is reported once, although it came in two pieces, and its remaining data
    // bytes are not reported as strays.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("64 kB"), std::string::npos) << problems[0];
}

TEST(MidiStream, ResetForgetsTheRunningStatus) {
    MidiStream stream;
    std::vector<MidiBytes> messages;
    std::vector<std::string> problems;
    // The 3 opens a second note by running status. Without the reset, the 4 fed next would
    // complete it as 90 3 4; with it, the 4 is a stray byte and makes the one problem.
    stream.feed(MidiBytes{0x90, 1, 2, 3}, messages, problems);
    stream.reset();
    stream.feed(MidiBytes{4, 0x80, 1, 0}, messages, problems);
    EXPECT_EQ(messages, (std::vector<MidiBytes>{{0x90, 1, 2}, {0x80, 1, 0}}));
    EXPECT_EQ(problems.size(), 1u);
}

TEST(MidiStream, DescribesMessagesForTheOperator) {
    EXPECT_EQ(MidiStream::describe({0x90, 56, 127}), "note-on ch 1 56 127");
    EXPECT_EQ(MidiStream::describe({0xB3, 48, 0}), "CC ch 4 48 0");
    // The value is 14 bits, low seven first: 0 + 0x40 * 128 = 8192, the centre, which is shown as
    // 0.
    EXPECT_EQ(MidiStream::describe({0xE0, 0, 0x40}), "pitch bend ch 1 0");
    EXPECT_EQ(MidiStream::describe({0xF0, 1, 2, 0xF7}), "SysEx (4 bytes)");
    EXPECT_EQ(MidiStream::describe({0xF8}), "clock");
}

}  // namespace
}  // namespace tolmara::testing
