// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "showfile/ShowFile.h"
#include "TempFolder.h"

using namespace tolmara;
using tolmara::testing::fileBytes;
namespace fs = std::filesystem;

namespace {

// Every section filled, with values near the limits of their widths.
ShowFileData fullShow() {
    ShowFileData d;
    // The bytes C3 A9 are UTF-8 for é, which code page 1252 can also hold, so these names have to
    // survive the conversion both ways.
    for (int i = 0; i < kSubmasters; ++i) d.submasterNames[i] = "Wash " + std::to_string(i) + " caf\xC3\xA9";
    for (int i = 0; i < 64; ++i) d.chaserNames[i] = i == 10 ? "chaser 11" : "  Run \xE2\x82\xAC" + std::to_string(i);
    // An empty name still takes a line of its own; skipping blank lines on reading would shift
    // everything after it.
    d.chaserNames[5] = "";
    for (int b = 1; b <= 4; ++b)
        for (int c = 1; c <= 64; ++c) {
            d.chaseSpeed[ShowState::countIndex(b, c)] = static_cast<std::int16_t>((b * 97 + c * 13) % 401);
            // Step counts run from 1 to 64: bank 4, chaser 60 gives 1 + 64 % 64 = 1, and bank 1,
            // chaser 62 gives 1 + 63 = 64.
            d.chaseStepCount[ShowState::countIndex(b, c)] = static_cast<std::int16_t>(1 + (b + c) % 64);
        }
    d.chaseSpeed[ShowState::countIndex(4, 64)] = -32768;
    for (int b = 1; b <= 4; ++b)
        for (int c = 1; c <= 16; ++c)
            for (int s = 1; s <= 64; ++s)
                for (int ch = 0; ch < 64; ++ch) d.chaseMemory[ShowState::chaseIndex(b, c, s, ch)] = (b * 7 + c * 5 + s * 3 + ch) % 256;
    // The first and last covered cells take the 32-bit extremes, so a narrower type or an index
    // off by one at either end shows up. They must be set after the loop, which would overwrite
    // them.
    d.chaseMemory[ShowState::chaseIndex(1, 1, 1, 0)] = INT32_MIN;
    d.chaseMemory[ShowState::chaseIndex(4, 16, 64, 63)] = INT32_MAX;
    for (int i = 0; i < 12 * 64; ++i) d.submasterMemory[i] = (i * 11) % 256;
    for (int p = 0; p <= 32; ++p) {
        d.presetStored[p] = p % 2 != 0;
        for (int k = 1; k <= 4; ++k) {
            d.presetChasers[ShowState::presetPlayerIndex(p, k)] = static_cast<std::uint8_t>((p + k) % 17);
            // Preset 0 gives the negative speeds -1 to -4, so the sign is tested as well; preset
            // 32 reaches 384 - 1 = 383.
            d.presetSpeeds[ShowState::presetPlayerIndex(p, k)] = static_cast<std::int16_t>(p * 12 - k);
        }
        // The lowest value is 255 - 32 - 12 = 211, so the subtraction never wraps in the byte.
        for (int f = 0; f < 13; ++f) d.presetFaderPositions[ShowState::presetSubIndex(p, f)] = static_cast<std::uint8_t>(255 - p - f);
    }
    d.transmitterInterval = 35;
    d.breakWait = 100;
    d.strobeWait = 1;
    d.byteGapWait = 50;
    d.events = {{"10000123", 5}, {"10012345", 106}, {"", 0}, {"20000000 \xC3\xA9", -7}};
    return d;
}

std::vector<std::string> linesOf(const std::string& bytes) {
    // Lines come through the same text reader type, without their line ends, so tests can compare
    // them with names held in memory.
    TextFileReader r = TextFileReader::fromBytes(bytes);
    std::vector<std::string> lines;
    while (auto l = r.tryNext()) lines.emplace_back(*l);
    return lines;
}

// The bytes of a V4 show without its events section, and an events tail.
std::string tablesOnly() {
    ShowFileData d = fullShow();
    d.events.clear();
    std::string bytes = encodeShowV4(d);
    return bytes.substr(0, bytes.size() - std::string(" 0 \r\n").size());
}

}  // namespace

