// SPDX-License-Identifier: Apache-2.0
// The watch on a WebSocket client's frame headers: masked frames of every
// length form pass in any split of the bytes; the first unmasked header is
// found however the bytes arrive; a header no client sends ends the watch.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "remote/ClientFrames.h"

namespace tolmara {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes frame(unsigned char first, std::size_t length, bool masked) {
    Bytes f{first};
    const unsigned char m = masked ? 0x80 : 0x00;
    if (length < 126) {
        f.push_back(static_cast<unsigned char>(m | length));
    } else if (length <= 0xFFFF) {
        f.push_back(m | 126);
        f.push_back(static_cast<unsigned char>(length >> 8));
        f.push_back(static_cast<unsigned char>(length));
    } else {
        f.push_back(m | 127);
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<unsigned char>(length >> (8 * i)));
    }
    if (masked) f.insert(f.end(), {0x12, 0x34, 0x56, 0x78});
    // A payload that looks like headers, unmasked ones among them.
    for (std::size_t i = 0; i < length; ++i) f.push_back(static_cast<unsigned char>(i % 2 ? 0x05 : 0x81));
    return f;
}

// Feeds the stream in pieces of random sizes (1..most bytes).
ClientFrames::Verdict feedInPieces(const Bytes& stream, std::size_t most, unsigned seed) {
    ClientFrames watch;
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + random() % most);
        watch.feed(stream.data() + at, n);
        at += n;
    }
    return watch.verdict();
}

TEST(ClientFrames, MaskedFramesPassAndTheFirstUnmaskedOneIsFound) {
    // Text, binary, continuation, close, ping, pong; payload lengths on each
    // side of the 7-, 16- and 64-bit length forms.
    Bytes masked;
    const unsigned char firsts[] = {0x01, 0x02, 0x80, 0x88, 0x89, 0x8A};
    const std::size_t lengths[] = {0, 1, 125, 126, 127, 65535, 65536, 70000};
    for (unsigned char first : firsts) {
        for (std::size_t length : lengths) {
            const Bytes f = frame(first, (first & 0x08) ? std::min<std::size_t>(length, 125) : length, true);
            masked.insert(masked.end(), f.begin(), f.end());
        }
    }
    Bytes withUnmasked = masked;
    const Bytes bad = frame(0x81, 20, false);
    withUnmasked.insert(withUnmasked.end(), bad.begin(), bad.end());
    const Bytes after = frame(0x81, 20, true);
    withUnmasked.insert(withUnmasked.end(), after.begin(), after.end());

    for (std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{1500}, std::size_t{70000}}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("pieces up to " + std::to_string(most) + " bytes, seed " + std::to_string(seed));
            EXPECT_EQ(feedInPieces(masked, most, seed), ClientFrames::Verdict::Masked);
            EXPECT_EQ(feedInPieces(withUnmasked, most, seed), ClientFrames::Verdict::Unmasked);
        }
    }
}

TEST(ClientFrames, TheMaskBitDecidesAsSoonAsItIsThere) {
    ClientFrames watch;
    const Bytes head = frame(0x81, 300, false);
    watch.feed(head.data(), 1);
    EXPECT_EQ(watch.verdict(), ClientFrames::Verdict::Masked);
    watch.feed(head.data() + 1, 1);
    EXPECT_EQ(watch.verdict(), ClientFrames::Verdict::Unmasked) << "no need to wait for the length or the payload";
}

TEST(ClientFrames, AHeaderNoClientSendsEndsTheWatch) {
    struct Case {
        const char* what;
        unsigned char first;
    };
    const Case cases[] = {{"a reserved bit", 0xC1}, {"opcode 3", 0x83}, {"opcode 11", 0x8B}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientFrames watch;
        // Unmasked too: the watch stops before it and leaves it to Qt.
        const Bytes f = frame(c.first, 4, false);
        EXPECT_EQ(watch.feed(f.data(), f.size()), ClientFrames::Verdict::Lost);
    }
    ClientFrames lost;
    lost.lose();
    const Bytes f = frame(0x81, 4, false);
    EXPECT_EQ(lost.feed(f.data(), f.size()), ClientFrames::Verdict::Lost) << "bytes went missing: nothing more is judged";
}

}  // namespace
}  // namespace tolmara
