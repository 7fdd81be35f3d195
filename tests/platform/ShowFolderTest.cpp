// SPDX-License-Identifier: Apache-2.0
// Where file dialogs start: the operator's show folder, found the way the
// desktop names the documents folder, then the folder last used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "platform/ShowFolder.h"

using namespace tolmara;
namespace fs = std::filesystem;

TEST(ShowFolder, DocumentsFolderFromTheEnvironmentThenUserDirsThenHome) {
    tolmara::testing::TempFolder t;
    fs::create_directories(t.path("cfg"));
    std::ofstream(t.path("cfg/user-dirs.dirs")) << "# made by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                                                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    const std::string home = t.path("home");
    const std::string cfg = t.path("cfg");
    EXPECT_EQ(showFolderPath("/srv/docs/", cfg.c_str(), home.c_str()), "/srv/docs/tolmara");
    EXPECT_EQ(showFolderPath("relative", cfg.c_str(), home.c_str()), home + "/Dokumente/tolmara");
    EXPECT_EQ(showFolderPath(nullptr, cfg.c_str(), home.c_str()), home + "/Dokumente/tolmara");
    EXPECT_EQ(showFolderPath(nullptr, t.path("nowhere").c_str(), home.c_str()), home + "/Documents/tolmara");
    EXPECT_EQ(showFolderPath(nullptr, nullptr, nullptr), "");

    // A named pipe in its place is not read (it would wait for a writer).
    fs::remove(t.path("cfg/user-dirs.dirs"));
    ASSERT_EQ(::mkfifo(t.path("cfg/user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(showFolderPath(nullptr, cfg.c_str(), home.c_str()), home + "/Documents/tolmara");
}

TEST(ShowFolder, MadeOnFirstUseThenTheFolderLastChosen) {
    tolmara::testing::TempFolder t;
    FileDialogFolder folder(t.path("Documents/tolmara"));
    EXPECT_EQ(folder.startFolder(), t.path("Documents/tolmara"));
    EXPECT_TRUE(fs::is_directory(t.path("Documents/tolmara")));
    fs::create_directories(t.path("gigs"));
    folder.chosen(t.path("gigs/summer.sld"));
    EXPECT_EQ(folder.startFolder(), t.path("gigs"));
    // A folder that has gone since: back to the show folder.
    fs::remove_all(t.path("gigs"));
    EXPECT_EQ(folder.startFolder(), t.path("Documents/tolmara"));
    // A show folder that cannot be made (a file stands in the way): its
    // nearest folder that exists.
    std::ofstream(t.path("blocked")) << "x";
    FileDialogFolder blocked(t.path("blocked/tolmara"));
    EXPECT_EQ(blocked.startFolder(), t.path("").substr(0, t.path("").size() - 1));
}
