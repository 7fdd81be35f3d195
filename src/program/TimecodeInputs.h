// SPDX-License-Identifier: Apache-2.0
// The music player the events list follows, as chosen with --timecode or
// the settings file's timecode=: mpv, or timecode from the MIDI input (MTC)
// or from the default audio input (LTC).
#pragma once

#include <memory>

#include "events/MusicPlayer.h"
#include "program/CommandLine.h"

namespace tolmara {

class MidiSystemFeed;

// The player for the choice. A timecode input that cannot be opened is
// said on standard error; the player then reads as not found. MTC is read
// from the desk's MIDI ports when MIDI is on (midi: their system messages),
// else from a JACK MIDI input of its own.
std::unique_ptr<MusicPlayer> makeMusicPlayer(TimecodeChoice choice, MidiSystemFeed* midi = nullptr);

}  // namespace tolmara
