// SPDX-License-Identifier: Apache-2.0
#include "events/MpvPlayer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace tolmara {

namespace {

using json = nlohmann::json;

// Observed properties, by the id mpv reports them with.
enum Observed : int {
    kPause = 1, kIdle = 2, kPlaylistPos = 3, kPlaylistCount = 4, kCoreIdle = 5, kTimePos = 6,
    kPlaylist = 7, kWorkingDirectory = 8, kLastObserved = kWorkingDirectory
};
constexpr const char* kObservedNames[] = {"",         "pause",     "idle-active", "playlist-pos",
                                          "playlist-count", "core-idle", "time-pos", "playlist", "working-directory"};
constexpr unsigned kAllSeen = (2u << kLastObserved) - 1;

constexpr auto kProbeAfter = std::chrono::milliseconds(250);
constexpr auto kSeekGiveUp = std::chrono::milliseconds(1000);
constexpr auto kConnectWait = std::chrono::milliseconds(300);
// How long a player just started may take to open its socket.
constexpr auto kComingUp = std::chrono::seconds(10);
constexpr size_t kMaxLine = 1 << 20;

bool ownPrivateFolder(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0077) == 0;
}

// Closes every descriptor from 3 up in the started player, so it holds none
// of the desk's (the line to olad, its pipes, sockets) after the desk ends.
void closeInheritedDescriptors(posix_spawn_file_actions_t& files) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
#else
    std::vector<int> open;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (const dirent* e = readdir(d)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0' && fd >= 3 && fd != own) open.push_back(static_cast<int>(fd));
        }
        closedir(d);
    }
    for (int fd : open) {
        if (fcntl(fd, F_GETFD) >= 0) posix_spawn_file_actions_addclose(&files, fd);
    }
#endif
}

double msSince(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

std::string MpvPlayer::defaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st {};
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
            return std::string(runtime) + "/tolmara-mpv.sock";
    }
    const std::string dir = "/tmp/tolmara-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!ownPrivateFolder(dir)) return {};
    return dir + "/mpv.sock";
}

MpvPlayer::MpvPlayer(std::string socketPath) : socketPath_(std::move(socketPath)) {}

MpvPlayer::~MpvPlayer() {
    disconnect();
    reap();
}

void MpvPlayer::resetState() {
    inbuf_.clear();
    if (!playlistNames_.empty()) ++playlistRevision_;
    playlistNames_.clear();
    pause_ = true;
    idle_ = true;
    coreIdle_ = true;
    playlistPos_ = -1;
    playlistCount_ = 0;
    haveTime_ = false;
    restartPending_ = false;
    freshStart_ = false;
    loading_ = false;
    pendingSeekMs_ = -1;
    anchorMs_ = 0;
    probeRequest_ = -1;
    seekState_ = 0;
    connectRequest_ = -1;
    seenInitial_ = 0;
    failure_.clear();
}

void MpvPlayer::disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    alive_ = false;
}

void MpvPlayer::reap() {
    if (child_ > 0) {
        int status = 0;
        const pid_t r = waitpid(child_, &status, WNOHANG);
        // Gone: ended now, or already collected by someone else.
        if (r == child_ || (r < 0 && errno == ECHILD)) child_ = -1;
    }
}

// ---- connecting and starting ----

bool MpvPlayer::connect() {
    disconnect();
    resetState();
    reap();
    found_ = false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath_.empty() || socketPath_.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        disconnect();
        return false;
    }
    alive_ = true;
    for (int id = kPause; id <= kLastObserved; ++id) connectRequest_ = command("observe_property", id, kObservedNames[id]);
    // A player answers each observation at once with the current value;
    // something that does not answer is not a player.
    const auto until = Clock::now() + kConnectWait;
    while (alive_ && seenInitial_ != kAllSeen && Clock::now() < until)
        waitAndPump(std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()));
    if ((seenInitial_ & 1) == 0) {
        disconnect();
        return false;
    }
    found_ = true;
    lastHeard_ = Clock::now();
    return true;
}

