// SPDX-License-Identifier: Apache-2.0
// The playback desk window: four chaser players on the 5 ms player clock,
// 32 presets with the automatic preset sequence, the submaster strip under
// its master, the keyboard map, the output lamps and the row of desk
// buttons. The events area is another window model that joins this one
// through the hooks below.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "core/BeatClock.h"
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
    Fader speedBar{0, 198, 100};            // speed factor (200 - value) / 100
    TextBox tempoText;                      // " 140 Bpm" or " OFF"
    Button beatButton{"BEAT"};              // beat mode: cycles off, 1, 2, 4, ½ beats a step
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
    // Whether submaster sub's level box carries the mark of a stored look.
    bool submasterMarked(int sub) const;

    // Players, k = 0..3 for players 1..4 (bank k + 1).
    // The click of chaser button i (0..15): refused unless it is marked.
    void selectChaser(int k, int i);
    // The click of the player's OFF button.
    void playerOff(int k);
    // The speed bar moved: new interval and tempo box.
    void speedChanged(int k);
    // One tick of the 5 ms player clock.
    void playerClockTick();
    // In how many ticks of the player clock (the next counting as 1) one
    // changes what the window shows; 0 when none will. A step of a player
    // only changes its output array, which the screen shows only through
    // the mixer at the transmitter's tick (which catches the clock up);
    // player 1's calls move the crossfade's progress bar.
    int ticksUntilVisible() const;
    // Whether chaser button i of player k carries the programmed mark.
    bool chaserMarked(int k, int i) const;

    // Beat mode: player k steps on the beat clock's beats, one step every
    // halfBeats half beats (1: ½ beat, 2: 1 beat, 4: 2 beats, 8: 4 beats);
    // 0 is off, the player's own tempo. While the clock has no tempo yet a
    // player in beat mode keeps its own; when the clock's source stops, the
    // grid runs on at the last tempo.
    static bool validBeatHalves(int halfBeats) {
        return halfBeats == 0 || halfBeats == 1 || halfBeats == 2 || halfBeats == 4 || halfBeats == 8;
    }
    void setBeatMode(int k, int halfBeats);
    int beatMode(int k) const { return beatHalves_[static_cast<size_t>(k)]; }
    // AUTO on the beat: a preset every `bars` bars of four beats while AUTO
    // is on and the clock has a tempo; 0 leaves AUTO on its own pace.
    static constexpr int kMaxAutoBeatBars = 64;
    void setAutoBeat(int bars);
    int autoBeat() const { return autoBeatBars_; }
    // The clock this desk follows (the Desk's, which outlives the window).
    void useBeatClock(BeatClock& clock);
    BeatClock& beatClock() { return *beat_; }
    // The clock's tempo or source changed: the tempo boxes follow, and the
    // player clock wakes for the players and the AUTO that wait for it.
    void beatClockChanged();
    // When the next beat-locked step or AUTO step is due, on the
    // scheduler's clock; -1 when none is.
    double nextBeatStepMs() const;

    // Presets, p = 0..31. The click of a preset button stores while
    // COPY TO PRESET is armed and recalls otherwise; recallPreset always
    // recalls (the events engine and the auto sequence use it).
    void presetClicked(int p);
    void storePreset(int p);
    void recallPreset(int p);
    bool presetMarked(int p) const;
    // The auto sequence: the AUTO button, its tempo bar and one timer step.
    // It runs while the button says "AUTO ON".
    bool autoOn() const { return autoButton.caption() == "AUTO ON"; }
    void autoClicked();
    void autoTempoChanged();
    void autoStep();

    // One typed character in code page 1252 (Ctrl+letter gives 1..26):
    // shown in the key display and, when mapped, presses its button. The
    // character still goes on to the focused control.
    void keyPreview(int code);
    // What a code presses: a chaser button of a player, a preset, TAP
    // (the space bar), or nothing.
    static constexpr int kTapKey = 32;
    struct KeyTarget {
        enum Kind { None, Chaser, Preset, Tap } kind = None;
        int player = 0;   // 0..3 for a chaser
        int index = 0;    // chaser button 0..15 or preset 0..15
    };
    static KeyTarget keyTarget(int code);
    // Keyboard control, on unless the operator switched it off: while off,
    // keys only type into the focused control and the key display says so.
    static constexpr const char* kKeysOffText = "Keys OFF";
    bool keyboardControl() const { return keyboardItem.checked(); }
    void setKeyboardControl(bool on);
    // The operator switched keyboard control from the menu (the desk keeps it).
    std::function<void(bool)> onKeyboardControlChanged;

    // The tempo rule: interval of player k for chaser j and speed bar value v.
    static std::int32_t tempoInterval(int k, double tempo);
    double playerTempo(int k, int chaser, int speedValue) const;
    // The number texts of the auto tempo: " 60.2 Bpm" and " .95 Sec".
    static std::string autoBpmText(int v);
    static std::string autoSecText(int v);
    // The auto timer's period for tempo bar value v.
    static int autoInterval(int v) { return v > 0 ? (60000 / v) * 5 : 0; }

    // Hooks for the events area that shares this window: the number of
    // events (for the close question), and calls at the opening (the
    // events area resets) and at the closing (its timer stops).
    std::function<int()> eventCount;
    std::function<void()> onOpen;
    std::function<void()> onClosing;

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
    // The beat clock: TAP, its tempo, source and confidence, and AUTO on
    // the beat (a preset every so many bars).
    Button tapButton{"TAP"};
    TextBox beatTempoText, beatSourceText, beatConfidenceText;
    Button autoBeatButton{"BARS OFF"};
    static std::string beatModeCaption(int halfBeats);
    static std::string autoBeatCaption(int bars);
    Lamp copyLamp;
    Button autoButton{"AUTO OFF"};
    Fader autoTempoBar{5, 960, 60};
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
    MenuItem keyboardItem{"&Keyboard Control", true};

    Timer playerClock;                           // 5 ms, drives the four players
    Timer autoTimer;

    // Working state of the players.
    std::array<std::int32_t, 4> playerInterval{};
    std::array<std::int32_t, 4> playerCountdown{};
    int fadePosition = 0;                         // player 1's crossfade, 0..51
    std::array<std::int32_t, kChannels> fadeDelta{};  // previous minus next step
    bool copyMode = false;
    int autoPreset = -1;

    // Player k (0..3) shows step `step` of its chaser now and steps on from
    // there at its own pace (a backup desk keeping step with its main desk).
    void showStep(int k, int step);
    // How far player 1's crossfade into its present step has come, 0..1
    // (1: the step is shown whole).
    double crossfadeProgress() const;
    // Player 1 shows the crossfade into `step` (from the step before it) at
    // `progress` 0..1, and fades on from there at its own pace.
    void showCrossfade(int step, double progress);

