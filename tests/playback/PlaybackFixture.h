// SPDX-License-Identifier: Apache-2.0
// A started desk on virtual time with helpers to program chasers the way the
// main desk leaves them (levels, step count, speed and the programmed mark)
// and to run the player clock tick by tick.
#pragma once

#include <vector>

#include "DeskFixture.h"

namespace tolmara::testing {

class PlaybackFixture : public DeskFixture {
protected:
    void SetUp() override {
        DeskFixture::SetUp();
        // One clock tick has passed since the opening: every player is idle
        // with its countdown below zero, as it is a moment after start-up.
        scheduler.advance(5);
    }

    // Chaser `chaser` of `bank`: step s (1-based) holds levels[s - 1] on
    // every channel; marked programmed on its player's button.
    void program(int bank, int chaser, const std::vector<int>& levels, int speed = 140) {
        for (size_t s = 0; s < levels.size(); ++s) storeStep(bank, chaser, static_cast<int>(s) + 1, levels[s]);
        state().stepCount(bank, chaser) = static_cast<std::int16_t>(levels.size());
        state().chaseSpeed[static_cast<size_t>(ShowState::countIndex(bank, chaser))] = static_cast<std::int16_t>(speed);
        play().players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].setBack(colours::mainDeskBack);
    }
    void select(int player, int chaser) {
        play().players[static_cast<size_t>(player - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].click();
    }
    PlayerState& player(int n) { return state().players[static_cast<size_t>(n - 1)]; }
    PlayerColumn& column(int n) { return play().players[static_cast<size_t>(n - 1)]; }
    void ticks(int n) { scheduler.advance(5LL * n); }
    int output(int n, int ch = 0) { return player(n).output[static_cast<size_t>(ch)]; }
};

}  // namespace tolmara::testing
