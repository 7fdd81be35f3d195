#include "core/LineWriter.h"

#include <algorithm>
#include <utility>

namespace tolmara {

LineWriter::PortOpener LineWriter::systemPorts() {
    return [](std::uint16_t base, PpdevError& error) {
        return PpdevPort::open(base, systemPpdevSyscalls(), error);
    };
}

LineWriter::LineWriter(PortOpener openPort, PortOutput* fixedOutput, VirtualInterface::Options virtualOptions)
    : openPort_(std::move(openPort)), fixedOutput_(fixedOutput), virtual_(std::move(virtualOptions)) {
    thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() {
    stop_.store(true, std::memory_order_release);
    // Wake the writer: it sleeps until the submitted sequence moves.
    pending_.fetch_add(1, std::memory_order_release);
    pending_.notify_one();
    thread_.join();
    port_.reset();
}

void LineWriter::submit(const FrameJob& job) {
    Slot& slot = slots_[writeIndex_];
    slot.job = job;
    slot.sequence = ++submitted_;
    // Publish the filled slot and take back whichever one the writer left.
    const std::uint8_t old = middle_.exchange(static_cast<std::uint8_t>(writeIndex_ | kFresh), std::memory_order_acq_rel);
    writeIndex_ = old & kIndexMask;
    pending_.store(submitted_, std::memory_order_release);
    pending_.notify_one();
}

void LineWriter::requestRetry() { retryGeneration_.fetch_add(1, std::memory_order_release); }

std::optional<PortReport> LineWriter::takeReport() {
    if (!hasReport_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(reportMutex_);
    if (reports_.empty()) return std::nullopt;
    PortReport r = std::move(reports_.front());
    reports_.pop_front();
    hasReport_.store(!reports_.empty(), std::memory_order_release);
    return r;
}

std::string LineWriter::currentTarget() const {
    std::lock_guard lock(reportMutex_);
    return target_;
}

void LineWriter::flush() {
    const std::uint32_t target = submitted_;
    for (std::uint32_t d = done_.load(std::memory_order_acquire); d != target;
         d = done_.load(std::memory_order_acquire)) {
        done_.wait(d, std::memory_order_acquire);
    }
}

void LineWriter::run() {
    std::uint32_t seen = 0;       // the submitted sequence last woken for
    std::uint32_t lastSent = 0;   // sequence of the last job put on the line
    const PortOutput* lastOutput = nullptr;
    for (;;) {
        pending_.wait(seen, std::memory_order_acquire);
        seen = pending_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;

        if (middle_.load(std::memory_order_relaxed) & kFresh) {
            const std::uint8_t old = middle_.exchange(readIndex_, std::memory_order_acq_rel);
            readIndex_ = old & kIndexMask;
        }
        const Slot& slot = slots_[readIndex_];
        // Woken for a job already taken early through the buffer.
        if (slot.sequence == lastSent) continue;

        PortOutput* output = fixedOutput_ ? fixedOutput_ : &route(slot.job.portAddress);
        sendFrame(*output, slot.job);
        if (output == port_.get() && port_->failed()) {
            checkPortHealth();
            output = &virtual_;
            sendFrame(virtual_, slot.job);
        }
        if (output != lastOutput) {
            lastOutput = output;
            setTarget(output == fixedOutput_ ? kFixedTarget
                      : output == &virtual_  ? kVirtualTarget
                                             : port_->path());
        }

        lastSent = slot.sequence;
        framesWritten_.fetch_add(1, std::memory_order_release);
        done_.store(lastSent, std::memory_order_release);
        done_.notify_all();
    }
}

PortOutput& LineWriter::route(std::uint16_t address) {
    const std::uint32_t generation = retryGeneration_.load(std::memory_order_acquire);
    if (generation != seenGeneration_) {
        seenGeneration_ = generation;
        failedAddresses_.clear();
    }
    if (port_ && port_->base() == address) return *port_;
    closePort();
    if (!openPort_ ||
        std::find(failedAddresses_.begin(), failedAddresses_.end(), address) != failedAddresses_.end()) {
        return virtual_;
    }
    PpdevError error;
    port_ = openPort_(address, error);
    if (!port_) {
        failedAddresses_.push_back(address);
        report(error, address);
        return virtual_;
    }
    return *port_;
}

void LineWriter::checkPortHealth() {
    const std::uint16_t address = port_->base();
    const PpdevError error = port_->failure();
    failedAddresses_.push_back(address);
    closePort();
    report(error, address);
}

void LineWriter::closePort() { port_.reset(); }

void LineWriter::report(const PpdevError& error, std::uint16_t address) {
    std::lock_guard lock(reportMutex_);
    reports_.push_back(PortReport{error.message, error.deviceMissing(), address});
    hasReport_.store(true, std::memory_order_release);
}

void LineWriter::setTarget(const std::string& target) {
    std::lock_guard lock(reportMutex_);
    target_ = target;
}

}  // namespace tolmara
