// SPDX-License-Identifier: Apache-2.0
// Follows the frame headers a WebSocket client sends, in the raw bytes of
// its connection, to find a frame sent without a mask: a client must mask
// every frame, and a server closes such a connection with 1002 (protocol
// error). The WebSocket layer that reads the frames hides the mask bit,
// so the bytes are looked at before it takes them.
//
// The bytes are handed over as they arrive, in order, each once; a header
// split over several arrivals is read once it is whole, and each frame's
// payload is skipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolmara {

class ClientFrames {
public:
    enum class Verdict {
        Masked,     // every whole header so far is masked
        Unmasked,   // a frame came without its mask
        Lost,       // a header no client sends (a reserved bit, an unknown
                    // opcode), or bytes went missing: the WebSocket layer
                    // refuses such a frame itself, and nothing more is read
    };

    // The next bytes of the stream.
    Verdict feed(const unsigned char* bytes, std::size_t size);
    // Some bytes of the stream will never be handed over.
    void lose() { verdict_ = Verdict::Lost; }
    Verdict verdict() const { return verdict_; }
    // Bytes handed over so far.
    std::uint64_t seen() const { return seen_; }

private:
    // Bytes a header has in all, from what of it is here (0: not known yet).
    std::size_t headerLength() const;
    void headerRead();

    std::array<unsigned char, 14> header_{};
    std::size_t have_ = 0;           // bytes of the present header read
    std::uint64_t skip_ = 0;         // payload bytes still to come
    std::uint64_t seen_ = 0;
    Verdict verdict_ = Verdict::Masked;
};

}  // namespace tolmara
