// SPDX-License-Identifier: Apache-2.0
#include "core/Transmitter.h"

namespace tolmara {

void makeFrameJob(const ShowState& s, FrameJob& job) {
    // The mixer keeps every slot in 0..255; the line carries the low byte.
    for (int i = 0; i < kSlots; ++i) {
        job.frame[static_cast<size_t>(i)] = static_cast<std::uint8_t>(s.dmxFrame[static_cast<size_t>(i)] & 0xFF);
    }
    job.lastSlot = s.dmxChannelCount;
    job.portAddress = static_cast<std::uint16_t>(s.portAddress);
    job.breakWait = s.breakWait;
    job.strobeWait = s.strobeWait;
    job.byteGapWait = s.byteGapWait;
}

void transmitFrame(ShowState& s, const MixInputs& in, MixIndicators& shown, Lamp* activityLamp, FrameSink& sink) {
    if (activityLamp) activityLamp->setBack(colours::lit);
    mix(s, in);
    FrameJob job;
    makeFrameJob(s, job);
    sink.submit(job);
    // The frame is on its way before any indicator is touched.
    refreshIndicators(s, shown);
    if (activityLamp) activityLamp->setBack(colours::black);
}

}  // namespace tolmara
