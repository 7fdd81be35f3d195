// SPDX-License-Identifier: Apache-2.0
// The output mixer: merges the main-desk faders, the main-desk chaser, the
// four players and the submasters by highest-takes-precedence and routes the
// 64 channel levels through the patch into the DMX frame. The mix only
// mixes; the indicators that show its result (the level texts, the bands on
// the faders, the playback desk's output lamps and the output monitor) are
// refreshed by a separate step, after the frame has gone to the line.
#pragma once

#include <array>

#include "core/ShowState.h"
#include "platform/Controls.h"
#include "platform/Timer.h"

namespace tolmara {

// What the mix reads, and the step timer whose period follows the speed.
struct MixInputs {
    const std::array<Fader, kChannels>* channelFaders = nullptr;  // upside down: level = 255 - position
    const Fader* stepLevelFader = nullptr;
    const Fader* speedFader = nullptr;
    Timer* stepTimer = nullptr;                                   // the main desk's step timer
};

// The indicators that show the last mix. The caller points the two window
// arrays at the windows that exist at the time (null: none); refreshing
// never brings a window into being.
struct MixIndicators {
    std::array<Fader, kChannels>* channelFaders = nullptr;  // a band showing each channel's output
    TextBox* stepLevelText = nullptr;
    TextBox* speedText = nullptr;
    std::array<Lamp, kChannels>* outputLamps = nullptr;     // the playback desk's, while it exists
    std::array<NumLabel, 256>* monitorCells = nullptr;      // the output monitor's, while it is shown
};

// Step-timer period: 60000 / (speed + 1) x running, halves to even.
int stepInterval(int runSpeed, int chaseRunning);

// round(stepLevel x stored / 255), halves to even.
std::int32_t scaledChaseLevel(std::int32_t stepLevel, std::int32_t stored);

// Recomputes chaseOutput from the selection and stepLevel.
void refreshChaseOutput(ShowState& s);

// One mix into dmxFrame; see the comment of each step in the implementation.
// Writes the state the mix keeps (stepLevel, runSpeed, chaseOutput,
// channelLevels) and the step timer's period, and no indicator.
void mix(ShowState& s, const MixInputs& in);

// Shows the last mix: level texts, fader bands while the monitor is enabled,
// output lamps and monitor cells. A control that already shows its value
// keeps its revision, so nothing unchanged is repainted.
void refreshIndicators(const ShowState& s, MixIndicators& shown);

// Rewrites channel index's level box with blackoutFactor x level.
void refreshLevelBox(const ShowState& s, const std::array<Fader, kChannels>& faders, std::array<TextBox, kChannels>& boxes,
                     int index);

}  // namespace tolmara
