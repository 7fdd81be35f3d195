// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OddFiles.h"
#include "platform/CodePage.h"
#include "platform/LineFile.h"
#include "platform/RegularFile.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace fs = std::filesystem;

namespace {

// Pins down how text files in code page 1252 are split into lines, converted and written back, and
// how failures are worded. Tests feed literal bytes to a reader and compare the lines as UTF-8, or
// send lines through a writer and compare its bytes; others put real files in a folder made for
// that test alone. A reader keeps its place, so what a call returns depends on the lines taken
// before it. Failures arrive as FileError, whose text is compared where the wording matters.
std::vector<std::string> allLines(std::string_view bytes) {
    TextFileReader r = TextFileReader::fromBytes(bytes);
    // Lines are copied into strings, so the result does not lean on the reader, which is gone on
    // return.
    std::vector<std::string> lines;
    while (auto l = r.tryNext()) lines.emplace_back(*l);
    return lines;
}

// Binary mode puts the bytes on disk exactly as given. The stream closes on return, so a reader
// opened afterwards finds the whole file.
void writeBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Gives each test its own new folder and removes it with all its contents afterwards, so tests
// cannot meet each other's files.
class TextFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolmara-textfile-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change, and
        // dir can be set only after it succeeds.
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
    // An empty line in the middle counts, and so does a last line with no ending. An ending at the
    // very end of the file does not start another, empty line.
    EXPECT_EQ(allLines("a\r\n\r\nlast"), (V{"a", "", "last"}));
    EXPECT_EQ(allLines("x\ny\r\n"), (V{"x\ny"}));
    // Blanks around the text are kept. The CR after the CR LF ends a second line, which is empty.
    EXPECT_EQ(allLines(" 1 \r\n\r"), (V{" 1 ", ""}));
    EXPECT_EQ(allLines(""), V{});
}

TEST(TextFile, AReaderMovedOnGoesOnWhereItWasAndItsLinesStayValid) {
    // A short file: its bytes move by copy, not by pointer.
    TextFileReader a = TextFileReader::fromBytes("x\r\ny\xE9\r\nz");
    std::string_view first = a.next();
    std::string_view second = a.next();
    TextFileReader b(std::move(a));
    // Two lines were taken before the move, so the new reader goes on with the third.
    EXPECT_EQ(b.next(), "z");
    EXPECT_EQ(second, "y\xC3\xA9");  // converted lines outlive the move
    EXPECT_EQ(b.lineNumber(), 3);
    (void)first;
    // A reader over the caller's bytes reads them in place.
    const std::string bytes = "1\r\n 2 \r\n";
    // The reader holds no copy here, so the string must outlive it.
    TextFileReader c = TextFileReader::overBytes(bytes);
    EXPECT_EQ(c.nextInt16(), 1);
    EXPECT_EQ(c.nextInt16(), 2);
    EXPECT_TRUE(c.atEnd());
}

TEST(TextFile, Cp1252NamesReadAsUtf8AndWriteBackByteForByte) {
    // é, €, and the undefined byte 81 which travels as U+0081.
    const std::string disk = "Caf\xE9 \x80 5\x81\r\n";
    TextFileReader r = TextFileReader::fromBytes(disk);
    std::string line(r.next());
    EXPECT_EQ(line, "Caf\xC3\xA9 \xE2\x82\xAC 5\xC2\x81");
    TextFileWriter w;
    // The reader took the CR LF off; the writer adds it again, which makes the bytes equal to the
    // whole input.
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
    // The minus sign takes the place of the leading blank; the trailing blank stays.
    EXPECT_EQ(numberLine(-3), "-3 ");
    TextFileWriter w;
    w.number(-2147483648LL);
    w.boolean(true);
    w.boolean(false);
    EXPECT_EQ(w.bytes(), "-2147483648 \r\nTrue\r\nFalse\r\n");
}

// Fractions round half to even before the range is checked: 2.5 gives 2 and 3.5 gives 4, while
// 32767.5 becomes 32768 and no longer fits 16 bits. Blanks and tabs around a number are ignored,
// but exponents, hex and trailing text are refused.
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
            // Reached only when the read did not throw, so a case meant to fail is reported here
            // with the value it gave.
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
    // Any number but zero is true, so "-1" and "2" both are. An empty result means the line is
    // neither a word nor a number that can be taken as a boolean.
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
    // Skipping is held to the same end as reading: four lines cannot be skipped when there are
    // three.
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
        // The system's own reason has to reach the message, not just the path.
        EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
    }
}

TEST_F(TextFileOnDisk, OddFilesAreRefusedAtOnceAndNamed) {
    for (const OddFile& odd : makeOddFiles(dir.string())) {
        PipeWatch watch(dir / "pipe");
        try {
            TextFileReader::openFile(odd.path);
            ADD_FAILURE() << "no error for " << odd.kind;
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      odd.path + " is not a regular file: it is " + odd.kind + "; nothing was read from it.");
            // The refusal comes from the kind of file, so it carries no system error number.
            EXPECT_EQ(e.systemError(), 0);
        }
        // Opening a named pipe for reading can wait for a writer for ever, so refusing it is not
        // enough: the reader must not have waited first.
        EXPECT_FALSE(watch.blocked()) << odd.kind << ": the reader waited on the pipe";
    }
}

TEST_F(TextFileOnDisk, AFileLargerThanTheLimitIsRefusedNotRead) {
    writeBytes(dir / "big", std::string(3000, 'x'));
    try {
        readRegularFile((dir / "big").string(), 2048);
        FAIL() << "no error";
    } catch (const FileError& e) {
        // The message gives the limit, not the size of the file: 2048 bytes are 2 KB.
        EXPECT_NE(std::string(e.what()).find("larger than 2 KB"), std::string::npos) << e.what();
    }
    // The limit itself is allowed: 3000 bytes pass a limit of 3000.
    EXPECT_EQ(readRegularFile((dir / "big").string(), 3000).size(), 3000u);
}

TEST(TextFile, BinaryDataIsNamedAndNeverQuotedRaw) {
    // Right magic, then bytes of some other file: the message names the file
    // and says why, with no zero byte to cut it short.
    TextFileReader r = TextFileReader::fromBytes(std::string("MAGIC\r\n\x7F" "ELF\x02\x01\x00\x00\r\n", 16), "a.sld");
    // The kind supplies the words "a show file" in the message expected below.
    r.setKind("a show file");
    r.next();
    try {
        r.nextInt16();
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "a.sld is not a show file: it holds binary data (line 2).");
    }
    // Without a kind, the line is quoted with its control characters spelt out.
    TextFileReader q = TextFileReader::fromBytes(std::string("1\x00" "2\r\n", 5), "b.PAT");
    try {
        q.nextInt32();
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "b.PAT, line 1: \"1\\x002\" is not a number.");
    }
    // The explicit length keeps the zero byte in the string; taken as a plain C string it would
    // end before it.
    EXPECT_TRUE(TextFileReader::fromBytes(std::string("x\0", 2)).startsWithBinaryData());
    // Tabs and line feeds are control characters too, but they occur in text and do not make it
    // binary.
    EXPECT_FALSE(TextFileReader::fromBytes("LUMAVOXV4\r\n\tname\nwith LF\r\n").startsWithBinaryData());
}
