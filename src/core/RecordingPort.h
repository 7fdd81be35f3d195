// SPDX-License-Identifier: Apache-2.0
// A PortOutput for tests: keeps every register write, wait and idle marker in
// the order the transmitter issued them, and never spins.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/PortOutput.h"

namespace tolmara {

struct PortEvent {
    enum class Kind { Write, Wait, Idle };
    Kind kind = Kind::Write;
    std::uint16_t address = 0;  // Write: the register
    std::uint8_t value = 0;     // Write: the byte
    std::int32_t count = 0;     // Wait: the count as given, even when below 1

    static PortEvent write(std::uint16_t a, std::uint8_t v) { return {Kind::Write, a, v, 0}; }
    static PortEvent waitFor(std::int32_t n) { return {Kind::Wait, 0, 0, n}; }
    static PortEvent idleLine() { return {Kind::Idle, 0, 0, 0}; }
    friend bool operator==(const PortEvent&, const PortEvent&) = default;
};

// The accessors copy under a lock, so a test may read while a line writer is
// still sending; the usual pattern is to flush the writer first.
class RecordingPort : public PortOutput {
public:
    void out(std::uint16_t address, std::uint8_t value) override;
    void wait(std::int32_t n) override;
    void idle() override;

    std::vector<PortEvent> events() const;
    // The bytes written to one register, in order (e.g. the data register).
    std::vector<std::uint8_t> writesTo(std::uint16_t address) const;
    // Loop rounds the waits stand for: a count below 1 is no wait at all.
    std::int64_t roundsWaited() const;
    int idleCount() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<PortEvent> events_;
};

}  // namespace tolmara
