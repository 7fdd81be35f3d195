// SPDX-License-Identifier: Apache-2.0
#include "core/BeatClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolmara {

const char* beatSourceName(BeatSource s) {
    switch (s) {
        case BeatSource::Tap: return "tap";
        case BeatSource::Midi: return "midi";
        case BeatSource::Track: return "track";
        case BeatSource::Off: break;
    }
    return "off";
}

const char* trackBeatStateName(TrackBeatReading::State s) {
    switch (s) {
        case TrackBeatReading::State::Analysing: return "analysing";
        case TrackBeatReading::State::Clear: return "clear";
        case TrackBeatReading::State::Unclear: return "unclear";
        case TrackBeatReading::State::Unreadable: return "unreadable";
        case TrackBeatReading::State::None: break;
    }
    return "none";
}

std::string bpmText(double bpm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", bpm);
    return text;
}

void BeatClock::setGrid(BeatSource source, double bpm, double originMs, double confidence) {
    if (!(bpm >= kMinBpm && bpm <= kMaxBpm) || !std::isfinite(originMs)) return;
    bpm_ = std::round(bpm * 100.0) / 100.0;
    periodMs_ = 60000.0 / bpm_;
    originMs_ = originMs;
    source_ = source;
    confidence_ = std::clamp(confidence, 0.0, 1.0);
    ++revision_;
}

void BeatClock::clear() {
    bpm_ = periodMs_ = originMs_ = confidence_ = 0.0;
    source_ = BeatSource::Off;
    tapCount_ = 0;
    ++revision_;
}

void BeatClock::tap(double nowMs) {
    if (!std::isfinite(nowMs)) return;
    if (tapCount_ > 0) {
        const double last = taps_[static_cast<size_t>(tapCount_ - 1)];
        const double gap = nowMs - last;
        if (gap < kTapBounceMs) return;
        bool newCount = gap > kTapPauseMs;
        // A count that has its own tempo judges each tap against it: one
        // far off where the next beat was due starts a new tempo.
        if (!newCount && tapCount_ >= 2 && source_ == BeatSource::Tap && hasTempo()) {
            newCount = std::fabs(gap - periodMs_) > kOffBeatShare * periodMs_;
        }
        if (newCount) tapCount_ = 0;
    }
    if (tapCount_ == kMaxTaps) {
        for (int i = 1; i < kMaxTaps; ++i) taps_[static_cast<size_t>(i - 1)] = taps_[static_cast<size_t>(i)];
        --tapCount_;
    }
    taps_[static_cast<size_t>(tapCount_++)] = nowMs;
    if (tapCount_ >= 2) {
        tempoFromTaps();
    } else if (hasTempo()) {
        // The first tap of a count puts the beat where it fell; the tempo
        // stays until the next tap gives one.
        setGrid(BeatSource::Tap, bpm_, nowMs, 1.0 / kFullTaps);
    }
}

// The tempo that fits the taps best (a straight line through them, so that
// one late tap weighs less than it would in the mean of the gaps), with the
// beat on the last tap.
void BeatClock::tempoFromTaps() {
    const int n = tapCount_;
    double meanI = 0.0, meanT = 0.0;
    for (int i = 0; i < n; ++i) {
        meanI += i;
        meanT += taps_[static_cast<size_t>(i)] - taps_[0];
    }
    meanI /= n;
    meanT /= n;
    double num = 0.0, den = 0.0;
    for (int i = 0; i < n; ++i) {
        const double di = i - meanI;
        num += di * (taps_[static_cast<size_t>(i)] - taps_[0] - meanT);
        den += di * di;
    }
    if (den <= 0.0 || num <= 0.0) return;
    const double period = num / den;
    const double confidence = std::min(1.0, static_cast<double>(n - 1) / (kFullTaps - 1));
    setGrid(BeatSource::Tap, 60000.0 / period, taps_[static_cast<size_t>(n - 1)], confidence);
}

void BeatClock::follow(BeatSource source, double bpm, double beatAtMs, double confidence) {
    if (source == BeatSource::Off || source == BeatSource::Tap) return;
    tapCount_ = 0;
    setGrid(source, bpm, beatAtMs, confidence);
}

void BeatClock::sourceStopped(BeatSource source) {
    if (source_ != source || source_ == BeatSource::Off) return;
    source_ = BeatSource::Off;
    ++revision_;
}

long long BeatClock::beatIndexAt(double t) const {
    if (!hasTempo()) return 0;
    return static_cast<long long>(std::floor((t - originMs_) / periodMs_ + 1e-9));
}

double BeatClock::nextGridPoint(double t, int halfBeats) const {
    if (!hasTempo() || halfBeats < 1) return -1.0;
    const double sub = periodMs_ * halfBeats / 2.0;
    const double n = std::floor((t - originMs_) / sub + 1e-9) + 1.0;
    return originMs_ + n * sub;
}

double BeatClock::phaseAt(double t) const {
    if (!hasTempo()) return 0.0;
    const double x = (t - originMs_) / periodMs_;
    return x - std::floor(x);
}

}  // namespace tolmara
