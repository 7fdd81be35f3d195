// SPDX-License-Identifier: Apache-2.0
#include "remote/StrikeTable.h"

#include <algorithm>

namespace tolmara {

// Counts wrong pass keys per client address and turns them into waiting times, keeping a 64-bit
// tag in place of the address text. wrongKey and rightKey write an entry through place; waitLeftMs
// and mayCheck look one up through find and add none. The two questions are separate: mayCheck
// does not look at waitUntilMs, so a caller has to ask both. The lowest tag bit is forced to 1
// because tag 0 marks a free entry.
std::uint64_t StrikeTable::tagOf(std::string_view address) const {
    // FNV-1a over the text, then a finishing mix with the seed.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed_;
    for (const char c : address) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h | 1;
}

const StrikeTable::Entry* StrikeTable::find(std::uint64_t tag) const {
    // The shift drops the forced bit and the mask makes the index even: 4099 % 4096 = 3 becomes 2,
    // so entries 2 and 3 are searched. place must use the same formula.
    const std::size_t i = (tag >> 1) % kPlaces & ~std::size_t{1};
    for (std::size_t j = i; j < i + 2; ++j) {
        if (entries_[j].tag == tag) return &entries_[j];
    }
    return nullptr;
}

StrikeTable::Entry& StrikeTable::place(std::uint64_t tag, std::int64_t nowMs) {
    const std::size_t i = (tag >> 1) % kPlaces & ~std::size_t{1};
    Entry* pair = &entries_[i];
    for (int j = 0; j < 2; ++j) {
        if (pair[j].tag == tag) return pair[j];
    }
    // A free place, else the one that matters least: a stranger before a
    // known address, then the one heard from longest ago.
    const auto rank = [nowMs](const Entry& e) {
        const bool known = e.knownUntilMs > nowMs;
        return std::pair<int, std::int64_t>(e.tag == 0 ? 0 : known ? 2 : 1, e.lastMs);
    };
    Entry& chosen = rank(pair[0]) <= rank(pair[1]) ? pair[0] : pair[1];
    chosen = Entry{};
    chosen.tag = tag;
    chosen.windowStartMs = nowMs;
    return chosen;
}

std::int64_t StrikeTable::waitLeftMs(std::string_view address, std::int64_t nowMs) const {
    const Entry* e = find(tagOf(address));
    return e ? std::max<std::int64_t>(0, e->waitUntilMs - nowMs) : 0;
}

bool StrikeTable::mayCheck(std::string_view address, std::int64_t nowMs) {
    if (const Entry* e = find(tagOf(address)); e && e->knownUntilMs > nowMs) return true;
    if (nowMs - secondStartMs_ >= 1000) {
        secondStartMs_ = nowMs;
        checksThisSecond_ = 0;
    }
    if (checksThisSecond_ >= kChecksPerSecond) return false;
    ++checksThisSecond_;
    return true;
}

void StrikeTable::wrongKey(std::string_view address, std::int64_t nowMs) {
    Entry& e = place(tagOf(address), nowMs);
    e.lastMs = nowMs;
    if (nowMs - e.windowStartMs >= kWindowMs) {
        e.windowStartMs = nowMs;
        e.failures = 0;
    }
    ++e.failures;
    if (e.failures > kFreeFailures) {
        // The sixth failure in a window waits 1000 ms, the seventh 2000, the tenth 16000; the
        // eleventh would give 32000 and is cut to 30000. Limiting doublings to 5 keeps the shift
        // small for high counts.
        const int doublings = std::min(e.failures - kFreeFailures - 1, 5);
        e.waitUntilMs = nowMs + std::min(kLongestWaitMs, kFirstWaitMs << doublings);
    }
}

void StrikeTable::rightKey(std::string_view address, std::int64_t nowMs) {
    Entry& e = place(tagOf(address), nowMs);
    e.lastMs = nowMs;
    e.failures = 0;
    e.windowStartMs = nowMs;
    e.waitUntilMs = 0;
    e.knownUntilMs = nowMs + kKnownMs;
}

}  // namespace tolmara
