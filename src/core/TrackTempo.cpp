// SPDX-License-Identifier: Apache-2.0
#include "core/TrackTempo.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>

namespace tolmara {

namespace {
constexpr unsigned kHop = 128;
constexpr unsigned kWindow = 1024;
}  // namespace

double foldTempo(double bpm, TempoRange range) {
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(range.highBpm > 0.0)) return bpm;
    while (bpm > range.highBpm) bpm /= 2.0;
    // A range narrower than an octave may hold no fold of the tempo: it
    // then stays the fold just under it.
    while (bpm < range.lowBpm && bpm * 2.0 <= range.highBpm) bpm *= 2.0;
    return bpm;
}

struct TempoTracker::Aubio {
    aubio_tempo_t* tracker = nullptr;
    fvec_t* in = nullptr;
    fvec_t* beat = nullptr;
};

TempoTracker::TempoTracker(int rate, TempoRange range) : range_(range) {
    if (rate <= 0) return;
    aubio_tempo_t* tracker = new_aubio_tempo("default", kWindow, kHop, static_cast<uint_t>(rate));
    if (!tracker) return;
    aubio_ = new Aubio{tracker, new_fvec(kHop), new_fvec(1)};
    pending_.reserve(kHop);
}

TempoTracker::~TempoTracker() {
    if (!aubio_) return;
    del_fvec(aubio_->beat);
    del_fvec(aubio_->in);
    del_aubio_tempo(aubio_->tracker);
    delete aubio_;
}

void TempoTracker::feed(const float* samples, std::size_t count) {
    if (!aubio_ || !samples) return;
    fed_ += count;
    for (std::size_t i = 0; i < count; ++i) {
        pending_.push_back(samples[i]);
        if (pending_.size() < kHop) continue;
        std::copy(pending_.begin(), pending_.end(), aubio_->in->data);
        pending_.clear();
        aubio_tempo_do(aubio_->tracker, aubio_->in, aubio_->beat);
        if (aubio_->beat->data[0] != 0.0f) beats_.push_back(static_cast<double>(aubio_tempo_get_last_ms(aubio_->tracker)));
    }
}

TrackTempo analyseTempo(const float* samples, std::size_t count, int rate, TempoRange range) {
    if (!samples || rate <= 0 || count < kWindow) return {};
    TempoTracker tracker(rate, range);
    tracker.feed(samples, count);
    return tracker.finish();
}

