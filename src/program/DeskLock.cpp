// SPDX-License-Identifier: Apache-2.0
#include "program/DeskLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "events/MpvPlayer.h"
#include "platform/AtomicSave.h"

namespace tolmara {

namespace {

// The pid the holder wrote, 0 when there is none (yet).
long pidIn(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

// The program a process runs ("tolmara-headless"): the file name of its
// command, which, unlike the kernel's short name, is never cut.
std::string processName(long pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string command;
    std::getline(cmdline, command, '\0');
    return command.substr(command.find_last_of('/') + 1);
}

}  // namespace

std::string DeskLock::defaultPath() {
    const std::string socket = MpvPlayer::defaultSocketPath();
    if (socket.empty()) return {};
    return folderOf(socket) + "/tolmara.lock";
}

DeskLock::DeskLock(std::string path) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem_ = path + ": " + std::strerror(errno) + "; a second desk for this user would not be noticed";
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Ours: the file now names this process.
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            problem_ = path + ": " + std::strerror(errno) + "; a second desk will not see this one's process number";
        }
        fd_ = fd;
        return;
    }
    if (errno != EWOULDBLOCK) {
        problem_ = path + ": " + std::strerror(errno) + "; a second desk for this user would not be noticed";
        ::close(fd);
        return;
    }
    // Held: the holder writes its pid just after taking it.
    long pid = pidIn(fd);
    for (int i = 0; i < 10 && pid == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pid = pidIn(fd);
    }
    ::close(fd);
    holder_ = "another desk is running for this user";
    if (pid != 0) {
        holder_ += " as process " + std::to_string(pid);
        if (const std::string name = processName(pid); !name.empty()) holder_ += " (" + name + ")";
    }
}

DeskLock::~DeskLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tolmara
