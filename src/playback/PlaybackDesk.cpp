#include "playback/PlaybackDesk.h"

#include "platform/NumberText.h"

namespace tolmara {

namespace {
constexpr Rgb kProgrammedChaser = colours::mainDeskBack;
}

PlaybackDesk::PlaybackDesk(ShowState& state, PlaydeskLinks& links, Dialogs& dialogs, Scheduler& scheduler)
    : s_(state), links_(links), dialogs_(dialogs) {
    window.setCaption(kCaption);
    window.setBack(colours::idleLamp);
    std::array<std::array<Button, 16>*, 4> columns{&Command1, &Command2, &Command3, &Command4};
    for (auto* column : columns) {
        for (int i = 0; i < 16; ++i) (*column)[static_cast<size_t>(i)].setCaption("Chaser " + std::to_string(i + 1));
    }
    Command1[10].setCaption("chaser 11");
    for (int p = 0; p < kPresets; ++p) {
        Command5[static_cast<size_t>(p)].setCaption((p < 9 ? "0" : "") + std::to_string(p + 1));
    }
    for (auto& f : VScroll) f = Fader(0, 100, 50);
    for (TextBox* t : {&Text1, &Text2, &Text3, &Text4, &autotime, &Text7, &tecla, &mastertext}) t->locked = true;
    ProgressBar1.min = 0;
    ProgressBar1.max = 50;
    autotime.setText("60 Bpm");
    Text7.setText("60 Sec");
    for (int s = 0; s < kSubmasters; ++s) {
        Slider1[static_cast<size_t>(s)] = Fader(0, 255, 255);
        Command8[static_cast<size_t>(s)].setCaption("FULL");
        Command9[static_cast<size_t>(s)].setCaption("ZERO");
        Text5[static_cast<size_t>(s)].setText(std::to_string(s + 1));
        Text6[static_cast<size_t>(s)].setText("0");
        Text6[static_cast<size_t>(s)].locked = true;
    }
    Text5[12].setText("Master");
    Text5[12].locked = true;
    mastertext.setText("100 %");

    wireSubmasters();
    wireButtons();

    HiResTimer1.setInterval(5);
    presettimmer.setInterval(0);
    HiResTimer1.attach(&scheduler);
    presettimmer.attach(&scheduler);
}

Button& PlaybackDesk::chaserButton(int bank, int index) {
    auto& column = bank == 1 ? Command1 : bank == 2 ? Command2 : bank == 3 ? Command3 : Command4;
    return column[static_cast<size_t>(index)];
}

Lamp& PlaybackDesk::playerLamp(int bank, int index) {
    auto& column = bank == 1 ? Picture1 : bank == 2 ? Picture2 : bank == 3 ? Picture3 : Picture4;
    return column[static_cast<size_t>(index)];
}

Lamp& PlaybackDesk::runLamp(int bank, int index) {
    auto& column = bank == 1 ? Picture10 : bank == 2 ? Picture11 : bank == 3 ? Picture12 : Picture13;
    return column[static_cast<size_t>(index)];
}

void PlaybackDesk::paintStrip() {
    for (int i = 0; i < 13; ++i) {
        Text5[static_cast<size_t>(i)].setBack(nameBoxColour(i));
        Text5[static_cast<size_t>(i)].setFore(colours::black);
    }
    for (int i = 0; i < kSubmasters; ++i) {
        const Rgb c = PlaybackColours::idleSubmaster(i);
        Text6[static_cast<size_t>(i)].setBack(c);
        Slider1[static_cast<size_t>(i)].setBack(c);
        Command8[static_cast<size_t>(i)].setBack(c);
        Command9[static_cast<size_t>(i)].setBack(c);
    }
    const Rgb master = PlaybackColours::idleSubmaster(12);
    mastertext.setBack(master);
    mastertext.setFore(colours::black);
    mastersub.setBack(master);
    masterup.setBack(master);
    masterdown.setBack(master);
}

void PlaybackDesk::open() {
    s_.playdeskReloading = 0;
    paintStrip();
    mastersub.setValue(0);
    window.setBack(colours::idleLamp);
    links_.minimiseMainDesk();

    // A failure from here on is shown and the remaining steps are skipped.
    playerInterval.fill(0);
    playerCountdown.fill(0);
    s_.eventsFileName = "Untitled";
    copyMode = false;
    presettimmer.setInterval(0);
    autotime.setText("60 Bpm");
    autoscroll.setValue(60);
    for (int k = 1; k <= 4; ++k) s_.playerChaser(k) = 0;
    for (int i = 0; i < 16; ++i) {
        for (int bank = 1; bank <= 4; ++bank) {
            playerLamp(bank, i).setBack(colours::idleLamp);
            runLamp(bank, i).setBack(colours::idleLamp);
        }
    }
    for (auto& l : Picture6) l.setBack(colours::idleLamp);
    Picture7.setBack(colours::idleLamp);
    links_.mainChaserBox().setBack(colours::cyan);

    // Programmed marks, rebuilt from the stored show.
    const long long mainBank = roundHalfEven(valueOf(links_.mainBankBox().text()));
    const long long mainChaser = roundHalfEven(valueOf(links_.mainChaserBox().text()));
    for (int b = 1; b <= 4; ++b) {
        for (int j = 1; j <= 16; ++j) {
            bool any = false;
            for (int ch = 0; ch < kChannels && !any; ++ch) any = s_.chaseLevel(b, j, 1, ch) != 0;
            if (any) {
                chaserButton(b, j - 1).setBack(kProgrammedChaser);
                if (mainBank == b && mainChaser == j) links_.mainChaserBox().setBack(colours::lightRed);
            }
        }
    }
    for (int b = 1; b <= 4; ++b) {
        for (int j = 1; j <= 16; ++j) {
            if (s_.stepCount(b, j) > 1) chaserButton(b, j - 1).setBack(kProgrammedChaser);
        }
    }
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
            Text6[static_cast<size_t>(sub)].setBack(colours::submasterMark);
            if (s_.curSubmaster == sub) links_.mainSubmasterBox().setBack(colours::submasterMark);
        }
    }
    for (int p = 0; p < kPresets; ++p) {
        if (s_.presetTable1[static_cast<size_t>(p)] != 0) {
            Command5[static_cast<size_t>(p)].setBack(colours::presetMark);
        } else {
            s_.presetTable1[static_cast<size_t>(p)] = 0;
        }
    }
    if (s_.chaseRunning == 1 && s_.curBank >= 1 && s_.curBank <= 4 && s_.curChaser >= 1 && s_.curChaser <= 16) {
        runLamp(s_.curBank, s_.curChaser - 1).setBack(colours::red);
    }
    for (auto& f : Slider1) f.setValue(255);
    s_.curPreset = 32;
}

