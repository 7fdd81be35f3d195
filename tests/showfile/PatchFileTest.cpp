// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/LineFile.h"
#include "showfile/PatchFile.h"

using namespace tolmara;
namespace fs = std::filesystem;

namespace {

// The desk's default labels: slots 0..16 are channels 1..17, slots 17..31
// channels 32 down to 18, slots 32..63 channels 33..64; one- and two-digit
// labels of channels 1..16 and 18 carry a leading blank.
PatchFileData defaultPatch() {
    PatchFileData p;
    for (int slot = 0; slot < 64; ++slot) {
        int channel = slot <= 16 ? slot + 1 : slot <= 31 ? 32 - (slot - 17) : slot + 1;
        p.labels[slot] = (channel <= 16 || channel == 18 ? " " : "") + std::to_string(channel);
    }
    // Entries run straight on where the labels run backwards: slot 17 is labelled 32 but holds 18.
    // Slots from 64 up hold 0.
    for (int i = 0; i < kSlots; ++i) p.entries[i] = static_cast<std::int16_t>(i < 64 ? i + 1 : 0);
    return p;
}

std::vector<std::string> linesOf(const std::string& bytes) {
    TextFileReader r = TextFileReader::fromBytes(bytes);
    std::vector<std::string> lines;
    while (auto l = r.tryNext()) lines.emplace_back(*l);
    return lines;
}

// Rebuilds a file from its first count lines. A smaller count than there are lines gives a file
// cut short at a line end; a larger one takes them all.
std::string joinLines(const std::vector<std::string>& lines, size_t count) {
    std::string s;
    for (size_t i = 0; i < count && i < lines.size(); ++i) s += lines[i] + "\r\n";
    return s;
}

}  // namespace

TEST(PatchFile, SavedDefaultPatchReadsBackWithItsLeadingBlanks) {
    std::string bytes = encodePatch(defaultPatch());
    std::vector<std::string> lines = linesOf(bytes);
    // 1 magic line, 64 labels and 257 entries make 322. The label of slot i is therefore lines[1 +
    // i] and its entry lines[65 + i], which the indexes in these tests rely on.
    ASSERT_EQ(lines.size(), 322u);
    EXPECT_EQ(lines[0], "DMXPATCHV3");
    EXPECT_EQ(lines[1], " 1");
    EXPECT_EQ(lines[17], "17");
    EXPECT_EQ(lines[18], "32");
    EXPECT_EQ(lines[32], " 18");
    EXPECT_EQ(lines[65], " 1 ");
    EXPECT_EQ(lines[129], " 0 ");

    PatchLoadOutcome loaded = loadPatchBytes(bytes);
    EXPECT_TRUE(loaded.complete()) << loaded.failure;
    EXPECT_EQ(loaded.labelsRead, 64);
    EXPECT_EQ(loaded.entriesRead, kSlots);
    EXPECT_TRUE(loaded.data == defaultPatch());
}

TEST(PatchFile, OnlyTheExactMagicLineIsAPatch) {
    // The rest of the file, from the first line end on, stays valid, so a refusal can only come
    // from the changed first line.
    std::string body = encodePatch(defaultPatch()).substr(std::string("DMXPATCHV3").size());
    for (const char* first : {"DMXPATCHV3 ", "dmxpatchv3", " DMXPATCHV3", "DMXPATCHV2", ""}) {
        PatchLoadOutcome o = loadPatchBytes(first + body);
        EXPECT_FALSE(o.magicOk) << '"' << first << '"';
        EXPECT_EQ(o.labelsRead + o.entriesRead, 0);
        std::array<std::string, 64> labels;
        labels.fill("kept");
        std::array<std::int16_t, kSlots> table{};
        table.fill(9);
        // Applying a refused load must leave the caller's labels and table as they were.
        applyPatch(o, labels, table);
        EXPECT_EQ(labels[0], "kept");
        EXPECT_EQ(table[0], 9);
    }
    EXPECT_FALSE(loadPatchBytes("").magicOk);
}

TEST(PatchFile, EntriesOutsideTheChannelsLoadWithoutComplaint) {
    PatchFileData p = defaultPatch();
    p.entries[0] = 65;
    p.entries[1] = -3;
    // Index 256 is the last slot, and 32767 the largest value a 16-bit entry can hold.
    p.entries[256] = 32767;
    PatchLoadOutcome o = loadPatchBytes(encodePatch(p));
    EXPECT_TRUE(o.complete());
    EXPECT_EQ(o.data.entries[0], 65);
    EXPECT_EQ(o.data.entries[1], -3);
    EXPECT_EQ(o.data.entries[256], 32767);
}

