// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "showfile/EventsFile.h"
#include "showfile/GeneratedFiles.h"
#include "TempFolder.h"

using namespace tolmara;
using tolmara::testing::fileBytes;
namespace fs = std::filesystem;

namespace {

// Exercises saving and loading of events lists: the exact bytes written, the renumbering of old
// action codes, the answers to a count that does not fit the data, and taking the events out of a
// whole show. Each load returns an EventsFileOutcome whose messages, failure, label and
// replaceList are checked apart, because a load can go wrong and still hand over events. Tests
// that save use this fixture, which gives each of them its own temporary folder and removes it
// afterwards.
class EventsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and the pattern
        // is the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "tolmara-events-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// The text is UTF-8 in memory: the two bytes C3 A9 are one accented letter, which the file holds
// as the single byte E9 of code page 1252.
const std::vector<EventLine> kThree = {{"10000123", 5}, {"10012345 caf\xC3\xA9", 106}, {"20000000", 0}};

}  // namespace

TEST_F(EventsFileOnDisk, SavedEventsLoadBackCheckedOk) {
    std::string path = (dir / "gig.EVE").string();
    saveEventsFile(path, kThree);
    EXPECT_EQ(fileBytes(path), "EVENTS4\r\n 3 \r\n10000123\r\n 5 \r\n10012345 caf\xE9\r\n 106 \r\n20000000\r\n 0 \r\n");
    EventsFileOutcome o = loadEventsFile(path);
    EXPECT_TRUE(o.eventsPartRead);
    EXPECT_TRUE(o.replaceList);
    EXPECT_EQ(o.events, kThree);
    EXPECT_TRUE(o.messages.empty());
    EXPECT_EQ(o.label, " events data Checked OK!");
    EXPECT_EQ(o.failure, "");
}

TEST(EventsFile, OldFilesAreRenumbered) {
    // The samples fit blocks of codes that move as a whole: 0 to 15 go up by 64 (5 becomes 69), 16
    // to 79 down by 16 (20 becomes 4), 80 to 95 up by 16 (90 becomes 106), while 100 stays.
    EventsFileOutcome o = loadEventsBytes("EVENTS\r\n 3 \r\na\r\n 5 \r\nb\r\n 20 \r\nc\r\n 90 \r\n");
    ASSERT_EQ(o.events.size(), 3u);
    EXPECT_EQ(o.events[0].action, 69);
    EXPECT_EQ(o.events[1].action, 4);
    EXPECT_EQ(o.events[2].action, 106);
    EXPECT_EQ(o.label, kEventsCheckedOk);

    EventsFileOutcome generated = loadEventsFile(samples::generatedFile("old.EVE"));
    std::vector<int> codes;
    for (const auto& e : generated.events) codes.push_back(e.action);
    EXPECT_EQ(codes, samples::v3CodesRenumbered());
}

// The count line is weighed against the lines after it. Too few lines still replace the list: a
// file ending on a whole event gives kLessEventDataFixed, one ending after a time code gives
// kLessEventData and action 0 for that event. Surplus events are dropped. A count of 1.5 is taken
// as 2, so both events load. Counts that are missing, negative or zero leave replaceList false.
// None of these cases is a failure, and only a count that fits its data earns the label.
TEST(EventsFile, EventsPartMessages) {
    struct Case {
        const char* body;  // after "EVENTS4"
        std::vector<std::string> messages;
        bool replace;
        std::vector<EventLine> events;
        const char* label = "";
    } cases[] = {
        {"", {kEventsFileCorrupted}, false, {}},
        {" 0 \r\n", {kNoEventsInFile}, false, {}},
        {"none\r\n", {kNoEventsInFile}, false, {}},  // no number reads as 0
        {" 2 \r\na\r\n 1 \r\n", {kLessEventDataFixed}, true, {{"a", 1}}},
        {" 2 \r\na\r\n 1 \r\nb\r\n", {kLessEventData}, true, {{"a", 1}, {"b", 0}}},
        {" 1 \r\na\r\n 1 \r\nb\r\n 2 \r\n", {kMoreEventData}, true, {{"a", 1}}},
        {" 1.5 \r\na\r\n 1 \r\nb\r\n 2 \r\n", {}, true, {{"a", 1}, {"b", 2}}, kEventsCheckedOk},
        {" 2 x\r\na\r\n 1 \r\nb\r\n 2 \r\n", {}, true, {{"a", 1}, {"b", 2}}, kEventsCheckedOk},
        {"99999\r\na\r\n 1 \r\n", {kLessEventDataFixed}, true, {{"a", 1}}},  // nearest 16-bit count
        {"-2 \r\na\r\n 1 \r\n", {kEventsFileCorrupted}, false, {}},  // a damaged count keeps the list
    };
    for (const auto& c : cases) {
        EventsFileOutcome o = loadEventsBytes(std::string("EVENTS4\r\n") + c.body);
        EXPECT_TRUE(o.eventsPartRead) << c.body;
        EXPECT_EQ(o.messages, c.messages) << c.body;
        EXPECT_EQ(o.replaceList, c.replace) << c.body;
        EXPECT_EQ(o.events, c.events) << c.body;
        EXPECT_EQ(o.label, c.label) << c.body;
        EXPECT_EQ(o.failure, "") << c.body;
    }
}

