// SPDX-License-Identifier: Apache-2.0
// The DMX line writer: a background thread that clocks each frame the event
// thread hands over onto a port, so the busy waits of the register sequence
// never hold up the desk.
//
// Hand-over: submit() copies the job into a triple buffer and never locks or
// waits. The writer always sends the newest job; a job submitted while a
// frame is on the line replaces any older one that has not started.
//
// The virtual interface only decodes, so while frames go there (the virtual
// route, or a printer port that could not be opened and is not being
// retried) with short waits and the writer has nothing on hand, submit()
// decodes the frame on the calling thread instead: a sleeping desk then
// wakes one thread per frame, not two. Long counted waits still go to the
// writer, so the caller never stalls, and the first frame after a route
// change goes through the writer, which lets go of a port or olad.
//
// Routing follows the route the desk chose (setRoute):
// - Printer: the printer port named by the job's port address when it can be
//   opened (tried on the writer thread, once per address until the event
//   thread asks for a retry), otherwise the virtual interface. Every failed
//   attempt, and a port that stops working, gives one PortReport.
// - Virtual: the virtual interface only; no port is opened.
// - Ola: an OLA universe through olad (see OlaOutput); while olad cannot be
//   reached, the virtual interface, with one PortReport per outage.
//
// submit(), setRoute(), flush() and takeReport() are for one event thread;
// the other calls may come from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/OlaLink.h"
#include "core/OlaOutput.h"
#include "core/PortOutput.h"
#include "core/PpdevPort.h"
#include "core/VirtualInterface.h"

namespace tolmara {

struct PortReport {
    std::string message;
    bool deviceMissing = false;  // no such port on this machine
    std::uint16_t portAddress = 0;
    bool ola = false;            // about olad rather than a printer port
};

// Where the desk wants its frames.
struct OutputRoute {
    enum class Kind : std::uint8_t { Printer, Virtual, Ola };
    Kind kind = Kind::Printer;
    std::uint32_t universe = 1;  // Ola only
    std::uint16_t address = 1;   // Ola only: the channel that takes slot 0
    friend bool operator==(const OutputRoute&, const OutputRoute&) = default;
};

class LineWriter {
public:
    // Opens the printer port at a base address; null with error filled when
    // it cannot.
    using PortOpener = std::function<std::unique_ptr<PpdevPort>(std::uint16_t base, PpdevError& error)>;

    static constexpr const char* kVirtualTarget = "virtual interface";
    static constexpr const char* kFixedTarget = "fixed output";
    static constexpr const char* kNoTarget = "none";
    // Most counted-wait rounds a frame may hold to be decoded on the
    // submitting thread (a few tens of microseconds; a show's default
    // waits need about 10,000).
    static constexpr std::int64_t kInlineWaitRounds = 200'000;

    // Opens ports through the real ppdev driver.
    static PortOpener systemPorts();

    // openPort may be empty: then every printer-port frame goes to the
    // virtual interface. A fixedOutput, when given, receives every frame
    // instead of any routing. olaLinks reaches olad (empty: no OLA).
    explicit LineWriter(PortOpener openPort = systemPorts(), PortOutput* fixedOutput = nullptr,
                        VirtualInterface::Options virtualOptions = {},
                        OlaLinkFactory olaLinks = systemOlaLinks(), OlaOutput::ClockFn olaClock = {});
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Hands a frame to the writer. Never blocks.
    void submit(const FrameJob& job);
    // Try opening printer ports (or reaching olad) again from the next frame on.
    void requestRetry();
    // Where frames go from the next frame on. Never blocks.
    void setRoute(OutputRoute route);
    OutputRoute route() const;
    // The source priority of frames to olad (0..200), from the next frame on.
    void setOlaPriority(std::uint8_t priority) { olaPriority_.store(priority, std::memory_order_relaxed); }
    std::uint8_t olaPriority() const { return olaPriority_.load(std::memory_order_relaxed); }
    // The oldest report not yet taken.
    std::optional<PortReport> takeReport();

