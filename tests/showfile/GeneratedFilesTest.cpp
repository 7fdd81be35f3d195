// SPDX-License-Identifier: Apache-2.0
// Files written by an independent generator, read field by field; and the
// desk's own writer must produce the very same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "showfile/GeneratedFiles.h"
#include "showfile/PatchFile.h"
#include "showfile/ShowFile.h"
#include "TempFolder.h"

using namespace tolmara;
using tolmara::testing::fileBytes;
namespace s = tolmara::samples;

namespace {

// Compares what the readers return with the formulas in tolmara::samples, then encodes the V4 show
// and the patch again and compares the bytes. As the values have been checked by then, a
// difference in the bytes points to the writer. Both show versions share expectShow for the
// tables. The events follow the tables in the file, so each test calls readTables before
// readEvents on the same reader.
void expectShow(const ShowFileData& d, ShowVersion v) {
    // S limits both the chasers that have a speed and step count and the steps that have levels. P
    // is the highest preset number; presets start at 0, so V3 fills 17 of them and V4 33. Whatever
    // lies beyond these limits must read as 0.
    const int S = v == ShowVersion::V4 ? 64 : 16;
    const int P = v == ShowVersion::V4 ? 32 : 16;
    EXPECT_EQ(d.version, v);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(d.submasterNames[i], s::submasterName(i));
    for (int k = 1; k <= 4; ++k)
        for (int b = 1; b <= 16; ++b) EXPECT_EQ(d.chaserNames[(k - 1) * 16 + (b - 1)], s::chaserName(k, b));
    // Mismatches are counted and reported once, since the level loop alone makes 5 * 18 * 65 * 64
    // = 374,400 comparisons.
    int wrong = 0;
    for (int b = 1; b <= 4; ++b)
        for (int c = 1; c <= 64; ++c) {
            int i = ShowState::countIndex(b, c);
            wrong += d.chaseSpeed[i] != (c <= S ? s::speed(b, c) : 0);
            wrong += d.chaseStepCount[i] != (c <= S ? s::stepCount(b, c) : 0);
        }
    for (int b = 0; b <= 4; ++b)
        for (int c = 0; c <= 17; ++c)
            for (int st = 0; st <= 64; ++st)
                for (int ch = 0; ch < 64; ++ch) {
                    // The table also has places for bank 0, chasers 0 and 17 and step 0, which
                    // must stay 0; visiting them catches values stored under a shifted index.
                    // Levels stop at chaser 16 in both versions, although V4 has speeds for 64.
                    bool covered = b >= 1 && c >= 1 && c <= 16 && st >= 1 && st <= S;
                    wrong += d.chaseMemory[ShowState::chaseIndex(b, c, st, ch)] != (covered ? s::level(b, c, st, ch) : 0);
                }
    for (int sub = 0; sub < 12; ++sub)
        for (int ch = 0; ch < 64; ++ch) wrong += d.submasterMemory[ShowState::submasterIndex(sub, ch)] != s::subLevel(sub, ch);
    for (int p = 0; p <= 32; ++p) {
        bool covered = p <= P;
        wrong += d.presetStored[p] != (covered && s::presetUsed(p));
        for (int k = 1; k <= 4; ++k) {
            wrong += d.presetChasers[ShowState::presetPlayerIndex(p, k)] != (covered ? s::presetChaser(p, k) : 0);
            wrong += d.presetSpeeds[ShowState::presetPlayerIndex(p, k)] != (covered ? s::presetSpeed(p, k) : 0);
        }
        for (int f = 0; f < 13; ++f)
            wrong += d.presetFaderPositions[ShowState::presetSubIndex(p, f)] != (covered ? s::presetFader(p, f) : 0);
    }
    EXPECT_EQ(wrong, 0) << "values that differ from the generator's";
    EXPECT_EQ(d.transmitterInterval, v == ShowVersion::V4 ? 35 : 50);
    EXPECT_EQ(d.breakWait, 60);
    EXPECT_EQ(d.strobeWait, 25);
    EXPECT_EQ(d.byteGapWait, 30);
}

}  // namespace

TEST(GeneratedFiles, V4ShowReadsFieldByFieldAndOurWriterMatchesItByteForByte) {
    std::string path = s::generatedFile("v4.sld");
    ShowFileReader r = ShowFileReader::openFile(path);
    ASSERT_EQ(r.version(), ShowVersion::V4);
    ShowFileData d = r.readTables();
    expectShow(d, ShowVersion::V4);
    EventsSectionOutcome ev = r.readEvents();
    EXPECT_TRUE(ev.messages.empty());
    EXPECT_TRUE(ev.failure.empty()) << ev.failure;
    std::vector<EventLine> expected;
    for (const auto& [tc, code] : s::v4Events()) expected.push_back({tc, code});
    EXPECT_EQ(ev.events, expected);

    // readEvents returns the events apart from the tables, and encodeShowV4 writes its events
    // section from this field, so they have to be put in first.
    d.events = ev.events;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(encodeShowV4(d) == fileBytes(path)) << "the desk's V4 writer differs from the generator";
}

TEST(GeneratedFiles, V3ShowReadsWithSixteenChasersStepsAndPresetsAndRenumberedEvents) {
    ShowFileReader r = ShowFileReader::openFile(s::generatedFile("v3.sld"));
    ASSERT_EQ(r.version(), ShowVersion::V3);
    expectShow(r.readTables(), ShowVersion::V3);
    EventsSectionOutcome ev = r.readEvents();
    EXPECT_TRUE(ev.messages.empty());
    auto written = s::v3EventsAsWritten();
    auto codes = s::v3CodesRenumbered();
    // The loop indexes ev.events by the written list, so a different size has to end the test
    // here.
    ASSERT_EQ(ev.events.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(ev.events[i].timeCode, written[i].first);
        EXPECT_EQ(ev.events[i].action, codes[i]) << "written as " << written[i].second;
    }
}

TEST(GeneratedFiles, PatchReadsFieldByFieldAndOurWriterMatchesIt) {
    std::string path = s::generatedFile("patch.PAT");
    PatchLoadOutcome o = loadPatchFile(path);
    ASSERT_TRUE(o.complete()) << o.failure;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(o.data.labels[i], s::patchLabel(i)) << i;
    // The formula gives -3 for slot 0, 4 for slot 1, up to 60 for slot 9, and -3 again for slot
    // 10, so negative entries have to survive reading and writing too.
    for (int i = 0; i < kSlots; ++i) EXPECT_EQ(o.data.entries[i], s::patchEntry(i)) << i;
    EXPECT_TRUE(encodePatch(o.data) == fileBytes(path));
}