TEST(ShowFile, SavedShowReadsBackEqualInEverySection) {
    ShowFileData saved = fullShow();
    ShowFileReader reader = ShowFileReader::fromBytes(encodeShowV4(saved));
    ASSERT_EQ(reader.version(), ShowVersion::V4);
    // The tables have to be read first, because the events follow them in the same reader. The
    // events come back separately and are put into the value below before the two shows are
    // compared.
    ShowFileData loaded = reader.readTables();
    EventsSectionOutcome events = reader.readEvents();
    EXPECT_TRUE(events.messages.empty());
    EXPECT_TRUE(events.failure.empty()) << events.failure;
    loaded.events = events.events;
    EXPECT_TRUE(loaded == saved);
}

TEST(ShowFile, ReadingIntoAValueThatHeldAnotherShowGivesTheSameShow) {
    ShowFileData saved = fullShow();
    saved.events.clear();
    const std::string bytes = encodeShowV4(saved);
    ShowFileData reused;
    // The old value is in every cell, including those no file covers, such as bank 0. Those keep
    // 99 after the read, so the test compares the two shows as applied to a state and not cell by
    // cell.
    std::fill(reused.chaseMemory.begin(), reused.chaseMemory.end(), 99);
    reused.submasterNames.fill("stale");
    reused.transmitterInterval = 500;
    ShowFileReader::overBytes(bytes).readTables(reused);
    // Every element the file covers is the file's; what it applies is the same.
    auto fromReused = std::make_unique<ShowState>();
    auto fromSaved = std::make_unique<ShowState>();
    applyShowTables(reused, *fromReused);
    applyShowTables(saved, *fromSaved);
    EXPECT_TRUE(fromReused->chaseMemory == fromSaved->chaseMemory);
    EXPECT_EQ(fromReused->chaseSpeed, fromSaved->chaseSpeed);
    EXPECT_EQ(fromReused->presetFaderPositions, fromSaved->presetFaderPositions);
    EXPECT_EQ(reused.submasterNames, saved.submasterNames);
    EXPECT_EQ(reused.transmitterInterval, saved.transmitterInterval);
}

TEST(ShowFile, AFileOfBinaryDataIsRefusedAsSuchAndAnyOtherWithTheFixedMessage) {
    // The explicit length of 6 keeps the final zero byte; without it the string would end at that
    // byte and hold only five.
    EXPECT_EQ(ShowFileReader::fromBytes(std::string("PK\x03\x04\x14\x00", 6), "gig.zip").refusal(),
              "gig.zip is not a show file: it holds binary data.");
    EXPECT_EQ(ShowFileReader::fromBytes("lumavoxv4\r\n", "gig.sld").refusal(), kNotAShowFile);
}

TEST(ShowFile, WriterFollowsTheLineLayout) {
    ShowFileData d = fullShow();
    std::vector<std::string> lines = linesOf(encodeShowV4(d));
    // The tables and wait counts take 264231 lines, the event count one more, and each event two:
    // its text and its number. Four events make 264240 lines.
    ASSERT_EQ(lines.size(), 264232u + 2 * d.events.size());
    // Takes line numbers counted from 1, as the error messages do, and turns them into indexes
    // from 0.
    auto line = [&](long n) { return lines[static_cast<size_t>(n - 1)]; };
    EXPECT_EQ(line(1), "LUMAVOXV4");
    EXPECT_EQ(line(2), d.submasterNames[0]);
    EXPECT_EQ(line(14), d.chaserNames[0]);
    EXPECT_EQ(line(13 + 11), "chaser 11");
    // Section 4 starts at line 78: bank 1, chaser 1; bank 2 starts 64 later.
    EXPECT_EQ(line(78), " 110 ");
    EXPECT_EQ(line(78 + 64), " 207 ");  // bank 2, chaser 1: 2·97 + 13
    EXPECT_EQ(line(78 + 255), "-32768 ");
    // Section 6 starts at line 590; (bank 2, chaser 3, step 4, channel 10).
    long offset = ((2 - 1) * 16 + (3 - 1)) * 64 * 64 + (4 - 1) * 64 + 10;
    EXPECT_EQ(line(590 + offset), numberLine((2 * 7 + 3 * 5 + 4 * 3 + 10) % 256));
    EXPECT_EQ(line(590), "-2147483648 ");
    // Section 8 starts at line 590 + 262144 + 768; preset 1 is the second record.
    long presets = 590 + 262144 + 768;
    EXPECT_EQ(line(presets), "False");
    // A preset record is 22 lines: the stored flag, 4 chasers, 4 speeds and 13 fader positions.
    // Offset 5 within a record is therefore the first speed.
    EXPECT_EQ(line(presets + 22), "True");
    EXPECT_EQ(line(presets + 22 + 5), numberLine(12 * 1 - 1));  // presetSpeeds(1, player 1)
    EXPECT_EQ(line(264228), " 35 ");
    EXPECT_EQ(line(264231), " 50 ");
    EXPECT_EQ(line(264232), " 4 ");
    EXPECT_EQ(line(264233), "10000123");
    EXPECT_EQ(line(264234), " 5 ");
    EXPECT_EQ(line(264240), "-7 ");
}

