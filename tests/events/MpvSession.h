// SPDX-License-Identifier: Apache-2.0
// A real mpv for tests and measurements: a private 0700 folder for its socket
// and the short WAV files it plays, started without sound or picture inside a
// network namespace of its own (loopback only), and killed at the end.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DrumTrack.h"
#include "events/MpvPlayer.h"

namespace tolmara::testing {

inline bool mpvInstalled() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/mpv";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

class MpvSession {
public:
    MpvSession() : dir_(makeFolder()), player(dir_ + "/mpv.sock") {
        player.launcher = {"unshare", "-n"};
        player.extraOptions = {"--ao=null", "--vo=null", "--force-window=no"};
    }
    ~MpvSession() {
        killPlayer();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    MpvSession(const MpvSession&) = delete;
    MpvSession& operator=(const MpvSession&) = delete;

    // A silent mono WAV of the given length; returns its path.
    std::string writeWav(const std::string& name, double seconds) {
        const int rate = 8000;
        const std::string path = dir_ + "/" + name;
        tolmara::testing::writeWav(path, std::vector<float>(static_cast<size_t>(seconds * rate), 0.0f), rate);
        return path;
    }

    // RUN, then CONNECT! until the player answers (a few seconds at most).
    bool startAndConnect() {
        if (!player.start()) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (player.connect()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void killPlayer() {
        const pid_t pid = player.startedPid();
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    void signalPlayer(int sig) {
        if (player.startedPid() > 0) kill(player.startedPid(), sig);
    }

    const std::string& folder() const { return dir_; }

private:
    static std::string makeFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tolmara-mpv-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return {};
        chmod(tmpl.c_str(), 0700);
        return tmpl;
    }

    std::string dir_;

public:
    MpvPlayer player;
};

// Runs f every few ms until it holds or the time is up.
template <typename F>
bool waitFor(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

}  // namespace tolmara::testing
