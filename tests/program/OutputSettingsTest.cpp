// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "OddFiles.h"
#include "core/LineWriter.h"
#include "TempFolder.h"
#include "program/CommandLine.h"
#include "program/OutputSettings.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace fs = std::filesystem;

namespace {

using Kind = OutputChoice::Kind;

// Checks how an output choice is read from text, turned into a route or port address, and kept in
// a settings file beside other keys. The parsing tests work on strings alone, while the file tests
// use a temporary folder of their own. Two outcomes must stay apart: a missing file or output line
// quietly gives the first printer port, whereas an unusable one gives the virtual interface and a
// message. Writing a key must keep the lines of other keys and leave no temporary file.
struct ParseCase {
    const char* text;
    bool ok;
    Kind kind;
    std::uint32_t universe;
    // The default is what a text without "@" must give, so the shorter cases check it too.
    std::uint16_t address = 1;
};

// Each case is named by the text it reads.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class OutputChoiceParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OutputChoiceParse, ReadsEachFormAndRefusesTheRest) {
    const auto& c = GetParam();
    std::string error;
    const auto choice = parseOutputChoice(c.text, error);
    // Asserted, because the code below reads through `choice` when a value is expected.
    ASSERT_EQ(choice.has_value(), c.ok) << c.text << ": " << error;
    if (!c.ok) {
        EXPECT_NE(error.find('"'), std::string::npos) << "the message quotes what was given";
        return;
    }
    EXPECT_EQ(choice->kind, c.kind);
    // Universe and address are compared for OLA alone; the numbers given with the other kinds, and
    // the kind given with refused texts, are fillers.
    if (c.kind == Kind::Ola) {
        EXPECT_EQ(choice->universe, c.universe);
        EXPECT_EQ(choice->address, c.address);
        EXPECT_EQ(choice->route(), (OutputRoute{OutputRoute::Kind::Ola, c.universe, c.address}));
    }
    // What is written reads back the same.
    std::string again;
    // text() may differ from the input in case and blanks, so the comparison is between choices: "
    // LPT2 " need not come back as typed, but must mean the same.
    EXPECT_EQ(parseOutputChoice(choice->text(), again), choice);
}

// The limits sit in pairs. Universe 65535 is taken and 65536 refused; address 257 is taken because
// 257 + 255 = 512 is the last slot, and 258 would run to 513. A bare "ola" means universe 1, while
// "ola:" with nothing after it is refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, OutputChoiceParse,
    ::testing::Values(ParseCase{"lpt1", true, Kind::Lpt1, 1}, ParseCase{" LPT2 ", true, Kind::Lpt2, 1},
                      ParseCase{"virtual", true, Kind::Virtual, 1}, ParseCase{"ola", true, Kind::Ola, 1},
                      ParseCase{"ola:7", true, Kind::Ola, 7}, ParseCase{"OLA:0", true, Kind::Ola, 0},
                      ParseCase{"ola:65535", true, Kind::Ola, 65535}, ParseCase{"ola:65536", false, Kind::Ola, 0},
                      ParseCase{"ola:", false, Kind::Ola, 0}, ParseCase{"ola:-1", false, Kind::Ola, 0},
                      ParseCase{"ola:3x", false, Kind::Ola, 0},
                      ParseCase{"ola:99999999999999999999", false, Kind::Ola, 0},
                      ParseCase{"lpt3", false, Kind::Lpt1, 0}, ParseCase{"", false, Kind::Lpt1, 0},
                      // The desk's first channel anywhere its 256 still fit in the universe.
                      ParseCase{"ola:1@1", true, Kind::Ola, 1, 1}, ParseCase{"ola:1@2", true, Kind::Ola, 1, 2},
                      ParseCase{"ola:9 @ 257", true, Kind::Ola, 9, 257}, ParseCase{"ola:1@258", false, Kind::Ola, 0},
                      ParseCase{"ola:1@0", false, Kind::Ola, 0}, ParseCase{"ola:1@", false, Kind::Ola, 0},
                      ParseCase{"ola:@5", false, Kind::Ola, 0}, ParseCase{"ola:1@2@3", false, Kind::Ola, 0},
                      ParseCase{"ola:1@-1", false, Kind::Ola, 0}));