bool MpvPlayer::start() {
    reap();
    if (socketPath_.empty()) return false;
    // One player per socket: a player already answering there (started by
    // an earlier RUN, or by this desk's last run) holds the playlist, so it
    // is taken rather than replaced by a second one.
    const bool wasFound = found_;
    if (connect()) return true;
    found_ = wasFound;
    // The player started a moment ago is still coming up.
    if (child_ > 0 && Clock::now() - startedAt_ < kComingUp) return true;
    std::vector<std::string> words = launcher;
    words.insert(words.end(), {"mpv", "--no-config", "--idle=yes", "--force-window=yes", "--keep-open=no",
                               "--no-terminal", "--ytdl=no", "--title=${?media-title:${media-title}}${!media-title:mpv}",
                               "--input-ipc-server=" + socketPath_});
    words.insert(words.end(), extraOptions.begin(), extraOptions.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    // The player runs on its own: no terminal (it is told so) and none of the
    // desk's pipes, so whoever reads the desk's output sees it end with the desk.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    closeInheritedDescriptors(files);
    posix_spawnattr_init(&attr);
    // Its own session: the player outlives the desk and ignores its terminal.
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    child_ = pid;
    startedAt_ = Clock::now();
    return true;
}

// ---- talking ----

long long MpvPlayer::send(const std::string& commandJson) {
    if (!alive_) return -1;
    const long long id = nextRequest_++;
    std::string line = commandJson;
    line.pop_back();   // the closing brace of {"command":[...]}
    line += ",\"request_id\":" + std::to_string(id) + "}\n";
    size_t done = 0;
    const auto until = Clock::now() + probeTimeout;
    while (done < line.size()) {
        const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd_, POLLOUT, 0};
            if (left > 0 && poll(&p, 1, static_cast<int>(left)) > 0) continue;
            // A player that takes nothing in is hung: drop the command, and the
            // connection if it is half written.
            if (done > 0) disconnect();
            return -1;
        }
        disconnect();
        return -1;
    }
    return id;
}

