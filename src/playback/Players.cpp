// SPDX-License-Identifier: Apache-2.0
// The four chaser players: selection, speed, OFF, the 5 ms player clock and
// the steps it drives. Player k (0..3) plays the chasers of bank k + 1;
// players 2 to 4 jump from step to step, player 1 crossfades over 52 calls.
#include <algorithm>
#include <cmath>

#include "playback/PlaybackDesk.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {
constexpr int kFadeCalls = 51;  // the call after the last fade call only holds

// The 5 ms ticks a player's countdown starts from at its interval.
std::int32_t countdownReload(std::int32_t interval) {
    return static_cast<std::int32_t>(roundHalfEven(interval / 5.0));
}
}  // namespace

bool PlaybackDesk::chaserMarked(int k, int i) const {
    if (k < 0 || k > 3 || i < 0 || i > 15) return false;
    return players[static_cast<size_t>(k)].chaserButtons[static_cast<size_t>(i)].back() == colours::mainDeskBack;
}

double PlaybackDesk::playerTempo(int k, int chaser, int speedValue) const {
    const double factor = (200 - speedValue) / 100.0;
    // A speed below zero can only come from a hand-edited file; it plays as 0.
    const int speed = std::max<int>(0, s_.chaseSpeed[static_cast<size_t>(ShowState::countIndex(k + 1, chaser))]);
    return factor * speed;
}

std::int32_t PlaybackDesk::tempoInterval(int k, double tempo) {
    const double perStep = 60000.0 / (tempo + 1.0);
    return static_cast<std::int32_t>(roundHalfEven(k == 0 ? perStep / 50.0 : perStep));
}

void PlaybackDesk::speedChanged(int k) {
    if (k < 0 || k > 3) return;
    const auto kk = static_cast<size_t>(k);
    int chaser = s_.players[kk].chaser;
    if (chaser < 0 || chaser > kChasersPerBank) chaser = 0;
    const double tempo = playerTempo(k, chaser, players[kk].speedBar.value());
    playerInterval[kk] = tempoInterval(k, tempo);
    if (playerInterval[kk] != 0) wakePlayerClock();
    players[kk].tempoText.setText(signedText(static_cast<long long>(std::floor(tempo))) + " Bpm");
}

// While every player is idle the clock has nothing to do and stays off, so
// an unused playback desk costs no wake-ups. It starts as if it had been
// ticking all along: the idle countdowns below zero, so that the player
// just started steps at the first tick.
void PlaybackDesk::wakePlayerClock() {
    if (playerClock.enabled() || closed_) return;
    for (auto& countdown : playerCountdown) {
        if (countdown >= 0) countdown = -1;
    }
    playerClock.setEnabled(true);
}

void PlaybackDesk::selectChaser(int k, int i) {
    if (!chaserMarked(k, i)) return;
    const auto kk = static_cast<size_t>(k);
    PlayerColumn& column = players[kk];
    if (k == 0) fadePosition = 0;
    for (auto& lamp : column.playLamps) lamp.setBack(colours::idleLamp);
    column.playLamps[static_cast<size_t>(i)].setBack(colours::lit);
    PlayerState& player = s_.players[kk];
    player.step = 1;
    player.chaser = static_cast<std::int16_t>(i + 1);
    // The pending countdown stays: an idle player steps at the next tick,
    // a running one when its countdown runs out.
    speedChanged(k);
    writeStep(k, i + 1, 1);
}

void PlaybackDesk::playerOff(int k) {
    if (k < 0 || k > 3) return;
    const auto kk = static_cast<size_t>(k);
    PlayerColumn& column = players[kk];
    for (auto& lamp : column.playLamps) lamp.setBack(colours::idleLamp);
    PlayerState& player = s_.players[kk];
    player.step = 1;
    player.chaser = 0;
    writeStep(k, 0, 1);
    // No crossfade in progress carries on into the empty slot.
    if (k == 0) fadePosition = 0;
    column.speedBar.setValue(100);
    column.tempoText.setText(" OFF");
    // The interval stays: the player goes on stepping the empty slot.
}

void PlaybackDesk::chasersOff() {
    for (auto& column : players) column.offButton.click();
}

// The last step of a chaser as the players use it: a step count outside
// 1..64 (only a hand-edited file holds one) plays as the nearest of them.
int PlaybackDesk::lastStep(int k, int chaser) const {
    const int count = s_.stepCount(k + 1, chaser);
    return count < 1 ? 1 : (count > kMaxSteps ? kMaxSteps : count);
}

