// SPDX-License-Identifier: Apache-2.0
#include "events/LtcCapture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace tolmara {

namespace {

// Supplies audio blocks from a capture device or a wave file and turns the LTC in them into
// positions for the player. open() makes and opens the source on the caller's thread, then starts
// the worker, which from then on reads, decodes and posts, and also replaces a live source that
// fails. The worker uses source_ without a lock, so the source may be released from outside only
// after the join in close(). Levels, counts and states reach other threads through atomics.
constexpr double kCaptureRate = 48000.0;

// A live source: a failed read makes the worker look for a replacement instead of ending.
class PulseCapture : public AudioSource {
public:
    explicit PulseCapture(TimecodePlayer::Clock clock) : clock_(std::move(clock)) {}
    ~PulseCapture() override {
        if (stream_) pa_simple_free(stream_);
    }
    bool open(std::string& error) override {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = static_cast<std::uint32_t>(kCaptureRate);
        spec.channels = 1;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // 48000 / 50 = 960 floats, or 3840 bytes, the same amount work() asks for at a time. With
        // larger fragments the samples could arrive in bursts, and the time taken after a read
        // would say less about when they were heard.
        attr.fragsize = static_cast<std::uint32_t>(kCaptureRate / 50 * sizeof(float));   // 20 ms
        int err = 0;
        stream_ = pa_simple_new(nullptr, "tolmara", PA_STREAM_RECORD, nullptr, "LTC timecode", &spec, nullptr, &attr, &err);
        if (!stream_) {
            error = std::string("the default audio input cannot be opened: ") + pa_strerror(err);
            return false;
        }
        return true;
    }
    double sampleRate() const override { return kCaptureRate; }
    bool live() const override { return true; }
    long read(float* out, std::size_t count, std::int64_t& endUs, std::string& error) override {
        int err = 0;
        // Blocks until all count samples are there, so a successful read is always full and the
        // clock read just after it marks the block's end.
        if (pa_simple_read(stream_, out, count * sizeof(float), &err) < 0) {
            error = std::string("the audio input was lost: ") + pa_strerror(err);
            return -1;
        }
        endUs = clock_();
        return static_cast<long>(count);
    }

private:
    TimecodePlayer::Clock clock_;
    pa_simple* stream_ = nullptr;
};

// The whole file is decoded into memory by open(); read() then only copies from it and keeps time.
class WaveFile : public AudioSource {
public:
    WaveFile(std::string path, bool realTime, TimecodePlayer::Clock clock)
        : path_(std::move(path)), realTime_(realTime), clock_(std::move(clock)) {}

    bool open(std::string& error) override {
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            error = path_ + " cannot be read";
            return false;
        }
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Little-endian, whatever the machine. The casts to unsigned char keep bytes from 0x80 up
        // from being sign-extended: 0x80 0xBB reads as 0xBB80, which is 48000.
        auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
        auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
        if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
            error = path_ + " is not a wave file";
            return false;
        }
        unsigned format = 0, channels = 0, bits = 0;
        for (std::size_t at = 12; at + 8 <= bytes.size();) {
            const std::size_t size = u32(at + 4);
            const std::size_t body = at + 8;
            // A chunk that claims more bytes than the file holds ends the walk, so the reads below
            // stay inside the buffer.
            if (body + size > bytes.size()) break;
            if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
                format = u16(body);
                channels = u16(body + 2);
                rate_ = u32(body + 4);
                bits = u16(body + 14);
            } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && channels > 0) {
                const bool pcm16 = format == 1 && bits == 16;
                const bool float32 = format == 3 && bits == 32;
                if (!pcm16 && !float32) break;
                const std::size_t frameBytes = channels * bits / 8;
                // Steps by whole frames but reads only at the start of each, which takes the first
                // channel. In 16-bit stereo frameBytes is 4, so samples come from bytes 0, 4, 8
                // and so on; an incomplete last frame is dropped.
                for (std::size_t p = body; p + frameBytes <= body + size; p += frameBytes) {
                    if (pcm16) samples_.push_back(static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f);
                    else {
                        float f;
                        std::memcpy(&f, bytes.data() + p, 4);
                        samples_.push_back(f);
                    }
                }
                startUs_ = clock_();
                return rate_ > 0;
            }
            // RIFF chunks are padded to an even length: after a body of 5 bytes the next header
            // starts 6 bytes on.
            at = body + size + (size & 1);
        }
        error = path_ + ": only 16-bit or float PCM wave files are read";
        return false;
    }
    double sampleRate() const override { return rate_; }
    long read(float* out, std::size_t count, std::int64_t& endUs, std::string&) override {
        // Once all samples are handed out n is 0, which the worker takes as the end.
        const std::size_t n = std::min(count, samples_.size() - at_);
        std::memcpy(out, samples_.data() + at_, n * sizeof(float));
        at_ += n;
        // Worked out from the total handed out, not from the last block, so late wake-ups do not
        // add up: 96000 samples at 48000 Hz are due 2 s after the start, however long each sleep
        // took.
        const std::int64_t due = startUs_ + static_cast<std::int64_t>(static_cast<double>(at_) * 1e6 / rate_);
        if (realTime_) {
            const std::int64_t wait = due - clock_();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
            endUs = clock_();
        } else {
            endUs = due;
        }
        return static_cast<long>(n);
    }

