// SPDX-License-Identifier: Apache-2.0
#include "remote/RemoteKey.h"

#include <cstdio>

namespace tolmara {

std::string generatePassKey() {
    unsigned char bytes[16];
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return {};
    const size_t got = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (got != sizeof bytes) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

bool passKeyMatches(std::string_view given, std::string_view expected) {
    if (expected.empty()) return false;
    // Every byte of the expected key is looked at, whatever the given key
    // holds; the length is folded into the same difference.
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0;
}

}  // namespace tolmara
