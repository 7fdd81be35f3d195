// SPDX-License-Identifier: Apache-2.0
// The music player the events list follows, as chosen with --timecode or
// the settings file's timecode=: mpv, or timecode from the MIDI input (MTC)
// or from the default audio input (LTC).
#pragma once

#include <memory>

#include "events/MusicPlayer.h"
#include "program/CommandLine.h"

namespace tolmara {

// The player for the choice. A timecode input that cannot be opened is
// said on standard error; the player then reads as not found.
std::unique_ptr<MusicPlayer> makeMusicPlayer(TimecodeChoice choice);

}  // namespace tolmara