template <typename... Args>
long long MpvPlayer::command(Args&&... args) {
    json j;
    j["command"] = json::array({json(std::forward<Args>(args))...});
    return send(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

void MpvPlayer::pump() {
    if (!alive_) return;
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            inbuf_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        disconnect();   // the player has gone
        break;
    }
    if (inbuf_.empty()) return;
    const auto now = Clock::now();
    size_t start = 0;
    for (size_t nl; (nl = inbuf_.find('\n', start)) != std::string::npos; start = nl + 1) {
        handleLine(inbuf_.substr(start, nl - start), now);
    }
    inbuf_.erase(0, start);
    if (inbuf_.size() > kMaxLine) inbuf_.clear();
}

bool MpvPlayer::waitAndPump(std::chrono::microseconds limit) {
    if (!alive_) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ms = static_cast<int>(std::max<long long>(0, (limit.count() + 999) / 1000));
    const int r = poll(&p, 1, ms);
    if (r <= 0) return false;
    pump();
    return true;
}

void MpvPlayer::handleLine(const std::string& line, Clock::time_point at) {
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    lastHeard_ = at;
    if (auto e = j.find("event"); e != j.end() && e->is_string()) {
        const std::string& ev = e->get_ref<const std::string&>();
        if (ev == "property-change") {
            const int id = j.value("id", 0);
            if (id >= kPause && id <= kLastObserved) seenInitial_ |= 1u << id;
            const json data = j.contains("data") ? j["data"] : json();
            switch (id) {
            case kPause:
                if (data.is_boolean() && data.get<bool>() != pause_) {
                    anchor(positionAt(at), at);
                    pause_ = data.get<bool>();
                }
                break;
            case kIdle:
                if (data.is_boolean()) idle_ = data.get<bool>();
                break;
            case kCoreIdle:
                // The music halts without a pause too (a stalled read).
                if (data.is_boolean() && data.get<bool>() != coreIdle_) {
                    anchor(positionAt(at), at);
                    coreIdle_ = data.get<bool>();
                }
                break;
            case kPlaylistPos:
                if (data.is_number_integer() && data.get<int>() != playlistPos_) {
                    playlistPos_ = data.get<int>();
                    anchor(0, at);
                }
                break;
            case kPlaylistCount:
                if (data.is_number_integer()) playlistCount_ = std::max(0, data.get<int>());
                break;
            case kPlaylist: {
                std::vector<std::string> names;
                if (data.is_array()) {
                    for (const json& entry : data) {
                        names.push_back(entry.is_object() && entry.contains("filename") && entry["filename"].is_string()
                                            ? entry["filename"].get<std::string>()
                                            : std::string());
                    }
                }
                if (names != playlistNames_) {
                    playlistNames_ = std::move(names);
                    ++playlistRevision_;
                }
                break;
            }
            case kWorkingDirectory:
                if (data.is_string() && data.get<std::string>() != workingDirectory_) {
                    workingDirectory_ = data.get<std::string>();
                    ++playlistRevision_;
                }
                break;
            case kTimePos:
                if (seekState_ != 0) break;   // from before the seek asked for
                if (data.is_number()) timeReport(data.get<double>() * 1000.0, at);
                else haveTime_ = false;
                break;
            default: break;
            }
        } else if (ev == "seek" || ev == "start-file") {
            anchor(positionAt(at), at);
            restartPending_ = true;
            if (ev == "start-file") loading_ = true;
            if (ev == "seek" && seekState_ == 1) seekState_ = 2;
        } else if (ev == "end-file") {
            // A file that could not be played: mpv's own reason, for the operator.
            if (j.value("reason", std::string()) == "error") {
                failure_ = j.value("file_error", std::string());
                if (failure_.empty()) failure_ = "error";
            }
        } else if (ev == "file-loaded") {
            loading_ = false;
            failure_.clear();
            if (pendingSeekMs_ >= 0) {
                seek(static_cast<double>(pendingSeekMs_) / 1000.0, "absolute+exact");
                pendingSeekMs_ = -1;
            }
        } else if (ev == "playback-restart") {
            if (seekState_ == 1) return;   // the load's own restart; ours is still to come
            anchor(positionAt(at), at);
            restartPending_ = false;
            seekState_ = 0;
            freshStart_ = true;   // the next report sets the position outright
        }
        return;
    }
    const long long request = j.value("request_id", 0LL);
    if (request > 0 && request == connectRequest_) seenInitial_ |= 1;
    // A probe's answer shows the player is alive; its position is the
    // player's last step, often well behind, so it is not used.
    if (request > 0 && request == probeRequest_) probeRequest_ = -1;
}

// ---- the running position ----

double MpvPlayer::positionAt(Clock::time_point t) const {
    if (!haveTime_) return anchorMs_;
    return advancing() ? anchorMs_ + msSince(anchorAt_, t) : anchorMs_;
}

// The running position set outright (a pause, a seek, a new song): the
// reports from before no longer say where the music is.
void MpvPlayer::anchor(double ms, Clock::time_point t) {
    anchorMs_ = std::max(0.0, ms);
    anchorAt_ = t;
    lateReports_.reset();
}

// Reports are read when the desk next looks, so each may be a little late;
// lateReports_ places the running position from the latest of them. Jumps
// come with a seek event, but one far behind without it is a jump too.
void MpvPlayer::timeReport(double ms, Clock::time_point t) {
    if (!haveTime_ || !advancing() || freshStart_) {
        haveTime_ = true;
        freshStart_ = false;
        anchor(ms, t);
    }
    anchorMs_ = std::max(0.0, lateReports_.follow(ms, std::chrono::duration<double, std::milli>(t.time_since_epoch()).count()));
    anchorAt_ = t;
}

void MpvPlayer::seek(double seconds, const char* how) {
    if (command("seek", seconds, how) < 0) return;
    seekState_ = 1;
    seekSent_ = Clock::now();
    restartPending_ = true;
}

void MpvPlayer::checkAlive() {
    const auto now = Clock::now();
    // A seek the player refused never finishes.
    if (seekState_ != 0 && now - seekSent_ > kSeekGiveUp) {
        seekState_ = 0;
        restartPending_ = false;
    }
    if (!alive_ || !advancing()) return;
    if (now - lastHeard_ < kProbeAfter) return;
    // Silent during playback: ask once, wait a few ms at most.
    if (probeRequest_ < 0 || now - probeSent_ > kProbeAfter) {
        probeRequest_ = command("get_property", "time-pos");
        probeSent_ = now;
    }
    if (probeRequest_ < 0) return;
    const auto until = now + probeTimeout;
    while (alive_ && probeRequest_ >= 0 && Clock::now() < until) {
        if (!waitAndPump(std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()))) break;
    }
}