TEST(PatchFile, WhatWasReadBeforeAFaultyLineStaysInEffect) {
    std::vector<std::string> lines = linesOf(encodePatch(defaultPatch()));
    struct Case {
        std::string bytes;
        int labels, entries;
        const char* says;
    };
    std::vector<std::string> bad = lines;
    bad[65 + 10] = "ten";  // entry of slot 10, line 76
    std::vector<std::string> big = lines;
    big[65 + 3] = "40000";
    std::vector<std::string> fraction = lines;
    fraction[65 + 3] = " 2.5 ";
    Case cases[] = {
        {joinLines(bad, 322), 64, 10, "line 76: \"ten\" is not a number"},
        {joinLines(big, 322), 64, 3, "line 69: 40000 does not fit"},
        {joinLines(lines, 30), 29, 0, "ends after line 30"},
        {joinLines(lines, 100), 64, 35, "ends after line 100"},
        {joinLines(fraction, 322), 64, kSlots, ""},
    };
    for (const auto& c : cases) {
        PatchLoadOutcome o = loadPatchBytes(c.bytes, "rig.PAT");
        EXPECT_TRUE(o.magicOk);
        EXPECT_EQ(o.labelsRead, c.labels) << c.says;
        EXPECT_EQ(o.entriesRead, c.entries) << c.says;
        EXPECT_NE(o.failure.find(c.says), std::string::npos) << o.failure;
        if (*c.says) {
            EXPECT_EQ(o.failure.rfind("rig.PAT", 0), 0u) << o.failure;
        }
    }
    PatchLoadOutcome o = loadPatchBytes(joinLines(bad, 322));
    std::array<std::string, 64> labels;
    labels.fill("old");
    std::array<std::int16_t, kSlots> table{};
    table.fill(-9);
    // Changing the label in the outcome shows that applyPatch copies from o.data.
    o.data.labels[5] = "new five";
    applyPatch(o, labels, table);
    EXPECT_EQ(labels[5], "new five");
    // Slot 9 was read before the faulty line and takes its new value 10; slot 10 was not, so the
    // table keeps its old -9.
    EXPECT_EQ(table[9], 10);
    EXPECT_EQ(table[10], -9);
    // A half goes to the even neighbour, so 2.5 loads as 2.
    EXPECT_EQ(loadPatchBytes(joinLines(fraction, 322)).data.entries[3], 2);
}

// Halves go to the even number: 2.5 gives 2, 3.5 gives 4 and .5 gives 0. The range applies to the
// number as typed, before rounding: 64.4 and -0.4 are refused although they would round to 64 and
// 0. Blanks around a number are accepted, but letters after it are not.
TEST(PatchFile, EditorAcceptsDecimalNumbersFrom0To64) {
    struct Case {
        const char* text;
        std::optional<std::int16_t> entry;
    } cases[] = {
        {"64", 64},           {"64.4", std::nullopt}, {"-1", std::nullopt}, {"2.5", 2},         {"3.5", 4},
        {"0", 0},             {"1", 1},               {" 7 ", 7},           {"63.5", 64},       {"64.5", std::nullopt},
        {"-0.4", std::nullopt}, {"65", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"1a", std::nullopt},
        {".5", 0},            {"0.6", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(patchEntryOfText(c.text), c.entry) << '"' << c.text << '"';
    // Slots count from 0 and the message counts from 1, so slot 16 is named as DMX 17.
    EXPECT_EQ(incorrectPatchEntryMessage(16), "Incorrect Slider Value at DMX 17");
    EXPECT_EQ(incorrectPatchEntryMessage(0), "Incorrect Slider Value at DMX 1");
}

TEST(PatchFile, SavesAndLoadsThroughTheDisk) {
    std::string pattern = (fs::temp_directory_path() / "tolmara-patch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path path = fs::path(pattern) / "rig.PAT";
    PatchFileData p = defaultPatch();
    // The euro sign takes three bytes in UTF-8 and must come back unchanged from the file.
    p.labels[20] = "Cyc \xE2\x82\xAC";
    savePatchFile(path.string(), p);
    PatchLoadOutcome o = loadPatchFile(path.string());
    EXPECT_TRUE(o.complete());
    EXPECT_TRUE(o.data == p);

    PatchLoadOutcome missing = loadPatchFile((fs::path(pattern) / "none.PAT").string());
    // A file that cannot be opened is told by failure alone; magicOk turns false only when the
    // content itself is refused.
    EXPECT_TRUE(missing.magicOk);
    EXPECT_NE(missing.failure.find("none.PAT"), std::string::npos) << missing.failure;
    EXPECT_EQ(missing.labelsRead, 0);
    fs::remove_all(pattern);
}