private:
    void paintStrip();
    void showAutoTempo();
    void wireSubmasters();
    void wireButtons();
    void wirePlayers();
    void wirePresets();
    void chasersOff();
    void playdeskOff();
    void stepPlayer(int k);
    void crossfadePlayer1();
    void writeStep(int k, int chaser, int step);
    int lastStep(int k, int chaser) const;
    void showPresetLamp(int p);
    void wakePlayerClock();
    // Beat-locked players and AUTO, at the player clock's tick at `now`.
    bool beatLocks(int k) const;
    void beatTick(int k, double now);
    void beatFadePlayer1(double now);
    void beginBeatFade(double stepMs);
    void lockToBeat(int k, double now);
    void lockAutoToBeat(double now);
    void advancePlayer1();
    void applyAutoPace();
    void autoBeatTick(double now);
    bool autoOnBeat() const { return autoBeatBars_ > 0 && autoOn() && beat_->hasTempo(); }
    void showTempo(int k, double ownTempo);
    void showBeatClock();
    bool closed_ = false;

    ShowState& s_;
    PlaydeskLinks& links_;
    Dialogs& dialogs_;
    BeatClock ownBeat_;
    BeatClock* beat_ = &ownBeat_;
    Scheduler& scheduler_;
    std::array<int, 4> beatHalves_{};
    // Per player while beat-locked: the grid it last followed (its clock
    // revision), the beat it last stepped on and the next one it steps on.
    std::array<bool, 4> beatLocked_{};
    std::array<std::uint64_t, 4> beatRevision_{};
    std::array<double, 4> lastBeatStepMs_{};
    std::array<double, 4> nextBeatStepMs_{};
    // Player 1's crossfade in beat mode: from the step's beat to the next beat.
    double beatFadeStartMs_ = 0.0;
    double beatFadeLengthMs_ = 0.0;
    int autoBeatBars_ = 0;
    bool autoBeatLocked_ = false;
    std::uint64_t autoBeatRevision_ = 0;
    double lastAutoBeatMs_ = 0.0;
    double nextAutoBeatMs_ = -1.0;
};

}  // namespace tolmara
