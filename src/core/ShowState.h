// SPDX-License-Identifier: Apache-2.0
// The one shared record of the desk: the programmed show, the positions of
// the running chasers, every source's per-channel output, the mixed levels,
// the DMX frame, the transmitter settings and the file names. Plain data;
// the window models read and write it directly on the event thread.
//
// Multi-dimensional tables are column-major (first index fastest) so that
// the show file's order of values and every loop agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tolmara {

inline constexpr int kChannels = 64;
inline constexpr int kSlots = 257;        // DMX slots 0..256
inline constexpr int kBanks = 4;
inline constexpr int kChasersPerBank = 16;
inline constexpr int kMaxSteps = 64;
inline constexpr int kSubmasters = 12;
inline constexpr int kPresets = 32;
// The refresh-rate dialog's range for the transmitter clock, in ms; a show
// holding another interval is not taken.
inline constexpr std::int32_t kMinTransmitterInterval = 10;
inline constexpr std::int32_t kMaxTransmitterInterval = 750;
// The SPEED fader's range: the only chaser speeds the desk itself stores.
inline constexpr std::int16_t kMaxChaseSpeed = 400;

// What one playback player is doing.
struct PlayerState {
    std::int16_t chaser = 0;                  // 1..16, 0 = off (the empty chaser)
    std::int16_t step = 0;                    // current step
    std::array<std::int32_t, kChannels> output{};
};

struct ShowState {
    // Output path and transmitter settings.
    std::array<std::int16_t, 65> channelLevels{};    // element 64 is always 0
    std::array<std::int16_t, kSlots> dmxFrame{};     // element 256 is always 0
    std::array<std::int16_t, kSlots> patchTable{};   // desk channel 1..64 per slot, else unpatched
    std::int16_t dmxChannelCount = 0;                // last slot sent: 256 or 64
    std::int16_t portAddress = 0;                    // 888 (378h) or 632 (278h)
    // The frame clocking's counted waits, in rounds (see sendFrame).
    std::int32_t breakWait = 0;                      // the break, before the first byte
    std::int32_t strobeWait = 0;                     // the strobe held for each byte
    std::int32_t byteGapWait = 0;                    // after each byte
    std::int16_t blackoutFactor = 0;                 // 1 = ON, 0 = OFF
    bool monitorEnabled = true;                      // faders show their real output

    // Main-desk chaser: (bank 0..4, chaser 0..17, step 0..64, channel 0..63).
    static constexpr int kChaseMemorySize = 5 * 18 * 65 * 64;  // 374,400
    static constexpr int chaseIndex(int bank, int chaser, int step, int channel) {
        return bank + 5 * chaser + 90 * step + 5850 * channel;
    }
    // (bank 0..4, chaser 0..64)
    static constexpr int countIndex(int bank, int chaser) { return bank + 5 * chaser; }

    std::array<std::int32_t, kChaseMemorySize> chaseMemory{};
    std::array<std::int16_t, 5 * 65> chaseStepCount{};
    std::array<std::int16_t, 5 * 65> chaseSpeed{};
    std::int16_t curBank = 0;
    std::int16_t curChaser = 0;
    std::int16_t curStep = 0;
    std::int16_t curStepCount = 0;
    std::int16_t runSpeed = 0;
    std::int16_t stepLevel = 0;
    std::int16_t chaseRunning = 0;
    std::array<std::int32_t, kChannels> chaseOutput{};

    // Playback players; player k (0..3) always plays chasers of bank k + 1.
    std::array<PlayerState, 4> players{};

    // Submasters: (submaster 0..11, channel 0..63).
    static constexpr int submasterIndex(int sub, int channel) { return sub + 12 * channel; }
    std::array<std::int32_t, 12 * kChannels> submasterMemory{};
    std::int16_t curSubmaster = 0;
    std::array<std::int32_t, 12 * kChannels> submasterScaled{};
    std::array<std::int16_t, kChannels> submasterOutput{};

    // Presets 0..32; player index 0 is never written.
    static constexpr int presetPlayerIndex(int preset, int player) { return preset + 33 * player; }
    static constexpr int presetSubIndex(int preset, int sub) { return preset + 33 * sub; }
    std::array<bool, 33> presetStored{};                      // the preset holds a look
    std::array<std::uint8_t, 33 * 5> presetChasers{};         // chaser per player
    std::array<std::int16_t, 33 * 5> presetSpeeds{};          // speed bar position per player
    std::array<std::uint8_t, 33 * 13> presetFaderPositions{};  // submaster fader positions
    std::uint8_t curPreset = 0;

    // Files and windows.
    std::string showName;
    std::string eventsFileName;
    std::string patchFileName;
    bool playdeskReloading = false;  // while a show load closes and reopens the playback desk
    bool insertMode = false;

    std::int32_t chaseLevel(int bank, int chaser, int step, int channel) const {
        return chaseMemory[static_cast<size_t>(chaseIndex(bank, chaser, step, channel))];
    }
    std::int32_t& chaseLevel(int bank, int chaser, int step, int channel) {
        return chaseMemory[static_cast<size_t>(chaseIndex(bank, chaser, step, channel))];
    }
    std::int16_t& stepCount(int bank, int chaser) { return chaseStepCount[static_cast<size_t>(countIndex(bank, chaser))]; }
    std::int16_t stepCount(int bank, int chaser) const {
        return chaseStepCount[static_cast<size_t>(countIndex(bank, chaser))];
    }
    std::int32_t& submasterLevel(int sub, int channel) {
        return submasterMemory[static_cast<size_t>(submasterIndex(sub, channel))];
    }
    std::int32_t submasterLevel(int sub, int channel) const {
        return submasterMemory[static_cast<size_t>(submasterIndex(sub, channel))];
    }
};

}  // namespace tolmara
