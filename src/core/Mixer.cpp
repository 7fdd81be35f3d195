// SPDX-License-Identifier: Apache-2.0
#include "core/Mixer.h"

#include <algorithm>
#include <cstdint>

#include "platform/NumberText.h"

namespace tolmara {

namespace {

// Levels from files can lie anywhere; the line only ever sees 0..255.
inline std::int32_t limitLevel(std::int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<std::int32_t>(v)); }

}  // namespace

int stepInterval(int runSpeed, int chaseRunning) {
    return static_cast<int>(roundHalfEven(60000.0 / (runSpeed + 1.0)) * chaseRunning);
}

std::int32_t scaledChaseLevel(std::int32_t stepLevel, std::int32_t stored) {
    // round(p / 255) in integers: an exact half would need 2p, an even
    // number, to be an odd multiple of 255, so plain rounding is exact.
    const std::int64_t p = static_cast<std::int64_t>(stepLevel) * stored;
    const std::int64_t q = p >= 0 ? (2 * p + 255) / 510 : -((-2 * p + 255) / 510);
    return static_cast<std::int32_t>(q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : q));
}

void refreshChaseOutput(ShowState& s) {
    const int base = ShowState::chaseIndex(s.curBank, s.curChaser, s.curStep, 0);
    const bool inRange = s.curBank >= 0 && s.curBank <= 4 && s.curChaser >= 0 && s.curChaser <= 17 && s.curStep >= 0 &&
                         s.curStep <= 64;
    for (int ch = 0; ch < kChannels; ++ch) {
        const std::int32_t stored = inRange ? s.chaseMemory[static_cast<size_t>(base + 5850 * ch)] : 0;
        s.chaseOutput[static_cast<size_t>(ch)] = scaledChaseLevel(s.stepLevel, stored);
    }
}

void refreshLevelBox(const ShowState& s, const std::array<Fader, kChannels>& faders, std::array<TextBox, kChannels>& boxes,
                     int index) {
    if (index < 0 || index >= kChannels) return;
    const auto i = static_cast<size_t>(index);
    boxes[i].setText(signedText(static_cast<long long>(s.blackoutFactor) * (255 - faders[i].value())));
}

void mix(ShowState& s, const MixInputs& in) {
    // 1. Step level from its fader.
    s.stepLevel = static_cast<std::int16_t>(in.stepLevelFader->value());

    // 2. The main-desk chaser's contribution.
    refreshChaseOutput(s);

    // 3. Speed; re-applying an unchanged period keeps the step timer's countdown.
    s.runSpeed = static_cast<std::int16_t>(in.speedFader->value());
    if (in.stepTimer) in.stepTimer->setInterval(stepInterval(s.runSpeed, s.chaseRunning));

    // 4. Faders, scaled by the blackout factor.
    const auto& faders = *in.channelFaders;
    for (int ch = 0; ch < kChannels; ++ch) {
        s.channelLevels[static_cast<size_t>(ch)] =
            static_cast<std::int16_t>(limitLevel(static_cast<std::int64_t>(s.blackoutFactor) *
                                                 (255 - faders[static_cast<size_t>(ch)].value())));
    }

    // 5. Highest takes precedence, source by source.
    auto pass = [&](const auto& source) {
        for (int ch = 0; ch < kChannels; ++ch) {
            const std::int32_t v = limitLevel(source[static_cast<size_t>(ch)]);
            auto& level = s.channelLevels[static_cast<size_t>(ch)];
            if (level < v) level = static_cast<std::int16_t>(v);
        }
    };
    pass(s.chaseOutput);
    for (const auto& player : s.players) pass(player.output);
    pass(s.submasterOutput);

    // 6. Unpatched slots read element 64.
    s.channelLevels[64] = 0;

    // 7. Patch.
    for (int slot = 0; slot < 256; ++slot) {
        const int p = s.patchTable[static_cast<size_t>(slot)];
        s.dmxFrame[static_cast<size_t>(slot)] = (p >= 1 && p <= 64) ? s.channelLevels[static_cast<size_t>(p - 1)] : s.channelLevels[64];
    }

    // 8. The 257th slot is always 0.
    s.dmxFrame[256] = 0;
}

void refreshIndicators(const ShowState& s, MixIndicators& shown) {
    // The step level and speed as the mix took them.
    if (shown.stepLevelText) shown.stepLevelText->setText(signedText(s.stepLevel));
    if (shown.speedText) shown.speedText->setText(plainText(s.runSpeed));

    // The band on each fader (while the monitor is enabled) and the playback
    // desk's lamps show each channel's output. Locals: a colour write could
    // alias anything the compiler would otherwise read again per channel.
    std::array<Fader, kChannels>* const faders = s.monitorEnabled ? shown.channelFaders : nullptr;
    std::array<Lamp, kChannels>* const lamps = shown.outputLamps;
    for (int ch = 0; ch < kChannels; ++ch) {
        const int level = s.channelLevels[static_cast<size_t>(ch)];
        if (faders) {
            Fader& f = (*faders)[static_cast<size_t>(ch)];
            if (f.selStart() != 255 - level) {
                f.setSelStart(255 - level);
                f.setSelLength(level);
            }
        }
        if (lamps) (*lamps)[static_cast<size_t>(ch)].setBack(Rgb{0, static_cast<std::uint8_t>(level), 0});
    }

    // The output monitor's cells, only while it is shown.
    if (std::array<NumLabel, 256>* const cells = shown.monitorCells) {
        for (int slot = 0; slot < 256; ++slot) {
            NumLabel& cell = (*cells)[static_cast<size_t>(slot)];
            const int v = s.dmxFrame[static_cast<size_t>(slot)];  // 0..255 after the mix's limits
            cell.setNumber(v);
            cell.setBack(Rgb{0, static_cast<std::uint8_t>(v), 0});
        }
    }
}

}  // namespace tolmara
