// SPDX-License-Identifier: Apache-2.0
#include "playback/PlaybackDesk.h"

#include "platform/NumberText.h"

namespace tolmara {

namespace {
// Sets up the playback desk, resets it on opening, shuts it down, and turns the submaster faders
// into channel levels. The constructor captions and wires the controls before attaching the
// timers; open() then clears the working state and rebuilds the marks from the stored show. A
// fader move rescales that submaster's stored look into submasterScaled, and a second pass merges
// the scaled looks into submasterOutput. Background colours carry state here: submasterMarked()
// reads a mark back from its box, so repainting a box changes the answer.
constexpr Rgb kProgrammedChaser = colours::mainDeskBack;
}

// Keeps references to the state, links, dialogs and scheduler, so all four must outlive the desk.
// The handlers capture this, which ties them to the object's address.
PlaybackDesk::PlaybackDesk(ShowState& state, PlaydeskLinks& links, Dialogs& dialogs, Scheduler& scheduler)
    : s_(state), links_(links), dialogs_(dialogs), scheduler_(scheduler) {
    window.setCaption(kCaption);
    window.setBack(colours::idleLamp);
    for (auto& column : players) {
        for (int i = 0; i < 16; ++i) column.chaserButtons[static_cast<size_t>(i)].setCaption("Chaser " + std::to_string(i + 1));
        column.tempoText.locked = true;
    }
    players[0].chaserButtons[10].setCaption("chaser 11");
    for (int p = 0; p < kPresets; ++p) {
        presetButtons[static_cast<size_t>(p)].setCaption((p < 9 ? "0" : "") + std::to_string(p + 1));
    }
    for (TextBox* t : {&autoTempoText, &autoSecondsText, &keyPressedText, &masterText}) t->locked = true;
    fadeProgress.min = 0;
    fadeProgress.max = 50;
    showAutoTempo();
    for (int s = 0; s < kSubmasters; ++s) {
        // Replaces the whole fader, so this has to come before wireSubmasters() hangs the handlers
        // on it. Position 255 is the zero end, matching the "0" put in the level box below.
        submasterFaders[static_cast<size_t>(s)] = Fader(0, 255, 255);
        submasterFullButtons[static_cast<size_t>(s)].setCaption("FULL");
        submasterZeroButtons[static_cast<size_t>(s)].setCaption("ZERO");
        submasterNames[static_cast<size_t>(s)].setText(std::to_string(s + 1));
        submasterLevels[static_cast<size_t>(s)].setText("0");
        submasterLevels[static_cast<size_t>(s)].locked = true;
    }
    submasterNames[12].setText("Master");
    submasterNames[12].locked = true;
    masterText.setText("100 %");

    // The hook is called here and not in setKeyboardControl(), so a switch made from code is not
    // reported as the operator's choice.
    keyboardItem.onClick = [this] {
        setKeyboardControl(!keyboardControl());
        if (onKeyboardControlChanged) onKeyboardControlChanged(keyboardControl());
    };
    wireSubmasters();
    wireButtons();
    wirePlayers();
    wirePresets();

    playerClock.setInterval(5);
    playerClock.setEnabled(false);  // until a player starts
    // The players' ticks need not wake the program: what they change is
    // read by the transmitter tick and the repaint pass, and both run the
    // ticks that are due first.
    playerClock.lazy = true;
    // Counts the next tick as 1. With that tick due at 105 ms and an answer of 4, the virtual
    // scheduler expects a visible change at 105 + 3 * 5 = 120 ms; 0 means none is coming.
    playerClock.visibleIn = [this] { return ticksUntilVisible(); };
    autoTimer.setInterval(0);
    // The order counts: under the virtual scheduler, ticks due at the same millisecond go to the
    // timer attached first, so the players step before AUTO.
    playerClock.attach(&scheduler);
    autoTimer.attach(&scheduler);
}

void PlaybackDesk::paintStrip() {
    // Thirteen name boxes, the last being the master's; the tint climbs from (198, 206, 222) at
    // box 0 to (222, 230, 246) at box 12.
    for (int i = 0; i < 13; ++i) {
        submasterNames[static_cast<size_t>(i)].setBack(nameBoxColour(i));
        submasterNames[static_cast<size_t>(i)].setFore(colours::black);
    }
    // Also wipes the marks of stored looks, so open() must paint the strip before it marks the
    // submasters.
    for (int i = 0; i < kSubmasters; ++i) {
        const Rgb c = PlaybackColours::idleSubmaster(i);
        submasterLevels[static_cast<size_t>(i)].setBack(c);
        submasterFaders[static_cast<size_t>(i)].setBack(c);
        submasterFullButtons[static_cast<size_t>(i)].setBack(c);
        submasterZeroButtons[static_cast<size_t>(i)].setBack(c);
    }
    const Rgb master = PlaybackColours::idleSubmaster(12);
    masterText.setBack(master);
    masterText.setFore(colours::black);
    masterFader.setBack(master);
    masterFullButton.setBack(master);
    masterZeroButton.setBack(master);
}

void PlaybackDesk::open() {
    // While this flag is set, requestClose() agrees without asking; clearing it brings the
    // question back.
    s_.playdeskReloading = false;
    paintStrip();
    // Position 0 is 100 %, since the master's percentage is 100 minus its position.
    masterFader.setValue(0);
    window.setBack(colours::idleLamp);
    links_.minimiseMainDesk();

    // A failure from here on is shown and the remaining steps are skipped.
    playerInterval.fill(0);
    playerCountdown.fill(0);
    fadePosition = 0;
    beatHalves_.fill(0);
    beatLocked_.fill(false);
    beatFadeLengthMs_ = 0.0;
    autoBeatBars_ = 0;
    autoBeatLocked_ = false;
    autoBeatButton.setCaption(autoBeatCaption(0));
    for (auto& column : players) column.beatButton.setCaption(beatModeCaption(0));
    s_.eventsFileName = "Untitled";
    if (onOpen) onOpen();
    copyMode = false;
    autoTimer.setInterval(0);
    autoTempoBar.setValue(60);
    showAutoTempo();  // also when the bar was at 60 already and raised no change
    for (auto& player : s_.players) player.chaser = 0;
    for (auto& column : players) {
        for (auto& lamp : column.playLamps) lamp.setBack(colours::idleLamp);
        for (auto& lamp : column.runLamps) lamp.setBack(colours::idleLamp);
    }
    for (auto& l : presetLamps) l.setBack(colours::idleLamp);
    copyLamp.setBack(colours::idleLamp);
    links_.mainChaserBox().setBack(colours::cyan);

    // Programmed marks, rebuilt from the stored show.
    const long long mainBank = roundHalfEven(valueOf(links_.mainBankBox().text()));
    const long long mainChaser = roundHalfEven(valueOf(links_.mainChaserBox().text()));
    // First pass: a chaser is marked when any channel of its step 1 is not zero. The channel scan
    // stops at the first hit.
    for (int b = 1; b <= 4; ++b) {
        for (int j = 1; j <= 16; ++j) {
            bool any = false;
            for (int ch = 0; ch < kChannels && !any; ++ch) any = s_.chaseLevel(b, j, 1, ch) != 0;
            if (any) {
                players[static_cast<size_t>(b - 1)].chaserButtons[static_cast<size_t>(j - 1)].setBack(kProgrammedChaser);
                if (mainBank == b && mainChaser == j) links_.mainChaserBox().setBack(colours::lightRed);
            }
        }
    }
    // Second pass: catches chasers whose first step is dark but which have further steps. A single
    // dark step stays unmarked.
    for (int b = 1; b <= 4; ++b) {
        for (int j = 1; j <= 16; ++j) {
            if (s_.stepCount(b, j) > 1) players[static_cast<size_t>(b - 1)].chaserButtons[static_cast<size_t>(j - 1)].setBack(kProgrammedChaser);
        }
    }
    // Must precede the stepCount() call below, which uses both numbers as typed in the main desk's
    // boxes. Returning here leaves the submaster and preset marks, the run lamp, the fader reset
    // and curPreset undone.
    if (mainBank < 0 || mainBank > 4 || mainChaser < 0 || mainChaser > 64) {
        dialogs_.messageBox({"Subscript out of range", kAppName, MsgButtons::Ok, MsgIcon::None, 0});
        return;
    }
    if (s_.stepCount(static_cast<int>(mainBank), static_cast<int>(mainChaser)) > 1) {
        links_.mainChaserBox().setBack(colours::lightRed);
    }
    for (int sub = 0; sub < kSubmasters; ++sub) {
        bool any = false;
        for (int ch = 0; ch < kChannels && !any; ++ch) any = s_.submasterLevel(sub, ch) != 0;
        if (any) {
            submasterLevels[static_cast<size_t>(sub)].setBack(colours::submasterMark);
            if (s_.curSubmaster == sub) links_.mainSubmasterBox().setBack(colours::submasterMark);
        }
    }
    for (int p = 0; p < kPresets; ++p) {
        if (s_.presetStored[static_cast<size_t>(p)]) presetButtons[static_cast<size_t>(p)].setBack(colours::presetMark);
    }
    // The range checks protect the two array indexes: bank 2, chaser 5 lights
    // players[1].runLamps[4].
    if (s_.chaseRunning == 1 && s_.curBank >= 1 && s_.curBank <= 4 && s_.curChaser >= 1 && s_.curChaser <= 16) {
        players[static_cast<size_t>(s_.curBank - 1)].runLamps[static_cast<size_t>(s_.curChaser - 1)].setBack(colours::red);
    }
    for (auto& f : submasterFaders) f.setValue(255);
    // One past the last preset index, 31, so it matches no preset button.
    s_.curPreset = 32;
}

bool PlaybackDesk::requestClose() {
    if (s_.playdeskReloading) return true;
    // An unset hook counts as no events.
    const bool events = eventCount && eventCount() > 0;
    const MsgResult answer = dialogs_.messageBox(
        {events ? "If you close the PlayDesk your Events List will be lost, Are you Shure??"
                : "Are You Shure to close PlayDesk?",
         "Close PlayDesk!!", MsgButtons::YesNo, MsgIcon::Question, 1});
    return answer == MsgResult::Yes;
}

void PlaybackDesk::closing() {
    if (autoOn()) autoTimer.setInterval(0);
    // Clicked before the timers are disabled, so a clock that the click sets going is still
    // stopped below.
    playdeskOffButton.click();
    closed_ = true;
    playerClock.setEnabled(false);
    autoTimer.setEnabled(false);
    if (onClosing) onClosing();
    window.hide();
}

// ---- Submaster strip ------------------------------------------------------

int PlaybackDesk::submasterPlaybackLevel(int sub) const {
    const int m = masterFader.value();
    const int p = submasterFaders[static_cast<size_t>(sub)].value();
    // Both faders run backwards: master 0 is full, submaster 255 is zero. Master at 50 and fader
    // at 55 give 0.5 * 200 = 100. The result spans 0..255.
    return static_cast<int>(roundHalfEven((100.0 - m) / 100.0 * (255.0 - p)));
}

bool PlaybackDesk::submasterMarked(int sub) const {
    return sub >= 0 && sub < kSubmasters && submasterLevels[static_cast<size_t>(sub)].back() == colours::submasterMark;
}

void PlaybackDesk::refreshSubmasterLevel(int sub) {
    if (sub < 0 || sub >= kSubmasters) return;
    const int level = submasterPlaybackLevel(sub);
    submasterLevels[static_cast<size_t>(sub)].setText(plainText(level));
    // Scales from submasterMemory into submasterScaled, leaving the stored look intact so that
    // repeated moves do not add up rounding losses. Level 100 on a stored 200 gives 78. The output
    // changes once refreshSubmasterOutput() has run.
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<size_t>(ShowState::submasterIndex(sub, ch));
        s_.submasterScaled[i] =
            static_cast<std::int32_t>(roundHalfEven(level / 255.0 * static_cast<double>(s_.submasterMemory[i])));
    }
}

