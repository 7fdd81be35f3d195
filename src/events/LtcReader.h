// SPDX-License-Identifier: Apache-2.0
// Reads linear timecode from audio samples with libltc, and accepts a frame
// only once frames agree: at a low signal-to-noise ratio the decoder returns
// wrong timecodes rather than none. A frame is accepted when it continues the
// last accepted one (by the samples between them), or when three decoded
// frames in a row continue each other; those three are then all accepted.
//
// No threads here: the capture worker (LtcCapture) feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "events/Timecode.h"

struct LTCDecoder;

namespace tolmara {

class LtcReader {
public:
    explicit LtcReader(double sampleRate);
    ~LtcReader();
    LtcReader(const LtcReader&) = delete;
    LtcReader& operator=(const LtcReader&) = delete;

    struct Frame {
        Timecode timecode;
        std::int64_t startSample = 0;   // where the frame's bits began (ended, running backward)
        std::int64_t endSample = 0;     // the sample after which the whole frame was read
        bool reverse = false;
    };

    // Mono samples, −1..1, following the ones written before. Frames
    // accepted from them are appended to `accepted`, in stream order.
    void write(const float* samples, std::size_t count, std::vector<Frame>& accepted);

    double sampleRate() const { return sampleRate_; }
    // Samples written so far.
    std::int64_t samples() const { return position_; }
    // Peak level of the samples of the last write, in dBFS (−120 for silence).
    double levelDb() const { return levelDb_; }
    std::int64_t decodedFrames() const { return decoded_; }
    std::int64_t acceptedFrames() const { return accepted_; }

private:
    void consider(const Frame& f, std::vector<Frame>& accepted);
    // Whether b continues a (the frame after it, the samples between them
    // telling how many frames were missed).
    bool continues(const Frame& a, const Frame& b) const;

    double sampleRate_;
    LTCDecoder* decoder_ = nullptr;
    std::int64_t position_ = 0;
    double levelDb_ = -120.0;
    std::vector<float> scratch_;
    bool haveAccepted_ = false;
    Frame lastAccepted_{};
    std::vector<Frame> run_;   // decoded frames continuing each other, not yet accepted
    std::int64_t decoded_ = 0;
    std::int64_t accepted_ = 0;
};

// Test and bench signal: LTC for `frames` frames from `from`, at the rate
// of `from`, as float samples at `sampleRate`, at about −6 dBFS.
std::vector<float> encodeLtc(const Timecode& from, int frames, double sampleRate);

}  // namespace tolmara
