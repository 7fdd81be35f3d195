#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/TextFile.h"

using namespace tolmara;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> allLines(std::string_view bytes) {
    TextFileReader r = TextFileReader::fromBytes(bytes);
    std::vector<std::string> lines;
    while (auto l = r.tryNext()) lines.emplace_back(*l);
    return lines;
}

std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class TextFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolmara-textfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST(TextFile, CrOrCrLfEndsALineAndALoneLfStaysInTheText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(allLines("a\r\nb\rc\r\n"), (V{"a", "b", "c"}));
    EXPECT_EQ(allLines("a\r\n\r\nlast"), (V{"a", "", "last"}));
    EXPECT_EQ(allLines("x\ny\r\n"), (V{"x\ny"}));
    EXPECT_EQ(allLines(" 1 \r\n\r"), (V{" 1 ", ""}));
    EXPECT_EQ(allLines(""), V{});
}

TEST(TextFile, Cp1252NamesReadAsUtf8AndWriteBackByteForByte) {
    // é, €, and the undefined byte 81 which travels as U+0081.
    const std::string disk = "Caf\xE9 \x80 5\x81\r\n";
    TextFileReader r = TextFileReader::fromBytes(disk);
    std::string line(r.next());
    EXPECT_EQ(line, "Caf\xC3\xA9 \xE2\x82\xAC 5\xC2\x81");
    TextFileWriter w;
    w.line(line);
    EXPECT_EQ(w.bytes(), disk);
}

