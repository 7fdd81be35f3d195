// SPDX-License-Identifier: Apache-2.0
// Timecode as show controllers send it: hours, minutes, seconds and frames
// at one of four frame rates. The hour names the song (hour 1 is song 1);
// minutes, seconds and frames give the place within it.
//
// 29.97 drop-frame counts 30 frame labels a second but leaves out labels 0
// and 1 at the start of every minute except each tenth, so its labels keep
// up with the clock; each frame lasts 1001/30 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolmara {

// In the order of the two rate bits both MTC and full-frame messages carry.
enum class FrameRate : std::uint8_t { Fps24 = 0, Fps25 = 1, Fps2997Drop = 2, Fps30 = 3 };

// Frame labels per second: 24, 25, 30, 30.
int nominalFps(FrameRate rate);
// Frames per real second: 24, 25, 29.97, 30.
double realFps(FrameRate rate);
// "24", "25", "29.97 drop", "30".
const char* frameRateText(FrameRate rate);

struct Timecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    FrameRate rate = FrameRate::Fps25;

    friend bool operator==(const Timecode&, const Timecode&) = default;

    // Every field in range, and no label drop-frame leaves out.
    bool valid() const;
    // "01:00:10:00"; drop-frame writes ';' before the frames ("01:00:10;00").
    std::string text() const;

    // Frames since hh:00:00:00 (drop-frame: labels left out are not
    // counted).
    std::int64_t frameInHour() const;
    // Real ms since hh:00:00:00, rounded down.
    std::int64_t msInHour() const;
    // The label of frame n of the hour, n in 0..frames per hour - 1.
    static Timecode fromFrameInHour(int hours, std::int64_t n, FrameRate rate);
    // The label of the frame that holds ms within the hour.
    static Timecode fromMsInHour(int hours, std::int64_t ms, FrameRate rate);
    // Frames in one hour: 86400, 90000, 107892, 108000.
    static std::int64_t framesPerHour(FrameRate rate);

    // Frames since 00:00:00:00 over the whole day.
    std::int64_t frameOfDay() const { return hours * framesPerHour(rate) + frameInHour(); }
    // The label `count` frames later (earlier when negative), round the
    // 24-hour day.
    Timecode plusFrames(std::int64_t count) const;
};

// Real duration of `frames` frames in microseconds.
std::int64_t framesToUs(FrameRate rate, double frames);

}  // namespace tolmara
