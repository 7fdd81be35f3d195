// SPDX-License-Identifier: Apache-2.0
#include "events/LtcReader.h"

#include <ltc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolmara {

namespace {

// Decodes LTC from audio and passes on only frames that agree with their neighbours. write()
// measures the level, feeds the decoder and drains it, giving each valid frame to consider(),
// which relies on continues() to compare labels with the samples between them. Sample positions
// count from the first write, so blocks must come in order without gaps. encodeLtc() makes the
// opposite journey, from a timecode to samples.
Timecode timecodeOf(const LTCFrameExt& f, double sampleRate) {
    SMPTETimecode st{};
    LTCFrame frame = f.ltc;
    ltc_frame_to_time(&st, &frame, 0);
    Timecode t;
    t.hours = st.hours;
    t.minutes = st.mins;
    t.seconds = st.secs;
    t.frames = st.frame;
    // The frame carries only the drop-frame flag; its length tells the rest.
    const double length = static_cast<double>(f.off_end - f.off_start + 1);
    // At 48000 Hz, 2000 samples give 24 fps, 1920 give 25 and 1600 give 30; the limits below lie
    // between these.
    const double fps = length > 0 ? sampleRate / length : 25.0;
    if (f.ltc.dfbit) t.rate = FrameRate::Fps2997Drop;
    else if (fps < 24.5) t.rate = FrameRate::Fps24;
    else if (fps < 27.5) t.rate = FrameRate::Fps25;
    else t.rate = FrameRate::Fps30;
    return t;
}

}  // namespace

LtcReader::LtcReader(double sampleRate) : sampleRate_(sampleRate) {
    // Audio samples per video frame at the slowest rate; the decoder adapts.
    decoder_ = ltc_decoder_create(static_cast<int>(sampleRate / 25.0), 32);
    run_.reserve(4);
}

LtcReader::~LtcReader() {
    if (decoder_) ltc_decoder_free(decoder_);
}

void LtcReader::write(const float* samples, std::size_t count, std::vector<Frame>& accepted) {
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    // The floor keeps log10 away from zero. A peak of 0.5 gives about −6 dB.
    levelDb_ = peak > 1e-6f ? 20.0 * std::log10(static_cast<double>(peak)) : -120.0;
    // The decoder takes floats in −1..1.
    scratch_.assign(samples, samples + count);
    for (float& s : scratch_) s = std::clamp(s, -1.0f, 1.0f);
    // position_ makes the decoder's frame offsets count over the whole stream, so frames from
    // different writes can be compared.
    ltc_decoder_write_float(decoder_, scratch_.data(), count, position_);
    position_ += static_cast<std::int64_t>(count);
    LTCFrameExt f;
    while (ltc_decoder_read(decoder_, &f)) {
        ++decoded_;
        Frame frame;
        frame.timecode = timecodeOf(f, sampleRate_);
        frame.reverse = f.reverse != 0;
        frame.startSample = f.off_start;
        frame.endSample = f.off_end;
        if (!frame.timecode.valid()) {
            // An invalid label breaks a run being gathered but leaves the last accepted frame,
            // which later frames may still continue.
            run_.clear();
            continue;
        }
        consider(frame, accepted);
    }
}

bool LtcReader::continues(const Frame& a, const Frame& b) const {
    if (a.reverse != b.reverse || a.timecode.rate != b.timecode.rate) return false;
    const double perFrame = sampleRate_ / realFps(a.timecode.rate);
    // Running backward the frames are read end first; either way the later
    // frame's bits follow the earlier's.
    const double gap = static_cast<double>(std::min(b.startSample, b.endSample) - std::max(a.startSample, a.endSample));
    // At 48000 Hz and 25 fps a frame is 1920 samples. A gap of 0 gives step 1, the next label;
    // 1920 gives step 2, one frame missed. A gap of 2500 also rounds to step 2 but is 580 off,
    // more than the 480 allowed, and is refused.
    const long long step = std::llround(gap / perFrame) + 1;
    if (step < 1 || step > 50 || std::fabs(gap - static_cast<double>(step - 1) * perFrame) > perFrame / 4) return false;
    return a.timecode.plusFrames(a.reverse ? -step : step) == b.timecode;
}

// A single wrong frame costs only itself: the next good one still continues lastAccepted_ across
// the gap and is taken at once. After a real jump nothing continues it, so three agreeing frames
// are needed.
void LtcReader::consider(const Frame& f, std::vector<Frame>& accepted) {
    if (haveAccepted_ && continues(lastAccepted_, f)) {
        run_.clear();
        run_.push_back(f);
        lastAccepted_ = f;
        accepted.push_back(f);
        ++accepted_;
        return;
    }
    if (!run_.empty() && !continues(run_.back(), f)) run_.clear();
    run_.push_back(f);
    if (run_.size() < 3) return;
    // Three in a row agree: all three are taken.
    for (const Frame& r : run_) {
        if (haveAccepted_ && r.endSample <= lastAccepted_.endSample) continue;
        accepted.push_back(r);
        ++accepted_;
    }
    lastAccepted_ = f;
    haveAccepted_ = true;
    run_.clear();
    run_.push_back(f);
}

std::vector<float> encodeLtc(const Timecode& from, int frames, double sampleRate) {
    const double fps = realFps(from.rate);
    const LTC_TV_STANDARD standard = from.rate == FrameRate::Fps25   ? LTC_TV_625_50
                                     : from.rate == FrameRate::Fps24 ? LTC_TV_FILM_24
                                                                     : LTC_TV_525_60;
    LTCEncoder* e = ltc_encoder_create(sampleRate, fps, standard, 0);
    ltc_encoder_set_volume(e, -6.0);
    SMPTETimecode st{};
    std::snprintf(st.timezone, sizeof st.timezone, "+0000");
    st.hours = static_cast<unsigned char>(from.hours);
    st.mins = static_cast<unsigned char>(from.minutes);
    st.secs = static_cast<unsigned char>(from.seconds);
    st.frame = static_cast<unsigned char>(from.frames);
    ltc_encoder_set_timecode(e, &st);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(frames * sampleRate / fps + 16));
    std::vector<ltcsnd_sample_t> buf(ltc_encoder_get_buffersize(e));
    for (int i = 0; i < frames; ++i) {
        ltc_encoder_encode_frame(e);
        const int n = ltc_encoder_copy_buffer(e, buf.data());
        // The encoder's samples are unsigned bytes centred on 128: 128 becomes 0, 255 becomes 1
        // and 1 becomes −1.
        for (int k = 0; k < n; ++k) out.push_back((static_cast<float>(buf[static_cast<std::size_t>(k)]) - 128.0f) / 127.0f);
        // Stepped after encoding, so the first frame carries `from` itself.
        ltc_encoder_inc_timecode(e);
    }
    ltc_encoder_free(e);
    return out;
}

}  // namespace tolmara
