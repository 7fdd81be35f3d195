// The DMX line writer: a background thread that clocks each frame the event
// thread hands over onto a port, so the busy waits of the register sequence
// never hold up the desk.
//
// Hand-over: submit() copies the job into a triple buffer and never locks or
// waits. The writer always sends the newest job; a job submitted while a
// frame is on the line replaces any older one that has not started.
//
// Routing: frames go to the printer port named by the job's port address when
// it can be opened (tried on the writer thread, once per address until the
// event thread asks for a retry), otherwise to the virtual interface. Every
// failed attempt, and a port that stops working, gives one PortReport.
//
// submit(), flush() and takeReport() are for one event thread; the other
// calls may come from any thread.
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

#include "core/PortOutput.h"
#include "core/PpdevPort.h"
#include "core/VirtualInterface.h"

namespace tolmara {

struct PortReport {
    std::string message;
    bool deviceMissing = false;  // no such port on this machine
    std::uint16_t portAddress = 0;
};

class LineWriter {
public:
    // Opens the printer port at a base address; null with error filled when
    // it cannot.
    using PortOpener = std::function<std::unique_ptr<PpdevPort>(std::uint16_t base, PpdevError& error)>;

    static constexpr const char* kVirtualTarget = "virtual interface";
    static constexpr const char* kFixedTarget = "fixed output";
    static constexpr const char* kNoTarget = "none";

    // Opens ports through the real ppdev driver.
    static PortOpener systemPorts();

    // openPort may be empty: then every frame goes to the virtual interface.
    // A fixedOutput, when given, receives every frame instead of any routing.
    explicit LineWriter(PortOpener openPort = systemPorts(), PortOutput* fixedOutput = nullptr,
                        VirtualInterface::Options virtualOptions = {});
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Hands a frame to the writer. Never blocks.
    void submit(const FrameJob& job);
    // Try opening printer ports again from the next frame on.
    void requestRetry();
    // The oldest report not yet taken.
    std::optional<PortReport> takeReport();

    // Where the last frame went: kVirtualTarget, a device path, kFixedTarget,
    // or kNoTarget before the first frame.
    std::string currentTarget() const;
    const VirtualInterface& virtualInterface() const { return virtual_; }
    std::uint64_t framesWritten() const { return framesWritten_.load(std::memory_order_acquire); }
    // Waits until the newest submitted job is on the line (older ones may
    // have been replaced). For tests and orderly shutdown.
    void flush();

private:
    struct Slot {
        FrameJob job;
        std::uint32_t sequence = 0;
    };

    void run();
    PortOutput& route(std::uint16_t address);
    void checkPortHealth();
    void closePort();
    void report(const PpdevError& error, std::uint16_t address);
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
    std::atomic<std::uint32_t> pending_{0};  // sequence of the newest submitted job
    std::atomic<std::uint32_t> done_{0};     // sequence of the newest job on the line
    std::atomic<std::uint64_t> framesWritten_{0};
    std::atomic<std::uint32_t> retryGeneration_{0};
    std::atomic<bool> stop_{false};

    PortOpener openPort_;
    PortOutput* fixedOutput_;
    VirtualInterface virtual_;

    // Writer thread only.
    std::unique_ptr<PpdevPort> port_;
    std::vector<std::uint16_t> failedAddresses_;  // since the last retry
    std::uint32_t seenGeneration_ = 0;

    mutable std::mutex reportMutex_;
    std::deque<PortReport> reports_;
    std::string target_ = kNoTarget;
    std::atomic<bool> hasReport_{false};

    std::thread thread_;
};

}  // namespace tolmara
