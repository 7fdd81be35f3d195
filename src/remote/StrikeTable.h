// SPDX-License-Identifier: Apache-2.0
// Wrong pass keys, per client address. An address may get the key wrong a
// few times a minute without waiting (a phone with a typo, a stale key in
// a bookmark); after that each wrong key makes it wait longer, up to 30 s.
// Addresses that never gave the right key share a small budget of key
// checks per second; what is over it is refused without looking.
//
// The table has a fixed number of places, two per hash: a lookup costs the
// same however many addresses have tried, and memory never grows. A full
// place gives way to a newer stranger, never to it an address that gave
// the right key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tolmara {

class StrikeTable {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr std::int64_t kWindowMs = 60000;
    static constexpr std::int64_t kFirstWaitMs = 1000;
    static constexpr std::int64_t kLongestWaitMs = 30000;
    // Checks per second, all together, from addresses not known to have the key.
    static constexpr int kChecksPerSecond = 50;
    // How long an address that gave the right key stays known.
    static constexpr std::int64_t kKnownMs = 3600 * 1000;
    static constexpr std::size_t kPlaces = 4096;

    // seed: a random number, so that nobody outside can aim at one place.
    explicit StrikeTable(std::uint64_t seed = 0) : seed_(seed) {}

    // How long the address must still wait before its key is looked at.
    std::int64_t waitLeftMs(std::string_view address, std::int64_t nowMs) const;
    // Whether a key from the address may be compared now: known addresses
    // always, others within the shared budget (taking a check from it).
    bool mayCheck(std::string_view address, std::int64_t nowMs);
    void wrongKey(std::string_view address, std::int64_t nowMs);
    // Forgets the address's strikes and remembers it as one that has the key.
    void rightKey(std::string_view address, std::int64_t nowMs);

private:
    struct Entry {
        std::uint64_t tag = 0;  // 0: free
        std::int64_t lastMs = 0;
        std::int64_t windowStartMs = 0;
        int failures = 0;
        std::int64_t waitUntilMs = 0;
        std::int64_t knownUntilMs = 0;
    };
    std::uint64_t tagOf(std::string_view address) const;
    const Entry* find(std::uint64_t tag) const;
    Entry& place(std::uint64_t tag, std::int64_t nowMs);

    std::uint64_t seed_;
    std::array<Entry, kPlaces> entries_{};
    std::int64_t secondStartMs_ = -1000000;
    int checksThisSecond_ = 0;
};

}  // namespace tolmara
