// SPDX-License-Identifier: Apache-2.0
// The desk against a real mpv. Skipped where mpv is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "EventsTestSupport.h"
#include "MpvSession.h"
#include "MpvTruth.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

// Records each press with the engine's time code and the player's own
// position at that moment.
class TimedActions : public RecordingActions {
public:
    // The base class records the press first, then this asks mpv over its own socket, so truth[i]
    // belongs to the same press as log[i]. The question blocks until mpv answers, for about a
    // second at most. Without a source -1 is stored, which keeps the indexes in step.
    void recallPreset(int p) override {
        RecordingActions::recallPreset(p);
        truth.push_back(truthSource ? truthSource->timePosMs() : -1);
    }
    // Not owned. It must point to a live MpvTruth whenever a preset can be recalled.
    MpvTruth* truthSource = nullptr;
    std::vector<double> truth;
};

class MpvLive : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the tests can count on a
    // connected player and three tracks.
    void SetUp() override {
        if (!mpvInstalled()) GTEST_SKIP() << "mpv is not installed";
        ASSERT_FALSE(session.folder().empty());
        // Six seconds outlasts the longest timed run below: a seek to 2 s followed by 1.8 s of
        // ticking ends near 3.8 s.
        for (int i = 0; i < 3; ++i) tracks.push_back(session.writeWav("track" + std::to_string(i + 1) + ".wav", 6));
        ASSERT_TRUE(session.startAndConnect()) << "mpv did not open " << session.player.socketPath();
    }
    // Ticks the engine by the real clock for a while.
    void tickFor(std::chrono::milliseconds span, EventsPanel& panel) {
        // The virtual scheduler is not advanced here, so each tick is a direct call. 1800 ms at 15
        // ms a step gives at most about 120 ticks.
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            panel.syncTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

    // Declared first and so destroyed last: mpv is killed and its folder removed after the other
    // members are gone. Panels are locals of the test bodies and go before any of these.
    MpvSession session;
    std::vector<std::string> tracks;
    VirtualScheduler scheduler;   // the panel's timer is not used: ticks come from tickFor
    ScriptedDialogs dialogs;
    TimedActions actions;
};

}  // namespace

TEST_F(MpvLive, ConnectPlayNextSeekAndThreeEventsFireOnceInOrder) {
    MusicPlayer& player = session.player;
    EventsPanel panel{player, actions, dialogs, scheduler};
    MpvTruth truth(session.player.socketPath());
    ASSERT_TRUE(truth.ok());
    actions.panel = &panel;
    actions.truthSource = &truth;

    panel.connectButton.click();
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected!");
    for (const auto& t : tracks) player.appendFile(t);
    // mpv answers in its own time, so state is polled, not read once. Appending to the idle player
    // also starts playback; no play() is needed.
    ASSERT_TRUE(waitFor([&] { return player.playlistLength() == 3 && player.playStatus() == 1; }));
    EXPECT_EQ(player.playlistPosition(), 0);

    panel.nextButton.click();
    // Both the desk's view and mpv itself must be on the second track before the seek, so that the
    // jump lands in that track.
    ASSERT_TRUE(waitFor([&] { return player.playlistPosition() == 1 && truth.get("playlist-pos") == 1; }));

    player.jumpTo(2000);
    ASSERT_TRUE(waitFor([&] { return truth.timePosMs() >= 2000; }));

    // A time code is the track number times 10,000,000 plus milliseconds: 20002600 is track 2 at
    // 2.6 s. Action 64 recalls preset 0, 65 preset 1. The first event lies 600 ms past the seek,
    // so it is still ahead when ticking starts.
    panel.addEvent(20002600, 64);
    panel.addEvent(20003000, 65);
    panel.addEvent(20003400, 66);
    tickFor(std::chrono::milliseconds(1800), panel);

    // Comparing the whole log catches a missing, repeated or misplaced press. It has to be an
    // ASSERT because the loop below indexes three entries.
    ASSERT_EQ(actions.log, (std::vector<std::string>{"preset 0", "preset 1", "preset 2"}));
    // The remainder by 10,000,000 strips the track: 20002600 becomes 2600, the unit mpv's position
    // is compared in. The engine's own time may be late but never early.
    const long long times[] = {20002600, 20003000, 20003400};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(actions.at[i], times[i]) << "event " << i;
        // mpv's own answer when the action ran. It moves in steps of up to a
        // few hundred ms as mpv fills its output, so it agrees only roughly.
        EXPECT_NEAR(actions.truth[i], static_cast<double>(times[i] % 10000000), 300.0) << "event " << i;
    }
}

