// SPDX-License-Identifier: Apache-2.0
#include "program/TimecodeInputs.h"

#include <cstdio>

#include "events/JackMtcInput.h"
#include "events/LtcCapture.h"
#include "events/MpvPlayer.h"
#include "events/TimecodePlayer.h"

namespace tolmara {

namespace {

std::unique_ptr<MusicPlayer> timecodePlayer(const char* kind, std::unique_ptr<TimecodeInput> input) {
    auto player = std::make_unique<TimecodePlayer>(kind, std::move(input));
    if (!player->found()) {
        std::fprintf(stderr, "tolmara: %s input: %s; the events wait for timecode\n", kind,
                     player->inputError().c_str());
    }
    return player;
}

}  // namespace

std::unique_ptr<MusicPlayer> makeMusicPlayer(TimecodeChoice choice) {
    switch (choice) {
    case TimecodeChoice::Mtc: return timecodePlayer("MTC", std::make_unique<JackMtcInput>());
    case TimecodeChoice::Ltc:
        return timecodePlayer("LTC", std::make_unique<LtcCapture>([] {
            return defaultCaptureDevice(TimecodePlayer::steadyMicros);
        }));
    case TimecodeChoice::Off: break;
    }
    return std::make_unique<MpvPlayer>();
}

}  // namespace tolmara
