// SPDX-License-Identifier: Apache-2.0
// A private olad for tests and benchmarks, and a client that listens to a
// universe. Nothing here is used by the desk itself.
//
// Isolation: enterPrivateNetwork() moves the calling thread, and every
// thread and process it starts afterwards, into a network namespace of its
// own with only the loopback interface up (what `unshare -n` does). The
// daemon is started from there, so olad's RPC port 9010 on 127.0.0.1 exists
// only inside that namespace, and the desk's line writer and the listener,
// started afterwards by the same thread, reach it there. Call it first thing
// in a test (each test program under ctest is a process of its own) and
// before starting any thread that should see the daemon.
//
// The daemon runs as an unprivileged user (olad refuses root) from a
// temporary config folder in which every plugin is disabled, with no web
// server and no DNS-SD registration. A universe a client registers for needs
// no plugin: olad passes the frames of one client to the others.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmara {

// Empty on success (also when already inside); otherwise why not (not root,
// unshare not permitted).
std::string enterPrivateNetwork();

class PrivateOlad {
public:
    // Every plugin olad 0.10 ships; each gets "enabled = false".
    static const std::vector<std::string>& pluginNames();

    // Starts olad in the current network namespace and waits until its RPC
    // port answers. Null with whyNot filled when olad cannot run here.
    static std::unique_ptr<PrivateOlad> start(std::string& whyNot);
    ~PrivateOlad();
    PrivateOlad(const PrivateOlad&) = delete;
    PrivateOlad& operator=(const PrivateOlad&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // Ends the daemon by its pid (SIGTERM, then SIGKILL) and waits for it.
    void stop();
    // Starts it again from the same folder; false with whyNot filled.
    bool restart(std::string& whyNot);
    // SIGSTOP / SIGCONT: a daemon that stops reading.
    void pause();
    void resume();
    // What olad wrote to stdout and stderr, for failure messages.
    std::string log() const;

private:
    PrivateOlad() = default;
    bool launch(std::string& whyNot);

    std::string folder_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    pid_t pid_ = -1;
};

// A libola client registered for one universe, keeping every frame that
// arrives with its arrival time. Runs its own thread.
class OlaUniverseListener {
public:
    using Clock = std::chrono::steady_clock;
    struct Frame {
        Clock::time_point at;
        std::vector<std::uint8_t> channels;
    };

    // Connects (never starting a daemon) and registers; null with whyNot.
    static std::unique_ptr<OlaUniverseListener> start(unsigned universe, std::string& whyNot);
    ~OlaUniverseListener();

    std::vector<Frame> frames() const;
    std::size_t count() const;
    // Waits until at least n frames have arrived or the timeout passes.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout) const;
    void clear();

    struct Impl;

private:
    explicit OlaUniverseListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolmara
