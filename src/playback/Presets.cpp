// SPDX-License-Identifier: Apache-2.0
// Presets: snapshots of the players' chasers and speed bars and the
// submaster faders, stored while COPY TO PRESET is armed and recalled
// otherwise; the AUTO sequence that recalls the stored ones in turn; and
// "PlayDesk OFF", which puts the whole playback desk to rest.
#include "playback/PlaybackDesk.h"

namespace tolmara {

namespace {

// " 60.2", " .95", " 60": a blank, then units / 10^decimals in its shortest
// decimal form with no zero before the point.
std::string decimalText(long long units, int decimals) {
    long long scale = 1;
    for (int d = 0; d < decimals; ++d) scale *= 10;
    const long long whole = units / scale;
    long long fraction = units % scale;
    std::string text = " ";
    if (whole != 0 || fraction == 0) text += std::to_string(whole);
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, static_cast<size_t>(decimals) - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text;
}

}  // namespace

std::string PlaybackDesk::autoBpmText(int v) {
    return decimalText(static_cast<long long>(v) * 10 / 5, 1) + " Bpm";
}

std::string PlaybackDesk::autoSecText(int v) {
    return decimalText(v > 0 ? static_cast<long long>(6000 / v) * 5 : 0, 2) + " Sec";
}

bool PlaybackDesk::presetMarked(int p) const {
    return p >= 0 && p < kPresets && presetButtons[static_cast<size_t>(p)].back() == colours::presetMark;
}

void PlaybackDesk::showPresetLamp(int p) {
    for (auto& lamp : presetLamps) lamp.setBack(colours::idleLamp);
    presetLamps[static_cast<size_t>(p)].setBack(colours::lit);
}

void PlaybackDesk::presetClicked(int p) {
    if (copyMode) storePreset(p);
    else recallPreset(p);
}

void PlaybackDesk::storePreset(int p) {
    if (p < 0 || p >= kPresets) return;
    s_.curPreset = static_cast<std::uint8_t>(p);
    s_.presetStored[static_cast<size_t>(p)] = true;
    for (int k = 1; k <= 4; ++k) {
        const auto i = static_cast<size_t>(ShowState::presetPlayerIndex(p, k));
        const int chaser = s_.players[static_cast<size_t>(k - 1)].chaser;
        s_.presetChasers[i] = static_cast<std::uint8_t>(chaser >= 0 && chaser <= kChasersPerBank ? chaser : 0);
        s_.presetSpeeds[i] = static_cast<std::int16_t>(players[static_cast<size_t>(k - 1)].speedBar.value());
    }
    for (int sub = 0; sub < kSubmasters; ++sub) {
        s_.presetFaderPositions[static_cast<size_t>(ShowState::presetSubIndex(p, sub))] =
            static_cast<std::uint8_t>(submasterFaders[static_cast<size_t>(sub)].value());
    }
    showPresetLamp(p);
    copyLamp.setBack(colours::idleLamp);
    presetButtons[static_cast<size_t>(p)].setBack(colours::presetMark);
    copyMode = false;
}

void PlaybackDesk::recallPreset(int p) {
    if (!presetMarked(p)) return;
    s_.curPreset = static_cast<std::uint8_t>(p);
    showPresetLamp(p);
    if (!s_.presetStored[static_cast<size_t>(p)]) return;
    chasersOffButton.click();
    for (int k = 1; k <= 4; ++k) {
        const int chaser = s_.presetChasers[static_cast<size_t>(ShowState::presetPlayerIndex(p, k))];
        // A chaser deleted since is no longer marked: its player stays off.
        if (chaser >= 1 && chaser <= kChasersPerBank) {
            players[static_cast<size_t>(k - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].click();
        }
    }
    for (int k = 1; k <= 4; ++k) {
        players[static_cast<size_t>(k - 1)].speedBar.setValue(
            s_.presetSpeeds[static_cast<size_t>(ShowState::presetPlayerIndex(p, k))]);
    }
    for (int sub = 0; sub < kSubmasters; ++sub) {
        submasterFaders[static_cast<size_t>(sub)].setValue(
            s_.presetFaderPositions[static_cast<size_t>(ShowState::presetSubIndex(p, sub))]);
    }
}

// The boxes say the pace the bar gives, from the opening on.
void PlaybackDesk::showAutoTempo() {
    const int v = autoTempoBar.value();
    autoTempoText.setText(autoBpmText(v));
    autoSecondsText.setText(autoSecText(v));
}

void PlaybackDesk::autoTempoChanged() {
    showAutoTempo();
    autoTimer.setInterval(autoOn() ? autoInterval(autoTempoBar.value()) : 0);
    // On the beat, the bars set the pace instead.
    if (autoBeatBars_ > 0) applyAutoPace();
}

void PlaybackDesk::autoClicked() {
    if (autoButton.caption() != "AUTO OFF") {
        autoButton.setCaption("AUTO OFF");
        autoTimer.setInterval(1);
        autoTimer.setEnabled(false);
        return;
    }
    const int interval = autoInterval(autoTempoBar.value());
    autoTimer.setInterval(interval);
    autoTimer.setEnabled(true);
    autoPreset = -1;
    for (int p = 0; p < kPresets && autoPreset < 0; ++p) {
        if (presetMarked(p)) autoPreset = p;
    }
    // Nothing stored: the caption stays "AUTO OFF" and the ticks do nothing.
    if (autoPreset < 0) return;
    autoTimer.setInterval(interval);
    autoButton.setCaption("AUTO ON");
    recallPreset(autoPreset);
    // On the beat: the next preset on the next boundary of its bars.
    if (autoBeatBars_ > 0) {
        autoBeatLocked_ = false;
        applyAutoPace();
    }
}

void PlaybackDesk::autoStep() {
    if (autoPreset < 0) return;
    int next = -1;
    for (int p = autoPreset + 1; p < kPresets && next < 0; ++p) {
        if (presetMarked(p)) next = p;
    }
    for (int p = 0; p < kPresets && next < 0; ++p) {
        if (presetMarked(p)) next = p;
    }
    // No stored preset left: the sequence waits where it is.
    if (next < 0) return;
    recallPreset(next);
    autoPreset = next;
}

void PlaybackDesk::playdeskOff() {
    if (autoOn()) autoButton.click();
    for (auto& lamp : presetLamps) lamp.setBack(colours::idleLamp);
    chasersOffButton.click();
    submastersOffButton.click();
}

void PlaybackDesk::wirePresets() {
    for (int p = 0; p < kPresets; ++p) presetButtons[static_cast<size_t>(p)].onClick = [this, p] { presetClicked(p); };
    copyToPresetButton.onClick = [this] {
        copyMode = !copyMode;
        copyLamp.setBack(copyMode ? colours::red : colours::idleLamp);
    };
    autoButton.onClick = [this] { autoClicked(); };
    autoTempoBar.smallChange = 1;
    autoTempoBar.largeChange = 50;
    autoTempoBar.onChange = [this] { autoTempoChanged(); };
    autoTempoBar.onScroll = [this] { autoTempoChanged(); };
    autoTimer.onTick = [this] { autoStep(); };
    playdeskOffButton.onClick = [this] { playdeskOff(); };
}

}  // namespace tolmara