TEST(ShowFile, V3ActionCodesAreRenumbered) {
    struct Case {
        std::int32_t v3, v4;
    } cases[] = {{0, 64},   {15, 79},  {16, 0},   {79, 63},  {80, 96},   {95, 111},
                 {100, 100}, {96, 96}, {106, 106}, {-1, -1}, {1000, 1000}, {40, 24}};
    // The cases pin both edges of each range: 0 to 15 gain 64, 16 to 79 lose 16, 80 to 95 gain 16,
    // and other codes stay. The mapping can't be undone, since 80 and 96 both become 96.
    for (const auto& c : cases) EXPECT_EQ(renumberV3Action(c.v3), c.v4) << c.v3;
}

TEST(ShowFile, OnlyTheExactMagicLinesAreShows) {
    struct Case {
        const char* first;
        std::optional<ShowVersion> version;
    } cases[] = {{"LUMAVOXV4", ShowVersion::V4}, {"LUMAVOXV3", ShowVersion::V3}, {"lumavoxv4", std::nullopt},
                 {"LUMAVOXV4 ", std::nullopt},   {" LUMAVOXV3", std::nullopt},  {"LUMAVOXV5", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        // A second line follows each candidate, so the result rests on the first line alone and
        // not on the file being short.
        ShowFileReader r = ShowFileReader::fromBytes(std::string(c.first) + "\r\nx\r\n");
        EXPECT_EQ(r.version(), c.version) << '"' << c.first << '"';
    }
    EXPECT_EQ(ShowFileReader::fromBytes("").version(), std::nullopt);
    // Building a reader on a file that isn't a show doesn't throw; it just has no version. Only
    // the attempt to read the tables does.
    EXPECT_THROW(ShowFileReader::fromBytes("lumavoxv4\r\n").readTables(), FileError);
}

TEST(ShowFile, V3ShowAppliesOnlyWhatItCovers) {
    // The state goes on the heap because its chase memory alone holds 262144 levels of at least 32
    // bits, more than 1 MB, which is a lot for a stack.
    auto state = std::make_unique<ShowState>();
    // The fills are markers for cells that must stay untouched. Where a check expects one, the
    // show usually holds something else: for bank 2, chaser 17 it has (194 + 221) % 401 = 14, so
    // 140 proves nothing was copied.
    state->chaseSpeed.fill(140);
    state->chaseStepCount.fill(1);
    state->chaseMemory.fill(77);
    state->presetStored.fill(true);
    state->presetChasers.fill(9);
    state->presetSpeeds.fill(99);
    state->presetFaderPositions.fill(199);
    ShowFileData d = fullShow();
    // The data is still the full V4 show and only the version differs, so the limits come from
    // applying it: chasers, steps and presets above 16 are left alone.
    d.version = ShowVersion::V3;
    applyShowTables(d, *state);

    EXPECT_EQ(state->chaseSpeed[ShowState::countIndex(2, 16)], d.chaseSpeed[ShowState::countIndex(2, 16)]);
    EXPECT_EQ(state->chaseSpeed[ShowState::countIndex(2, 17)], 140);
    EXPECT_EQ(state->chaseStepCount[ShowState::countIndex(4, 16)], d.chaseStepCount[ShowState::countIndex(4, 16)]);
    EXPECT_EQ(state->chaseStepCount[ShowState::countIndex(4, 64)], 1);
    EXPECT_EQ(state->chaseLevel(3, 5, 16, 63), d.chaseMemory[ShowState::chaseIndex(3, 5, 16, 63)]);
    EXPECT_EQ(state->chaseLevel(3, 5, 17, 0), 77);
    EXPECT_EQ(state->chaseLevel(0, 0, 0, 0), 77);  // never covered by any version
    EXPECT_EQ(state->presetStored[16], d.presetStored[16]);
    EXPECT_TRUE(state->presetStored[17]);
    EXPECT_EQ(state->presetSpeeds[ShowState::presetPlayerIndex(16, 4)], d.presetSpeeds[ShowState::presetPlayerIndex(16, 4)]);
    EXPECT_EQ(state->presetSpeeds[ShowState::presetPlayerIndex(17, 1)], 99);
    EXPECT_EQ(state->presetChasers[ShowState::presetPlayerIndex(5, 0)], 9);  // player 0 is never written
    EXPECT_EQ(state->presetFaderPositions[ShowState::presetSubIndex(32, 12)], 199);
    EXPECT_EQ(state->submasterMemory, d.submasterMemory);
    EXPECT_EQ(state->byteGapWait, 50);

    d.version = ShowVersion::V4;
    // The same data marked V4 now reaches the cells skipped before, such as fader 12 of preset 32,
    // which goes from 199 to 211.
    applyShowTables(d, *state);
    EXPECT_EQ(state->chaseSpeed[ShowState::countIndex(4, 64)], -32768);
    EXPECT_EQ(state->chaseLevel(4, 16, 64, 63), INT32_MAX);
    EXPECT_EQ(state->presetFaderPositions[ShowState::presetSubIndex(32, 12)], d.presetFaderPositions[ShowState::presetSubIndex(32, 12)]);
}

TEST(ShowFile, ATableFailureNamesTheLineAndAppliesNothing) {
    struct Case {
        long line;
        const char* text;  // replaces that line; nullptr cuts the file before it
        const char* says;
    } cases[] = {
        {78, "fast", "line 78: \"fast\" is not a number"},
        {78, "40000", "line 78: 40000 does not fit in a 16-bit number"},
        {600, "", "line 600: \"\" is not a number"},
        {590 + 262144 + 768, "maybe", "is neither True nor False"},
        {590 + 262144 + 768 + 1, "256", "does not fit in a byte"},
        {264230, nullptr, "ends after line 264229; line 264230 was expected"},
        {14, nullptr, "ends after line 13"},
    };
    // The file is split once and rebuilt for each case with one line replaced, so each error has a
    // single cause.
    std::vector<std::string> lines = linesOf(tablesOnly());
    for (const auto& c : cases) {
        std::string bytes;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (static_cast<long>(i + 1) == c.line) {
                if (!c.text) break;
                bytes += std::string(c.text) + "\r\n";
            } else {
                bytes += lines[i] + "\r\n";
            }
        }
        ShowFileReader r = ShowFileReader::fromBytes(bytes, "gig.sld");
        try {
            r.readTables();
            // This records a failure without ending the test, so the remaining cases still run.
            ADD_FAILURE() << "no error at line " << c.line;
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // A search from the end limited to position 0 finds the name only at the very start,
            // so this checks that the message begins with the file name.
            EXPECT_EQ(std::string(e.what()).rfind("gig.sld", 0), 0u) << e.what();
        }
    }
}

