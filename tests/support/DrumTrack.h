// SPDX-License-Identifier: Apache-2.0
// Synthetic drum tracks for the tempo tests and benches: a kick on every
// beat (the first at 0), a hi-hat on the eighths, a bass note each beat and
// a little noise under it all; and a plain 16-bit mono WAV writer.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tolmara::testing {

inline std::vector<float> drumTrack(double bpm, double seconds, int rate = 44100) {
    std::vector<float> s(static_cast<size_t>(seconds * rate));
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double beat = 60.0 / bpm;
    const double bass[4] = {55.0, 55.0, 65.4, 49.0};
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double inBeat = std::fmod(t, beat);
        const double inEighth = std::fmod(t, beat / 2.0);
        const auto n = static_cast<size_t>(t / beat);
        double v = 0.01 * noise(rng);
        if (inBeat < 0.15) {
            v += 0.8 * std::exp(-inBeat * 30.0) * std::sin(2.0 * M_PI * (50.0 + 100.0 * std::exp(-inBeat * 40.0)) * inBeat);
        }
        if (inEighth < 0.03) v += 0.25 * std::exp(-inEighth * 150.0) * noise(rng);
        v += 0.2 * std::sin(2.0 * M_PI * bass[n % 4] * t) * std::exp(-inBeat * 3.0);
        s[i] = static_cast<float>(v);
    }
    return s;
}

inline std::vector<float> noiseTrack(double seconds, int rate = 44100) {
    std::vector<float> s(static_cast<size_t>(seconds * rate));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (float& x : s) x = u(rng);
    return s;
}

// Writes the samples (-1..1) as a 16-bit mono WAV; false when it could not.
inline bool writeWav(const std::string& path, const std::vector<float>& samples, int rate = 44100) {
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * 2));
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    std::vector<std::int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = samples[i] > 1.0f ? 1.0f : samples[i] < -1.0f ? -1.0f : samples[i];
        pcm[i] = static_cast<std::int16_t>(std::lround(v * 32767.0f));
    }
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return static_cast<bool>(f);
}

}  // namespace tolmara::testing
