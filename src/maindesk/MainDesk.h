// The main desk window (Hoofdblad): 64 channel strips, the desk-wide
// switches, chaser programming and the main-desk runner, submaster store and
// recall, the menus and the transmitter clock.
#pragma once

#include <array>
#include <string>

#include "core/Mixer.h"
#include "core/ShowState.h"
#include "core/Transmitter.h"
#include "maindesk/DeskLinks.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"

namespace tolmara {

class MainDesk {
public:
    MainDesk(ShowState& state, DeskLinks& links, Dialogs& dialogs, Scheduler& scheduler, FrameSink& sink);
    MainDesk(const MainDesk&) = delete;
    MainDesk& operator=(const MainDesk&) = delete;

    // The window's start-up: start values, first mix, reset, then the caller
    // shows the playback desk.
    void startUp();
    void resetShow();
    void clearShowState();

    // Mixer and transmitter.
    void setoutput();
    void outputset(int index);
    void dmxout();

    // Channel levels as the strips hold them (level = 255 - position).
    int channelLevel(int ch) const { return 255 - Slider1[static_cast<size_t>(ch)].value(); }
    void setChannelLevel(int ch, int level) { Slider1[static_cast<size_t>(ch)].setValue(255 - level); }

    // Keyboard: a key typed while level box i has the focus.
    void levelBoxKey(int index, int key);
    // A key pressed in the window with the given focus; Enter goes to the
    // default button CLEAR MIXER while it is shown.
    void windowKey(int key);
    void focusLevelBox(int index);
    int focusedLevelBox() const { return focusedBox_; }
    // The focus moved to something that is not a level box (a button, ...).
    void focusOther(bool isButton) { focusedBox_ = -1; focusOnButton_ = isButton; }

    bool progOffline() const { return progOffline_; }
    bool programMode() const { return Command5.visible(); }

    ShowState& state() { return s_; }
    MixerControls& mixerControls() { return mix_; }

    // Window.
    WindowState window;

    // Channel strips.
    std::array<Fader, kChannels> Slider1;       // channel faders, position 255 = level 0
    std::array<TextBox, kChannels> Text1;       // level boxes
    std::array<TextBox, kChannels> Text3;       // channel labels, slot order (see labelSlotForChannel)
    std::array<Button, kChannels> Command1;     // full
    std::array<Button, kChannels> Command2;     // zero
    Button Command15{"CLEAR MIXER"};

    // Switches.
    TextBox Text2;                              // " ON" / " OFF"
    Button fullon{"ON"};
    Button blackbutt{"OFF"};
    Button DisableMonitor{"Monitor Enabled"};
    Button ProgOffLine{"Prog.OffLine OFF"};

    // Windows.
    Button Command20{"PLAY DESK"};
    Button Command22{"REAL OUT"};
    Lamp Picture2;                              // DMX activity lamp

    // Menus.
    MenuItem loadshow{"&Load show"}, saveshow{"&Save Show"}, eruit{"&exit"};
    MenuItem refresh{"&Refreshrate"}, Portmenu{"&Port"}, zephator{"ZEPHATOR 256", true};
    MenuItem editpatch{"&Edit patch"}, loadpatch{"&Load patch"}, savepatch{"&Save patch"};
    MenuItem ShowPlayDesk{"Sho&w PlayBack Desk"};
    MenuItem realoutput{"&Show output"};
    MenuItem ProgramMode{"&Program Mode"};
    MenuItem ClearMixer{"Clear &Mixer"};
    MenuItem Aboutmenu{"&About"};

    // Chaser programming.
    TextBox Text6;                              // bank
    Button Command8{"+"}, Command9{"-"};        // bank up, down
    TextBox Text4;                              // chaser
    Button Command3{"+"}, Command4{"-"};        // chaser up, down
    TextBox Text5;                              // step
    TextBox Text10;                             // "/ n"
    Button Command10{"+"}, Command11{"-"};      // step up, down
    Button Command5{"ADD"};
    Button insert_here{"INSERT"};
    Button Command6{"PROG"};
    Button Command7{"DEL"};
    Button Command13{"STEP"};
    Button Command21{"CALL STEP"};
    Button Command14{"PROG"};                   // store the speed
    OptionButton Option2{"SWAP"}, Option1{"MIX"};

    // Runner.
    Button Command12{"I>   II"};                // play / pause
    Button Command19{"STOP"};
    Fader Slider2{0, 255, 0};                   // STEP LEVEL
    TextBox Text8;
    Button Command23{"<"}, Command24{">"};
    Fader Slider3{0, 400, 0};                   // SPEED
    TextBox Text7;

    // Submasters.
    Button Command18{"SUBMASTER"};
    TextBox Text9;
    Button Command17{"-"}, Command16{"+"};
    Button Command25{"CALL SUBM"};

    Timer Timer1;                               // transmitter clock
    Timer Timer2;                               // main-desk step timer

    // Slot of the label box that sits over channel index ch (0..63).
    static int labelSlotForChannel(int ch);
    static std::string defaultLabel(int channelNumber);

    // Operations other windows use.
    void refreshChaseOutput();
    void showChaserMark();
    void rewriteStepCountText();
    bool chaserMarked(int bank, int chaser);
    void setChaserMark(int bank, int chaser, bool marked);

private:
    void wireStrips();
    void wireSwitches();
    void wireProgramming();
    void wireRunner();
    void wireSubmasters();

    // Switch handlers.
    void pressOn();
    void pressOff();
    void toggleMonitor();
    void toggleProgOffline();
    void toggleProgramMode();
    void clearMixer();

    // Chaser programming.
    void selectBank(int delta);
    void selectChaser(int delta);
    void afterSelection();
    void stepUp();
    void stepDown();
    void add();
    void insertStep();
    void prog();
    void del();
    void stepByHand();
    void callStep();
    void progSpeed();
    void copyStep(int from, int to);
    void clearStep(int step);
    void loadLevels(const std::array<int, kChannels>& levels);

    // Runner.
    void playPause();
    void stop();
    void onStepLevelChange();
    void onSpeedChange();
    void onStepTimer();
    void writeStepInterval();
    void paintRunLampsIdle();

    // Submasters.
    void selectSubmaster(int delta);
    void colourSubmasterBox();
    void storeSubmaster();
    void callSubmaster();

    ShowState& s_;
    DeskLinks& links_;
    Dialogs& dialogs_;
    FrameSink& sink_;
    MixerControls mix_;
    int focusedBox_ = -1;
    bool focusOnButton_ = false;
    bool progOffline_ = false;
};

}  // namespace tolmara
