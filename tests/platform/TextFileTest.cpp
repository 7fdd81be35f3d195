#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "OddFiles.h"
#include "platform/TextFile.h"
#include "TempFolder.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> allLines(std::string_view bytes) {
    TextFileReader r = TextFileReader::fromBytes(bytes);
    std::vector<std::string> lines;
    while (auto l = r.tryNext()) lines.emplace_back(*l);
    return lines;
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
    void TearDown() override {
        // A test that failed half-way may have left a hook on or the umask
        // changed; the next test starts as every test does.
        saveTestHooks() = {};
        ::umask(umask_);
        fs::remove_all(dir);
    }
    fs::path dir;

private:
    const mode_t umask_ = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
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

TEST(TextFile, AReaderMovedOnGoesOnWhereItWasAndItsLinesStayValid) {
    // A short file: its bytes move by copy, not by pointer.
    TextFileReader a = TextFileReader::fromBytes("x\r\ny\xE9\r\nz");
    std::string_view first = a.next();
    std::string_view second = a.next();
    TextFileReader b(std::move(a));
    EXPECT_EQ(b.next(), "z");
    EXPECT_EQ(second, "y\xC3\xA9");  // converted lines outlive the move
    EXPECT_EQ(b.lineNumber(), 3);
    (void)first;
    // A reader over the caller's bytes reads them in place.
    const std::string bytes = "1\r\n 2 \r\n";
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

TEST_F(TextFileOnDisk, OddFilesAreRefusedAtOnceAndNamed) {
    for (const OddFile& odd : makeOddFiles(dir.string())) {
        PipeWatch watch(dir / "pipe");
        try {
            TextFileReader::openFile(odd.path);
            ADD_FAILURE() << "no error for " << odd.kind;
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      odd.path + " is not a regular file: it is " + odd.kind + "; nothing was read from it.");
            EXPECT_EQ(e.systemError(), 0);
        }
        EXPECT_FALSE(watch.blocked()) << odd.kind << ": the reader waited on the pipe";
    }
}

