// SPDX-License-Identifier: Apache-2.0
// The four chaser players: selection, speed, OFF, the 5 ms player clock and
// the steps it drives. Player k (0..3) plays the chasers of bank k + 1;
// players 2 to 4 jump from step to step, player 1 crossfades over 52 calls.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "playback/PlaybackDesk.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {
constexpr int kFadeCalls = 51;  // the call after the last fade call only holds
constexpr double kClockTickMs = 5.0;
// A beat-locked player that fell this many steps behind (the program
// stalled) carries on from the present beat instead of racing through them.
constexpr int kMaxBeatCatchUp = 16;

// " 64", " 43.5", " 127.66": a tempo to 0.01 without trailing zeros.
std::string tempoNumber(double bpm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", bpm);
    std::string t = text;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return " " + t;
}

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
    showTempo(k, tempo);
}

// The tempo box: the player's own tempo, or in beat mode the clock's tempo
// divided by the beats a step takes.
void PlaybackDesk::showTempo(int k, double ownTempo) {
    TextBox& box = players[static_cast<size_t>(k)].tempoText;
    if (beatLocks(k)) {
        box.setText(tempoNumber(beat_->bpm() * 2.0 / beatHalves_[static_cast<size_t>(k)]) + " Bpm");
        return;
    }
    box.setText(signedText(static_cast<long long>(std::floor(ownTempo))) + " Bpm");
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
    // a running one when its countdown runs out. In beat mode it steps on
    // the next beat, player 1 without a crossfade running on.
    speedChanged(k);
    writeStep(k, i + 1, 1);
    if (k == 0) beatFadeLengthMs_ = 0.0;
    if (beatLocks(k)) lockToBeat(k, static_cast<double>(scheduler_.nowMs()));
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
    if (k == 0) {
        fadePosition = 0;
        beatFadeLengthMs_ = 0.0;
    }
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

double PlaybackDesk::crossfadeProgress() const {
    if (beatFadeLengthMs_ > 0.0) {
        const double now = static_cast<double>(scheduler_.nowMs());
        return std::clamp((now - beatFadeStartMs_) / beatFadeLengthMs_, 0.0, 1.0);
    }
    // 0: no fade begun (or the step held after it); n: call n - 1 of 50 shown.
    if (fadePosition == 0) return 1.0;
    return std::min(fadePosition - 1, 50) / 50.0;
}

void PlaybackDesk::showCrossfade(int step, double progress) {
    PlayerState& player = s_.players[0];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    if (chaser == 0) return;
    const int last = lastStep(0, chaser);
    step = std::clamp(step, 1, last);
    progress = std::clamp(progress, 0.0, 1.0);
    // The fade into `step` comes from the step before it, as the player
    // steps: the previous step's levels minus this one's.
    const int from = step == 1 ? last : step - 1;
    for (int ch = 0; ch < kChannels; ++ch) {
        fadeDelta[static_cast<size_t>(ch)] = s_.chaseLevel(1, chaser, from, ch) - s_.chaseLevel(1, chaser, step, ch);
    }
    player.step = static_cast<std::int16_t>(step);
    if (beatLocks(0) && beat_->hasTempo()) {
        const double now = static_cast<double>(scheduler_.nowMs());
        beatFadeLengthMs_ = std::min(beat_->beatMs(), beat_->beatMs() * beatHalves_[0] / 2.0);
        beatFadeStartMs_ = now - progress * beatFadeLengthMs_;
        beatFadePlayer1(now);
        return;
    }
    // The calls left go on from here at the player's own pace.
    const int shown = static_cast<int>(roundHalfEven(progress * 50.0));
    for (int ch = 0; ch < kChannels; ++ch) {
        const double v = s_.chaseLevel(1, chaser, step, ch) + (50 - shown) * static_cast<double>(fadeDelta[static_cast<size_t>(ch)]) / 50.0;
        player.output[static_cast<size_t>(ch)] = static_cast<std::int32_t>(roundHalfEven(v));
    }
    fadeProgress.setValue(shown);
    fadePosition = shown + 1;
}

void PlaybackDesk::stepPlayer(int k) {
    PlayerState& player = s_.players[static_cast<size_t>(k)];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    const int last = lastStep(k, chaser);
    player.step = static_cast<std::int16_t>(player.step < 1 || player.step >= last ? 1 : player.step + 1);
    writeStep(k, chaser, player.step);
}

// Player 1 moves to its next step: fadeDelta holds the old step's levels
// minus the new one's.
void PlaybackDesk::advancePlayer1() {
    PlayerState& player = s_.players[0];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    auto level = [&](int ch) {
        return chaser == 0 ? 0 : s_.chaseLevel(1, chaser, player.step, ch);
    };
    // Steps outside 1..64 never index the chase memory.
    if (player.step < 1 || player.step > kMaxSteps) player.step = 1;
    for (int ch = 0; ch < kChannels; ++ch) fadeDelta[static_cast<size_t>(ch)] = level(ch);
    const int last = lastStep(0, chaser);
    player.step = static_cast<std::int16_t>(player.step >= last ? 1 : player.step + 1);
    for (int ch = 0; ch < kChannels; ++ch) fadeDelta[static_cast<size_t>(ch)] -= level(ch);
}

void PlaybackDesk::crossfadePlayer1() {
    PlayerState& player = s_.players[0];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    auto level = [&](int ch) {
        return chaser == 0 ? 0 : s_.chaseLevel(1, chaser, player.step, ch);
    };
    if (fadePosition == 0) advancePlayer1();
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
    const double now = static_cast<double>(scheduler_.nowMs());
    for (int k = 0; k < 4; ++k) {
        const auto kk = static_cast<size_t>(k);
        std::int32_t& countdown = playerCountdown[kk];
        const std::int32_t interval = playerInterval[kk];
        if (interval != 0 && beatLocks(k)) {
            beatTick(k, now);
            continue;
        }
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
    if (autoOnBeat()) autoBeatTick(now);
    else autoBeatLocked_ = false;
}

int PlaybackDesk::ticksUntilVisible() const {
    int best = 0;
    const auto consider = [&best](int n) {
        if (n > 0 && (best == 0 || n < best)) best = n;
    };
    const double now = static_cast<double>(scheduler_.nowMs());
    const auto ticksTo = [now](double at) {
        return std::max(1, static_cast<int>(std::ceil((at - now) / kClockTickMs)));
    };
    if (playerInterval[0] != 0 && beatLocks(0) && beatLocked_[0]) {
        consider(beatFadeLengthMs_ > 0.0 ? 1 : ticksTo(nextBeatStepMs_[0]));
    } else if (playerInterval[0] != 0) {
        const std::int32_t reload = countdownReload(playerInterval[0]);
        const std::int32_t countdown = playerCountdown[0] == 0 ? reload : playerCountdown[0];
        // The tick after which the countdown is below 2 calls the crossfade.
        consider(std::max(1, countdown - 1));
    }
    // An AUTO step on the beat lights a preset lamp.
    if (autoOnBeat() && autoBeatLocked_) consider(ticksTo(nextAutoBeatMs_));
    return best;
}

// ---- beat mode -------------------------------------------------------------

bool PlaybackDesk::beatLocks(int k) const {
    return beatHalves_[static_cast<size_t>(k)] != 0 && beat_->hasTempo();
}

void PlaybackDesk::useBeatClock(BeatClock& clock) {
    beat_ = &clock;
    beatClockChanged();
}

void PlaybackDesk::setBeatMode(int k, int halfBeats) {
    if (k < 0 || k > 3 || !validBeatHalves(halfBeats)) return;
    const auto kk = static_cast<size_t>(k);
    if (beatHalves_[kk] == halfBeats) return;
    const bool wasLocked = beatLocked_[kk];
    beatHalves_[kk] = halfBeats;
    beatLocked_[kk] = false;
    PlayerState& player = s_.players[kk];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    if (k == 0 && (wasLocked || beatLocks(0))) {
        // Whichever crossfade ran ends on the present step's own levels.
        beatFadeLengthMs_ = 0.0;
        fadePosition = halfBeats == 0 ? kFadeCalls : 0;
        if (player.step >= 1 && player.step <= kMaxSteps) writeStep(0, chaser, player.step);
    }
    players[kk].beatButton.setCaption(beatModeCaption(halfBeats));
    // Back on its own tempo, the player steps one interval on.
    if (halfBeats == 0 && wasLocked) playerCountdown[kk] = 0;
    if (chaser != 0) speedChanged(k);
    if (beatLocks(k) && playerInterval[kk] != 0) lockToBeat(k, static_cast<double>(scheduler_.nowMs()));
    wakePlayerClock();
}

void PlaybackDesk::lockToBeat(int k, double now) {
    const auto kk = static_cast<size_t>(k);
    const int h = beatHalves_[kk];
    const double sub = beat_->beatMs() * h / 2.0;
    nextBeatStepMs_[kk] = beat_->nextGridPoint(now, h);
    lastBeatStepMs_[kk] = nextBeatStepMs_[kk] - sub;
    beatRevision_[kk] = beat_->revision();
    beatLocked_[kk] = true;
}

// Steps the player on every grid point that has come by `now`. A grid
// that moved (a tap, a new tempo) takes over from the step after the
// last one, so a beat is neither stepped twice nor skipped.
void PlaybackDesk::beatTick(int k, double now) {
    const auto kk = static_cast<size_t>(k);
    const int h = beatHalves_[kk];
    const double sub = beat_->beatMs() * h / 2.0;
    if (!beatLocked_[kk]) {
        lockToBeat(k, now);
    } else if (beatRevision_[kk] != beat_->revision()) {
        nextBeatStepMs_[kk] = beat_->nextGridPoint(lastBeatStepMs_[kk] + sub / 2.0, h);
        beatRevision_[kk] = beat_->revision();
    }
    for (int n = 0; now >= nextBeatStepMs_[kk]; ++n) {
        if (n == kMaxBeatCatchUp) {
            lockToBeat(k, now);
            break;
        }
        lastBeatStepMs_[kk] = nextBeatStepMs_[kk];
        if (k == 0) beginBeatFade(lastBeatStepMs_[kk]);
        else stepPlayer(k);
        nextBeatStepMs_[kk] = beat_->nextGridPoint(lastBeatStepMs_[kk] + sub / 2.0, h);
    }
    if (k == 0) beatFadePlayer1(now);
}

// Player 1 in beat mode: the step changes on its beat and the crossfade
// to it ends on the next beat (on the next step when steps are half beats).
void PlaybackDesk::beginBeatFade(double stepMs) {
    advancePlayer1();
    beatFadeStartMs_ = stepMs;
    beatFadeLengthMs_ = std::min(beat_->beatMs(), beat_->beatMs() * beatHalves_[0] / 2.0);
}

void PlaybackDesk::beatFadePlayer1(double now) {
    if (beatFadeLengthMs_ <= 0.0) return;
    PlayerState& player = s_.players[0];
    const int chaser = (player.chaser >= 1 && player.chaser <= kChasersPerBank) ? player.chaser : 0;
    const double done = std::clamp((now - beatFadeStartMs_) / beatFadeLengthMs_, 0.0, 1.0);
    for (int ch = 0; ch < kChannels; ++ch) {
        const int level = chaser == 0 ? 0 : s_.chaseLevel(1, chaser, player.step, ch);
        const double v = level + (1.0 - done) * static_cast<double>(fadeDelta[static_cast<size_t>(ch)]);
        player.output[static_cast<size_t>(ch)] = static_cast<std::int32_t>(roundHalfEven(v));
    }
    fadeProgress.setValue(static_cast<int>(roundHalfEven(done * 50.0)));
    if (done >= 1.0) beatFadeLengthMs_ = 0.0;
}

void PlaybackDesk::autoBeatTick(double now) {
    const int h = 8 * autoBeatBars_;
    const double sub = beat_->beatMs() * h / 2.0;
    if (!autoBeatLocked_) {
        lockAutoToBeat(now);
    } else if (autoBeatRevision_ != beat_->revision()) {
        nextAutoBeatMs_ = beat_->nextGridPoint(lastAutoBeatMs_ + sub / 2.0, h);
        autoBeatRevision_ = beat_->revision();
    }
    if (now < nextAutoBeatMs_) return;
    // One preset per bar boundary, however late the tick: a stall does not
    // race through the sequence.
    lastAutoBeatMs_ = now - nextAutoBeatMs_ < sub ? nextAutoBeatMs_ : beat_->nextGridPoint(now - sub, h);
    nextAutoBeatMs_ = beat_->nextGridPoint(lastAutoBeatMs_ + sub / 2.0, h);
    autoStep();
}

void PlaybackDesk::lockAutoToBeat(double now) {
    const int h = 8 * autoBeatBars_;
    nextAutoBeatMs_ = beat_->nextGridPoint(now, h);
    lastAutoBeatMs_ = nextAutoBeatMs_ - beat_->beatMs() * h / 2.0;
    autoBeatRevision_ = beat_->revision();
    autoBeatLocked_ = true;
}

std::string PlaybackDesk::beatModeCaption(int halfBeats) {
    switch (halfBeats) {
        case 1: return "\u00bd BEAT";
        case 2: return "1 BEAT";
        case 4: return "2 BEATS";
        case 8: return "4 BEATS";
        default: return "BEAT";
    }
}

std::string PlaybackDesk::autoBeatCaption(int bars) {
    if (bars <= 0) return "BARS OFF";
    return std::to_string(bars) + (bars == 1 ? " BAR" : " BARS");
}

// The beat clock's read-outs: tempo, source and confidence.
void PlaybackDesk::showBeatClock() {
    beatTempoText.setText(beat_->hasTempo() ? bpmText(beat_->bpm()) + " Bpm" : "--- Bpm");
    const std::string source = beatSourceName(beat_->source());
    std::string upper;
    for (char c : source) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    beatSourceText.setText(upper);
    beatConfidenceText.setText(std::to_string(static_cast<int>(std::lround(beat_->confidence() * 100.0))) + " %");
}

void PlaybackDesk::setAutoBeat(int bars) {
    if (bars < 0 || bars > kMaxAutoBeatBars) return;
    autoBeatBars_ = bars;
    autoBeatButton.setCaption(autoBeatCaption(bars));
    autoBeatLocked_ = false;
    applyAutoPace();
}

// AUTO's own timer runs only while AUTO is not on the beat.
void PlaybackDesk::applyAutoPace() {
    if (!autoOn()) return;
    autoTimer.setInterval(autoOnBeat() ? 0 : autoInterval(autoTempoBar.value()));
    if (!autoOnBeat()) return;
    // The next preset comes on the next boundary of the bars from now.
    if (!autoBeatLocked_) lockAutoToBeat(static_cast<double>(scheduler_.nowMs()));
    wakePlayerClock();
}

void PlaybackDesk::beatClockChanged() {
    showBeatClock();
    for (int k = 0; k < 4; ++k) {
        const auto kk = static_cast<size_t>(k);
        if (beatHalves_[kk] == 0) continue;
        const int chaser = s_.players[kk].chaser;
        if (chaser >= 1 && chaser <= kChasersPerBank) speedChanged(k);
        if (beatLocks(k) && playerInterval[kk] != 0) wakePlayerClock();
    }
    applyAutoPace();
}

double PlaybackDesk::nextBeatStepMs() const {
    double best = -1.0;
    const auto consider = [&best](double at) {
        if (at >= 0.0 && (best < 0.0 || at < best)) best = at;
    };
    for (int k = 0; k < 4; ++k) {
        const auto kk = static_cast<size_t>(k);
        const int chaser = s_.players[kk].chaser;
        if (playerInterval[kk] != 0 && beatLocks(k) && beatLocked_[kk] && chaser >= 1 && chaser <= kChasersPerBank) {
            consider(nextBeatStepMs_[kk]);
        }
    }
    if (autoOnBeat() && autoBeatLocked_) consider(nextAutoBeatMs_);
    return best;
}

void PlaybackDesk::wirePlayers() {
    for (int k = 0; k < 4; ++k) {
        PlayerColumn& column = players[static_cast<size_t>(k)];
        for (int i = 0; i < 16; ++i) column.chaserButtons[static_cast<size_t>(i)].onClick = [this, k, i] { selectChaser(k, i); };
        column.offButton.onClick = [this, k] { playerOff(k); };
        column.speedBar.smallChange = 5;
        column.speedBar.largeChange = 5;
        column.speedBar.onChange = [this, k] { speedChanged(k); };
        // Off, 1, 2, 4, then ½ beat a step, and off again.
        column.beatButton.onClick = [this, k] {
            const int next[9] = {2, 0, 4, 0, 8, 0, 0, 0, 1};
            setBeatMode(k, next[static_cast<size_t>(beatHalves_[static_cast<size_t>(k)])]);
        };
    }
    autoBeatButton.onClick = [this] {
        setAutoBeat(autoBeatBars_ == 0 ? 1 : (autoBeatBars_ >= 8 ? 0 : autoBeatBars_ * 2));
    };
    for (TextBox* t : {&beatTempoText, &beatSourceText, &beatConfidenceText}) t->locked = true;
    showBeatClock();
    chasersOffButton.onClick = [this] { chasersOff(); };
    tapButton.onClick = [this] {
        beat_->tap(static_cast<double>(scheduler_.nowMs()));
        beatClockChanged();
    };
    playerClock.onTick = [this] { playerClockTick(); };
}

}  // namespace tolmara
