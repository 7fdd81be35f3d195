// SPDX-License-Identifier: Apache-2.0
// A second, plain connection to a running mpv that asks and waits for the
// answer: what the player itself says, for checking the desk against.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

namespace tolmara::testing {

class MpvTruth {
public:
    explicit MpvTruth(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~MpvTruth() {
        if (fd_ >= 0) close(fd_);
    }
    MpvTruth(const MpvTruth&) = delete;
    MpvTruth& operator=(const MpvTruth&) = delete;
    bool ok() const { return fd_ >= 0; }

    // The answer's data, or null after a second without one.
    nlohmann::json get(const std::string& property) {
        const long long id = ++request_;
        const std::string line =
            nlohmann::json{{"command", {"get_property", property}}, {"request_id", id}}.dump() + "\n";
        if (fd_ < 0 || ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0) return nullptr;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            for (size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
                const auto j = nlohmann::json::parse(buf_.substr(0, nl), nullptr, false);
                buf_.erase(0, nl + 1);
                if (j.is_object() && j.value("request_id", 0LL) == id) return j.value("data", nlohmann::json());
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char b[4096];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) return nullptr;
            buf_.append(b, static_cast<size_t>(n));
        }
        return nullptr;
    }
    // The player's position in ms, or -1.
    double timePosMs() {
        const auto d = get("time-pos");
        return d.is_number() ? d.get<double>() * 1000.0 : -1;
    }

private:
    int fd_ = -1;
    long long request_ = 0;
    std::string buf_;
};

}  // namespace tolmara::testing
