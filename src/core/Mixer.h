// The output mixer: merges the main-desk faders, the main-desk chaser, the
// four players and the submasters by highest-takes-precedence, routes the 64
// channel levels through the patch into the DMX frame, and refreshes the
// level indicators of the windows that show them.
#pragma once

#include <array>
#include <functional>

#include "core/ShowState.h"
#include "platform/Controls.h"
#include "platform/Timer.h"

namespace tolmara {

// The controls the mixer reads and writes. The main desk owns most of them;
// the two window look-ups create the playback desk and the output monitor
// when they do not exist yet.
struct MixerControls {
    std::array<Fader, kChannels>* channelFaders = nullptr;  // upside down: level = 255 - position
    Fader* stepLevelFader = nullptr;
    Fader* speedFader = nullptr;
    TextBox* stepLevelText = nullptr;
    TextBox* speedText = nullptr;
    Timer* stepTimer = nullptr;                             // the main desk's step timer
    // The playback desk's 64 output lamps (outmon).
    std::function<std::array<Lamp, kChannels>*()> outputLamps;
    // The output monitor's 256 cells while it is visible, else null.
    std::function<std::array<NumLabel, 256>*()> monitorCellsIfVisible;
};

// Step-timer period: 60000 / (speed + 1) x running, halves to even.
int stepInterval(int runSpeed, int chaseRunning);

// round(stepLevel x stored / 255), halves to even.
std::int32_t scaledChaseLevel(std::int32_t stepLevel, std::int32_t stored);

// Recomputes chaseOutput from the selection and stepLevel.
void refreshChaseOutput(ShowState& s);

// One mix; see the comment of each step in the implementation.
void setoutput(ShowState& s, MixerControls& c);

// Rewrites channel index's level box with blackoutFactor x level.
void outputset(const ShowState& s, const std::array<Fader, kChannels>& faders, std::array<TextBox, kChannels>& boxes,
               int index);

}  // namespace tolmara