TEST(ShowFile, EventsSectionMessages) {
    struct Case {
        const char* tail;
        std::vector<std::string> messages;
        std::vector<EventLine> events;
        // Cases that end in a failure still list the events expected: a bad number keeps the text
        // read before it with the number 0, while a bad count gives no events.
        bool failure = false;
    } cases[] = {
        {"", {kShowNoEvents}, {}},
        {" 0 \r\n", {kShowEventsEmpty}, {}},
        {" 2 \r\na\r\n 1 \r\nb\r\n 2 \r\n", {}, {{"a", 1}, {"b", 2}}},
        {" 3 \r\na\r\n 1 \r\nb\r\n 2 \r\nc\r\n", {kLessEventData}, {{"a", 1}, {"b", 2}, {"c", 0}}},
        {" 3 \r\na\r\n 1 \r\n", {kLessEventData}, {{"a", 1}}},
        {" 1 \r\na\r\n 1 \r\nb\r\n 2 \r\n", {kMoreEventData}, {{"a", 1}}},
        {"-1 \r\n", {kMoreEventData}, {}},
        {" 2.5 \r\na\r\n 1 \r\nb\r\n 2 \r\n", {}, {{"a", 1}, {"b", 2}}},
        {" 2 \r\na\r\n 1 \r\nb\r\nplay\r\n", {}, {{"a", 1}, {"b", 0}}, true},
        {"many\r\n", {}, {}, true},
        {"40000\r\n", {}, {}, true},
    };
    std::string tables = tablesOnly();
    for (const auto& c : cases) {
        ShowFileReader r = ShowFileReader::fromBytes(tables + c.tail);
        // Reading the tables moves the reader to the tail, where each case begins. In these cases
        // a count of 2.5 reads as 2, and a missing last number leaves its event with 0.
        r.readTables();
        EventsSectionOutcome o = r.readEvents();
        EXPECT_EQ(o.messages, c.messages) << c.tail;
        EXPECT_EQ(o.events, c.events) << c.tail;
        EXPECT_EQ(!o.failure.empty(), c.failure) << c.tail << ": " << o.failure;
        EXPECT_EQ(o.label, "") << c.tail;
    }
    ShowFileReader r = ShowFileReader::fromBytes(tables + "many\r\n", "gig.sld");
    r.readTables();
    EXPECT_EQ(r.readEvents().failure, "gig.sld, line 264232: \"many\" is not a number.");
}

