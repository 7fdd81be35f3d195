// SPDX-License-Identifier: Apache-2.0
#include "events/Timecode.h"

#include <cstdio>

namespace tolmara {

namespace {

// Converts between timecode labels, frame counts and real milliseconds within one hour, with
// whole-number arithmetic. The frame count is the hub: msInHour() goes through frameInHour(),
// fromMsInHour() searches with fromFrameInHour(), and plusFrames() steps over a count for the
// whole day. Drop-frame needs its own branch in each direction because its labels skip numbers
// while its frames do not.
constexpr std::int64_t kDropFramesPerTenMinutes = 17982;   // 10 × 60 × 30 − 9 × 2
constexpr std::int64_t kDropFramesPerMinute = 1798;        // 60 × 30 − 2

}  // namespace

int nominalFps(FrameRate rate) {
    switch (rate) {
    case FrameRate::Fps24: return 24;
    case FrameRate::Fps25: return 25;
    case FrameRate::Fps2997Drop:
    case FrameRate::Fps30: return 30;
    }
    return 25;
}

double realFps(FrameRate rate) { return rate == FrameRate::Fps2997Drop ? 30000.0 / 1001.0 : nominalFps(rate); }

const char* frameRateText(FrameRate rate) {
    switch (rate) {
    case FrameRate::Fps24: return "24";
    case FrameRate::Fps25: return "25";
    case FrameRate::Fps2997Drop: return "29.97 drop";
    case FrameRate::Fps30: return "30";
    }
    return "25";
}

bool Timecode::valid() const {
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return false;
    if (frames < 0 || frames >= nominalFps(rate)) return false;
    // Minute 10 keeps labels 0 and 1, minute 11 does not.
    if (rate == FrameRate::Fps2997Drop && seconds == 0 && frames < 2 && minutes % 10 != 0) return false;
    return true;
}

std::string Timecode::text() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%c%02d", hours, minutes, seconds,
                  rate == FrameRate::Fps2997Drop ? ';' : ':', frames);
    return buf;
}

std::int64_t Timecode::framesPerHour(FrameRate rate) {
    return rate == FrameRate::Fps2997Drop ? 6 * kDropFramesPerTenMinutes : 3600LL * nominalFps(rate);
}

std::int64_t Timecode::frameInHour() const {
    const int fps = nominalFps(rate);
    const std::int64_t labels = (static_cast<std::int64_t>(minutes) * 60 + seconds) * fps + frames;
    if (rate != FrameRate::Fps2997Drop) return labels;
    // Two labels left out at each minute but the tenths. A label left out
    // (only a bad sender gives one) counts as the frame after it.
    const std::int64_t dropped = 2 * (minutes - minutes / 10);
    std::int64_t n = labels - dropped;
    // 01;00 within the hour gives 1800 - 2 + 2 = 1800, the same count as 01;02, the first label
    // that exists in that minute.
    if (!valid() && seconds == 0 && frames < 2 && minutes % 10 != 0) n += 2 - frames;
    return n;
}

std::int64_t Timecode::msInHour() const {
    const std::int64_t n = frameInHour();
    // Multiplying before dividing keeps the fraction until the end: 30 frames give 1001 ms.
    if (rate == FrameRate::Fps2997Drop) return n * 1001 / 30;
    return n * 1000 / nominalFps(rate);
}

Timecode Timecode::fromFrameInHour(int hours, std::int64_t n, FrameRate rate) {
    Timecode t;
    t.hours = hours;
    t.rate = rate;
    const int fps = nominalFps(rate);
    std::int64_t labels = n;
    if (rate == FrameRate::Fps2997Drop) {
        // Put back the labels left out before frame n.
        const std::int64_t tens = n / kDropFramesPerTenMinutes;
        const std::int64_t rest = n % kDropFramesPerTenMinutes;
        labels = n + 18 * tens;
        // The first minute of each ten holds 1800 frames, the other nine 1798; taking 2 off rest
        // makes up for the longer one. Frame 1799 adds nothing and reads 00:59;29, frame 1800 adds
        // 2 and reads 01:00;02.
        if (rest > 1) labels += 2 * ((rest - 2) / kDropFramesPerMinute);
    }
    t.frames = static_cast<int>(labels % fps);
    t.seconds = static_cast<int>(labels / fps % 60);
    t.minutes = static_cast<int>(labels / fps / 60);
    return t;
}

Timecode Timecode::fromMsInHour(int hours, std::int64_t ms, FrameRate rate) {
    const std::int64_t n =
        rate == FrameRate::Fps2997Drop ? (ms * 30 + 1000) / 1001 : (ms * nominalFps(rate) + 999) / 1000;
    // The frame that began at or before ms: n above rounds up to avoid a
    // frame boundary lost to integer division; step back when past ms.
    std::int64_t f = n;
    while (f > 0 && Timecode::fromFrameInHour(hours, f, rate).msInHour() > ms) --f;
    return fromFrameInHour(hours, f, rate);
}

Timecode Timecode::plusFrames(std::int64_t count) const {
    const std::int64_t perHour = framesPerHour(rate);
    const std::int64_t perDay = 24 * perHour;
    std::int64_t f = (frameOfDay() + count) % perDay;
    // The remainder keeps the sign of a negative sum: one frame before midnight is -1 and becomes
    // the day's last frame.
    if (f < 0) f += perDay;
    return fromFrameInHour(static_cast<int>(f / perHour), f % perHour, rate);
}

std::int64_t framesToUs(FrameRate rate, double frames) {
    return static_cast<std::int64_t>(frames * 1e6 / realFps(rate));
}

}  // namespace tolmara
