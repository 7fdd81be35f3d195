// SPDX-License-Identifier: Apache-2.0
#include "remote/ClientFrames.h"

#include <algorithm>

namespace tolmara {

std::size_t ClientFrames::headerLength() const {
    // The second byte holds the length code, so nothing can be said before it is here.
    if (have_ < 2) return 0;
    const unsigned length = header_[1] & 0x7Fu;
    // Two fixed bytes, the longer length if any, and four of mask: code 5 gives 6, 126 gives 8,
    // and 127 gives 14, which just fills header_.
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
}

void ClientFrames::headerRead() {
    std::uint64_t length = header_[1] & 0x7Fu;
    if (length >= 126) {
        const std::size_t extra = length == 126 ? 2 : 8;
        length = 0;
        // The longer length is big-endian: bytes 01 00 give 256.
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | header_[2 + i];
    }
    // The 63-bit length's top bit is 0 in every frame a client may send.
    if (length >> 63) verdict_ = Verdict::Lost;
    skip_ = length;
    have_ = 0;
}

ClientFrames::Verdict ClientFrames::feed(const unsigned char* bytes, std::size_t size) {
    seen_ += size;
    while (size > 0 && verdict_ == Verdict::Masked) {
        // Payload is passed over without being read, even when it spans several calls; the next
        // byte after it begins a header.
        if (skip_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
            skip_ -= n;
            bytes += n;
            size -= n;
            continue;
        }
        header_[have_++] = *bytes++;
        --size;
        if (have_ == 2) {
            const unsigned opcode = header_[0] & 0x0Fu;
            // Opcodes 3 to 7 and 11 to 15 are reserved.
            const bool known = opcode <= 2 || (opcode >= 8 && opcode <= 10);
            if ((header_[0] & 0x70u) != 0 || !known) {
                verdict_ = Verdict::Lost;
            } else if ((header_[1] & 0x80u) == 0) {
                verdict_ = Verdict::Unmasked;
            }
        }
        if (verdict_ == Verdict::Masked && have_ >= 2 && have_ == headerLength()) headerRead();
    }
    return verdict_;
}

}  // namespace tolmara
