// SPDX-License-Identifier: Apache-2.0
// LTC as a timecode input: a worker thread reads audio from a source (the
// default capture device through PulseAudio or PipeWire, or a wave file),
// decodes it with LtcReader and hands accepted positions to the player.
// The level of the input is kept for the desk to show.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "events/LtcReader.h"
#include "events/TimecodePlayer.h"

namespace tolmara {

// Mono audio, read a block at a time on the worker thread.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual bool open(std::string& error) = 0;
    virtual double sampleRate() const = 0;
    // Reads up to `count` samples, waiting for them as a device does. The
    // number read (0: the end), or −1 with error filled. endUs: when the last
    // sample read was heard, on the player's clock.
    virtual long read(float* out, std::size_t count, std::int64_t& endUs, std::string& error) = 0;
    // A device (rather than a file): when it fails, the worker opens a new
    // one until it is back, since a show cannot be restarted for a cable.
    virtual bool live() const { return false; }
};

// The default capture device (libpulse-simple: PulseAudio, or PipeWire's
// PulseAudio server), 48 kHz mono, 20 ms blocks.
std::unique_ptr<AudioSource> defaultCaptureDevice(TimecodePlayer::Clock clock);
// A wave file (16-bit or float PCM, the first channel), read in 20 ms
// blocks: at the pace of its own time when realTime, else as fast as it
// can, its samples' times then running from the clock's time at open.
std::unique_ptr<AudioSource> waveFileSource(std::string path, bool realTime, TimecodePlayer::Clock clock);

class LtcCapture : public TimecodeInput {
public:
    using Say = std::function<void(const std::string&)>;
    // say: one line for each loss and return of a live source (any thread);
    // by default on standard error. retryMs: how often a lost one is tried.
    explicit LtcCapture(std::function<std::unique_ptr<AudioSource>()> makeSource, Say say = {}, int retryMs = 1000);
    ~LtcCapture() override;

    bool open(TimecodePlayer& to, std::string& error) override;
    void close() override;
    std::optional<double> levelDb() const override;

    // The worker has read its source to the end (a file) or lost it.
    bool ended() const { return ended_.load(); }
    // A live source was lost and is not back yet.
    bool lost() const { return lost_.load(); }
    std::int64_t decodedFrames() const { return decoded_.load(); }
    std::int64_t acceptedFrames() const { return accepted_.load(); }

private:
    void work(TimecodePlayer* to);
    // Opens a new source after a loss, until one opens or the input closes.
    bool reopen();

    std::function<std::unique_ptr<AudioSource>()> makeSource_;
    Say say_;
    int retryMs_;
    std::unique_ptr<AudioSource> source_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> lost_{false};
    std::atomic<bool> heard_{false};
    std::atomic<double> levelDb_{-120.0};
    std::atomic<std::int64_t> decoded_{0};
    std::atomic<std::int64_t> accepted_{0};
};

}  // namespace tolmara