bool PlaybackDesk::requestClose() {
    if (s_.playdeskReloading != 0) return true;
    // The events list arrives with a later part of the window; until then it is empty.
    const MsgResult answer = dialogs_.messageBox(
        {"Are You Shure to close PlayDesk?", "Close PlayDesk!!", MsgButtons::YesNo, MsgIcon::Question, 1});
    return answer == MsgResult::Yes;
}

void PlaybackDesk::closing() {
    if (autopreset.caption() == "AUTO ON") presettimmer.setInterval(0);
    Command15.click();
    HiResTimer1.setEnabled(false);
    presettimmer.setEnabled(false);
    window.hide();
}

// ---- Submaster strip ------------------------------------------------------

int PlaybackDesk::submasterPlaybackLevel(int sub) const {
    const int m = mastersub.value();
    const int p = Slider1[static_cast<size_t>(sub)].value();
    return static_cast<int>(roundHalfEven((100.0 - m) / 100.0 * (255.0 - p)));
}

void PlaybackDesk::refreshSubmasterLevel(int sub) {
    if (sub < 0 || sub >= kSubmasters) return;
    const int level = submasterPlaybackLevel(sub);
    Text6[static_cast<size_t>(sub)].setText(plainText(level));
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto i = static_cast<size_t>(ShowState::submasterIndex(sub, ch));
        s_.submasterScaled[i] =
            static_cast<std::int32_t>(roundHalfEven(level / 255.0 * static_cast<double>(s_.submasterMemory[i])));
    }
}

void PlaybackDesk::refreshSubmasterOutput() {
    for (int ch = 0; ch < kChannels; ++ch) {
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
        Slider1[static_cast<size_t>(sub)].onChange = recompute;
        Slider1[static_cast<size_t>(sub)].onScroll = recompute;
        Command8[static_cast<size_t>(sub)].onClick = [this, sub] { Slider1[static_cast<size_t>(sub)].setValue(0); };
        Command9[static_cast<size_t>(sub)].onClick = [this, sub] { Slider1[static_cast<size_t>(sub)].setValue(255); };
    }
    auto masterRule = [this] {
        mastertext.setText(plainText(100 - mastersub.value()) + " %");
        for (int sub = 0; sub < kSubmasters; ++sub) refreshSubmasterLevel(sub);
        refreshSubmasterOutput();
    };
    mastersub.onChange = masterRule;
    mastersub.onScroll = masterRule;
    masterup.onClick = [this] { mastersub.setValue(0); };
    masterdown.onClick = [this] { mastersub.setValue(255); };
    Command7.onClick = [this] {
        for (auto& b : Command9) b.click();
    };
}

// ---- Players and desk buttons ---------------------------------------------

void PlaybackDesk::playerOff(int k) {
    if (k < 1 || k > 4) return;
    s_.playerChaser(k) = 0;
    s_.playerStep(k) = 1;
    s_.playerOutput(k).fill(0);
    playerInterval[static_cast<size_t>(k - 1)] = 0;
    playerCountdown[static_cast<size_t>(k - 1)] = 0;
    for (int i = 0; i < 16; ++i) playerLamp(k, i).setBack(colours::idleLamp);
    TextBox& tempo = k == 1 ? Text1 : k == 2 ? Text2 : k == 3 ? Text3 : Text4;
    tempo.setText(" OFF");
}

void PlaybackDesk::chasersOff() {
    for (int k = 1; k <= 4; ++k) playerOff(k);
}

void PlaybackDesk::playdeskOff() {
    presettimmer.setInterval(0);
    autopreset.setCaption("AUTO OFF");
    for (auto& l : Picture6) l.setBack(colours::idleLamp);
    chasersOff();
    Command7.click();
}

void PlaybackDesk::wireButtons() {
    Command11.onClick = [this] { playerOff(1); };
    Command12.onClick = [this] { playerOff(2); };
    Command13.onClick = [this] { playerOff(3); };
    Command14.onClick = [this] { playerOff(4); };
    Command10.onClick = [this] { chasersOff(); };
    Command15.onClick = [this] { playdeskOff(); };
    Command20.onClick = [this] { links_.showMainDesk(); };
    Command22.onClick = [this] { links_.showOutputMonitor(); };
    nameedit.onClick = [this] { links_.showNameEditor(); };
}

}  // namespace tolmara