TEST(OutputChoice, AStartAddressPastTheRoomIsRefusedSayingWhatFits) {
    std::string error;
    EXPECT_FALSE(parseOutputChoice("ola:1@258", error));
    EXPECT_NE(error.find("from 1 to 257"), std::string::npos) << error;
    // The message quotes the address by itself, not the whole text.
    EXPECT_NE(error.find("\"258\""), std::string::npos) << error;
    // Address 1 is written as before, so older settings files and scripts read the same.
    EXPECT_EQ((OutputChoice{Kind::Ola, 3, 1}.text()), "ola:3");
    EXPECT_EQ((OutputChoice{Kind::Ola, 3, 257}.text()), "ola:3@257");
}

struct PriorityCase {
    const char* text;
    int expected;  // -1: refused
};

TEST(Priority, ReadsZeroTo200AndRefusesTheRest) {
    // The whole text must be a plain number with at most blanks around it, so "1e2" and "90.5" are
    // refused rather than read up to the first odd character. The eleven-digit case does not fit
    // in 32 bits and must not wrap into the range.
    const PriorityCase cases[] = {{"0", 0},     {"100", 100}, {" 90 ", 90}, {"200", 200}, {"201", -1}, {"-1", -1},
                                  {"", -1},     {"9x", -1},   {"1e2", -1},  {"99999999999", -1}, {"90.5", -1}};
    for (const auto& c : cases) {
        std::string error;
        const auto p = parsePriority(c.text, error);
        if (c.expected < 0) {
            EXPECT_FALSE(p) << c.text;
            EXPECT_NE(error.find("0 to 200"), std::string::npos) << error;
        } else {
            ASSERT_TRUE(p) << c.text << ": " << error;
            EXPECT_EQ(*p, c.expected) << c.text;
        }
    }
}

TEST(OutputChoice, RoutesAndPortAddresses) {
    // 888 and 632 are 378 and 278 in hexadecimal, the customary base addresses of the first two PC
    // printer ports. An OLA choice has no port address, hence the empty result below.
    EXPECT_EQ(OutputChoice{Kind::Lpt1}.portAddress(), 888);
    EXPECT_EQ(OutputChoice{Kind::Lpt2}.portAddress(), 632);
    EXPECT_FALSE((OutputChoice{Kind::Ola, 4}.portAddress()));
    EXPECT_EQ((OutputChoice{Kind::Ola, 4}.route()), (OutputRoute{OutputRoute::Kind::Ola, 4}));
    EXPECT_EQ(OutputChoice{Kind::Virtual}.route().kind, OutputRoute::Kind::Virtual);
    EXPECT_EQ(OutputChoice{Kind::Lpt2}.route().kind, OutputRoute::Kind::Printer);
}

// The two arguments stand for XDG_CONFIG_HOME and HOME. An empty or relative first value is passed
// over as if unset, and with neither known the path is empty, which writeOutputSettings refuses.
TEST(OutputSettingsPath, PrefersXdgConfigHomeThenHome) {
    EXPECT_EQ(outputSettingsPath("/x/cfg", "/home/op"), "/x/cfg/tolmara/output.conf");
    EXPECT_EQ(outputSettingsPath(nullptr, "/home/op"), "/home/op/.config/tolmara/output.conf");
    EXPECT_EQ(outputSettingsPath("", "/home/op"), "/home/op/.config/tolmara/output.conf");
    EXPECT_EQ(outputSettingsPath("relative", "/home/op"), "/home/op/.config/tolmara/output.conf");
    EXPECT_EQ(outputSettingsPath(nullptr, nullptr), "");
}

class OutputSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tolmara-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
        // The folders cfg and tolmara are not made here, so a test that writes straight away also
        // checks that they get created.
        path = folder + "/cfg/tolmara/output.conf";
    }
    void TearDown() override { fs::remove_all(folder); }
    void put(const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the text is in the
        // file before the test reads it.
        std::ofstream(path) << text;
    }
    std::string folder, path;
};

