#include "maindesk/MainDesk.h"

#include "platform/NumberText.h"

namespace tolmara {

MainDesk::MainDesk(ShowState& state, DeskLinks& links, Dialogs& dialogs, Scheduler& scheduler, FrameSink& sink)
    : s_(state), links_(links), dialogs_(dialogs), sink_(sink) {
    window.setBack(colours::mainDeskBack);
    // Show operations rewrite it with the show's name.
    window.setCaption("DMX-512 Ostrel's Way untitled");

    for (int ch = 0; ch < kChannels; ++ch) {
        Slider1[static_cast<size_t>(ch)] = Fader(0, 255, 255);
        Slider1[static_cast<size_t>(ch)].largeChange = 15;
        Slider1[static_cast<size_t>(ch)].tickEvery = 15;
        Text1[static_cast<size_t>(ch)].setBack(colours::lit);
    }
    for (int slot = 0; slot < kChannels; ++slot) {
        // Slot k sits over channel labelChannel(k); labels start as that channel's number.
        for (int ch = 0; ch < kChannels; ++ch) {
            if (labelSlotForChannel(ch) == slot) Text3[static_cast<size_t>(slot)].setText(defaultLabel(ch + 1));
        }
    }
    Slider2.largeChange = 25;
    Slider2.tickEvery = 25;
    Slider3.largeChange = 40;
    Slider3.tickEvery = 40;
    Text2.setBack(colours::lit);
    Text2.locked = true;
    DisableMonitor.setBack(colours::engaged);
    Option2.setValue(true);
    Text4.setBack(colours::cyan);
    Text7.setBack(colours::cyan);
    Text9.setBack(colours::lit);
    Text10.setText("/1");
    for (TextBox* t : {&Text4, &Text5, &Text6, &Text7, &Text8, &Text9, &Text10}) t->locked = true;
    Picture2.setBack(colours::black);

    mix_.channelFaders = &Slider1;
    mix_.stepLevelFader = &Slider2;
    mix_.speedFader = &Slider3;
    mix_.stepLevelText = &Text8;
    mix_.speedText = &Text7;
    mix_.stepTimer = &Timer2;
    mix_.outputLamps = [this] { return &links_.outputLamps(); };
    mix_.monitorCellsIfVisible = [this] { return links_.monitorCellsIfVisible(); };

    wireStrips();
    wireSwitches();
    wireProgramming();
    wireRunner();
    wireSubmasters();

    Timer1.setInterval(70);
    Timer1.onTick = [this] { dmxout(); };
    Timer2.setInterval(0);
    Timer2.onTick = [this] { onStepTimer(); };
    Timer1.attach(&scheduler);
    Timer2.attach(&scheduler);
}

int MainDesk::labelSlotForChannel(int ch) {
    const int n = ch + 1;
    if (n >= 18 && n <= 32) return 49 - n;
    return n - 1;
}

std::string MainDesk::defaultLabel(int n) {
    if (n <= 16 || n == 18) return " " + std::to_string(n);
    return std::to_string(n);
}

void MainDesk::startUp() {
    s_.insertMode = false;
    s_.playdeskReloading = 0;
    s_.portAddress = 888;
    s_.blackoutFactor = 1;
    Text2.setText(" ON");
    setoutput();
    resetShow();
}

void MainDesk::resetShow() {
    for (int i = 0; i < kChannels; ++i) s_.patchTable[static_cast<size_t>(i)] = static_cast<std::int16_t>(i + 1);
    clearShowState();  // steps 2, 3, 6 .. 9; the lamps and wait counts sit in between
    s_.dmxLoop1 = 50;
    s_.dmxLoop2 = 20;
    s_.dmxLoop3 = 20;
    s_.dmxChannelCount = 256;
    for (int i = 0; i < 16; ++i) {
        for (int bank = 1; bank <= 4; ++bank) {
            links_.playerLamp(bank, i).setBack(colours::idleLamp);
            links_.runLamp(bank, i).setBack(colours::idleLamp);
        }
    }
    for (int p = 0; p < kPresets; ++p) links_.presetLamp(p).setBack(colours::idleLamp);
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
    Text6.setText(plainText(s_.curBank));
    Text4.setText(plainText(s_.curChaser));
    Text5.setText(plainText(s_.curStepCount));
    Text7.setText(plainText(s_.runSpeed));
    Text8.setText(plainText(s_.stepLevel));
    Slider3.setValue(s_.runSpeed);
    Slider2.setValue(255 - s_.stepLevel);
    s_.chaseStepCount.fill(1);
    s_.chaseSpeed.fill(140);
    s_.curSubmaster = 0;
    Text9.setText(plainText(s_.curSubmaster + 1));
}

void MainDesk::setoutput() { tolmara::setoutput(s_, mix_); }

void MainDesk::outputset(int index) { tolmara::outputset(s_, Slider1, Text1, index); }

void MainDesk::dmxout() { tolmara::dmxout(s_, mix_, &Picture2, sink_); }

// ---- Channel strips -------------------------------------------------------

void MainDesk::wireStrips() {
    for (int i = 0; i < kChannels; ++i) {
        auto& fader = Slider1[static_cast<size_t>(i)];
        fader.onScroll = [this, i] { outputset(i); };
        fader.onChange = [this, i] { outputset(i); };
        auto& box = Text1[static_cast<size_t>(i)];
        box.onClick = [this, i] { Text1[static_cast<size_t>(i)].selectAll(); };
        box.onGotFocus = [this, i] { Text1[static_cast<size_t>(i)].selectAll(); };
        box.onKeyPress = [this, i](int& key) {
            auto& b = Text1[static_cast<size_t>(i)];
            const double v = valueOf(b.text());
            if (key == 13 && v > -1 && v < 256) {
                const long long position = roundHalfEven(255 - v);
                if (position >= 0 && position <= 255) {
                    Slider1[static_cast<size_t>(i)].setValue(static_cast<int>(position));
                    focusLevelBox((i + 1) % kChannels);
                    return;
                }
                // Rounds onto a position the fader cannot take: refused.
                focusLevelBox(i);
                b.selectAll();
                return;
            }
            if (v >= 0 && v <= 255) return;
            focusLevelBox(i);
            b.selectAll();
        };
        Command1[static_cast<size_t>(i)].onClick = [this, i] {
            Slider1[static_cast<size_t>(i)].setValue(0);
            setoutput();
        };
        Command2[static_cast<size_t>(i)].onClick = [this, i] {
            Slider1[static_cast<size_t>(i)].setValue(255);
            setoutput();
        };
    }
    Command15.onClick = [this] { clearMixer(); };
    ClearMixer.onClick = [this] { clearMixer(); };
}

void MainDesk::clearMixer() {
    for (auto& f : Slider1) f.setValue(255);
}

void MainDesk::focusLevelBox(int index) {
    if (index < 0 || index >= kChannels) return;
    const bool gained = focusedBox_ != index;
    focusedBox_ = index;
    focusOnButton_ = false;
    if (gained && Text1[static_cast<size_t>(index)].onGotFocus) Text1[static_cast<size_t>(index)].onGotFocus();
}

void MainDesk::levelBoxKey(int index, int key) {
    focusLevelBox(index);
    windowKey(key);
}

void MainDesk::windowKey(int key) {
    // CLEAR MIXER is the default button: it takes Enter unless another
    // button has the focus, and the focused control never sees that Enter.
    if (key == 13 && Command15.visible() && !focusOnButton_) {
        Command15.click();
        return;
    }
    if (focusedBox_ >= 0) Text1[static_cast<size_t>(focusedBox_)].typeKey(key);
}

// ---- Switches and menus ---------------------------------------------------

void MainDesk::wireSwitches() {
    fullon.onClick = [this] { pressOn(); };
    blackbutt.onClick = [this] { pressOff(); };
    DisableMonitor.onClick = [this] { toggleMonitor(); };
    ProgOffLine.onClick = [this] { toggleProgOffline(); };
    ProgramMode.onClick = [this] { toggleProgramMode(); };

    Command20.onClick = [this] { links_.showPlaydesk(); };
    ShowPlayDesk.onClick = [this] { links_.showPlaydesk(); };
    Command22.onClick = [this] { links_.showOutputMonitor(); };
    realoutput.onClick = [this] { links_.showOutputMonitor(); };
    Aboutmenu.onClick = [this] { links_.showAbout(); };
    editpatch.onClick = [this] { links_.showPatchEditor(); };
    refresh.onClick = [this] { links_.showRefreshRate(); };
    Portmenu.onClick = [this] { links_.showPortDialog(); };
    eruit.onClick = [this] { links_.exitProgram(); };
    zephator.onClick = [this] {
        if (zephator.checked()) {
            zephator.setChecked(false);
            s_.dmxChannelCount = 64;
        } else {
            zephator.setChecked(true);
            s_.dmxChannelCount = 256;
        }
    };
}

void MainDesk::pressOn() {
    s_.blackoutFactor = 1;
    Text2.setText(" ON");
    ProgOffLine.setBack(colours::buttonFace);
    ProgOffLine.setCaption("Prog.OffLine OFF");
    progOffline_ = false;
    setoutput();
    Text2.setBack(colours::lit);
}

void MainDesk::pressOff() {
    s_.blackoutFactor = 0;
    Text2.setText(" OFF");
    setoutput();
    Text2.setBack(colours::red);
}

void MainDesk::toggleMonitor() {
    if (s_.monitorEnabled) {
        DisableMonitor.setBack(colours::buttonFace);
        DisableMonitor.setCaption("Monitor Disabled");
        s_.monitorEnabled = false;
        for (auto& f : Slider1) {
            if (f.selStart() != 255) f.setSelStart(255);
            if (f.selLength() != 0) f.setSelLength(0);
        }
    } else {
        DisableMonitor.setBack(colours::engaged);
        DisableMonitor.setCaption("Monitor Enabled");
        s_.monitorEnabled = true;
    }
}

void MainDesk::toggleProgOffline() {
    if (progOffline_) {
        pressOn();
        ProgOffLine.setBack(colours::buttonFace);
        ProgOffLine.setCaption("Prog.OffLine OFF");
        progOffline_ = false;
    } else {
        pressOff();
        ProgOffLine.setBack(colours::engaged);
        ProgOffLine.setCaption("Prog.OffLine ON");
        progOffline_ = true;
    }
}

void MainDesk::toggleProgramMode() {
    const bool show = !Command5.visible();
    for (Control* c : std::initializer_list<Control*>{&Command5, &Command6, &Command7, &Command14, &Command15,
                                                     &Command18, &Command16, &Command17, &Text9, &insert_here}) {
        c->setVisible(show);
    }
}

}  // namespace tolmara