TEST_F(MpvLive, StopKeepsThePlaylistAndPlayResumesTheTrack) {
    MpvPlayer& player = session.player;
    MpvTruth truth(player.socketPath());
    for (const auto& t : tracks) player.appendFile(t);
    ASSERT_TRUE(waitFor([&] { return player.playlistLength() == 3 && player.playStatus() == 1; }));
    player.selectEntry(2);
    player.play();
    // Playing past 300 ms first makes the later check for a position under 50 ms show a real
    // return to the start.
    ASSERT_TRUE(waitFor([&] { return truth.get("playlist-pos") == 2 && truth.timePosMs() > 300; }));
    player.stop();
    ASSERT_TRUE(waitFor([&] { return truth.get("pause") == true && truth.timePosMs() < 50; }));
    EXPECT_EQ(player.playStatus(), 0);
    EXPECT_EQ(player.playlistLength(), 3);
    EXPECT_EQ(player.playlistPosition(), 2);
    player.play();
    ASSERT_TRUE(waitFor([&] { return player.playStatus() == 1 && truth.timePosMs() > 100; }));
    EXPECT_EQ(truth.get("playlist-pos"), 2);
}

TEST_F(MpvLive, APlayerThatQuitsReadsAsStoppedAndConnectFindsANewOne) {
    EventsPanel panel{session.player, actions, dialogs, scheduler};
    panel.connectButton.click();
    session.player.appendFile(tracks[0]);
    ASSERT_TRUE(waitFor([&] { return session.player.playStatus() == 1; }));
    session.killPlayer();
    // Nothing else ticks the panel, so the condition does it before reading the label.
    ASSERT_TRUE(waitFor([&] {
        panel.syncTick();
        return panel.nextlabel.text() == " mpv detected but Stopped!";
    }));
    // found() stays true after the player is lost, which is why the label says stopped and not
    // "not detected or Lost".
    EXPECT_TRUE(session.player.found());

    ASSERT_TRUE(session.startAndConnect());
    panel.syncTick();
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected but Stopped!");   // idle, nothing loaded
    panel.connectButton.click();
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected!");
}

TEST_F(MpvLive, AHungPlayerReadsAsStopped) {
    MpvPlayer& player = session.player;
    player.appendFile(tracks[0]);
    ASSERT_TRUE(waitFor([&] { return player.playStatus() == 1; }));
    // A stopped process still exists and keeps its socket open, so only its silence can give it
    // away.
    session.signalPlayer(SIGSTOP);
    // EXPECT, not ASSERT: a failure here must still reach the SIGCONT below.
    EXPECT_TRUE(waitFor([&] { return player.playStatus() == 0; }));
    session.signalPlayer(SIGCONT);
    EXPECT_TRUE(waitFor([&] { return player.playStatus() == 1; }));
}

TEST_F(MpvLive, RunFindsThePlayerAlreadyRunningInsteadOfStartingASecond) {
    MpvPlayer& player = session.player;
    for (const auto& t : tracks) player.appendFile(t);
    ASSERT_TRUE(waitFor([&] { return player.playlistLength() == 3; }));
    const pid_t first = player.startedPid();

    // RUN again on this desk, and RUN on a desk started afresh.
    EXPECT_TRUE(player.start());
    EXPECT_EQ(player.startedPid(), first);
    EXPECT_TRUE(player.found());
    EXPECT_EQ(player.playlistLength(), 3);

    MpvPlayer restarted(player.socketPath());
    // With the same launcher and options, even a wrongly started second mpv would stay silent and
    // in its own network namespace.
    restarted.launcher = player.launcher;
    restarted.extraOptions = player.extraOptions;
    EXPECT_TRUE(restarted.start());
    // -1 means this object started no process; it took over the one listening on the socket.
    EXPECT_EQ(restarted.startedPid(), -1);
    EXPECT_TRUE(restarted.found());
    EXPECT_EQ(restarted.playlistLength(), 3);
    EXPECT_EQ(restarted.playStatus(), 1);
}