TEST(EventsFile, AnActionCodeThatIsNotANumberEndsTheLoadKeepingWhatWasRead) {
    EventsFileOutcome o = loadEventsBytes("EVENTS4\r\n 3 \r\na\r\n 1 \r\nb\r\nseven\r\nc\r\n 3 \r\n", "x.EVE");
    EXPECT_EQ(o.failure, "x.EVE, line 6: \"seven\" is not a number.");
    EXPECT_TRUE(o.replaceList);
    EXPECT_EQ(o.events, (std::vector<EventLine>{{"a", 1}, {"b", 0}}));
    EXPECT_TRUE(o.messages.empty());
    EXPECT_EQ(o.label, "");
}

// The first line has to match byte for byte, so a trailing blank or another case is enough to
// refuse the file. Here eventsPartRead stays false, while a bad count under a correct first line
// leaves it true.
TEST(EventsFile, OnlyTheExactMagicLinesAreEventsFiles) {
    for (const char* first : {"EVENTS4 ", "events4", "EVENTS3", " EVENTS", "LUMAVOXV4", ""}) {
        EventsFileOutcome o = loadEventsBytes(std::string(first) + "\r\n 1 \r\na\r\n 1 \r\n");
        EXPECT_EQ(o.messages, std::vector<std::string>{kNotAnEventsFile}) << '"' << first << '"';
        EXPECT_FALSE(o.eventsPartRead);
        EXPECT_FALSE(o.replaceList);
    }
}

TEST(EventsFile, MissingFileIsAFailureNamingIt) {
    EventsFileOutcome o = loadEventsFile("/nonexistent-folder/gig.EVE");
    EXPECT_NE(o.failure.find("/nonexistent-folder/gig.EVE"), std::string::npos) << o.failure;
    EXPECT_FALSE(o.eventsPartRead);
    EXPECT_FALSE(o.replaceList);
}

TEST(EventsFile, ExtractTakesTheEventsSectionOfAShow) {
    ShowFileData show;
    show.events = kThree;
    std::string bytes = encodeShowV4(show);
    EventsFileOutcome o = extractShowEventsBytes(bytes);
    EXPECT_EQ(o.events, kThree);
    EXPECT_EQ(o.label, kEventsCheckedOk);

    show.events.clear();
    std::string noEvents = encodeShowV4(show);
    // With no events the section is just its count line at the end of the show, so cutting that
    // many bytes leaves a show that stops right after its tables.
    noEvents.resize(noEvents.size() - std::string(" 0 \r\n").size());
    EventsFileOutcome none = extractShowEventsBytes(noEvents);
    EXPECT_EQ(none.messages, std::vector<std::string>{kNoEventsInShow});
    EXPECT_FALSE(none.replaceList);

    EventsFileOutcome v3 = extractShowEvents(samples::generatedFile("v3.sld"));
    std::vector<int> codes;
    for (const auto& e : v3.events) codes.push_back(e.action);
    EXPECT_EQ(codes, samples::v3CodesRenumbered());
    EXPECT_EQ(v3.label, kEventsCheckedOk);
}

TEST(EventsFile, ExtractRefusesOtherFilesAndShortShows) {
    EventsFileOutcome wrong = extractShowEventsBytes("lumavoxv4\r\n 0 \r\n");
    EXPECT_EQ(wrong.messages, std::vector<std::string>{kNotAShowFile});
    EXPECT_FALSE(wrong.eventsPartRead);

    EventsFileOutcome shortShow = extractShowEventsBytes("LUMAVOXV3\r\nSub 1\r\n", "old.sld");
    EXPECT_EQ(shortShow.failure, "old.sld ends after line 2; line 3 was expected.");
    EXPECT_TRUE(shortShow.messages.empty());
    EXPECT_FALSE(shortShow.replaceList);
}

TEST_F(EventsFileOnDisk, AFailedSaveKeepsTheOldFile) {
    fs::path path = dir / "gig.EVE";
    saveEventsFile(path.string(), kThree);
    std::string before = fileBytes(path);
    std::vector<EventLine> bad = kThree;
    bad[1].timeCode = "\xE2\x99\xAB song";  // a note sign: not in code page 1252
    EXPECT_THROW(saveEventsFile(path.string(), bad), FileError);
    // gig.EVE is a file, so a path that uses it as a folder cannot be written.
    EXPECT_THROW(saveEventsFile((dir / "gig.EVE" / "x.EVE").string(), kThree), FileError);
    // 40000 events are more than the 32767 a signed 16-bit count can state.
    EXPECT_THROW(saveEventsFile(path.string(), std::vector<EventLine>(40000)), FileError);
    EXPECT_EQ(fileBytes(path), before);
}