TEST_F(TextFileOnDisk, AFileLargerThanTheLimitIsRefusedNotRead) {
    writeBytes(dir / "big", std::string(3000, 'x'));
    try {
        readRegularFile((dir / "big").string(), 2048);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 2 KB"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readRegularFile((dir / "big").string(), 3000).size(), 3000u);
}

TEST(TextFile, BinaryDataIsNamedAndNeverQuotedRaw) {
    // Right magic, then bytes of some other file: the message names the file
    // and says why, with no zero byte to cut it short.
    TextFileReader r = TextFileReader::fromBytes(std::string("MAGIC\r\n\x7F" "ELF\x02\x01\x00\x00\r\n", 16), "a.sld");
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
    EXPECT_TRUE(TextFileReader::fromBytes(std::string("x\0", 2)).startsWithBinaryData());
    EXPECT_FALSE(TextFileReader::fromBytes("LUMAVOXV4\r\n\tname\nwith LF\r\n").startsWithBinaryData());
}

TEST_F(TextFileOnDisk, SaveReplacesTheOldFileAndLeavesNoTemporaryFile) {
    fs::path p = dir / "show.sld";
    writeBytes(p, "old contents that are longer\r\n");
    saveFileAtomically(p.string(), "new\r\n");
    EXPECT_EQ(fileBytes(p), "new\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TextFileOnDisk, AFailedSaveThrowsWithPathAndReasonAndKeepsTheOldFile) {
    fs::path file = dir / "old.sld";
    writeBytes(file, "old\r\n");
    struct Case {
        fs::path path;
        const char* reason;
    } cases[] = {
        {dir / "missing-folder" / "show.sld", "No such file or directory"},
        {file / "show.sld", "Not a directory"},  // a file where a folder is expected
        {dir / (std::string(256, 'n') + ".sld"), "File name too long"},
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
    EXPECT_EQ(fileBytes(file), "old\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TextFileOnDisk, ANameAsLongAsTheSystemAllowsStillSaves) {
    // The temporary name beside it is cut to fit.
    fs::path longName = dir / (std::string(251, 'n') + ".sld");
    writeBytes(longName, "old\r\n");
    for (bool anonymous : {true, false}) {
        saveTestHooks().noAnonymousTemporary = !anonymous;
        saveFileAtomically(longName.string(), anonymous ? "new\r\n" : "newer\r\n");
        saveTestHooks().noAnonymousTemporary = false;
        EXPECT_EQ(fileBytes(longName), anonymous ? "new\r\n" : "newer\r\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

TEST_F(TextFileOnDisk, SavingThroughALinkReplacesTheFileItPointsTo) {
    writeBytes(dir / "real.EVE", "old\r\n");
    fs::create_symlink(dir / "real.EVE", dir / "link.EVE");
    saveFileAtomically((dir / "link.EVE").string(), "new\r\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link.EVE"));
    EXPECT_EQ(fileBytes(dir / "real.EVE"), "new\r\n");
}

namespace {

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> folderNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a save in a child process that dies between writing its temporary
// file and putting it in place, as a crash or a kill would leave it.
void saveAndDieBeforeRename(const fs::path& p, bool anonymous) {
    pid_t child = ::fork();
    if (child == 0) {
        saveTestHooks().noAnonymousTemporary = !anonymous;
        saveTestHooks().beforePublish = [] { ::_exit(0); };
        try {
            saveFileAtomically(p.string(), "new\r\n");
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace

TEST_F(TextFileOnDisk, ReplacingKeepsThePermissionBitsAndANewFileFollowsTheUmask) {
    const mode_t mask = ::umask(027);
    fs::path fresh = dir / "new.sld";
    saveFileAtomically(fresh.string(), "x\r\n");
    EXPECT_EQ(modeOf(fresh), 0640u);
    ::umask(022);
    fs::path p = dir / "show.sld";
    for (mode_t m : {0600u, 0664u, 0640u}) {
        writeBytes(p, "old\r\n");
        ::chmod(p.c_str(), m);
        saveFileAtomically(p.string(), "new\r\n");
        EXPECT_EQ(modeOf(p), m);
        EXPECT_EQ(fileBytes(p), "new\r\n");
    }
    ::umask(mask);
}

TEST_F(TextFileOnDisk, RootSavingOverSomeonesFileLeavesItTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    fs::path p = dir / "show.sld";
    writeBytes(p, "old\r\n");
    ASSERT_EQ(::chown(p.c_str(), 1234, 2345), 0);
    ::chmod(p.c_str(), 0640);
    saveFileAtomically(p.string(), "new\r\n");
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TextFileOnDisk, AReadOnlyFileIsNotReplacedEvenWhenItsFolderIsWritable) {
    // Also when the tests run as root, whom the system would let write it.
    fs::path p = dir / "show.sld";
    writeBytes(p, "old\r\n");
    ::chmod(p.c_str(), 0444);
    try {
        saveFileAtomically(p.string(), "new\r\n");
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot save \"" + p.string() + "\": the file is read-only; it was left as it was.");
    }
    EXPECT_EQ(fileBytes(p), "old\r\n");
    EXPECT_EQ(modeOf(p), 0444u);
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"show.sld"});
}

TEST_F(TextFileOnDisk, OddFilesAreNeverReplaced) {
    for (const OddFile& odd : makeOddFiles(dir.string())) {
        if (odd.path == "/dev/null") continue;  // not a thing to try replacing for real
        PipeWatch watch(dir / "pipe");
        EXPECT_THROW(saveFileAtomically(odd.path, "new\r\n"), FileError) << odd.kind;
        EXPECT_FALSE(watch.blocked());
        EXPECT_FALSE(fs::is_regular_file(odd.path)) << odd.kind;
    }
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"folder", "pipe", "socket"}));
}

TEST_F(TextFileOnDisk, SavingThroughALinkKeepsTheLinkAndTheTargetsMode) {
    fs::create_directory(dir / "shows");
    writeBytes(dir / "shows" / "real.sld", "old\r\n");
    ::chmod((dir / "shows" / "real.sld").c_str(), 0600);
    fs::create_symlink(dir / "shows" / "real.sld", dir / "link.sld");
    saveFileAtomically((dir / "link.sld").string(), "new\r\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link.sld"));
    EXPECT_EQ(fileBytes(dir / "shows" / "real.sld"), "new\r\n");
    EXPECT_EQ(modeOf(dir / "shows" / "real.sld"), 0600u);
    EXPECT_EQ(folderNames(dir / "shows"), std::vector<std::string>{"real.sld"});
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"link.sld", "shows"}));
}

TEST_F(TextFileOnDisk, ACrashBeforeTheRenameLeavesTheOldFileAndNoTemporaryFile) {
    fs::path p = dir / "show.sld";
    writeBytes(p, "old\r\n");
    saveAndDieBeforeRename(p, true);
    EXPECT_EQ(fileBytes(p), "old\r\n");
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"show.sld"}) << "the anonymous file went with the process";
    // Also for a file that did not exist yet.
    saveAndDieBeforeRename(dir / "fresh.sld", true);
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"show.sld"});
}

TEST_F(TextFileOnDisk, WithoutAnonymousFilesTheNextSaveRemovesWhatACrashLeft) {
    fs::path p = dir / "show.sld";
    writeBytes(p, "old\r\n");
    writeBytes(dir / "other.sld", "other\r\n");
    saveAndDieBeforeRename(p, false);
    EXPECT_EQ(fileBytes(p), "old\r\n");
    std::vector<std::string> names = folderNames(dir);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind(".show.sld.tolmara-save-", 0), 0u) << names[0];
    // A save of another file leaves it; the next save of the same file removes it.
    saveFileAtomically((dir / "other.sld").string(), "x\r\n");
    EXPECT_EQ(folderNames(dir).size(), 3u);
    saveTestHooks().noAnonymousTemporary = true;
    saveFileAtomically(p.string(), "new\r\n");
    saveTestHooks().noAnonymousTemporary = false;
    EXPECT_EQ(fileBytes(p), "new\r\n");
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"other.sld", "show.sld"}));
}

