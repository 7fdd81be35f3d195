// SPDX-License-Identifier: Apache-2.0
// The desk's connection to olad, the daemon that drives USB DMX interfaces
// and network DMX (Art-Net, sACN) through one API. The line writer talks to
// it through this small interface: the libola implementation lives in
// OlaClientLink.cpp, and FakeOlaLink stands in for the daemon in tests.
//
// A link is used by one thread (the line writer's). Nothing here blocks for
// long: connecting to a daemon that is not there fails at once, and a daemon
// that stops reading is sent no more frames until it answers again, so it
// never finds a backlog of stale frames when it resumes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmara {

class OlaLink {
public:
    virtual ~OlaLink() = default;
    // Connects to the daemon; false with error filled when it is not there.
    virtual bool connect(std::string& error) = 0;
    // Sends count DMX channels (1..count, start code 0) to a universe at a
    // source priority (0..200): olad gives the universe the frames of its
    // highest-priority source, and a source that goes quiet loses that place
    // after a few seconds. False when the daemon has gone: the link is then
    // closed and must be connected again.
    virtual bool send(unsigned universe, const std::uint8_t* channels, std::size_t count, std::uint8_t priority) = 0;
    virtual bool connected() const = 0;
    // Whether the last send() left its frame out because the daemon has not
    // yet answered the frames before it (the link stays up; the next frame
    // goes once it answers).
    virtual bool lastFrameDropped() const { return false; }
    // How long the daemon has left frames unanswered; zero while it keeps up.
    virtual std::chrono::milliseconds unansweredFor() const { return {}; }
};

using OlaLinkFactory = std::function<std::unique_ptr<OlaLink>()>;

// A sender's priority when none is chosen, and the highest there is.
inline constexpr std::uint8_t kDefaultOlaPriority = 100;
inline constexpr std::uint8_t kMaxOlaPriority = 200;

// olad's RPC port on 127.0.0.1.
inline constexpr std::uint16_t kOlaRpcPort = 9010;

// Links to the olad on this machine through libola, never starting a daemon
// itself. Empty when the desk was built without libola.
OlaLinkFactory systemOlaLinks(std::uint16_t rpcPort = kOlaRpcPort);
// Whether this build can reach olad at all.
bool olaSupportBuiltIn();

// A daemon for tests: up or down at the test's word, keeping every frame it
// receives. Links made by links() share it, so a test can take the daemon
// away while the line writer holds a link. Safe across threads.
class FakeOlaDaemon {
public:
    struct Received {
        unsigned universe = 0;
        std::vector<std::uint8_t> channels;
        std::uint8_t priority = 0;
    };

    void setUp(bool up);
    bool up() const;
    std::vector<Received> received() const;
    int connectAttempts() const;
    OlaLinkFactory links();

private:
    friend class FakeOlaLink;
    mutable std::mutex mutex_;
    bool up_ = true;
    int epoch_ = 0;  // moves when the daemon goes down: old links are dead
    int connectAttempts_ = 0;
    std::vector<Received> received_;
};

}  // namespace tolmara
