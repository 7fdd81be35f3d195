// SPDX-License-Identifier: Apache-2.0
// Frames to an OLA universe, on the line writer's thread.
//
// Slot i of the frame carries the desk's address i + 1, which goes to
// channel A + i of the universe for a start address A (1..257): slots
// 0..255 are channels A..A + 255, or slots 0..63 are channels A..A + 63 with
// the 256-channel option off. The channels below A are sent as 0. Slot 256
// is always 0 and has no channel. olad puts the start code 0 in front.
//
// While olad cannot be reached, send() says so and the caller puts the frame
// elsewhere; a new connection is tried at most once per kReconnectEvery, so
// a missing daemon costs one refused connect a second. Each outage gives one
// report, when it starts.
//
// A daemon that stops reading keeps its connection but is sent no backlog:
// frames are left out until it answers (a short hiccup is let pass), and
// after kStalledAfter without an answer the outage counts as one like the
// others: the frames go elsewhere and it is reported once. When the daemon
// reads again, the current frame is the next it gets.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/OlaLink.h"
#include "core/PortOutput.h"
#include "core/ShowState.h"

namespace tolmara {

// Frames per second over the last few frames; 0 after a quiet spell.
// record() from one thread, rate() from any.
class FrameRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kWindow = 16;
    static constexpr std::chrono::milliseconds kQuietAfter{2000};

    void record(Clock::time_point at);
    double rate(Clock::time_point now) const;
    void reset();

private:
    mutable std::mutex mutex_;
    std::array<Clock::time_point, kWindow> ends_{};
    int count_ = 0;
    int next_ = 0;
};

// The number of DMX channels a frame gives OLA: slots 0..lastSlot - 1,
// never more than 256.
int olaChannelCount(std::int16_t lastSlot);

// Where and how frames go to olad: the universe, the channel that takes
// slot 0, and the source priority.
struct OlaDestination {
    static constexpr std::uint16_t kMaxAddress = 257;  // 256 slots end at channel 512
    OlaDestination(unsigned u = 1, std::uint16_t a = 1, std::uint8_t p = kDefaultOlaPriority)
        : universe(u), address(a), priority(p) {}
    unsigned universe;
    std::uint16_t address;
    std::uint8_t priority;
    friend bool operator==(const OlaDestination&, const OlaDestination&) = default;
};

// What the desk says when olad cannot be reached.
std::string olaNotRunningMessage(const std::string& detail);

class OlaOutput {
public:
    using Clock = std::chrono::steady_clock;
    using ClockFn = std::function<Clock::time_point()>;
    static constexpr std::chrono::milliseconds kReconnectEvery{1000};
    static constexpr std::chrono::milliseconds kStalledAfter{1000};

    // links may be empty (a build without libola): then nothing is ever sent.
    explicit OlaOutput(OlaLinkFactory links, ClockFn clock = {});

    // Sends the frame to the universe. False when it did not go out; report
    // is then filled when this frame found the daemon newly unreachable.
    bool send(const OlaDestination& to, const FrameJob& job, std::optional<std::string>& report);
    // The operator chose OLA again: connect at the next frame and report a
    // failure again.
    void retryNow();
    // Frames sent from now on go elsewhere: close the connection.
    void disconnect();

    bool connected() const { return link_ && link_->connected(); }
    double frameRate() const { return meter_.rate(now()); }
    // Frames that reached the daemon.
    std::uint64_t framesSent() const { return sent_.load(std::memory_order_relaxed); }
    // Frames left out because the daemon had not taken the ones before.
    std::uint64_t framesDropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
    bool ensureConnected(Clock::time_point t, std::optional<std::string>& report);
    void lost(Clock::time_point t, const std::string& detail, std::optional<std::string>& report);

    OlaLinkFactory links_;
    ClockFn clock_;
    std::unique_ptr<OlaLink> link_;
    std::array<std::uint8_t, 512> channels_{};  // the universe's channels as sent
    std::optional<Clock::time_point> nextAttempt_;  // empty: try at once
    bool reported_ = false;  // this outage has been reported
    bool active_ = false;    // frames have come since the last disconnect
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> dropped_{0};
    FrameRateMeter meter_;
};

}  // namespace tolmara
