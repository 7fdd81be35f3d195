// The playback desk window: chaser buttons and lamps of the four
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
    virtual TextBox& mainBankBox() = 0;        // submasterLevels of the main desk
    virtual TextBox& mainChaserBox() = 0;      // players[3].tempoText of the main desk
    virtual TextBox& mainSubmasterBox() = 0;
    virtual void minimiseMainDesk() = 0;
    virtual void showMainDesk() = 0;
    virtual void showOutputMonitor() = 0;
    virtual void showNameEditor() = 0;
};

// The controls of one player's column.
struct PlayerColumn {
    std::array<Button, 16> chaserButtons;   // chaser i + 1 of the player's bank
    std::array<Lamp, 16> playLamps;         // green: playing on this player
    std::array<Lamp, 16> runLamps;          // red: running on the main desk
    Button offButton{"OFF"};
    Fader speedBar{0, 100, 50};             // speed factor
    TextBox tempoText;                      // " 140 Bpm" or " OFF"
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

    // Players: switch player k (0..3) off.
    void playerOff(int k);

    static Rgb nameBoxColour(int i) {
        return Rgb{static_cast<std::uint8_t>(198 + 2 * i), static_cast<std::uint8_t>(206 + 2 * i),
                   static_cast<std::uint8_t>(222 + 2 * i)};
    }

    WindowState window;

    // One column per player; player k (0..3) plays the chasers of bank k + 1.
    std::array<PlayerColumn, 4> players;
    ProgressBar fadeProgress;

    // Presets.
    std::array<Button, kPresets> presetButtons;
    std::array<Lamp, kPresets> presetLamps;
    Button copyToPresetButton{"COPY TO PRESET..."};
    Lamp copyLamp;
    Button autoButton{"AUTO OFF"};
    Fader autoTempoBar{1, 300, 60};
    TextBox autoTempoText, autoSecondsText;

    // Submaster strip.
    std::array<Fader, kSubmasters> submasterFaders;      // position 255 = zero
    std::array<TextBox, 13> submasterNames;               // names; 12 is "Master"
    std::array<TextBox, kSubmasters> submasterLevels;      // effective levels
    std::array<Button, kSubmasters> submasterFullButtons;
    std::array<Button, kSubmasters> submasterZeroButtons;
    Fader masterFader{0, 100, 0};                  // percentage = 100 - position
    TextBox masterText;
    Button masterFullButton{"FULL"}, masterZeroButton{"ZERO"};

    // Row of desk buttons.
    Button submastersOffButton{"SubMast OFF"};
    Button chasersOffButton{"Chasers OFF"};
    Button playdeskOffButton{"PlayDesk OFF"};
    Button mainDeskButton{"MAIN DESK"};
    Button realOutButton{"REAL OUT"};

    std::array<Lamp, kChannels> outputLamps;
    TextBox keyPressedText;                               // Key Pressed
    MenuItem editNamesItem{"&Edit Names"};

    Timer playerClock;                           // 5 ms, drives the four players
    Timer autoTimer;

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
