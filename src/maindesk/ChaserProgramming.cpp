// SPDX-License-Identifier: Apache-2.0
// Chaser programming on the main desk: the bank, chaser and step selectors,
// ADD, INSERT, PROG, DEL, STEP, CALL STEP, the speed PROG and SWAP / MIX.
#include "maindesk/MainDesk.h"
#include "platform/NumberText.h"

namespace tolmara {

// Edits the chaser picked by curBank and curChaser, one step at a time. The selectors write the
// shared ShowState first and the text boxes second, since a box change rewrites the step count
// from that state. curStepCount is a working copy of the stored count: a selection loads it, and
// ADD and DEL change both. PROG records levels into the current step, and CALL STEP brings a step
// back onto the channel faders.
void MainDesk::wireProgramming() {
    bankUpButton.onClick = [this] { selectBank(+1); };
    bankDownButton.onClick = [this] { selectBank(-1); };
    chaserUpButton.onClick = [this] { selectChaser(+1); };
    chaserDownButton.onClick = [this] { selectChaser(-1); };
    stepUpButton.onClick = [this] { stepUp(); };
    stepDownButton.onClick = [this] { stepDown(); };
    addStepButton.onClick = [this] { add(); };
    insertButton.onClick = [this] { insertStep(); };
    progButton.onClick = [this] { prog(); };
    deleteStepButton.onClick = [this] { del(); };
    stepButton.onClick = [this] { stepByHand(); };
    callStepButton.onClick = [this] { callStep(); };
    progSpeedButton.onClick = [this] { progSpeed(); };
    swapOption.onClick = [this] {
        swapOption.setValue(true);
        mixOption.setValue(false);
    };
    mixOption.onClick = [this] {
        mixOption.setValue(true);
        swapOption.setValue(false);
    };
    // The step-count read-out follows the bank and chaser boxes.
    bankBox.onChange = [this] { rewriteStepCountText(); };
    chaserBox.onChange = [this] { rewriteStepCountText(); };
}

void MainDesk::refreshChaseOutput() { tolmara::refreshChaseOutput(s_); }

void MainDesk::rewriteStepCountText() {
    // A bank outside 0..4 or a chaser outside 0..64 shows /0 instead of being looked up.
    const bool inRange = s_.curBank >= 0 && s_.curBank <= 4 && s_.curChaser >= 0 && s_.curChaser <= 64;
    const int count = inRange ? s_.stepCount(s_.curBank, s_.curChaser) : 0;
    stepCountText.setText("/" + signedText(count));
}

// The button's back colour is itself the stored mark, so repainting that button changes the
// answer. Buttons count from 0: chaser 16 is index 15.
bool MainDesk::chaserMarked(int bank, int chaser) {
    return links_.chaserButton(bank, chaser - 1).back() == colours::mainDeskBack;
}

void MainDesk::setChaserMark(int bank, int chaser, bool marked) {
    links_.chaserButton(bank, chaser - 1).setBack(marked ? colours::mainDeskBack : colours::buttonFace);
}

void MainDesk::showChaserMark() {
    chaserBox.setBack(colours::cyan);
    if (s_.curBank >= 1 && s_.curBank <= 4 && s_.curChaser >= 1 && s_.curChaser <= 16 &&
        chaserMarked(s_.curBank, s_.curChaser)) {
        chaserBox.setBack(colours::lightRed);
    }
}

void MainDesk::selectBank(int delta) {
    // A running chaser is paused before the selection moves, so the timer does not go on stepping
    // through the newly chosen one.
    if (s_.chaseRunning == 1) playPauseButton.click();
    int b = s_.curBank + delta;
    if (b > 4) b = 1;
    if (b < 1) b = 4;
    s_.curBank = static_cast<std::int16_t>(b);
    bankBox.setText(plainText(b));
    afterSelection();
}

void MainDesk::selectChaser(int delta) {
    if (s_.chaseRunning == 1) playPauseButton.click();
    int c = s_.curChaser + delta;
    if (c > 16) c = 1;
    if (c < 1) c = 16;
    s_.curChaser = static_cast<std::int16_t>(c);
    chaserBox.setText(plainText(c));
    afterSelection();
}

void MainDesk::afterSelection() {
    s_.curStepCount = s_.stepCount(s_.curBank, s_.curChaser);
    // The old step number may not exist in the new chaser, so a selection restarts at step 1 with
    // that chaser's own count.
    s_.curStep = 1;
    stepBox.setText("1");
    refreshChaseOutput();
    showChaserMark();
}

void MainDesk::stepUp() {
    s_.curStep = static_cast<std::int16_t>(s_.curStep >= s_.curStepCount ? 1 : s_.curStep + 1);
    stepBox.setText(plainText(s_.curStep));
    refreshChaseOutput();
}

void MainDesk::stepDown() {
    s_.curStep = static_cast<std::int16_t>(s_.curStep <= 1 ? s_.curStepCount : s_.curStep - 1);
    stepBox.setText(plainText(s_.curStep));
    refreshChaseOutput();
}

void MainDesk::copyStep(int from, int to) {
    for (int ch = 0; ch < kChannels; ++ch) {
        s_.chaseLevel(s_.curBank, s_.curChaser, to, ch) = s_.chaseLevel(s_.curBank, s_.curChaser, from, ch);
    }
}

void MainDesk::clearStep(int step) {
    for (int ch = 0; ch < kChannels; ++ch) s_.chaseLevel(s_.curBank, s_.curChaser, step, ch) = 0;
}

void MainDesk::add() {
    if (s_.curStepCount >= kMaxSteps) {
        for (int i = 0; i < 10; ++i) dialogs_.beep();
    } else {
        if (s_.curStep == s_.curStepCount && !s_.insertMode) {
            // Appending: the slot above the old count is empty already.
            ++s_.curStepCount;
            s_.curStep = s_.curStepCount;
        } else {
            // ADD places the new step after the current one, INSERT in its place. With 4 steps and
            // step 2 current, ADD copies 4 to 5 and 3 to 4 and clears 3; INSERT also copies 2 to 3
            // and clears 2.
            if (!s_.insertMode) ++s_.curStep;
            ++s_.curStepCount;
            // Copies from the top down, so each step is read before its slot is overwritten.
            for (int step = s_.curStepCount; step >= s_.curStep + 1; --step) copyStep(step - 1, step);
            clearStep(s_.curStep);
        }
        s_.stepCount(s_.curBank, s_.curChaser) = s_.curStepCount;
        stepBox.setText(plainText(s_.curStep));
    }
    refreshChaseOutput();
    rewriteStepCountText();
}

void MainDesk::insertStep() {
    s_.insertMode = true;
    // The ADD handler reads insertMode during this click, so the flag must be set before it and
    // dropped after it.
    addStepButton.click();
    s_.insertMode = false;
}

void MainDesk::prog() {
    for (int ch = 0; ch < kChannels; ++ch) {
        long long level;
        // Offline, the faders are the source. Otherwise it is the text of the boxes, so a level
        // typed but not yet confirmed with Enter is recorded too.
        if (progOffline_) {
            level = channelLevel(ch);
        } else {
            level = roundHalfEven(valueOf(levelBoxes[static_cast<size_t>(ch)].text()));
        }
        // A typed level outside 0..255 would otherwise reach the line wrapped.
        level = level < 0 ? 0 : (level > 255 ? 255 : level);
        s_.chaseLevel(s_.curBank, s_.curChaser, s_.curStep, ch) = static_cast<std::int32_t>(level);
        s_.chaseOutput[static_cast<size_t>(ch)] = scaledChaseLevel(s_.stepLevel, static_cast<std::int32_t>(level));
    }
    chaserBox.setBack(colours::lightRed);
    setChaserMark(s_.curBank, s_.curChaser, true);
}

void MainDesk::del() {
    // While the chaser runs, DEL just pauses it and deletes nothing.
    if (s_.chaseRunning == 1) {
        playPauseButton.click();
    } else if (s_.curStepCount == 1) {
        chaserBox.setBack(colours::cyan);
        for (int i = 0; i < 100; ++i) dialogs_.beep();
        // A chaser keeps at least one step, so the last one is emptied and the count stays 1.
        clearStep(s_.curStep);
        refreshChaseOutput();
        setChaserMark(s_.curBank, s_.curChaser, false);
        if (links_.playerLamp(s_.curBank, s_.curChaser - 1).back() == colours::lit) links_.pressBankOff(s_.curBank);
    } else {
        // Closes the gap from below: with 4 steps and step 2 current, 3 goes to 2 and 4 to 3, then
        // slot 4 is cleared.
        for (int step = s_.curStep; step <= s_.curStepCount - 1; ++step) copyStep(step + 1, step);
        --s_.curStepCount;
        s_.stepCount(s_.curBank, s_.curChaser) = s_.curStepCount;
        // ADD appends without clearing, so the freed slot has to be zeroed here.
        clearStep(s_.curStepCount + 1);
        if (s_.curStep > s_.curStepCount) --s_.curStep;
        refreshChaseOutput();
        stepBox.setText(plainText(s_.curStep));
    }
    rewriteStepCountText();
}

void MainDesk::stepByHand() {
    s_.curStepCount = s_.stepCount(s_.curBank, s_.curChaser);
    // While paused, STEP sets the level to full and moves on, wrapping from the last step to 1.
    // While running, it leaves the step to the timer.
    if (s_.chaseRunning == 0) {
        stepLevelFader.setValue(255);
        s_.curStep = static_cast<std::int16_t>(s_.curStep < s_.curStepCount ? s_.curStep + 1 : 1);
        stepBox.setText(plainText(s_.curStep));
    }
    refreshChaseOutput();
}

void MainDesk::loadLevels(const std::array<int, kChannels>& levels) {
    const bool mix = mixOption.value();
    for (int ch = 0; ch < kChannels; ++ch) {
        const int stored = levels[static_cast<size_t>(ch)];
        // Stored levels from files may lie outside what a fader can show.
        const int level = stored < 0 ? 0 : (stored > 255 ? 255 : stored);
        // SWAP takes every stored level, MIX keeps the higher one. A strip at 100 with 80 stored
        // goes to 80 under SWAP and stays at 100 under MIX.
        if (!mix || level > channelLevel(ch)) setChannelLevel(ch, level);
    }
}

void MainDesk::callStep() {
    std::array<int, kChannels> levels{};
    bool empty = true;
    for (int ch = 0; ch < kChannels; ++ch) {
        levels[static_cast<size_t>(ch)] = s_.chaseLevel(s_.curBank, s_.curChaser, s_.curStep, ch);
        if (levels[static_cast<size_t>(ch)] != 0) empty = false;
    }
    // An all-zero step is refused; under SWAP it would pull every strip to zero.
    if (empty) {
        dialogs_.messageBox({"This is and EMPTY STEP, you can not load it.", kAppName, MsgButtons::Ok, MsgIcon::None, 0});
        return;
    }
    loadLevels(levels);
}

void MainDesk::progSpeed() { s_.chaseSpeed[static_cast<size_t>(ShowState::countIndex(s_.curBank, s_.curChaser))] = s_.runSpeed; }

}  // namespace tolmara