private:
    std::string path_;
    bool realTime_;
    TimecodePlayer::Clock clock_;
    double rate_ = 0;
    std::vector<float> samples_;
    std::size_t at_ = 0;
    std::int64_t startUs_ = 0;
};

}  // namespace

std::unique_ptr<AudioSource> defaultCaptureDevice(TimecodePlayer::Clock clock) {
    return std::make_unique<PulseCapture>(std::move(clock));
}

std::unique_ptr<AudioSource> waveFileSource(std::string path, bool realTime, TimecodePlayer::Clock clock) {
    return std::make_unique<WaveFile>(std::move(path), realTime, std::move(clock));
}

// retryMs is kept at 1 or more, because with 0 reopen() would try again without any pause.
LtcCapture::LtcCapture(std::function<std::unique_ptr<AudioSource>()> makeSource, Say say, int retryMs)
    : makeSource_(std::move(makeSource)), say_(std::move(say)), retryMs_(std::max(1, retryMs)) {
    if (!say_) say_ = [](const std::string& line) { std::fprintf(stderr, "tolmara: LTC input: %s\n", line.c_str()); };
}

LtcCapture::~LtcCapture() { close(); }

bool LtcCapture::open(TimecodePlayer& to, std::string& error) {
    close();
    source_ = makeSource_();
    if (!source_ || !source_->open(error)) {
        source_.reset();
        return false;
    }
    stop_ = false;
    ended_ = false;
    lost_ = false;
    // The worker posts to the player until it is joined, so the player must outlive the session.
    worker_ = std::thread([this, &to] { work(&to); });
    return true;
}

// The worker looks at stop_ between blocks, so the join waits for a read in progress to return.
// Also works when nothing is open.
void LtcCapture::close() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    source_.reset();
}

std::optional<double> LtcCapture::levelDb() const {
    // Before the first block, and after a loss until sound is read again, there is no level at all
    // rather than a stale one.
    if (!heard_.load()) return std::nullopt;
    return levelDb_.load();
}

// Runs on the worker thread. The wait is cut into steps of at most 10 ms so that close() is
// noticed soon: a retryMs of 25 sleeps 10, 10 and 5. source_ is set only once the new source has
// opened.
bool LtcCapture::reopen() {
    std::string last;
    while (!stop_.load()) {
        for (int waited = 0; waited < retryMs_ && !stop_.load(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, retryMs_ - waited)));
        if (stop_.load()) break;
        std::string error;
        auto source = makeSource_();
        if (source && source->open(error)) {
            source_ = std::move(source);
            return true;
        }
        // Each new reason once, not once a second.
        if (error != last) say_(error.empty() ? "still no audio input" : error);
        last = error;
    }
    return false;
}

void LtcCapture::work(TimecodePlayer* to) {
    // A new source after a loss comes from the same maker, at the same rate.
    const double rate = source_->sampleRate();
    LtcReader reader(rate);
    std::vector<float> block(static_cast<std::size_t>(rate / 50));
    std::vector<LtcReader::Frame> accepted;
    accepted.reserve(8);
    std::string error;
    while (!stop_.load()) {
        std::int64_t endUs = 0;
        const long n = source_->read(block.data(), block.size(), endUs, error);
        if (n < 0 && source_->live()) {
            // Lost in the middle of a show: say so, show no level, and keep
            // trying until the device is back.
            say_(error + "; trying again every " +
                 (retryMs_ % 1000 == 0 ? std::to_string(retryMs_ / 1000) + " s" : std::to_string(retryMs_) + " ms"));
            lost_ = true;
            heard_ = false;
            source_.reset();
            if (!reopen()) break;
            lost_ = false;
            say_("the audio input is back");
            error.clear();
            continue;
        }
        // The end of a file, or a failed read from a source that is not live, finishes the worker.
        if (n <= 0) break;
        accepted.clear();
        reader.write(block.data(), static_cast<std::size_t>(n), accepted);
        levelDb_ = reader.levelDb();
        heard_ = true;
        decoded_ = reader.decodedFrames();
        accepted_ = reader.acceptedFrames();
        for (const auto& f : accepted) {
            TimecodePosition p;
            p.timecode = f.timecode;
            // When the frame's last bit was heard: it is then one frame on
            // from its own label (running forward).
            const std::int64_t behind = reader.samples() - std::max(f.startSample, f.endSample);
            p.atUs = endUs - static_cast<std::int64_t>(static_cast<double>(behind) * 1e6 / rate);
            // Backward, the last bit heard is the frame's first, so the position is the label
            // itself: frame 10 gives 11 frames when running forward and 10 when running backward.
            p.usInHour = framesToUs(f.timecode.rate, static_cast<double>(f.timecode.frameInHour()) + (f.reverse ? 0 : 1));
            p.kind = f.reverse ? TimecodePosition::Kind::Backward : TimecodePosition::Kind::Forward;
            to->post(p);
        }
    }
    ended_ = true;
}

}  // namespace tolmara