TEST_F(OutputSettingsFile, RoundTripMakesTheFolderAndKeepsEachChoice) {
    // The four choices go to the same file in turn, so each write after the first also has to
    // replace an earlier output line.
    for (const OutputChoice& c : {OutputChoice{Kind::Ola, 12}, OutputChoice{Kind::Lpt2}, OutputChoice{Kind::Virtual},
                                  OutputChoice{Kind::Lpt1}}) {
        std::string error;
        ASSERT_TRUE(writeOutputSettings(path, c, error)) << error;
        const auto r = readOutputSettings(path);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.choice, c);
        EXPECT_EQ(r.message, "");
    }
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(OutputSettingsFile, AMissingFileKeepsThePrinterPortQuietly) {
    const auto r = readOutputSettings(path);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.choice.kind, Kind::Lpt1);
    EXPECT_EQ(r.message, "");
}

TEST_F(OutputSettingsFile, ABadOutputLineFallsBackToTheVirtualInterfaceWithAMessage) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"output=ola:banana\n", "line 1"},
        {"# comment\noutput = parport\n", "line 2"},
        {"keyboard=off\noutput=\n", "line 2"},
    };
    for (const auto& c : cases) {
        put(c.text);
        const auto r = readOutputSettings(path);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.choice.kind, Kind::Virtual) << c.text;
        EXPECT_NE(r.message.find(path), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("frames go to the virtual interface"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    }
}

// The desk writes files without an output line itself (keyboard control,
// a listener): such a file reads as no file at all, without a word.
TEST_F(OutputSettingsFile, AFileWithoutAnOutputLineGivesTheDefaultQuietly) {
    const char* cases[] = {
        "", "# nothing here\n\n", "remote=127.0.0.1:8080\n", "keyboard=off\r\nosc=9000\r\n", "\xff\xfe\x00garbage",
    };
    for (const char* text : cases) {
        put(text);
        const auto r = readOutputSettings(path);
        EXPECT_FALSE(r.found) << text;
        EXPECT_EQ(r.choice.kind, Kind::Lpt1) << text;
        EXPECT_EQ(r.message, "") << text;
    }
    // As Keys > Keyboard Control leaves it.
    fs::remove(path);
    std::string error;
    // This makes a file holding the keyboard line alone; `found` is about the output line, so it
    // stays false although the file exists.
    ASSERT_TRUE(writeSettingValue(path, "keyboard", "off", error)) << error;
    const auto r = readOutputSettings(path);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.message, "");
}

TEST_F(OutputSettingsFile, PriorityComesFromTheCommandLineThenTheFileThenTheDefault) {
    // 100 is the default. The file's 90 replaces it, and a command line value of 150 wins over the
    // file.
    EXPECT_EQ(olaPriorityFor(std::nullopt, path), 100) << "no file";
    put("output=ola:1@257\npriority=90\n");
    EXPECT_EQ(olaPriorityFor(std::nullopt, path), 90);
    EXPECT_EQ(olaPriorityFor(std::uint8_t{150}, path), 150);
    // The priority line beside it does not disturb how the output line is read.
    EXPECT_EQ(readOutputSettings(path).choice, (OutputChoice{Kind::Ola, 1, 257}));
    put("priority=loud\n");
    EXPECT_EQ(olaPriorityFor(std::nullopt, path), 100) << "a bad line is said on standard error and the default used";
}

TEST_F(OutputSettingsFile, CommentsBlanksAndOtherKeysAreSkipped) {
    // Keys match in any case, blanks around key and value are dropped, and so is the carriage
    // return of a "\r\n" ending. An unknown key such as colour causes no message.
    put("# made by hand\n\ncolour=blue\r\n  OUTPUT =  ola:3 \r\n");
    const auto r = readOutputSettings(path);
    EXPECT_EQ(r.choice, (OutputChoice{Kind::Ola, 3}));
    EXPECT_EQ(r.message, "");
}

TEST_F(OutputSettingsFile, AFailedSaveSaysWhyAndLeavesNoTemporaryFile) {
    // A folder where the file should be: the rename fails, even for root.
    fs::create_directories(path);
    // This file also serves the second half of the test, where it stands in the place of a folder.
    std::ofstream(path + "/keep") << "x";
    std::string error;
    EXPECT_FALSE(writeOutputSettings(path, OutputChoice{Kind::Virtual}, error));
    EXPECT_NE(error.find("could not be saved"), std::string::npos) << error;
    // The one entry is the folder named output.conf itself, so the temporary file is gone even
    // though the save failed.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}), 1);
    // A file where the folder should be.
    std::string error2;
    EXPECT_FALSE(writeOutputSettings(path + "/keep/output.conf", OutputChoice{}, error2));
    EXPECT_NE(error2.find("could not be saved"), std::string::npos) << error2;
}

