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

TrackTempo analyseTempo(const float* samples, std::size_t count, int rate, TempoRange range) {
    TrackTempo out;
    if (!samples || rate <= 0 || count < kWindow) return out;
    aubio_tempo_t* tracker = new_aubio_tempo("default", kWindow, kHop, static_cast<uint_t>(rate));
    if (!tracker) return out;
    fvec_t* in = new_fvec(kHop);
    fvec_t* beat = new_fvec(1);
    std::vector<double> beats;  // ms
    for (std::size_t at = 0; at + kHop <= count; at += kHop) {
        for (unsigned i = 0; i < kHop; ++i) in->data[i] = samples[at + i];
        aubio_tempo_do(tracker, in, beat);
        if (beat->data[0] != 0.0f) beats.push_back(static_cast<double>(aubio_tempo_get_last_ms(tracker)));
    }
    const double aubioBpm = aubio_tempo_get_bpm(tracker);
    const double aubioConfidence = aubio_tempo_get_confidence(tracker);
    del_fvec(beat);
    del_fvec(in);
    del_aubio_tempo(tracker);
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
    // beats after them, and only to those near the grid the tempo gives.
    {
        std::vector<double> late;
        for (double b : beats) if (b >= 5000.0) late.push_back(b);
        if (late.size() >= 8) beats = late;
        const double anchor = beats[beats.size() / 2];
        std::vector<double> near;
        for (double b : beats) {
            const double x = (b - anchor) / period;
            if (std::fabs(x - std::round(x)) <= 0.1) near.push_back(b);
        }
        if (near.size() >= 4) beats = near;
    }
    // Refine: each beat's index on the folded grid, then a straight line
    // through them gives period and phase.
    const double t0 = beats.front();
    double meanI = 0, meanT = 0;
    std::vector<double> idx;
    for (double b : beats) idx.push_back(std::round((b - t0) / period));
    const double n = static_cast<double>(beats.size());
    for (size_t i = 0; i < beats.size(); ++i) {
        meanI += idx[i] / n;
        meanT += (beats[i] - t0) / n;
    }
    double num = 0, den = 0;
    for (size_t i = 0; i < beats.size(); ++i) {
        num += (idx[i] - meanI) * (beats[i] - t0 - meanT);
        den += (idx[i] - meanI) * (idx[i] - meanI);
    }
    if (den > 0.0 && num > 0.0) period = num / den;
    const double origin = t0 + meanT - meanI * period;
    // Confidence: the share of beats within a tenth of a beat of the grid.
    int onGrid = 0;
    for (size_t i = 0; i < beats.size(); ++i) {
        const double off = beats[i] - (origin + idx[i] * period);
        onGrid += std::fabs(off) <= 0.1 * period;
    }
    out.bpm = 60000.0 / period;
    out.firstBeatMs = origin - std::floor(origin / period) * period;
    // aubio's own confidence is about 1.3 and up for a clear beat and near
    // 0.1 for noise; with the share of beats on the grid it makes ours.
    out.confidence = static_cast<double>(onGrid) / n * std::clamp(aubioConfidence, 0.0, 1.0);
    return out;
}

}  // namespace tolmara