    // The printer route's port could not be used: the last frame went to
    // the virtual interface instead, and no retry has been asked for since.
    bool printerFellBack() const;
    // Where the last frame went: kVirtualTarget, a device path, "OLA
    // universe N" (or "OLA universe N from address A"), kFixedTarget, or
    // kNoTarget before the first frame.
    std::string currentTarget() const;
    static std::string olaTarget(std::uint32_t universe, std::uint16_t address = 1);
    const VirtualInterface& virtualInterface() const { return virtual_; }
    // Frames per second that reached olad (0 when none lately).
    double olaFrameRate() const { return ola_.frameRate(); }
    std::uint64_t olaFramesSent() const { return ola_.framesSent(); }
    // Frames left out because olad had not yet taken the ones before.
    std::uint64_t olaFramesDropped() const { return ola_.framesDropped(); }
    std::uint64_t framesWritten() const { return framesWritten_.load(std::memory_order_acquire); }
    // Frames decoded on the submitting thread rather than the writer's.
    std::uint64_t framesWrittenInline() const { return framesInline_.load(std::memory_order_relaxed); }
    // Waits until the newest submitted job is on the line (older ones may
    // have been replaced). For tests and orderly shutdown.
    void flush();

private:
    struct Slot {
        FrameJob job;
        std::uint32_t sequence = 0;
    };

    // What a frame went to. A port that was closed and opened again is a
    // new target even when the new object sits at the old one's address.
    struct TargetId {
        enum class Kind : std::uint8_t { None, Fixed, Virtual, Port, Ola };
        Kind kind = Kind::None;
        std::uint64_t id = 0;  // Port: the opening's number; Ola: the universe | address << 32
        friend bool operator==(const TargetId&, const TargetId&) = default;
    };

    void run();
    bool canWriteInline(const FrameJob& job) const;
    std::uint64_t fallbackAfter(const TargetId& target, const FrameJob& job) const;
    TargetId send(const FrameJob& job);
    TargetId sendToPrinter(const FrameJob& job);
    TargetId sendToOla(const FrameJob& job, const OutputRoute& route);
    void noteRetry();
    PortOutput& routePort(std::uint16_t address);
    void checkPortHealth();
    void closePort();
    void report(const PpdevError& error, std::uint16_t address);
    void pushReport(PortReport r);
    void setTarget(const std::string& target);

    // Triple buffer: the submitter owns slots_[writeIndex_], the writer owns
    // slots_[readIndex_], and middle_ holds the third index plus kFresh when
    // it carries a job the writer has not taken yet.
    static constexpr std::uint8_t kIndexMask = 3;
    static constexpr std::uint8_t kFresh = 4;
    std::array<Slot, 3> slots_{};
    std::uint8_t writeIndex_ = 0;
    std::uint8_t readIndex_ = 1;
    std::atomic<std::uint8_t> middle_{2};

    std::uint32_t submitted_ = 0;            // event thread only
    // Event thread only: the writer has sent a frame on the current route
    // since it was set, so it holds no port or olad link to let go of.
    bool routeSettled_ = false;
    std::atomic<std::uint32_t> pending_{0};  // sequence of the newest submitted job
    std::atomic<std::uint32_t> done_{0};     // sequence of the newest job on the line
    std::atomic<std::uint64_t> framesWritten_{0};
    std::atomic<std::uint64_t> framesInline_{0};
    // Set by the writer after each frame: nonzero (kFallbackSet | retry
    // generation << 16 | port address) when that frame went to the virtual
    // interface because the printer port at that address cannot be used.
    static constexpr std::uint64_t kFallbackSet = std::uint64_t{1} << 63;
    std::atomic<std::uint64_t> printerFallback_{0};
    std::atomic<std::uint32_t> retryGeneration_{0};
    std::atomic<std::uint64_t> route_{0};  // packed OutputRoute
    std::atomic<std::uint8_t> olaPriority_{kDefaultOlaPriority};
    std::atomic<bool> stop_{false};

    PortOpener openPort_;
    PortOutput* fixedOutput_;
    VirtualInterface virtual_;

    // Writer thread only.
    std::unique_ptr<PpdevPort> port_;
    std::uint64_t portOpenings_ = 0;  // numbers each opened port
    OlaOutput ola_;
    std::vector<std::uint16_t> failedAddresses_;  // since the last retry
    std::uint32_t seenGeneration_ = 0;

    mutable std::mutex reportMutex_;
    std::deque<PortReport> reports_;
    std::string target_ = kNoTarget;
    std::atomic<bool> hasReport_{false};

    std::thread thread_;
};

}  // namespace tolmara