// An earlier desk that died mid-save may have had the process id this one
// has: no save of this process is running, so its leftover is removed and
// does not stop the save.
TEST_F(TextFileOnDisk, ALeftoverUnderOurOwnProcessIdIsRemovedAndDoesNotBlockSaving) {
    for (const bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "anonymous temporary file" : "named temporary file");
        const fs::path p = dir / (anonymous ? "a.sld" : "n.sld");
        writeBytes(p, "old\r\n");
        const std::string leftover = "." + p.filename().string() + ".tolmara-save-" + std::to_string(::getpid());
        writeBytes(dir / leftover, "half a show");
        saveTestHooks().noAnonymousTemporary = !anonymous;
        EXPECT_NO_THROW(saveFileAtomically(p.string(), "new\r\n"));
        saveTestHooks().noAnonymousTemporary = false;
        EXPECT_EQ(fileBytes(p), "new\r\n");
    }
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"a.sld", "n.sld"}));
}

namespace {

// A child saves two large versions of a file in turn until it is killed at
// a random moment; that is done `kills` times. After each kill the show must
// be one of the two versions, whole, and anything else in the folder must be
// a temporary file of the save, recognisable by its name.
struct KillCount {
    int leftAtEnd = 0;
    int leftAfterKills = 0;
};

KillCount killSavesAtRandom(const fs::path& dir, bool anonymous, int kills) {
    const fs::path p = dir / "show.sld";
    std::string a, b;
    for (int i = 0; i < 60000; ++i) {
        a += " " + std::to_string(i) + " \r\n";
        b += " " + std::to_string(i * 7 % 1000) + " \r\n";
    }
    saveFileAtomically(p.string(), a);
    unsigned seed = 12345;
    KillCount count;
    for (int k = 0; k < kills; ++k) {
        pid_t child = ::fork();
        if (child == 0) {
            saveTestHooks().noAnonymousTemporary = !anonymous;
            for (int i = 0;; ++i) {
                try {
                    saveFileAtomically(p.string(), i % 2 ? a : b);
                } catch (...) {
                    ::_exit(2);
                }
            }
        }
        ::usleep(rand_r(&seed) % 4000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        const std::string now = fileBytes(p);
        EXPECT_TRUE(now == a || now == b) << "a half-written show of " << now.size() << " bytes";
        int left = 0;
        for (const std::string& name : folderNames(dir)) {
            if (name == "show.sld") continue;
            ++left;
            EXPECT_EQ(name.rfind(".show.sld.tolmara-save-", 0), 0u) << name;
        }
        count.leftAfterKills += left;
        if (k == kills - 1) count.leftAtEnd = left;
    }
    return count;
}

}  // namespace

// The kills run in memory where there is a memory file system: a kill waits
// for a running fsync, which on a busy disk makes each round slow, and
// what a kill leaves does not depend on the disk.
class KilledSaves : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                              "tolmara-kills-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // A test that failed half-way may have left a hook on or the umask
        // changed; the next test starts as every test does.
        saveTestHooks() = {};
        ::umask(umask_);
        fs::remove_all(dir);
    }
    fs::path dir;

private:
    const mode_t umask_ = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
};

TEST_F(KilledSaves, LeaveTheShowWholeAndAlmostNeverATemporaryFile) {
    // The anonymous file is seen only when a kill falls between giving it a
    // temporary name and renaming it over the show, two system calls apart
    // (in memory, where the rest of a save is quick, that is a few kills in
    // a hundred); the next save removes it.
    const KillCount c = killSavesAtRandom(dir, true, 100);
    std::printf("100 kills with anonymous temporary files: %d left at the end, %d seen after kills\n", c.leftAtEnd,
                c.leftAfterKills);
    EXPECT_LE(c.leftAtEnd, 1);
    EXPECT_LT(c.leftAfterKills, 50);
    saveFileAtomically((dir / "show.sld").string(), "last\r\n");
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"show.sld"});
}

TEST_F(KilledSaves, WithNamedTemporaryFilesLeaveAtMostOneThatTheNextSaveRemoves) {
    const KillCount c = killSavesAtRandom(dir, false, 100);
    std::printf("100 kills with named temporary files: %d left at the end, %d seen after kills\n", c.leftAtEnd,
                c.leftAfterKills);
    EXPECT_LE(c.leftAtEnd, 1);
    saveFileAtomically((dir / "show.sld").string(), "last\r\n");
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"show.sld"});
}
