// SPDX-License-Identifier: Apache-2.0
// One desk per user: the lock names the desk that holds it and goes with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TempFolder.h"
#include "program/DeskLock.h"

namespace tolmara {
namespace {

// Puts several DeskLock objects on one path within a single process and checks what each reports.
// A refused lock names its holder and has no problem; a lock file that cannot be made gives a
// problem and no holder. Callers can so tell the two failures apart.
TEST(DeskLock, ASecondTakerIsToldWhoHoldsItUntilTheHolderGoes) {
    testing::TempFolder folder;
    const std::string path = folder.path("tolmara.lock");
    {
        DeskLock first(path);
        ASSERT_TRUE(first.held()) << first.problem();
        EXPECT_EQ(first.holder(), "");
        DeskLock second(path);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.holder().rfind("another desk is running for this user as process " +
                                            std::to_string(::getpid()) + " (",
                                        0),
                  0u)
            << second.holder();
        EXPECT_EQ(second.problem(), "");
    }
    // The inner block has destroyed the first lock by now, which is what frees the path.
    DeskLock again(path);
    EXPECT_TRUE(again.held()) << "a lock its holder let go stops no one";
}

TEST(DeskLock, ALockFileThatCannotBeMadeStopsNothing) {
    testing::TempFolder folder;
    // The folder in the path is missing, so creating the file fails.
    DeskLock lock(folder.path("no such folder/tolmara.lock"));
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.holder(), "");
    EXPECT_NE(lock.problem().find("No such file or directory"), std::string::npos) << lock.problem();
}

}  // namespace
}  // namespace tolmara
