// SPDX-License-Identifier: Apache-2.0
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
#include "platform/AtomicSave.h"
#include "TempFolder.h"

using namespace tolmara;
using namespace tolmara::testing;
namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A fresh folder for each test, made under `base`; hooks and umask put back.
class SaveFolderTest : public ::testing::Test {
protected:
    explicit SaveFolderTest(fs::path base, const char* name) : base_(std::move(base)), name_(name) {}
    void SetUp() override {
        std::string pattern = (base_ / (std::string(name_) + "-XXXXXX")).string();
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
    fs::path base_;
    const char* name_;
    const mode_t umask_ = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
};

class AtomicSaveOnDisk : public SaveFolderTest {
protected:
    AtomicSaveOnDisk() : SaveFolderTest(fs::temp_directory_path(), "tolmara-save") {}
};

}  // namespace

TEST_F(AtomicSaveOnDisk, SaveReplacesTheOldFileAndLeavesNoTemporaryFile) {
    fs::path p = dir / "show.sld";
    writeBytes(p, "old contents that are longer\r\n");
    saveFileAtomically(p.string(), "new\r\n");
    EXPECT_EQ(fileBytes(p), "new\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicSaveOnDisk, AFailedSaveThrowsWithPathAndReasonAndKeepsTheOldFile) {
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

TEST_F(AtomicSaveOnDisk, ANameAsLongAsTheSystemAllowsStillSaves) {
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

TEST_F(AtomicSaveOnDisk, SavingThroughALinkReplacesTheFileItPointsTo) {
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

TEST_F(AtomicSaveOnDisk, ReplacingKeepsThePermissionBitsAndANewFileFollowsTheUmask) {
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

TEST_F(AtomicSaveOnDisk, RootSavingOverSomeonesFileLeavesItTheirs) {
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

TEST_F(AtomicSaveOnDisk, AReadOnlyFileIsNotReplacedEvenWhenItsFolderIsWritable) {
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

TEST_F(AtomicSaveOnDisk, OddFilesAreNeverReplaced) {
    for (const OddFile& odd : makeOddFiles(dir.string())) {
        if (odd.path == "/dev/null") continue;  // not a thing to try replacing for real
        PipeWatch watch(dir / "pipe");
        EXPECT_THROW(saveFileAtomically(odd.path, "new\r\n"), FileError) << odd.kind;
        EXPECT_FALSE(watch.blocked());
        EXPECT_FALSE(fs::is_regular_file(odd.path)) << odd.kind;
    }
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"folder", "pipe", "socket"}));
}

TEST_F(AtomicSaveOnDisk, SavingThroughALinkKeepsTheLinkAndTheTargetsMode) {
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

TEST_F(AtomicSaveOnDisk, ACrashBeforeTheRenameLeavesTheOldFileAndNoTemporaryFile) {
    fs::path p = dir / "show.sld";
    writeBytes(p, "old\r\n");
    saveAndDieBeforeRename(p, true);
    EXPECT_EQ(fileBytes(p), "old\r\n");
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"show.sld"}) << "the anonymous file went with the process";
    // Also for a file that did not exist yet.
    saveAndDieBeforeRename(dir / "fresh.sld", true);
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"show.sld"});
}

TEST_F(AtomicSaveOnDisk, WithoutAnonymousFilesTheNextSaveRemovesWhatACrashLeft) {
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
TEST_F(AtomicSaveOnDisk, ALeftoverUnderOurOwnProcessIdIsRemovedAndDoesNotBlockSaving) {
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
class KilledSaves : public SaveFolderTest {
protected:
    KilledSaves()
        : SaveFolderTest(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(), "tolmara-kills") {}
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
