// SPDX-License-Identifier: Apache-2.0
#include "maindesk/MainDesk.h"

#include "platform/NumberText.h"

namespace tolmara {

// Builds the desk, connects its controls to handlers and drives the mix. Levels live in the fader
// positions, upside down: position 255 is level 0. The mix reads the faders through mixInputs_ and
// works on the shared ShowState; the result goes to the sink on each transmitter tick and to the
// indicators after it. Handlers that need the effect at once call mixAndShow instead of waiting
// for the tick. startUp belongs after construction, because it fills in the start values and
// resets the show.
MainDesk::MainDesk(ShowState& state, DeskLinks& links, Dialogs& dialogs, Scheduler& scheduler, FrameSink& sink)
    : s_(state), links_(links), dialogs_(dialogs), sink_(sink) {
    window.setBack(colours::mainDeskBack);
    // Show operations rewrite it with the show's name.
    window.setCaption("DMX-512 Ostrel's Way untitled");
    outputTargetText.locked = true;

    for (int ch = 0; ch < kChannels; ++ch) {
        // This replaces the whole fader, handlers included, so wireStrips has to run after this
        // loop. The strips start at position 255, which is level 0.
        channelFaders[static_cast<size_t>(ch)] = Fader(0, 255, 255);
        channelFaders[static_cast<size_t>(ch)].largeChange = 15;
        channelFaders[static_cast<size_t>(ch)].tickEvery = 15;
        levelBoxes[static_cast<size_t>(ch)].setBack(colours::lit);
    }
    for (int slot = 0; slot < kChannels; ++slot) {
        // Slot k sits over channel labelChannel(k); labels start as that channel's number.
        for (int ch = 0; ch < kChannels; ++ch) {
            // labelSlotForChannel maps channel to slot, so the channel for a slot is found by
            // trying them all. Slot 17 gets the label 32.
            if (labelSlotForChannel(ch) == slot) channelLabels[static_cast<size_t>(slot)].setText(defaultLabel(ch + 1));
        }
    }
    stepLevelFader.largeChange = 25;
    stepLevelFader.tickEvery = 25;
    speedFader.largeChange = 40;
    speedFader.tickEvery = 40;
    outputStateText.setBack(colours::lit);
    outputStateText.locked = true;
    monitorButton.setBack(colours::engaged);
    swapOption.setValue(true);
    chaserBox.setBack(colours::cyan);
    speedText.setBack(colours::cyan);
    submasterBox.setBack(colours::lit);
    stepCountText.setText("/1");
    for (TextBox* t : {&chaserBox, &stepBox, &bankBox, &speedText, &stepLevelText, &submasterBox, &stepCountText}) t->locked = true;
    dmxLamp.setBack(colours::black);

    // These pointers refer to members of this object; they stay good because a MainDesk cannot be
    // copied.
    mixInputs_.channelFaders = &channelFaders;
    mixInputs_.stepLevelFader = &stepLevelFader;
    mixInputs_.speedFader = &speedFader;
    mixInputs_.stepTimer = &stepTimer;
    indicators_.channelFaders = &channelFaders;
    indicators_.stepLevelText = &stepLevelText;
    indicators_.speedText = &speedText;

    // Wired after the start values are set, so setting those runs none of these handlers.
    wireStrips();
    wireSwitches();
    wireProgramming();
    wireRunner();
    wireSubmasters();

    transmitterClock.setInterval(70);
    transmitterClock.onTick = [this] {
        // transmitFrame only looks up windows that exist, so they are created here, before the
        // mix.
        links_.ensureIndicatorWindows();
        transmitFrame();
    };
    stepTimer.setInterval(0);
    stepTimer.onTick = [this] { onStepTimer(); };
    transmitterClock.attach(&scheduler);
    stepTimer.attach(&scheduler);
}

int MainDesk::labelSlotForChannel(int ch) {
    const int n = ch + 1;
    // Channels 18 to 32 run backwards over their slots: 18 sits in slot 31, 25 in slot 24 and 32
    // in slot 17. The others sit in slot n - 1.
    if (n >= 18 && n <= 32) return 49 - n;
    return n - 1;
}

std::string MainDesk::defaultLabel(int n) {
    // Numbers 1 to 16 and 18 get a leading space; 17 does not.
    if (n <= 16 || n == 18) return " " + std::to_string(n);
    return std::to_string(n);
}

void MainDesk::startUp() {
    s_.insertMode = false;
    s_.playdeskReloading = false;
    s_.portAddress = 888;
    s_.blackoutFactor = 1;
    outputStateText.setText(" ON");
    mixAndShow();
    resetShow();
}

void MainDesk::resetShow() {
    for (int i = 0; i < kChannels; ++i) s_.patchTable[static_cast<size_t>(i)] = static_cast<std::int16_t>(i + 1);
    clearShowState();  // steps 2, 3, 6 .. 9; the lamps and wait counts sit in between
    s_.breakWait = 50;
    s_.strobeWait = 20;
    s_.byteGapWait = 20;
    s_.dmxChannelCount = 256;
    for (int i = 0; i < 16; ++i) {
        for (int bank = 1; bank <= 4; ++bank) {
            links_.playerLamp(bank, i).setBack(colours::idleLamp);
            links_.runLamp(bank, i).setBack(colours::idleLamp);
        }
    }
    for (int p = 0; p < kPresets; ++p) links_.presetLamp(p).setBack(colours::idleLamp);
    // clearShowState writes the bank and chaser boxes before it refills the step counts, so a
    // read-out triggered by those boxes may show an old count. This one shows the new count.
    rewriteStepCountText();
}

void MainDesk::clearShowState() {
    s_.showName = "untitled";
    s_.curChaser = 1;
    s_.curBank = 1;
    s_.curStep = 1;
    s_.runSpeed = 140;
    s_.stepLevel = 0;
    s_.curStepCount = 1;
    s_.chaseRunning = 0;
    writeStepInterval();
    bankBox.setText(plainText(s_.curBank));
    chaserBox.setText(plainText(s_.curChaser));
    stepBox.setText(plainText(s_.curStepCount));
    speedText.setText(plainText(s_.runSpeed));
    stepLevelText.setText(plainText(s_.stepLevel));
    speedFader.setValue(s_.runSpeed);
    stepLevelFader.setValue(255 - s_.stepLevel);
    s_.chaseStepCount.fill(1);
    s_.chaseSpeed.fill(140);
    s_.curSubmaster = 0;
    submasterBox.setText(plainText(s_.curSubmaster + 1));
}

void MainDesk::mix() { tolmara::mix(s_, mixInputs_); }

void MainDesk::findIndicatorWindows() {
    // Looked up anew before each use, since a window may have opened or closed meanwhile. Null
    // means there is nothing to show there.
    indicators_.outputLamps = links_.outputLampsIfOpen();
    indicators_.monitorCells = links_.monitorCellsIfVisible();
}

void MainDesk::refreshIndicators() {
    findIndicatorWindows();
    tolmara::refreshIndicators(s_, indicators_);
}

void MainDesk::mixAndShow() {
    links_.ensureIndicatorWindows();
    mix();
    refreshIndicators();
}

void MainDesk::refreshLevelBox(int index) { tolmara::refreshLevelBox(s_, channelFaders, levelBoxes, index); }

void MainDesk::transmitFrame() {
    findIndicatorWindows();
    tolmara::transmitFrame(s_, mixInputs_, indicators_, &dmxLamp, sink_);
}

// ---- Channel strips -------------------------------------------------------

void MainDesk::wireStrips() {
    for (int i = 0; i < kChannels; ++i) {
        auto& fader = channelFaders[static_cast<size_t>(i)];
        fader.onScroll = [this, i] { refreshLevelBox(i); };
        fader.onChange = [this, i] { refreshLevelBox(i); };
        auto& box = levelBoxes[static_cast<size_t>(i)];
        box.onClick = [this, i] { levelBoxes[static_cast<size_t>(i)].selectAll(); };
        box.onGotFocus = [this, i] { levelBoxes[static_cast<size_t>(i)].selectAll(); };
        box.onKeyPress = [this, i](int& key) {
            auto& b = levelBoxes[static_cast<size_t>(i)];
            const double v = valueOf(b.text());
            // The text is checked as a number before rounding, so fractions just outside 0..255
            // get this far. 200 gives position 55; 255.4 gives -0.4, which rounds to 0 and is
            // accepted; 255.6 rounds to -1 and is refused below.
            if (key == 13 && v > -1 && v < 256) {
                const long long position = roundHalfEven(255 - v);
                if (position >= 0 && position <= 255) {
                    channelFaders[static_cast<size_t>(i)].setValue(static_cast<int>(position));
                    // Enter moves on to the next strip, and from the last one back to the first.
                    focusLevelBox((i + 1) % kChannels);
                    return;
                }
                // Rounds onto a position the fader cannot take: refused.
                focusLevelBox(i);
                b.selectAll();
                return;
            }
            if (v >= 0 && v <= 255) return;
            // The text is out of range: it is selected whole, ready to be replaced.
            focusLevelBox(i);
            b.selectAll();
        };
        fullButtons[static_cast<size_t>(i)].onClick = [this, i] {
            channelFaders[static_cast<size_t>(i)].setValue(0);
            // Mixes right away, so the button's effect shows before the next tick.
            mixAndShow();
        };
        zeroButtons[static_cast<size_t>(i)].onClick = [this, i] {
            channelFaders[static_cast<size_t>(i)].setValue(255);
            mixAndShow();
        };
    }
    clearMixerButton.onClick = [this] { clearMixer(); };
    clearMixerItem.onClick = [this] { clearMixer(); };
}

void MainDesk::clearMixer() {
    // No mix is made here; the next transmitter tick picks up the cleared faders.
    for (auto& f : channelFaders) f.setValue(255);
    // A fader already at zero raises no change, so its box could still hold
    // a typed level that PROG would record: every box shows its fader.
    for (int ch = 0; ch < kChannels; ++ch) refreshLevelBox(ch);
}

void MainDesk::focusLevelBox(int index) {
    if (index < 0 || index >= kChannels) return;
    // The got-focus handler selects all text, so it runs only when the focus really moves;
    // otherwise each typed key would reselect the box.
    const bool gained = focusedBox_ != index;
    focusedBox_ = index;
    focusOnButton_ = false;
    if (gained && levelBoxes[static_cast<size_t>(index)].onGotFocus) levelBoxes[static_cast<size_t>(index)].onGotFocus();
}

void MainDesk::levelBoxKey(int index, int key) {
    // Focusing a box also clears focusOnButton_, so Enter typed here clears the mixer while CLEAR
    // MIXER is visible. Once toggleProgramMode hides that button, Enter reaches the box and sets
    // its level.
    focusLevelBox(index);
    windowKey(key);
}

void MainDesk::windowKey(int key) {
    // CLEAR MIXER is the default button: it takes Enter unless another
    // button has the focus, and the focused control never sees that Enter.
    if (key == 13 && clearMixerButton.visible() && !focusOnButton_) {
        clearMixerButton.click();
        return;
    }
    if (focusedBox_ >= 0) levelBoxes[static_cast<size_t>(focusedBox_)].typeKey(key);
}

// ---- Switches and menus ---------------------------------------------------

void MainDesk::wireSwitches() {
    outputOnButton.onClick = [this] { pressOn(); };
    blackoutButton.onClick = [this] { pressOff(); };
    monitorButton.onClick = [this] { toggleMonitor(); };
    progOfflineButton.onClick = [this] { toggleProgOffline(); };
    programModeItem.onClick = [this] { toggleProgramMode(); };

    playDeskButton.onClick = [this] { links_.showPlaydesk(); };
    showPlayDeskItem.onClick = [this] { links_.showPlaydesk(); };
    realOutButton.onClick = [this] { links_.showOutputMonitor(); };
    showOutputItem.onClick = [this] { links_.showOutputMonitor(); };
    aboutItem.onClick = [this] { links_.showAbout(); };
    editPatchItem.onClick = [this] { links_.showPatchEditor(); };
    refreshRateItem.onClick = [this] { links_.showRefreshRate(); };
    portItem.onClick = [this] { links_.showPortDialog(); };
    exitItem.onClick = [this] { links_.exitProgram(); };
    channels256Item.onClick = [this] {
        if (channels256Item.checked()) {
            channels256Item.setChecked(false);
            s_.dmxChannelCount = 64;
        } else {
            channels256Item.setChecked(true);
            s_.dmxChannelCount = 256;
        }
    };
}

void MainDesk::pressOn() {
    s_.blackoutFactor = 1;
    outputStateText.setText(" ON");
    progOfflineButton.setBack(colours::buttonFace);
    progOfflineButton.setCaption("Prog.OffLine OFF");
    // ON also ends offline programming, so PROG reads the level boxes again. OFF leaves this flag
    // alone: a plain blackout does not change where PROG reads from.
    progOffline_ = false;
    mixAndShow();
    outputStateText.setBack(colours::lit);
}

void MainDesk::pressOff() {
    s_.blackoutFactor = 0;
    outputStateText.setText(" OFF");
    mixAndShow();
    outputStateText.setBack(colours::red);
}

void MainDesk::toggleMonitor() {
    if (s_.monitorEnabled) {
        monitorButton.setBack(colours::buttonFace);
        monitorButton.setCaption("Monitor Disabled");
        s_.monitorEnabled = false;
        for (auto& f : channelFaders) {
            // Puts the selection range back to an empty one at position 255, writing only the
            // values that differ.
            if (f.selStart() != 255) f.setSelStart(255);
            if (f.selLength() != 0) f.setSelLength(0);
        }
    } else {
        monitorButton.setBack(colours::engaged);
        monitorButton.setCaption("Monitor Enabled");
        s_.monitorEnabled = true;
    }
}

void MainDesk::toggleProgOffline() {
    if (progOffline_) {
        pressOn();
        progOfflineButton.setBack(colours::buttonFace);
        progOfflineButton.setCaption("Prog.OffLine OFF");
        progOffline_ = false;
    } else {
        // Going offline blacks out the output first, so levels can be set and recorded from the
        // faders without showing on the line.
        pressOff();
        progOfflineButton.setBack(colours::engaged);
        progOfflineButton.setCaption("Prog.OffLine ON");
        progOffline_ = true;
    }
}

void MainDesk::toggleProgramMode() {
    // ADD's visibility stands for the whole mode, as in programMode, so these controls must be
    // shown and hidden together. Hiding CLEAR MIXER also changes what Enter does in a level box.
    const bool show = !addStepButton.visible();
    for (Control* c : std::initializer_list<Control*>{&addStepButton, &progButton, &deleteStepButton, &progSpeedButton, &clearMixerButton,
                                                     &submasterButton, &submasterUpButton, &submasterDownButton, &submasterBox, &insertButton}) {
        c->setVisible(show);
    }
}

}  // namespace tolmara