void PlaybackDesk::refreshSubmasterOutput() {
    for (int ch = 0; ch < kChannels; ++ch) {
        // Highest takes precedence: 78 and 120 on one channel give 120, not their sum. Starting
        // from 0 keeps negative values out. Without the cap below, 40000 would wrap to -25536 in
        // 16 bits.
        std::int32_t high = 0;
        for (int sub = 0; sub < kSubmasters; ++sub) {
            const std::int32_t v = s_.submasterScaled[static_cast<size_t>(ShowState::submasterIndex(sub, ch))];
            if (v > high) high = v;
        }
        // The output is 16 bits wide; stored looks from files may be wider.
        s_.submasterOutput[static_cast<size_t>(ch)] = static_cast<std::int16_t>(high > 32767 ? 32767 : high);
    }
}

void PlaybackDesk::wireSubmasters() {
    for (int sub = 0; sub < kSubmasters; ++sub) {
        auto recompute = [this, sub] {
            refreshSubmasterLevel(sub);
            refreshSubmasterOutput();
        };
        submasterFaders[static_cast<size_t>(sub)].onChange = recompute;
        submasterFaders[static_cast<size_t>(sub)].onScroll = recompute;
        // FULL and ZERO move the fader instead of writing levels, so the change handler does the
        // recomputing.
        submasterFullButtons[static_cast<size_t>(sub)].onClick = [this, sub] { submasterFaders[static_cast<size_t>(sub)].setValue(0); };
        submasterZeroButtons[static_cast<size_t>(sub)].onClick = [this, sub] { submasterFaders[static_cast<size_t>(sub)].setValue(255); };
    }
    auto masterRule = [this] {
        masterText.setText(plainText(100 - masterFader.value()) + " %");
        // Every submaster depends on the master, so all are rescaled first and merged once
        // afterwards.
        for (int sub = 0; sub < kSubmasters; ++sub) refreshSubmasterLevel(sub);
        refreshSubmasterOutput();
    };
    masterFader.onChange = masterRule;
    masterFader.onScroll = masterRule;
    masterFullButton.onClick = [this] { masterFader.setValue(0); };
    masterZeroButton.onClick = [this] { masterFader.setValue(255); };
    // Takes the same route as pressing each ZERO button by hand; the master keeps its position.
    submastersOffButton.onClick = [this] {
        for (auto& b : submasterZeroButtons) b.click();
    };
}

// ---- Desk buttons ----------------------------------------------------------

void PlaybackDesk::wireButtons() {
    mainDeskButton.onClick = [this] { links_.showMainDesk(); };
    realOutButton.onClick = [this] { links_.showOutputMonitor(); };
    editNamesItem.onClick = [this] { links_.showNameEditor(); };
}

}  // namespace tolmara
