// SPDX-License-Identifier: Apache-2.0
// Names that are not regular files: a named pipe with no writer, a character
// device, a Unix socket and a folder. Every loader must refuse them at once.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmara::testing {

struct OddFile {
    std::string kind;  // as the refusal names it
    std::string path;
};

// Makes the odd files in folder (the device is /dev/null).
inline std::vector<OddFile> makeOddFiles(const std::string& folder) {
    std::vector<OddFile> files;
    const std::string fifo = folder + "/pipe";
    ::mkfifo(fifo.c_str(), 0644);
    files.push_back({"a named pipe (FIFO)", fifo});
    files.push_back({"a character device", "/dev/null"});
    const std::string sock = folder + "/socket";
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(s);  // the socket's name stays in the folder
    files.push_back({"a socket", sock});
    const std::string dir = folder + "/folder";
    ::mkdir(dir.c_str(), 0755);
    files.push_back({"a folder", dir});
    return files;
}

// Guards a step that must not wait on a named pipe: should it still run after
// a generous time, the pipe gets a writer that closes at once, which ends the
// wait, and blocked() reports it. The test then fails instead of hanging.
class PipeWatch {
public:
    explicit PipeWatch(std::string pipe) : pipe_(std::move(pipe)), thread_([this] { watch(); }) {}
    ~PipeWatch() { finish(); }
    // Call when the step is over; true when the step had to be released.
    bool blocked() {
        finish();
        return blocked_;
    }

private:
    void watch() {
        std::unique_lock lock(m_);
        if (cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
        blocked_ = true;
        // A reader is waiting in open(), so a non-blocking writer gets in.
        int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    void finish() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::string pipe_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool blocked_ = false;
    std::thread thread_;
};

}  // namespace tolmara::testing
