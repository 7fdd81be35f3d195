// SPDX-License-Identifier: Apache-2.0
#include "core/RecordingPort.h"

namespace tolmara {

// Appends every call to one event list and answers questions by scanning it, so writes, waits and
// idle markers keep their order relative to each other. The methods take the same mutex, and the
// readers hand back copies or totals, never references into the list. The list grows until clear()
// empties it.
void RecordingPort::out(std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    events_.push_back(PortEvent::write(address, value));
}

void RecordingPort::wait(std::int32_t n) {
    std::lock_guard lock(mutex_);
    events_.push_back(PortEvent::waitFor(n));
}

void RecordingPort::idle() {
    std::lock_guard lock(mutex_);
    events_.push_back(PortEvent::idleLine());
}

std::vector<PortEvent> RecordingPort::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::uint8_t> RecordingPort::writesTo(std::uint16_t address) const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> bytes;
    for (const auto& e : events_) {
        // The kind is checked first because wait and idle events carry address 0 and would
        // otherwise match a query for address 0.
        if (e.kind == PortEvent::Kind::Write && e.address == address) bytes.push_back(e.value);
    }
    return bytes;
}

std::int64_t RecordingPort::roundsWaited() const {
    std::lock_guard lock(mutex_);
    std::int64_t rounds = 0;
    for (const auto& e : events_) {
        // Waits of 5, -1 and 3 give 8.
        if (e.kind == PortEvent::Kind::Wait && e.count > 0) rounds += e.count;
    }
    return rounds;
}

int RecordingPort::idleCount() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.kind == PortEvent::Kind::Idle ? 1 : 0;
    return n;
}

void RecordingPort::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace tolmara