namespace {

// Device and inode together name an open file in any process. Descriptor numbers cannot, as the
// same number may mean different files in desk and player.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    // stat follows the links under /proc/<pid>/fd to the open object itself, so pipes and sockets,
    // which have no path, get an identity too.
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

TEST_F(MpvLive, TheStartedPlayerHoldsNoneOfTheDesksDescriptors) {
    // SetUp has already started a player. Only one started after the descriptors below are open
    // could inherit them.
    session.killPlayer();
    // Descriptors the desk might hold without close-on-exec: a file, a pipe
    // and a connected socket (as the line to olad is).
    const std::string marker = session.folder() + "/marker";
    const int file = open(marker.c_str(), O_RDWR | O_CREAT, 0600);
    int pipeEnds[2] = {-1, -1};
    int pair[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<FileIdentity> desks;
    for (int fd : {file, pipeEnds[0], pipeEnds[1], pair[0], pair[1]}) {
        auto id = identityOf("/proc/self/fd/" + std::to_string(fd));
        ASSERT_TRUE(id);
        desks.push_back(*id);
    }

    ASSERT_TRUE(session.player.start());
    const pid_t pid = session.player.startedPid();
    ASSERT_GT(pid, 0);
    // RUN again while it comes up: still the one player.
    ASSERT_TRUE(session.startAndConnect());
    EXPECT_EQ(session.player.startedPid(), pid);
    // unshare replaces itself with mpv without forking, so the started pid is mpv's own.
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    const auto devNull = identityOf("/dev/null");
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fdDir)) {
        const int fd = std::stoi(entry.path().filename().string());
        const auto id = identityOf(entry.path().string());
        if (!id) continue;   // closed meanwhile
        ++seen;
        // Standard input, output and error must all be /dev/null; the comparison with the desk's
        // files is for the higher numbers.
        if (fd <= 2) {
            EXPECT_EQ(id, devNull) << "descriptor " << fd;
            continue;
        }
        for (const auto& d : desks) EXPECT_NE(*id, d) << "descriptor " << fd << " is the desk's";
    }
    // Guards against a loop that checked nothing, for instance if every entry had failed to
    // resolve.
    EXPECT_GE(seen, 3);
    for (int fd : {file, pipeEnds[0], pipeEnds[1], pair[0], pair[1]}) close(fd);
}

TEST_F(MpvLive, AFileThePlayerCannotPlayShowsItsReason) {
    EventsPanel panel{session.player, actions, dialogs, scheduler};
    panel.connectButton.click();
    const std::string notMusic = session.folder() + "/notes.wav";
    std::ofstream(notMusic) << "not music at all\n";
    session.player.appendFile(notMusic);
    // The reason arrives some time after the append, so each try ticks the panel before comparing
    // the label.
    EXPECT_TRUE(waitFor([&] {
        panel.syncTick();
        return panel.nextlabel.text() == " mpv could not play the file: unrecognized file format";
    })) << panel.nextlabel.text();

    // A file that plays clears the reason.
    session.player.appendFile(tracks[0]);
    session.player.play();
    EXPECT_TRUE(waitFor([&] { return session.player.playStatus() == 1 && session.player.failure().empty(); }));
    // While stopped the label would show a leftover reason, so the plain text shows that the panel
    // has dropped it as well.
    session.player.stop();
    ASSERT_TRUE(waitFor([&] {
        panel.syncTick();
        return panel.nextlabel.text() == " mpv detected but Stopped!";
    })) << panel.nextlabel.text();
}

TEST(MpvStart, AMissingProgramIsReported) {
    const char* old = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer getenv returned. PATH belongs to the whole
    // process, so it is put back before any check runs.
    const std::string saved = old ? old : "";
    setenv("PATH", "/nonexistent-folder", 1);
    MpvPlayer player("/nonexistent-folder/mpv.sock");
    const bool started = player.start();
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(started);
    EXPECT_FALSE(player.connect());
    EXPECT_FALSE(player.found());
    // With no player the queries answer zero instead of failing, so callers need no check of their
    // own.
    EXPECT_EQ(player.playStatus(), 0);
    EXPECT_EQ(player.songPositionMs(), 0);
    EXPECT_EQ(player.playlistLength(), 0);
}

TEST(MpvSocket, TheDefaultPathIsInThePrivateRuntimeFolder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    char tmpl[] = "/tmp/tolmara-rt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("XDG_RUNTIME_DIR", tmpl, 1);
    EXPECT_EQ(MpvPlayer::defaultSocketPath(), std::string(tmpl) + "/tolmara-mpv.sock");
    // The variable is read on each call, so the same process now gets the fallback: for user id
    // 1000, /tmp/tolmara-1000/mpv.sock.
    unsetenv("XDG_RUNTIME_DIR");
    const std::string fallback = MpvPlayer::defaultSocketPath();
    EXPECT_EQ(fallback, "/tmp/tolmara-" + std::to_string(getuid()) + "/mpv.sock");
    struct stat st {};
    // Asking for the path is enough for the folder to exist; no player is started here.
    ASSERT_EQ(stat(("/tmp/tolmara-" + std::to_string(getuid())).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be the owner's
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // If the variable was unset before, it is simply left unset.
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    rmdir(tmpl);
}
