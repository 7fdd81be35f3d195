// The playback desk window (Playdesk): chaser buttons and lamps of the four
// players, the submaster strip under its master, the output lamps and the
// row of desk buttons. Later parts of the window (players' clocks, presets,
// keyboard map, events area) build on the controls held here.
#pragma once

#include <array>
#include <string>

#include "core/ShowState.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"

namespace tolmara {

// What the playback desk needs from the other windows.
class PlaydeskLinks {
public:
    virtual ~PlaydeskLinks() = default;
    virtual TextBox& mainBankBox() = 0;        // Text6 of the main desk
    virtual TextBox& mainChaserBox() = 0;      // Text4 of the main desk
    virtual TextBox& mainSubmasterBox() = 0;   // Text9 of the main desk
    virtual void minimiseMainDesk() = 0;
    virtual void showMainDesk() = 0;
    virtual void showOutputMonitor() = 0;
    virtual void showNameEditor() = 0;
};

class PlaybackDesk {
public:
    PlaybackDesk(ShowState& state, PlaydeskLinks& links, Dialogs& dialogs, Scheduler& scheduler);
    PlaybackDesk(const PlaybackDesk&) = delete;
    PlaybackDesk& operator=(const PlaybackDesk&) = delete;

    static constexpr const char* kCaption = "Playback desk of Arvelin's DMX-512 Desk";

    // The window's load routine, run when it is created.
    void open();
    // A close asked for from the title bar; false when refused.
    bool requestClose();
    // The window's unload routine (closing without a question).
    void closing();

    // Submasters.
    void refreshSubmasterLevel(int sub);
    void refreshSubmasterOutput();
    int submasterPlaybackLevel(int sub) const;

    // Players: switch player k (1..4) off.
    void playerOff(int k);

    // Chaser buttons and lamps by bank 1..4.
    Button& chaserButton(int bank, int index);
    Lamp& playerLamp(int bank, int index);
    Lamp& runLamp(int bank, int index);

    static Rgb nameBoxColour(int i) {
        return Rgb{static_cast<std::uint8_t>(198 + 2 * i), static_cast<std::uint8_t>(206 + 2 * i),
                   static_cast<std::uint8_t>(222 + 2 * i)};
    }

    WindowState window;

    // Player columns: chaser buttons and lamps, one array per bank.
    std::array<Button, 16> Command1, Command2, Command3, Command4;
    std::array<Lamp, 16> Picture1, Picture2, Picture3, Picture4;       // playing on the player
    std::array<Lamp, 16> Picture10, Picture11, Picture12, Picture13;   // running on the main desk
    Button Command11{"OFF"}, Command12{"OFF"}, Command13{"OFF"}, Command14{"OFF"};
    std::array<Fader, 4> VScroll;                                      // VScroll2..VScroll5, speed factor
    TextBox Text1, Text2, Text3, Text4;                                // tempo boxes
    ProgressBar ProgressBar1;

    // Presets.
    std::array<Button, kPresets> Command5;
    std::array<Lamp, kPresets> Picture6;
    Button Command6{"COPY TO PRESET..."};
    Lamp Picture7;
    Button autopreset{"AUTO OFF"};
    Fader autoscroll{1, 300, 60};
    TextBox autotime, Text7;

    // Submaster strip.
    std::array<Fader, kSubmasters> Slider1;      // position 255 = zero
    std::array<TextBox, 13> Text5;               // names; 12 is "Master"
    std::array<TextBox, kSubmasters> Text6;      // effective levels
    std::array<Button, kSubmasters> Command8;    // FULL
    std::array<Button, kSubmasters> Command9;    // ZERO
    Fader mastersub{0, 100, 0};                  // percentage = 100 - position
    TextBox mastertext;
    Button masterup{"FULL"}, masterdown{"ZERO"};

    // Row of desk buttons.
    Button Command7{"SubMast OFF"};
    Button Command10{"Chasers OFF"};
    Button Command15{"PlayDesk OFF"};
    Button Command20{"MAIN DESK"};
    Button Command22{"REAL OUT"};

    std::array<Lamp, kChannels> outmon;
    TextBox tecla;                               // Key Pressed
    MenuItem nameedit{"&Edit Names"};

    Timer HiResTimer1;                           // player clock, 5 ms
    Timer presettimmer;

    // Working state of the players.
    std::array<std::int32_t, 4> playerInterval{};
    std::array<std::int32_t, 4> playerCountdown{};
    bool copyMode = false;
    int autoPreset = -1;

private:
    void paintStrip();
    void wireSubmasters();
    void wireButtons();
    void chasersOff();
    void playdeskOff();

    ShowState& s_;
    PlaydeskLinks& links_;
    Dialogs& dialogs_;
};

}  // namespace tolmara