TrackTempo TempoTracker::finish() {
    TrackTempo out;
    if (!aubio_ || fed_ < kWindow) return out;
    const TempoRange range = range_;
    std::vector<double> beats = beats_;
    const double aubioBpm = aubio_tempo_get_bpm(aubio_->tracker);
    const double aubioConfidence = aubio_tempo_get_confidence(aubio_->tracker);
    if (beats.size() < 4 || !(aubioBpm > 0.0)) return out;
    // Each gap folded into the range; the median of them, unless aubio's
    // own estimate agrees within 2 %.
    std::vector<double> folded;
    for (size_t i = 1; i < beats.size(); ++i) {
        const double gap = beats[i] - beats[i - 1];
        if (gap > 0.0) folded.push_back(foldTempo(60000.0 / gap, range));
    }
    std::sort(folded.begin(), folded.end());
    const double medianBpm = folded[folded.size() / 2];
    const double own = foldTempo(aubioBpm, range);
    const double bpm = std::fabs(own / medianBpm - 1.0) < 0.02 ? own : medianBpm;
    double period = 60000.0 / bpm;
    // The tracker settles in the first seconds: the grid is fitted to the
    // beats after them, and only to those near the grid.
    std::vector<double> late;
    for (double b : beats) if (b >= 5000.0) late.push_back(b);
    if (late.size() >= 8) beats = late;
    // The folded tempo comes from gaps counted in hops, so it is a little
    // off; over a long track its grid would wander a whole beat from the
    // music and take the wrong beats. So the fit starts with the beats
    // around the middle one and widens: a straight line through the beats
    // near the grid (each at its whole-beat index) gives a better period and
    // phase, which lets beats twice as far away join, until the whole track
    // is in.
    double origin = beats[beats.size() / 2];
    const double middle = origin;
    for (double span = 16.0;; span *= 2.0) {
        std::vector<double> near, idx;
        for (double b : beats) {
            const double x = (b - origin) / period;
            const double k = std::round(x);
            if (std::fabs(b - middle) <= span * period && std::fabs(x - k) <= 0.1) {
                near.push_back(b);
                idx.push_back(k);
            }
        }
        if (near.size() >= 4) {
            const double n = static_cast<double>(near.size());
            double meanI = 0, meanT = 0;
            for (size_t i = 0; i < near.size(); ++i) {
                meanI += idx[i] / n;
                meanT += (near[i] - origin) / n;
            }
            double num = 0, den = 0;
            for (size_t i = 0; i < near.size(); ++i) {
                num += (idx[i] - meanI) * (near[i] - origin - meanT);
                den += (idx[i] - meanI) * (idx[i] - meanI);
            }
            if (den > 0.0 && num > 0.0) {
                const double fitted = num / den;
                origin = origin + meanT - meanI * fitted;
                period = fitted;
            }
        }
        if (std::fabs(beats.front() - middle) <= span * period && std::fabs(beats.back() - middle) <= span * period) break;
    }
    // Confidence: the share of the beats found within a tenth of a beat of
    // the grid.
    int onGrid = 0;
    for (double b : beats) {
        const double x = (b - origin) / period;
        onGrid += std::fabs(x - std::round(x)) <= 0.1;
    }
    const double n = static_cast<double>(beats.size());
    out.bpm = 60000.0 / period;
    out.firstBeatMs = origin - std::floor(origin / period) * period;
    // aubio's own confidence is about 1.3 and up for a clear beat and near
    // 0.1 for noise; with the share of beats on the grid it makes ours.
    out.confidence = static_cast<double>(onGrid) / n * std::clamp(aubioConfidence, 0.0, 1.0);
    return out;
}

}  // namespace tolmara

namespace tolmara {

namespace {
// aubio reports why a file cannot be opened through its log; the reader
// keeps the message for the operator instead of printing it.
thread_local std::string* aubioMessage = nullptr;
void keepAubioMessage(sint_t, const char_t* message, void*) {
    if (!aubioMessage || !message) return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.rfind("AUBIO ERROR: ", 0) == 0) text.erase(0, 13);
    if (aubioMessage->empty()) *aubioMessage = text;
}
}  // namespace

FileTempo analyseFile(const std::string& path, TempoRange range, const std::atomic<bool>* cancel) {
    FileTempo out;
    std::string message;
    aubioMessage = &message;
    aubio_log_set_level_function(AUBIO_LOG_ERR, keepAubioMessage, nullptr);
    aubio_log_set_level_function(AUBIO_LOG_WRN, keepAubioMessage, nullptr);
    aubio_source_t* source = path.empty() ? nullptr : new_aubio_source(path.c_str(), 0, kHop);
    aubioMessage = nullptr;
    if (!source) {
        out.error = message.empty() ? "not a sound file this desk can read" : message;
        return out;
    }
    const uint_t rate = aubio_source_get_samplerate(source);
    if (rate == 0) {
        del_aubio_source(source);
        out.error = "no sound in the file";
        return out;
    }
    TempoTracker tracker(static_cast<int>(rate), range);
    fvec_t* block = new_fvec(kHop);
    const std::size_t most = static_cast<std::size_t>(kMaxFileSeconds * rate);
    std::size_t total = 0;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            out.error = "stopped";
            break;
        }
        uint_t read = 0;
        aubio_source_do(source, block, &read);
        tracker.feed(block->data, read);
        total += read;
        if (read < kHop || total >= most) break;
    }
    del_fvec(block);
    del_aubio_source(source);
    out.seconds = static_cast<double>(total) / rate;
    if (!out.error.empty()) return out;
    out.tempo = tracker.finish();
    return out;
}

}  // namespace tolmara
