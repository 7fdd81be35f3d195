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

void outputset(const ShowState& s, const std::array<Fader, kChannels>& faders, std::array<TextBox, kChannels>& boxes,
               int index) {
    if (index < 0 || index >= kChannels) return;
    const auto i = static_cast<size_t>(index);
    boxes[i].setText(signedText(static_cast<long long>(s.blackoutFactor) * (255 - faders[i].value())));
}

void setoutput(ShowState& s, MixerControls& c) {
    // 1. Step level from its fader.
    s.stepLevel = static_cast<std::int16_t>(c.stepLevelFader->value());
    if (c.stepLevelText) c.stepLevelText->setText(signedText(s.stepLevel));

    // 2. The main-desk chaser's contribution.
    refreshChaseOutput(s);

    // 3. Speed; re-applying an unchanged period keeps the step timer's countdown.
    s.runSpeed = static_cast<std::int16_t>(c.speedFader->value());
    if (c.stepTimer) c.stepTimer->setInterval(stepInterval(s.runSpeed, s.chaseRunning));
    if (c.speedText) c.speedText->setText(plainText(s.runSpeed));

    // 4. Faders, scaled by the blackout factor.
    auto& faders = *c.channelFaders;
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

    // 6. Indicators: the band on each fader and the playback desk's lamps.
    std::array<Lamp, kChannels>* lamps = c.outputLamps ? c.outputLamps() : nullptr;
    for (int ch = 0; ch < kChannels; ++ch) {
        const int level = s.channelLevels[static_cast<size_t>(ch)];
        if (s.monitorEnabled) {
            Fader& f = faders[static_cast<size_t>(ch)];
            if (f.selStart() != 255 - level) {
                f.setSelStart(255 - level);
                f.setSelLength(level);
            }
        }
        if (lamps) (*lamps)[static_cast<size_t>(ch)].setBack(Rgb{0, static_cast<std::uint8_t>(level), 0});
    }

    // 7. Unpatched slots read element 64.
    s.channelLevels[64] = 0;

    // 8. Patch.
    for (int slot = 0; slot < 256; ++slot) {
        const int p = s.patchTable[static_cast<size_t>(slot)];
        s.dmxFrame[static_cast<size_t>(slot)] = (p >= 1 && p <= 64) ? s.channelLevels[static_cast<size_t>(p - 1)] : s.channelLevels[64];
    }

    // 9. The output monitor, only while it is shown.
    if (c.monitorCellsIfVisible) {
        if (auto* cells = c.monitorCellsIfVisible()) {
            for (int slot = 0; slot < 256; ++slot) {
                NumLabel& cell = (*cells)[static_cast<size_t>(slot)];
                const int v = s.dmxFrame[static_cast<size_t>(slot)];  // 0..255 after the limits above
                cell.setNumber(v);
                cell.setBack(Rgb{0, static_cast<std::uint8_t>(v), 0});
            }
        }
    }

    // 10. The 257th slot is always 0.
    s.dmxFrame[256] = 0;
}

}  // namespace tolmara
