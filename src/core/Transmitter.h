// SPDX-License-Identifier: Apache-2.0
// One transmission: mix, hand a copy of the frame to the line writer, then
// show the mix on the indicators. The event thread never waits for the line.
#pragma once

#include "core/Mixer.h"
#include "core/PortOutput.h"

namespace tolmara {

// Takes finished frames off the event thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void submit(const FrameJob& job) = 0;
};

// Builds the job for the current frame and settings.
void makeFrameJob(const ShowState& s, FrameJob& job);

// DMX lamp green, mix, hand the frame over, refresh the indicators, lamp
// black.
void transmitFrame(ShowState& s, const MixInputs& in, MixIndicators& shown, Lamp* activityLamp, FrameSink& sink);

}  // namespace tolmara