void PlaybackDesk::writeStep(int k, int chaser, int step) {
    auto& out = s_.players[static_cast<size_t>(k)].output;
    // The empty slot (a player that is off) always gives zero.
    if (chaser < 1 || chaser > kChasersPerBank) {
        out.fill(0);
        return;
    }
    for (int ch = 0; ch < kChannels; ++ch) out[static_cast<size_t>(ch)] = s_.chaseLevel(k + 1, chaser, step, ch);
}

void PlaybackDesk::showStep(int k, int step) {
    if (k < 0 || k > 3) return;
    PlayerState& player = s_.players[static_cast<size_t>(k)];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    step = std::clamp(step, 1, lastStep(k, chaser));
    if (player.step == step) return;
    player.step = static_cast<std::int16_t>(step);
    writeStep(k, chaser, step);
    // Player 1's next crossfade starts from this step.
    if (k == 0) fadePosition = 0;
}

void PlaybackDesk::stepPlayer(int k) {
    PlayerState& player = s_.players[static_cast<size_t>(k)];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    const int last = lastStep(k, chaser);
    player.step = static_cast<std::int16_t>(player.step < 1 || player.step >= last ? 1 : player.step + 1);
    writeStep(k, chaser, player.step);
}

void PlaybackDesk::crossfadePlayer1() {
    PlayerState& player = s_.players[0];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    auto level = [&](int ch) {
        return chaser == 0 ? 0 : s_.chaseLevel(1, chaser, player.step, ch);
    };
    if (fadePosition == 0) {
        // Steps outside 1..64 never index the chase memory.
        if (player.step < 1 || player.step > kMaxSteps) player.step = 1;
        for (int ch = 0; ch < kChannels; ++ch) fadeDelta[static_cast<size_t>(ch)] = level(ch);
        const int last = lastStep(0, chaser);
        player.step = static_cast<std::int16_t>(player.step >= last ? 1 : player.step + 1);
        for (int ch = 0; ch < kChannels; ++ch) fadeDelta[static_cast<size_t>(ch)] -= level(ch);
    }
    if (fadePosition == kFadeCalls) {
        fadePosition = 0;
        return;
    }
    // The new step's levels are read afresh on every call, so a change on the
    // main desk shows during the fade.
    const int remaining = 50 - fadePosition;
    for (int ch = 0; ch < kChannels; ++ch) {
        const double v = level(ch) + remaining * static_cast<double>(fadeDelta[static_cast<size_t>(ch)]) / 50.0;
        s_.players[0].output[static_cast<size_t>(ch)] = static_cast<std::int32_t>(roundHalfEven(v));
    }
    fadeProgress.setValue(fadePosition);
    ++fadePosition;
}

void PlaybackDesk::playerClockTick() {
    for (int k = 0; k < 4; ++k) {
        const auto kk = static_cast<size_t>(k);
        std::int32_t& countdown = playerCountdown[kk];
        const std::int32_t interval = playerInterval[kk];
        const std::int32_t reload = countdownReload(interval);
        if (countdown == 0) countdown = reload;
        if (interval == 0) {
            // Idle: the countdown only needs to stay below 1, and never wraps.
            countdown = countdown > 0 ? countdown - 1 : -1;
            continue;
        }
        --countdown;
        if (countdown >= 2) continue;
        countdown = reload;
        if (k == 0) crossfadePlayer1();
        else stepPlayer(k);
    }
}

int PlaybackDesk::ticksUntilVisible() const {
    if (playerInterval[0] == 0) return 0;
    const std::int32_t reload = countdownReload(playerInterval[0]);
    const std::int32_t countdown = playerCountdown[0] == 0 ? reload : playerCountdown[0];
    // The tick after which the countdown is below 2 calls the crossfade.
    return std::max(1, countdown - 1);
}

void PlaybackDesk::wirePlayers() {
    for (int k = 0; k < 4; ++k) {
        PlayerColumn& column = players[static_cast<size_t>(k)];
        for (int i = 0; i < 16; ++i) column.chaserButtons[static_cast<size_t>(i)].onClick = [this, k, i] { selectChaser(k, i); };
        column.offButton.onClick = [this, k] { playerOff(k); };
        column.speedBar.smallChange = 5;
        column.speedBar.largeChange = 5;
        column.speedBar.onChange = [this, k] { speedChanged(k); };
    }
    chasersOffButton.onClick = [this] { chasersOff(); };
    playerClock.onTick = [this] { playerClockTick(); };
}

}  // namespace tolmara
