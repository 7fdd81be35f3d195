// SPDX-License-Identifier: Apache-2.0
// The mpv music player, driven over its JSON IPC socket.
//
// The desk never waits on the player for long: commands are written without
// blocking (a full socket gets at most a few ms), and the per-tick queries are
// answered from the player's own property reports, which arrive unasked once
// observed. Between reports the position runs on from the last one by the
// monotonic clock, so it is exact to a few ms. When the player has said
// nothing for a while during playback it is asked once, with a short timeout;
// a player that stays silent reads as stopped.
//
// Socket: $XDG_RUNTIME_DIR/tolmara-mpv.sock, or /tmp/tolmara-<uid>/mpv.sock
// (a 0700 folder of the user's own) when XDG_RUNTIME_DIR is not set.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "events/LateReportFilter.h"
#include "events/MusicPlayer.h"

namespace tolmara {

class MpvPlayer : public MusicPlayer {
public:
    explicit MpvPlayer(std::string socketPath = defaultSocketPath());
    ~MpvPlayer() override;
    MpvPlayer(const MpvPlayer&) = delete;
    MpvPlayer& operator=(const MpvPlayer&) = delete;

    // The desk's own socket path (see above); empty when no safe folder is
    // available.
    static std::string defaultSocketPath();

    std::string name() const override { return "mpv"; }
    bool connect() override;
    bool found() const override { return found_; }
    bool start() override;

    void play() override;
    void pause() override;
    void stop() override;
    void previous() override;
    void next() override;
    void back5s() override;
    void forward5s() override;
    void appendFile(const std::string& path) override;

    int playStatus() override;
    long long songPositionMs() override;
    void jumpTo(long long ms) override;
    void selectEntry(int index) override;
    int playlistLength() override;
    int playlistPosition() override;
    std::string failure() const override { return failure_; }
    std::vector<std::string> playlistFiles() const override;
    std::uint64_t playlistRevision() const override { return playlistRevision_; }
    // The socket: mpv reports every change of what it observes on it.
    int newsFd() const override { return alive_ ? fd_ : -1; }

    const std::string& socketPath() const { return socketPath_; }
    // The process start() made, or -1.
    pid_t startedPid() const { return child_; }
    // Words put before "mpv" when starting it (tests: {"unshare", "-n"}),
    // and options put after the desk's own.
    std::vector<std::string> launcher;
    std::vector<std::string> extraOptions;

    // How long a tick may wait for a silent player, and how long the player
    // may stay silent during playback before it reads as stopped.
    std::chrono::milliseconds probeTimeout{4};
    std::chrono::milliseconds silenceLimit{1500};

private:
    using Clock = std::chrono::steady_clock;

    void disconnect();
    void resetState();
    // Reads whatever the player has sent, without waiting.
    void pump();
    // Waits up to `limit` for data and reads it; false on timeout.
    bool waitAndPump(std::chrono::microseconds limit);
    void handleLine(const std::string& line, Clock::time_point at);
    long long send(const std::string& commandJson);
    template <typename... Args>
    long long command(Args&&... args);
    void checkAlive();
    bool advancing() const { return haveTime_ && !pause_ && !idle_ && !coreIdle_ && !restartPending_; }
    double positionAt(Clock::time_point t) const;
    void anchor(double ms, Clock::time_point t);
    void timeReport(double ms, Clock::time_point t);
    void reap();
    void seek(double seconds, const char* how);

    std::string socketPath_;
    int fd_ = -1;
    bool found_ = false;
    bool alive_ = false;
    pid_t child_ = -1;
    Clock::time_point startedAt_{};
    std::string inbuf_;
    long long nextRequest_ = 100;

    // What the player last told us.
    bool pause_ = true;
    bool idle_ = true;
    bool coreIdle_ = true;
    int playlistPos_ = -1;
    int playlistCount_ = 0;
    bool haveTime_ = false;
    bool restartPending_ = false;
    bool freshStart_ = false;
    bool loading_ = false;
    long long pendingSeekMs_ = -1;
    double anchorMs_ = 0;
    LateReportFilter lateReports_;
    Clock::time_point anchorAt_{};
    Clock::time_point lastHeard_{};
    // A seek the desk asked for: reports are ignored until the player says
    // it started (1 → 2) and finished (2 → 0) seeking.
    int seekState_ = 0;
    Clock::time_point seekSent_{};
    long long connectRequest_ = -1;
    unsigned seenInitial_ = 0;
    long long probeRequest_ = -1;
    Clock::time_point probeSent_{};
    // The playlist's file names as mpv gave them, and the folder it runs in.
    std::vector<std::string> playlistNames_;
    std::string workingDirectory_;
    std::uint64_t playlistRevision_ = 0;
    // mpv's reason why the last file it tried failed, or empty.
    std::string failure_;
};

}  // namespace tolmara
