// The main-desk chaser runner: play / pause, the step timer, STOP, and the
// STEP LEVEL and SPEED faders.
#include "maindesk/MainDesk.h"
#include "platform/NumberText.h"

namespace tolmara {

void MainDesk::wireRunner() {
    Command12.onClick = [this] { playPause(); };
    Command19.onClick = [this] { stop(); };
    Slider2.onChange = [this] { onStepLevelChange(); };
    Slider3.onChange = [this] { onSpeedChange(); };
    Command23.onClick = [this] { Slider2.setValue(0); };
    Command24.onClick = [this] { Slider2.setValue(255); };
}

void MainDesk::writeStepInterval() { Timer2.setInterval(stepInterval(s_.runSpeed, s_.chaseRunning)); }

void MainDesk::paintRunLampsIdle() {
    for (int bank = 1; bank <= 4; ++bank) {
        for (int i = 0; i < 16; ++i) links_.runLamp(bank, i).setBack(colours::idleLamp);
    }
}

void MainDesk::playPause() {
    if (s_.chaseRunning == 1 || s_.curStepCount < 2) {
        s_.chaseRunning = 0;
        Command12.setBack(colours::buttonFace);
        Text7.setBack(colours::cyan);
        paintRunLampsIdle();
    } else {
        s_.chaseRunning = 1;
        if (Slider2.value() == 0) Slider2.setValue(255);
        Text7.setBack(colours::lit);
        Command12.setBack(colours::mainDeskBack);
        if (s_.curBank >= 1 && s_.curBank <= 4 && s_.curChaser >= 1 && s_.curChaser <= 16) {
            links_.runLamp(s_.curBank, s_.curChaser - 1).setBack(colours::red);
        }
    }
    writeStepInterval();
}

void MainDesk::onStepTimer() {
    if (s_.chaseRunning == 1) {
        s_.curStep = static_cast<std::int16_t>(s_.curStep == s_.curStepCount ? 1 : s_.curStep + 1);
        Text5.setText(plainText(s_.curStep));
    }
    refreshChaseOutput();
}

void MainDesk::stop() {
    if (s_.chaseRunning == 1) {
        Command12.click();
    } else {
        Slider2.setValue(0);
    }
    s_.curStep = 1;
    Text5.setText("1");
    refreshChaseOutput();
}

void MainDesk::onStepLevelChange() {
    s_.stepLevel = static_cast<std::int16_t>(Slider2.value());
    Text8.setText(signedText(s_.stepLevel));
    refreshChaseOutput();
}

void MainDesk::onSpeedChange() {
    s_.runSpeed = static_cast<std::int16_t>(Slider3.value());
    writeStepInterval();
    Text7.setText(plainText(s_.runSpeed));
}

}  // namespace tolmara