TEST(ShowFile, WaitCountsThatWouldNotReadBackAreRefused) {
    ShowFileData d = fullShow();
    // 40000 is above 32767, the most a signed 16-bit number holds, so the save has to stop here
    // and not produce a file that can't be loaded.
    d.breakWait = 40000;
    EXPECT_THROW(encodeShowV4(d), FileError);
}

TEST(ShowFile, AFailedSaveKeepsTheOldShow) {
    std::string pattern = (fs::temp_directory_path() / "tolmara-show-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so the path must be taken from the
    // pattern after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    fs::path path = dir / "gig.sld";
    ShowFileData d = fullShow();
    saveShowV4(path.string(), d);
    std::string before = fileBytes(path);

    d.chaserNames[3] = "Fade \xE2\x86\x92 out";  // an arrow: not in code page 1252
    EXPECT_THROW(saveShowV4(path.string(), d), FileError);
    // This show is valid, so the missing folder alone is what makes the save fail.
    EXPECT_THROW(saveShowV4((dir / "no-such-folder" / "gig.sld").string(), fullShow()), FileError);
    EXPECT_EQ(fileBytes(path), before);
    // One entry means that neither failed save left a partial or temporary file beside the show.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // The next save works.
    d.chaserNames[3] = "Fade out";
    saveShowV4(path.string(), d);
    ShowFileReader r = ShowFileReader::openFile(path.string());
    EXPECT_EQ(r.readTables().chaserNames[3], "Fade out");
    fs::remove_all(dir);
}

TEST(ShowFile, CaptureTakesTheTablesAndWaitCountsOfTheState) {
    auto state = std::make_unique<ShowState>();
    state->chaseLevel(2, 3, 4, 10) = 200;
    state->stepCount(1, 16) = 12;
    // Submaster 11, channel 63 is the last cell of its table, as preset 32 below is the last
    // preset, so a copy that stops one short is caught.
    state->submasterLevel(11, 63) = 255;
    state->presetStored[32] = true;
    state->breakWait = 50;
    state->strobeWait = 20;
    state->byteGapWait = 20;
    ShowFileData d = captureShowTables(*state);
    ShowFileReader r = ShowFileReader::fromBytes(encodeShowV4(d));
    auto fresh = std::make_unique<ShowState>();
    // The values pass through capture, encoding, reading and applying into a fresh state, so a
    // table dropped at one of these stages fails the checks below.
    applyShowTables(r.readTables(), *fresh);
    EXPECT_EQ(fresh->chaseLevel(2, 3, 4, 10), 200);
    EXPECT_EQ(fresh->stepCount(1, 16), 12);
    EXPECT_EQ(fresh->submasterLevel(11, 63), 255);
    EXPECT_TRUE(fresh->presetStored[32]);
    EXPECT_EQ(fresh->breakWait, 50);
}