// ---- transport ----

void MpvPlayer::play() {
    pump();
    if (!alive_) return;
    if (idle_ && playlistCount_ > 0) command("playlist-play-index", std::max(0, playlistPos_));
    command("set_property", "pause", false);
    if (pause_) {
        anchor(positionAt(Clock::now()), Clock::now());
        pause_ = false;
    }
}

void MpvPlayer::pause() {
    pump();
    if (!alive_) return;
    command("cycle", "pause");
    const auto now = Clock::now();
    anchor(positionAt(now), now);
    pause_ = !pause_;
}

// mpv's own stop empties the playlist; the desk's stop only rewinds.
void MpvPlayer::stop() {
    pump();
    if (!alive_) return;
    command("set_property", "pause", true);
    seek(0, "absolute+exact");
    pause_ = true;
    anchor(0, Clock::now());
}

void MpvPlayer::previous() {
    pump();
    command("playlist-prev");
}

void MpvPlayer::next() {
    pump();
    command("playlist-next");
}

void MpvPlayer::back5s() {
    pump();
    const auto now = Clock::now();
    const double from = positionAt(now);
    seek(-5, "relative+exact");
    anchor(from - 5000, now);
}

void MpvPlayer::forward5s() {
    pump();
    const auto now = Clock::now();
    const double from = positionAt(now);
    seek(5, "relative+exact");
    anchor(from + 5000, now);
}

void MpvPlayer::appendFile(const std::string& path) {
    pump();
    command("loadfile", path, "append-play");
}

void MpvPlayer::jumpTo(long long ms) {
    pump();
    if (!alive_) return;
    ms = std::max(0LL, ms);
    if (loading_) {
        pendingSeekMs_ = ms;   // sent once the track is loaded
        seekState_ = 1;
        seekSent_ = Clock::now();
    } else {
        seek(static_cast<double>(ms) / 1000.0, "absolute+exact");
    }
    restartPending_ = true;
    haveTime_ = true;
    anchor(static_cast<double>(ms), Clock::now());
}

void MpvPlayer::selectEntry(int index) {
    pump();
    if (!alive_ || index < 0) return;
    command("set_property", "playlist-pos", index);
    if (index < playlistCount_ && index != playlistPos_) {
        playlistPos_ = index;
        loading_ = true;
        restartPending_ = true;
        haveTime_ = false;
        anchor(0, Clock::now());
    }
}

// ---- queries ----

int MpvPlayer::playStatus() {
    pump();
    checkAlive();
    reap();
    if (!alive_) return 0;
    if (!pause_ && !idle_ && playlistPos_ >= 0 && Clock::now() - lastHeard_ > silenceLimit) return 0;
    return !pause_ && !idle_ && playlistPos_ >= 0 ? 1 : 0;
}

long long MpvPlayer::songPositionMs() {
    pump();
    if (!alive_) return 0;
    return std::llround(std::max(0.0, positionAt(Clock::now())));
}

std::vector<std::string> MpvPlayer::playlistFiles() const {
    std::vector<std::string> files;
    if (!alive_) return files;
    files.reserve(playlistNames_.size());
    for (const std::string& name : playlistNames_) {
        const bool relative = !name.empty() && name[0] != '/' && name.find("://") == std::string::npos;
        files.push_back(relative && !workingDirectory_.empty() ? workingDirectory_ + "/" + name : name);
    }
    return files;
}

int MpvPlayer::playlistLength() {
    pump();
    return alive_ ? playlistCount_ : 0;
}

int MpvPlayer::playlistPosition() {
    pump();
    return alive_ ? std::max(0, playlistPos_) : 0;
}

}  // namespace tolmara
