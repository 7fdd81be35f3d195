// SPDX-License-Identifier: Apache-2.0
// The main-desk chaser runner: play / pause, the step timer, STOP, and the
// STEP LEVEL and SPEED faders.
#include "maindesk/MainDesk.h"
#include "platform/NumberText.h"

namespace tolmara {

// Steps the current chaser on a timer. playPause flips chaseRunning and then recomputes the timer
// interval from that flag and runSpeed, so both must be up to date before writeStepInterval is
// called. Each tick while running advances curStep and refreshes the chase output, and the two
// faders feed stepLevel and runSpeed into the same state.
void MainDesk::wireRunner() {
    playPauseButton.onClick = [this] { playPause(); };
    stopButton.onClick = [this] { stop(); };
    stepLevelFader.onChange = [this] { onStepLevelChange(); };
    speedFader.onChange = [this] { onSpeedChange(); };
    stepLevelZeroButton.onClick = [this] { stepLevelFader.setValue(0); };
    stepLevelFullButton.onClick = [this] { stepLevelFader.setValue(255); };
}

void MainDesk::writeStepInterval() { stepTimer.setInterval(stepInterval(s_.runSpeed, s_.chaseRunning)); }

void MainDesk::paintRunLampsIdle() {
    // Clears the whole set, so nobody has to remember which chaser's lamp was lit.
    for (int bank = 1; bank <= 4; ++bank) {
        for (int i = 0; i < 16; ++i) links_.runLamp(bank, i).setBack(colours::idleLamp);
    }
}

void MainDesk::playPause() {
    // A chaser with fewer than two steps has nothing to step through, so the press leaves it
    // paused.
    if (s_.chaseRunning == 1 || s_.curStepCount < 2) {
        s_.chaseRunning = 0;
        playPauseButton.setBack(colours::buttonFace);
        speedText.setBack(colours::cyan);
        paintRunLampsIdle();
    } else {
        s_.chaseRunning = 1;
        // A level already above zero is the operator's choice and is kept.
        if (stepLevelFader.value() == 0) stepLevelFader.setValue(255);
        speedText.setBack(colours::lit);
        playPauseButton.setBack(colours::mainDeskBack);
        if (s_.curBank >= 1 && s_.curBank <= 4 && s_.curChaser >= 1 && s_.curChaser <= 16) {
            links_.runLamp(s_.curBank, s_.curChaser - 1).setBack(colours::red);
        }
    }
    writeStepInterval();
}

void MainDesk::onStepTimer() {
    if (s_.chaseRunning == 1) {
        s_.curStep = static_cast<std::int16_t>(s_.curStep == s_.curStepCount ? 1 : s_.curStep + 1);
        stepBox.setText(plainText(s_.curStep));
    }
    refreshChaseOutput();
}

void MainDesk::stop() {
    // The first press pauses and rewinds but leaves the level alone; a press while paused pulls
    // STEP LEVEL down to 0.
    if (s_.chaseRunning == 1) {
        playPauseButton.click();
    } else {
        stepLevelFader.setValue(0);
    }
    s_.curStep = 1;
    stepBox.setText("1");
    refreshChaseOutput();
}

void MainDesk::onStepLevelChange() {
    s_.stepLevel = static_cast<std::int16_t>(stepLevelFader.value());
    stepLevelText.setText(signedText(s_.stepLevel));
    refreshChaseOutput();
}

void MainDesk::onSpeedChange() {
    s_.runSpeed = static_cast<std::int16_t>(speedFader.value());
    writeStepInterval();
    speedText.setText(plainText(s_.runSpeed));
}

}  // namespace tolmara
