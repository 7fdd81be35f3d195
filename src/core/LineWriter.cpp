// SPDX-License-Identifier: Apache-2.0
#include "core/LineWriter.h"

#include <algorithm>
#include <utility>

namespace tolmara {

// Carries DMX frames from the submitting thread to a printer port, an OLA universe, a fixed output
// or the virtual interface. submit() either decodes a frame on the spot or leaves it in a
// three-slot buffer and moves pending_, which wakes run(). The writer thread then takes the newest
// slot, lets send() choose the output, and stores the job's sequence in done_. That store also
// hands virtual_ back to the submitter, so inline decoding depends on it. Failures fall back to
// the virtual interface and queue a report for takeReport().
LineWriter::PortOpener LineWriter::systemPorts() {
    return [](std::uint16_t base, PpdevError& error) {
        return PpdevPort::open(base, systemPpdevSyscalls(), error);
    };
}

namespace {

// Packing the route into one word lets it change atomically, so a reader can't see a new kind with
// an old universe. Kind takes bits 0-7, universe 8-39 and address 40-55: Ola (2), universe 1,
// address 1 gives 0x10000000102.
std::uint64_t packRoute(const OutputRoute& r) {
    return (static_cast<std::uint64_t>(r.address) << 40) | (static_cast<std::uint64_t>(r.universe & 0xFFFFFFFFu) << 8) |
           static_cast<std::uint64_t>(r.kind);
}

OutputRoute unpackRoute(std::uint64_t v) {
    OutputRoute r;
    r.kind = static_cast<OutputRoute::Kind>(v & 0xFF);
    // The cast to 32 bits drops the address bits that the shift leaves above the universe.
    r.universe = static_cast<std::uint32_t>(v >> 8);
    r.address = static_cast<std::uint16_t>(v >> 40);
    return r;
}

}  // namespace

LineWriter::LineWriter(PortOpener openPort, PortOutput* fixedOutput, VirtualInterface::Options virtualOptions,
                       OlaLinkFactory olaLinks, OlaOutput::ClockFn olaClock)
    : route_(packRoute(OutputRoute{})),
      openPort_(std::move(openPort)),
      fixedOutput_(fixedOutput),
      virtual_(std::move(virtualOptions)),
      ola_(std::move(olaLinks), std::move(olaClock)) {
    // Started in the body, once every member run() uses has been initialised.
    thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() {
    // Must be set before pending_ moves, because run() tests stop_ right after it wakes. A job
    // still waiting then is dropped, so call flush() first if it matters.
    stop_.store(true, std::memory_order_release);
    // Wake the writer: it sleeps until the submitted sequence moves.
    pending_.fetch_add(1, std::memory_order_release);
    pending_.notify_one();
    thread_.join();
    // port_ belongs to the writer thread, so it may be touched here only after the join.
    port_.reset();
}

void LineWriter::submit(const FrameJob& job) {
    if (canWriteInline(job)) {
        // The writer is done with everything submitted (done_ was read with
        // acquire), so the virtual interface is this thread's until the next
        // hand-over publishes these writes to it.
        sendFrame(virtual_, job);
        framesInline_.fetch_add(1, std::memory_order_relaxed);
        framesWritten_.fetch_add(1, std::memory_order_release);
        return;
    }
    // Takes effect only once done_ catches up with submitted_, which means the writer has sent
    // this job on the new route.
    routeSettled_ = true;
    Slot& slot = slots_[writeIndex_];
    slot.job = job;
    slot.sequence = ++submitted_;
    // Publish the filled slot and take back whichever one the writer left.
    const std::uint8_t old = middle_.exchange(static_cast<std::uint8_t>(writeIndex_ | kFresh), std::memory_order_acq_rel);
    // At first writeIndex_ is 0 and middle_ is 2: the exchange stores 4 (slot 0, fresh) and hands
    // back slot 2. If the writer never took the previous job, its slot comes back here and is
    // overwritten next.
    writeIndex_ = old & kIndexMask;
    pending_.store(submitted_, std::memory_order_release);
    pending_.notify_one();
}

// Also makes printerFallback_ out of date, so the next frame on a fallen-back printer route goes
// through the writer, where noteRetry() sees the new number.
void LineWriter::requestRetry() { retryGeneration_.fetch_add(1, std::memory_order_release); }

void LineWriter::setRoute(OutputRoute route) {
    const std::uint64_t packed = packRoute(route);
    // Setting the same route again leaves inline decoding available.
    if (route_.exchange(packed, std::memory_order_acq_rel) != packed) routeSettled_ = false;
}

bool LineWriter::canWriteInline(const FrameJob& job) const {
    if (fixedOutput_ || !routeSettled_) return false;
    // The acquire pairs with the release store in run(), which makes the relaxed read of
    // printerFallback_ below current.
    if (done_.load(std::memory_order_acquire) != submitted_) return false;
    switch (route().kind) {
        case OutputRoute::Kind::Virtual: break;
        case OutputRoute::Kind::Ola: return false;
        case OutputRoute::Kind::Printer: {
            // Only while the writer's last frame fell back for this very port
            // and no retry has been asked for since.
            const std::uint64_t fallback = printerFallback_.load(std::memory_order_relaxed);
            // Bit 63 is the flag, bits 16-47 the generation and bits 0-15 the port: generation 1
            // with port 0x378 gives 0x8000000000010378.
            const std::uint64_t expected = kFallbackSet |
                                           (std::uint64_t{retryGeneration_.load(std::memory_order_acquire)} << 16) |
                                           job.portAddress;
            if (fallback != expected) return false;
            break;
        }
    }
    return frameWaitRounds(job) <= kInlineWaitRounds;
}

bool LineWriter::printerFellBack() const {
    if (route().kind != OutputRoute::Kind::Printer) return false;
    const std::uint64_t fallback = printerFallback_.load(std::memory_order_relaxed);
    // The shift brings the flag down to bit 47, and the mask removes it.
    const std::uint64_t generation = (fallback >> 16) & 0xFFFF'FFFFu;
    return (fallback & kFallbackSet) != 0 && generation == retryGeneration_.load(std::memory_order_acquire);
}

OutputRoute LineWriter::route() const { return unpackRoute(route_.load(std::memory_order_acquire)); }

std::string LineWriter::olaTarget(std::uint32_t universe, std::uint16_t address) {
    std::string t = "OLA universe " + std::to_string(universe);
    if (address != 1) t += " from address " + std::to_string(address);
    return t;
}

std::optional<PortReport> LineWriter::takeReport() {
    // Lets the event thread poll without taking the lock while nothing is queued. The flag changes
    // only under the mutex, so it stays in step with the queue.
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
    // Replaced jobs never reach done_, which may jump from 4 to 6. Waiting for the newest sequence
    // still ends, since only this thread submits.
    const std::uint32_t target = submitted_;
    for (std::uint32_t d = done_.load(std::memory_order_acquire); d != target;
         d = done_.load(std::memory_order_acquire)) {
        done_.wait(d, std::memory_order_acquire);
    }
}

void LineWriter::run() {
    std::uint32_t seen = 0;       // the submitted sequence last woken for
    std::uint32_t lastSent = 0;   // sequence of the last job put on the line
    TargetId lastTarget;
    for (;;) {
        pending_.wait(seen, std::memory_order_acquire);
        seen = pending_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;

        // Without this test, a wake with nothing fresh would swap the current slot for a stale
        // one.
        if (middle_.load(std::memory_order_relaxed) & kFresh) {
            const std::uint8_t old = middle_.exchange(readIndex_, std::memory_order_acq_rel);
            readIndex_ = old & kIndexMask;
        }
        const Slot& slot = slots_[readIndex_];
        // Woken for a job already taken early through the buffer.
        if (slot.sequence == lastSent) continue;

        const TargetId target = send(slot.job);
        // The text is rebuilt, and the mutex taken, only when the destination changes.
        if (target != lastTarget) {
            lastTarget = target;
            switch (target.kind) {
                case TargetId::Kind::Fixed: setTarget(kFixedTarget); break;
                case TargetId::Kind::Port: setTarget(port_->path()); break;
                case TargetId::Kind::Ola:
                    setTarget(olaTarget(static_cast<std::uint32_t>(target.id), static_cast<std::uint16_t>(target.id >> 32)));
                    break;
                default: setTarget(kVirtualTarget); break;
            }
        }

        // Read by the submitting thread once done_ says this frame is out.
        printerFallback_.store(fallbackAfter(target, slot.job), std::memory_order_relaxed);
        lastSent = slot.sequence;
        framesWritten_.fetch_add(1, std::memory_order_release);
        // Stored last, so a thread that sees this sequence also sees the frame's target text,
        // fallback word and count.
        done_.store(lastSent, std::memory_order_release);
        done_.notify_all();
    }
}

LineWriter::TargetId LineWriter::send(const FrameJob& job) {
    if (fixedOutput_) {
        sendFrame(*fixedOutput_, job);
        return {TargetId::Kind::Fixed, 0};
    }
    // Comes before routing so that a requested retry already applies to this frame.
    noteRetry();
    const OutputRoute r = route();
    if (r.kind != OutputRoute::Kind::Ola) ola_.disconnect();
    if (r.kind != OutputRoute::Kind::Printer) closePort();
    switch (r.kind) {
        case OutputRoute::Kind::Ola: return sendToOla(job, r);
        case OutputRoute::Kind::Virtual: sendFrame(virtual_, job); return {TargetId::Kind::Virtual, 0};
        case OutputRoute::Kind::Printer: break;
    }
    return sendToPrinter(job);
}

std::uint64_t LineWriter::fallbackAfter(const TargetId& target, const FrameJob& job) const {
    if (fixedOutput_ || target.kind != TargetId::Kind::Virtual || port_) return 0;
    if (route().kind != OutputRoute::Kind::Printer) return 0;
    // Uses the generation this frame was sent under, not the live counter, so a retry requested
    // meanwhile makes the word mismatch and isn't lost.
    return kFallbackSet | (std::uint64_t{seenGeneration_} << 16) | job.portAddress;
}

LineWriter::TargetId LineWriter::sendToPrinter(const FrameJob& job) {
    PortOutput& output = routePort(job.portAddress);
    sendFrame(output, job);
    if (&output != port_.get()) return {TargetId::Kind::Virtual, 0};
    if (port_->failed()) {
        checkPortHealth();
        // checkPortHealth() has destroyed the port that output refers to, so the same job is sent
        // again through virtual_.
        sendFrame(virtual_, job);
        return {TargetId::Kind::Virtual, 0};
    }
    return {TargetId::Kind::Port, portOpenings_};
}

LineWriter::TargetId LineWriter::sendToOla(const FrameJob& job, const OutputRoute& route) {
    std::optional<std::string> lost;
    if (ola_.send({route.universe, route.address, olaPriority()}, job, lost)) {
        return {TargetId::Kind::Ola, route.universe | (std::uint64_t{route.address} << 32)};
    }
    if (lost) {
        PortReport r;
        r.message = std::move(*lost);
        r.ola = true;
        pushReport(std::move(r));
    }
    sendFrame(virtual_, job);
    return {TargetId::Kind::Virtual, 0};
}

void LineWriter::noteRetry() {
    const std::uint32_t generation = retryGeneration_.load(std::memory_order_acquire);
    if (generation == seenGeneration_) return;
    // Several requests between two frames count as one retry.
    seenGeneration_ = generation;
    failedAddresses_.clear();
    ola_.retryNow();
}

PortOutput& LineWriter::routePort(std::uint16_t address) {
    if (port_ && port_->base() == address) return *port_;
    closePort();
    if (!openPort_ ||
        std::find(failedAddresses_.begin(), failedAddresses_.end(), address) != failedAddresses_.end()) {
        return virtual_;
    }
    PpdevError error;
    port_ = openPort_(address, error);
    if (!port_) {
        // Remembering the address limits it to one attempt and one report until noteRetry() clears
        // the list.
        failedAddresses_.push_back(address);
        report(error, address);
        return virtual_;
    }
    // A port reopened at the same address gets a new number, so run() sees a new target.
    ++portOpenings_;
    return *port_;
}

void LineWriter::checkPortHealth() {
    const std::uint16_t address = port_->base();
    // Address and error are copied out before closePort() destroys their source.
    const PpdevError error = port_->failure();
    failedAddresses_.push_back(address);
    closePort();
    report(error, address);
}

void LineWriter::closePort() { port_.reset(); }

void LineWriter::report(const PpdevError& error, std::uint16_t address) {
    pushReport(PortReport{error.message, error.deviceMissing(), address});
}

void LineWriter::pushReport(PortReport r) {
    std::lock_guard lock(reportMutex_);
    reports_.push_back(std::move(r));
    // Set under the lock after the push, so a raised flag means the report is already queued.
    hasReport_.store(true, std::memory_order_release);
}

void LineWriter::setTarget(const std::string& target) {
    // currentTarget() may copy the string from any thread while the writer replaces it.
    std::lock_guard lock(reportMutex_);
    target_ = target;
}

}  // namespace tolmara
