// SPDX-License-Identifier: Apache-2.0
// The main desk window: 64 channel strips, the desk-wide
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

    // Mixer and transmitter. mix fills the frame and touches no indicator;
    // refreshIndicators shows the last mix on the windows that exist;
    // transmitFrame mixes, hands the frame to the line and then refreshes
    // (the transmitter tick runs it once the indicator windows exist).
    void mix();
    void refreshIndicators();
    void refreshLevelBox(int index);
    void transmitFrame();

    // Channel levels as the strips hold them (level = 255 - position).
    int channelLevel(int ch) const { return 255 - channelFaders[static_cast<size_t>(ch)].value(); }
    void setChannelLevel(int ch, int level) { channelFaders[static_cast<size_t>(ch)].setValue(255 - level); }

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
    bool programMode() const { return addStepButton.visible(); }

    ShowState& state() { return s_; }

    // Window.
    WindowState window;

    // Channel strips.
    std::array<Fader, kChannels> channelFaders;      // position 255 = level 0
    std::array<TextBox, kChannels> levelBoxes;
    std::array<TextBox, kChannels> channelLabels;    // slot order (see labelSlotForChannel)
    std::array<Button, kChannels> fullButtons;
    std::array<Button, kChannels> zeroButtons;
    Button clearMixerButton{"CLEAR MIXER"};

    // Switches.
    TextBox outputStateText;                         // " ON" / " OFF"
    Button outputOnButton{"ON"};
    Button blackoutButton{"OFF"};
    Button monitorButton{"Monitor Enabled"};
    Button progOfflineButton{"Prog.OffLine OFF"};

    // Windows.
    Button playDeskButton{"PLAY DESK"};
    Button realOutButton{"REAL OUT"};
    Lamp dmxLamp;                                    // blinks with each frame
    TextBox outputTargetText;                        // where frames go, and their rate

    // Menus.
    MenuItem loadShowItem{"&Load show"}, saveShowItem{"&Save Show"}, exitItem{"&exit"};
    MenuItem refreshRateItem{"&Refreshrate"}, portItem{"&Port"}, channels256Item{"ZEPHATOR 256", true};
    MenuItem editPatchItem{"&Edit patch"}, loadPatchItem{"&Load patch"}, savePatchItem{"&Save patch"};
    MenuItem showPlayDeskItem{"Sho&w PlayBack Desk"};
    MenuItem showOutputItem{"&Show output"};
    MenuItem programModeItem{"&Program Mode"};
    MenuItem clearMixerItem{"Clear &Mixer"};
    MenuItem aboutItem{"&About"};

    // Chaser programming.
    TextBox bankBox;
    Button bankUpButton{"+"}, bankDownButton{"-"};
    TextBox chaserBox;
    Button chaserUpButton{"+"}, chaserDownButton{"-"};
    TextBox stepBox;
    TextBox stepCountText;                           // "/ n"
    Button stepUpButton{"+"}, stepDownButton{"-"};
    Button addStepButton{"ADD"};
    Button insertButton{"INSERT"};
    Button progButton{"PROG"};
    Button deleteStepButton{"DEL"};
    Button stepButton{"STEP"};
    Button callStepButton{"CALL STEP"};
    Button progSpeedButton{"PROG"};                  // stores the speed
    OptionButton swapOption{"SWAP"}, mixOption{"MIX"};

    // Runner.
    Button playPauseButton{"I>   II"};
    Button stopButton{"STOP"};
    Fader stepLevelFader{0, 255, 0};                 // STEP LEVEL
    TextBox stepLevelText;
    Button stepLevelZeroButton{"<"}, stepLevelFullButton{">"};
    Fader speedFader{0, kMaxChaseSpeed, 0};          // SPEED
    TextBox speedText;

    // Submasters.
    Button submasterButton{"SUBMASTER"};
    TextBox submasterBox;
    Button submasterDownButton{"-"}, submasterUpButton{"+"};
    Button callSubmasterButton{"CALL SUBM"};

    Timer transmitterClock;                          // mix and send a frame
    Timer stepTimer;                                 // the main-desk runner's steps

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

    // A handler's mix: the windows that show it exist as after a tick, then
    // mix and show it.
    void mixAndShow();
    // Points the indicators at the output lamps and monitor cells there are now.
    void findIndicatorWindows();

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
    MixInputs mixInputs_;
    MixIndicators indicators_;
    int focusedBox_ = -1;
    bool focusOnButton_ = false;
    bool progOffline_ = false;
};

}  // namespace tolmara