TEST_F(OutputSettingsFile, WritingOneKeyKeepsEveryOtherLine) {
    // The mix is deliberate: both kinds of line ending, an empty line, and the key twice in
    // different spelling. The replaced line keeps its own "\r\n", and the untouched lines must
    // come back byte for byte.
    put("# kept by hand\r\nremote=127.0.0.1:8080\r\n\nKeyboard = on\r\nosc=9000\r\nkeyboard=off\r\n");
    std::string error;
    ASSERT_TRUE(writeSettingValue(path, "keyboard", "off", error)) << error;
    EXPECT_EQ(fileBytes(path), "# kept by hand\r\nremote=127.0.0.1:8080\r\n\nkeyboard=off\r\nosc=9000\r\n")
        << "the first line of the key is replaced, a later duplicate dropped";
    EXPECT_EQ(readSettingValue(path, "KEYBOARD"), "off");
    EXPECT_EQ(readSettingValue(path, "remote"), "127.0.0.1:8080");

    // The output choice goes in beside them, and keyboard control stays.
    ASSERT_TRUE(writeOutputSettings(path, OutputChoice{Kind::Ola, 4}, error)) << error;
    // Writing the output leaves the other keys readable; the keyboard write further down checks
    // the same the other way round.
    EXPECT_EQ(readOutputSettings(path).choice, (OutputChoice{Kind::Ola, 4}));
    EXPECT_EQ(readSettingValue(path, "keyboard"), "off");
    EXPECT_EQ(readSettingValue(path, "osc"), "9000");
    ASSERT_TRUE(writeSettingValue(path, "keyboard", "on", error)) << error;
    EXPECT_EQ(readOutputSettings(path).choice, (OutputChoice{Kind::Ola, 4}));
    // The new output line was added at the end with a plain "\n", and the keyboard line was
    // changed where it stood.
    EXPECT_EQ(fileBytes(path), "# kept by hand\r\nremote=127.0.0.1:8080\r\n\nkeyboard=on\r\nosc=9000\r\noutput=ola:4\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(OutputSettingsFile, AMissingFileOrKeyReadsAsNothingAndAFirstWriteMakesTheFile) {
    EXPECT_EQ(readSettingValue(path, "keyboard"), std::nullopt);
    std::string error;
    ASSERT_TRUE(writeSettingValue(path, "keyboard", "off", error)) << error;
    EXPECT_EQ(fileBytes(path), "keyboard=off\n");
    // A file that exists but lacks the key gives the same empty result as no file.
    EXPECT_EQ(readSettingValue(path, "output"), std::nullopt);
    EXPECT_EQ(readSettingValue(path, "keyboard"), "off");
}

TEST(OutputSettings, NoKnownFolderIsAClearError) {
    std::string error;
    // The empty path is what outputSettingsPath returns when neither folder is known.
    EXPECT_FALSE(writeOutputSettings("", OutputChoice{}, error));
    EXPECT_NE(error.find("No configuration folder"), std::string::npos);
}

TEST(OddOutputSettings, ASettingsFileThatIsNotARegularFileNeitherWaitsNorStopsTheStart) {
    TempFolder folder;
    // Asking for the path of "x" and cutting its last two characters, the slash and the x, leaves
    // the folder itself: "/tmp/a/x" becomes "/tmp/a".
    for (const OddFile& f : makeOddFiles(folder.path("x").substr(0, folder.path("x").size() - 2))) {
        SCOPED_TRACE(f.kind);
        PipeWatch watch(folder.path("pipe"));
        const OutputSettingsRead r = readOutputSettings(f.path);
        // Opening a named pipe for reading normally waits until someone opens it for writing,
        // which would hold up the program's start.
        EXPECT_FALSE(watch.blocked()) << "the start waited for a writer";
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.choice.kind, OutputChoice::Kind::Virtual);
        // The message gives the path and the kind of thing found there. Unlike a missing file,
        // this counts as found, so the choice is the virtual interface and not the printer port.
        EXPECT_EQ(r.message, "The output settings could not be read: " + f.path + " is not a regular file: it is " +
                                 f.kind + "; nothing was read from it; frames go to the virtual interface.");
    }
}

}  // namespace