TEST(TextFile, TextThatCodePage1252CannotHoldIsRefusedWithTheLine) {
    TextFileWriter w;
    w.line("first");
    try {
        w.line("arrow \xE2\x86\x92 here");  // U+2192
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Line 2"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("arrow"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(utf8ToCp1252("\xC3"));  // cut-off UTF-8
    EXPECT_EQ(w.lineCount(), 1);
}

TEST(TextFile, NumbersAreWrittenWithBlanksAround) {
    EXPECT_EQ(numberLine(140), " 140 ");
    EXPECT_EQ(numberLine(0), " 0 ");
    EXPECT_EQ(numberLine(-3), "-3 ");
    TextFileWriter w;
    w.number(-2147483648LL);
    w.boolean(true);
    w.boolean(false);
    EXPECT_EQ(w.bytes(), "-2147483648 \r\nTrue\r\nFalse\r\n");
}

TEST(TextFile, NumberLinesConvertToTheirTargetWidth) {
    enum Width { I16, I32, U8 };
    struct Case {
        const char* line;
        Width width;
        long long value;  // ignored when ok is false
        bool ok;
    } cases[] = {
        {" 140 ", I16, 140, true},     {"-3 ", I16, -3, true},       {"7", I16, 7, true},
        {"\t 12\t", I32, 12, true},    {"+5", I16, 5, true},         {"2.5", I16, 2, true},
        {"3.5", I16, 4, true},         {"-2.5", I16, -2, true},      {".5", U8, 0, true},
        {"32767", I16, 32767, true},   {"32768", I16, 0, false},     {"-32769", I16, 0, false},
        {"32767.5", I16, 0, false},    {"2147483647", I32, 2147483647, true},
        {"2147483648", I32, 0, false}, {"99999999999999999999", I32, 0, false},
        {"255", U8, 255, true},        {"256", U8, 0, false},        {"-1", U8, 0, false},
        {"", I16, 0, false},           {"   ", I16, 0, false},      {"abc", I16, 0, false},
        {"12abc", I16, 0, false},      {"1 2", I16, 0, false},       {"-", I16, 0, false},
        {"1e3", I32, 0, false},        {"0x10", I32, 0, false},      {"1.2.3", I32, 0, false},
    };
    for (const auto& c : cases) {
        std::string bytes = std::string("magic\r\n") + c.line + "\r\n";
        TextFileReader r = TextFileReader::fromBytes(bytes, "f.sld");
        r.next();
        try {
            long long v = c.width == I16 ? r.nextInt16() : c.width == I32 ? r.nextInt32() : r.nextByte();
            EXPECT_TRUE(c.ok) << '"' << c.line << "\" read as " << v;
            if (c.ok) {
                EXPECT_EQ(v, c.value) << '"' << c.line << '"';
            }
        } catch (const FileError& e) {
            EXPECT_FALSE(c.ok) << '"' << c.line << "\": " << e.what();
            EXPECT_NE(std::string(e.what()).find("f.sld, line 2"), std::string::npos) << e.what();
        }
    }
}

TEST(TextFile, BooleansReadInAnyCaseOrAsNumbers) {
    struct Case {
        const char* line;
        std::optional<bool> value;
    } cases[] = {{"True", true},   {"False", false}, {"TRUE", true}, {"false", false}, {" True ", true},
                 {"-1", true},     {"0", false},     {"2", true},    {" 0 ", false},   {"yes", std::nullopt},
                 {"", std::nullopt}, {"Truex", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(booleanOfLine(c.line), c.value) << '"' << c.line << '"';
}

TEST(TextFile, ReadingPastTheEndNamesTheMissingLine) {
    TextFileReader r = TextFileReader::fromBytes("a\r\nb\r\n", "x.PAT");
    r.next();
    r.next();
    EXPECT_TRUE(r.atEnd());
    try {
        r.next();
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "x.PAT ends after line 2; line 3 was expected.");
    }
    TextFileReader s = TextFileReader::fromBytes("a\r\nb\r\nc\r\n");
    EXPECT_THROW(s.skip(4), FileError);
}

TEST_F(TextFileOnDisk, ReadsAFileFromDiskAndDescribesOneThatIsMissing) {
    writeBytes(dir / "a.txt", "one\r\ntwo\r\n");
    TextFileReader r = TextFileReader::openFile((dir / "a.txt").string());
    EXPECT_EQ(r.next(), "one");
    EXPECT_EQ(r.next(), "two");
    EXPECT_TRUE(r.atEnd());
    try {
        TextFileReader::openFile((dir / "missing.txt").string());
        FAIL() << "no error";
    } catch (const FileError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("missing.txt"), std::string::npos) << what;
        EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
    }
}

TEST(TextFile, AnEndlessDeviceIsRefusedNotRead) {
    try {
        TextFileReader::openFile("/dev/zero");
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

TEST_F(TextFileOnDisk, SaveReplacesTheOldFileAndLeavesNoTemporaryFile) {
    fs::path p = dir / "show.sld";
    writeBytes(p, "old contents that are longer\r\n");
    saveFileAtomically(p.string(), "new\r\n");
    EXPECT_EQ(fileBytes(p), "new\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TextFileOnDisk, AFailedSaveThrowsWithPathAndReasonAndKeepsTheOldFile) {
    // A name so long that no temporary file can be made beside it.
    fs::path longName = dir / (std::string(250, 'n') + ".sld");
    writeBytes(longName, "old\r\n");
    struct Case {
        fs::path path;
        const char* reason;
    } cases[] = {
        {dir / "missing-folder" / "show.sld", "No such file or directory"},
        {longName / "show.sld", "Not a directory"},  // a file where a folder is expected
        {longName, "File name too long"},
        {dir, "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            saveFileAtomically(c.path.string(), "new\r\n");
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const FileError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
    EXPECT_EQ(fileBytes(longName), "old\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TextFileOnDisk, SavingThroughALinkReplacesTheFileItPointsTo) {
    writeBytes(dir / "real.EVE", "old\r\n");
    fs::create_symlink(dir / "real.EVE", dir / "link.EVE");
    saveFileAtomically((dir / "link.EVE").string(), "new\r\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link.EVE"));
    EXPECT_EQ(fileBytes(dir / "real.EVE"), "new\r\n");
}
