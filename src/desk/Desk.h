// SPDX-License-Identifier: Apache-2.0
// The Desk owns the show state and every window model, creates windows on
// demand, wires them together and closes them in order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BeatClock.h"
#include "core/MidiClockReader.h"
#include "core/TempoLibrary.h"
#include "core/ShowState.h"
#include "events/EventsPanel.h"
#include "events/MusicPlayer.h"
#include "showfile/EventsFile.h"
#include "showfile/ShowFile.h"
#include "core/Transmitter.h"
#include "desk/MidiMenu.h"
#include "desk/UndoHistory.h"
#include "maindesk/DeskLinks.h"
#include "maindesk/MainDesk.h"
#include "maindesk/NameEditor.h"
#include "maindesk/OutputMonitor.h"
#include "maindesk/SetupDialogs.h"
#include "playback/PlaybackDesk.h"
#include "platform/DialogQueue.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"

namespace tolmara {

// What the desk needs of the DMX output besides taking frames.
class OutputControl {
public:
    virtual ~OutputControl() = default;
    // The operator chose a port: try to open it again.
    virtual void retryPort() = 0;
    // A report about the port to show once, if any.
    virtual std::optional<std::string> takeReport() = 0;
    // Where frames go now, for the port dialog.
    virtual std::string target() const = 0;
    // The operator chose an output in the port dialog: send there from the
    // next frame and try it afresh. An output with one route only retries.
    virtual void chooseOutput(const OutputChoice&) { retryPort(); }
    // The output in use when it is not the show's printer port: another
    // choice, or the virtual interface standing in for a port that could
    // not be opened.
    virtual std::optional<OutputChoice> currentChoice() const { return std::nullopt; }
};

// The banner of a backup desk that follows a main desk (see the program's
// MainFollower): what it says, and the one control that acts while it
// follows. Not shown on a desk that follows none.
struct BackupBanner {
    // This desk was started as a backup (following, or taken over since).
    bool shown = false;
    // It follows the main desk: its own controls do not act.
    bool following = false;
    // "BACKUP, following 10.0.0.5:8080: following" and the like.
    TextBox text;
    Button takeOverButton{"TAKE OVER"};
};

// The faders a MIDI control surface waits on to pick up, named as its
// profile names them ("submaster 3", "master", "channel 12"): the remote
// state's midi.waiting. The program's MIDI part sets it; a change moves the
// control revisions, so remote clients hear of it at once.
class PickupList : public Control {
public:
    const std::vector<std::string>& faders() const { return faders_; }
    void set(std::vector<std::string> faders) {
        if (faders == faders_) return;
        faders_ = std::move(faders);
        touch();
    }

private:
    std::vector<std::string> faders_;
};

class Desk : public DeskLinks, public PlaydeskLinks, public PlaydeskActions {
public:
    // Without a music player the events area drives one that is never found.
    Desk(Dialogs& dialogs, Scheduler& scheduler, FrameSink& sink, OutputControl* output = nullptr,
         MusicPlayer* player = nullptr);
    ~Desk() override;
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // The program's start-up; the main desk window is shown.
    void start();
    // The close box of the main window: asks; true when the program ends.
    bool requestCloseMain();
    // The program has ended (no window remains).
    bool ended() const { return ended_; }

    ShowState& state() { return *state_; }
    MainDesk& mainDesk() { return *main_; }
    // The playback desk, created (and opened) when it does not exist.
    PlaybackDesk& playdesk();
    PlaybackDesk* playdeskIfOpen() { return playdesk_.get(); }
    // The events area of the playback desk; it lives and goes with that window.
    EventsPanel& events() {
        playdesk();
        return *events_;
    }
    EventsPanel* eventsIfOpen() { return events_.get(); }
    MusicPlayer& musicPlayer() { return *player_; }
    OutputMonitor& outputMonitor();
    OutputMonitor* outputMonitorIfOpen() { return outputMonitor_.get(); }
    RefreshRateDialog& refreshRate() { return *refresh_; }
    PortDialog& portDialog() { return *port_; }
    AboutBox& about() { return about_; }
    NameEditor& nameEditor() { return *nameEditor_; }
    PatchEditor& patchEditor() { return *patchEditor_; }
    // The desk's dialogs (through its queue): use these for any message the
    // desk's program gives, so it never opens over another dialog.
    Dialogs& dialogs() { return dialogs_; }
    Scheduler& scheduler() { return scheduler_; }

    // The beat clock that beat-locked players and AUTO follow. It outlives
    // the playback desk window: a tempo tapped stays across a show load.
    BeatClock& beatClock() { return beat_; }
    // One tap of TAP (the button, its key, a remote): the clock takes it
    // at the scheduler's present time.
    void tapBeat();
    // Whatever fed the clock (a tap, a MIDI clock, the track) calls this
    // after: the players' tempo boxes and clocks follow.
    void beatClockChanged();
    // A MIDI system real-time message (timing clock 0xF8, Start, Continue,
    // Stop) and when it arrived, on the scheduler's clock. A running MIDI
    // clock drives the beat clock; stopped, or silent for a second, it
    // leaves the last tempo running. A tap takes over until its next beat.
    void midiRealtime(std::uint8_t status, double atMs);

    // The playing track as the clock's source. Every file of the player's
    // playlist is analysed ahead of play (TempoLibrary); while a file with a
    // clear beat plays, its beats, placed by the player's position, set the
    // clock, so pause, seek and a new song keep the grid on the music. A tap
    // takes over until the next song or the next start of play; a running
    // MIDI clock takes over while it runs.
    TempoLibrary& trackTempos();
    // Where analysed tempi are kept between runs (the program's cache file).
    void keepTrackTemposIn(std::string cacheFile);
    const TrackBeatReading& trackBeat() const { return trackReading_; }
    // The operator's tempo range: the track's tempo is folded into it. Kept
    // in the settings file as "tempo_range 90-180".
    void setTempoRange(TempoRange range);
    TempoRange tempoRange() const { return tempoRange_; }
    static bool validTempoRange(TempoRange range);
    // The operator chose a range (the range button, a remote client): it is
    // used at once and kept in the settings file. False with the reason when
    // the range is not valid (nothing changes) or could not be kept (it is
    // used all the same).
    bool chooseTempoRange(TempoRange range, std::string& error);
    // The presets the BEAT area's range button cycles through.
    static const std::vector<TempoRange>& tempoRangePresets();
    // One look at the player for the track source; the events area's sync
    // ticks call it.
    void followTrack();

    // Close the playback desk from its title bar (may be refused).
    bool requestClosePlaydesk();
    void closeOutputMonitor();

    // Whether opening the playback desk minimises the main desk.
    bool minimiseMainOnPlaydeskOpen = true;

    // Called whenever a window is created or destroyed, for the window layer.
    std::function<void()> onWindowsChanged;

    // DeskLinks
    // The one step that brings the windows showing the mix into being: the
    // playback desk (hidden, after the operator closed it) and the output
    // monitor's model. It runs before each mix: at start-up, on the
    // transmitter tick and in the main desk's handlers that mix at once.
    void ensureIndicatorWindows() override;
    std::array<Lamp, kChannels>* outputLampsIfOpen() override;
    Button& chaserButton(int bank, int index) override;
    Lamp& playerLamp(int bank, int index) override;
    Lamp& runLamp(int bank, int index) override;
    Lamp& presetLamp(int preset) override;
    void pressBankOff(int bank) override { pressPlayerOff(bank - 1); }
    TextBox& submasterLevelBox(int sub) override;
    void refreshSubmasterLevel(int sub) override;
    void refreshSubmasterOutput() override;
    std::array<NumLabel, 256>* monitorCellsIfVisible() override;
    void showPlaydesk() override;
    void showOutputMonitor() override;
    void showAbout() override;
    void showPatchEditor() override;
    void showRefreshRate() override;
    void showPortDialog() override;
    void portChosen() override;
    // The port dialog's choice: frames go there from the next frame on, and
    // the choice is kept in the settings file, when the desk has one.
    void outputChosen(const OutputChoice& choice);
    // Where the operator's output choice and keyboard control are kept;
    // empty (the default): not kept. Keyboard control is read from there.
    void rememberOutputIn(std::string settingsPath);
    void exitProgram() override;

    // PlaydeskActions: event actions press the playback desk's buttons.
    void pressChaser(int player, int index) override;
    void recallPreset(int preset) override;
    void pressPlayerOff(int player) override { playdesk().players[static_cast<size_t>(player)].offButton.click(); }
    void pressChasersOff() override { playdesk().chasersOffButton.click(); }
    void pressSubmastersOff() override { playdesk().submastersOffButton.click(); }
    void pressPlaydeskOff() override { playdesk().playdeskOffButton.click(); }
    void pressAuto() override { playdesk().autoButton.click(); }

    // File menus.
    void saveShow();
    void loadShow();
    // Load show without its dialog: the show in path, named showName (the
    // path when empty). True when the whole show was taken over.
    bool loadShowFrom(const std::string& path, const std::string& showName = {});
    // The same, its messages handed back instead of shown: a backup desk
    // loads its main desk's show with no one there to answer a box.
    bool loadShowQuietly(const std::string& path, const std::string& showName, std::vector<std::string>& messages);
    // The show as Save Show writes it. Names and events live in the playback
    // desk: while it is closed they are left empty.
    ShowFileData showFileData() const;
    // Called once a show has been saved or loaded whole: the desk then holds
    // exactly what that file holds.
    std::function<void()> onShowMatchesFile;
    // Shows saved or loaded whole since the start (a backup desk fetches the
    // show again when this moves on its main desk).
    std::uint64_t showFileChanges() const { return showFileChanges_; }
    // The show's name, as its windows' captions give it.
    const std::string& showName() const { return state_->showName; }
    // Shown when this desk is a backup desk.
    BackupBanner& backupBanner() { return backupBanner_; }
    // The faders MIDI surfaces wait on (empty without MIDI).
    PickupList& midiPickup() { return midiPickup_; }
    // The MIDI menu of both desks (Learn, Devices).
    MidiMenu& midiMenu() { return midiMenu_; }
    void loadPatch();
    void savePatch();
    void loadEvents();
    void saveEvents();
    void extractEvents();
    void clearAllEvents();

    // ---- Undo ----
    // Takes a step when the show's content differs from the history's last
    // state. Runs after every outermost input handler (never inside one,
    // nor while its dialog is open), so one handler is one step.
    void takeUndoStep();
    // Take back (bring back) the last change: the content is taken over as
    // a show load takes a show, while what plays, the live levels and the
    // windows stay as they are. False when there was nothing to do.
    bool undo();
    bool redo();
    // What undo (redo) would take back, e.g. "PROG chaser 1-03 step 4";
    // empty when nothing.
    std::string undoName() const { return history_.undoName(); }
    std::string redoName() const { return history_.redoName(); }
    // The content differs from what was last loaded or saved.
    bool unsaved() const { return history_.unsaved(); }
    // Goes up whenever the content may have changed (the autosave's cue).
    std::uint64_t changeCount() const { return history_.changeCount(); }
    const UndoHistory& undoHistory() const { return history_; }
    // The running handler names the step it makes ("DEL chaser 2-05 step 3").
    void nameChange(std::string what) { changeName_ = std::move(what); }
    // While the operator types in a text box, the typing is not split into
    // steps: it becomes one step when the box is left (hold false).
    void holdUndoSteps(bool hold);
    // The history starts here: what the desk holds now counts as loaded.
    void startUndoHistoryHere();
    // The content is in no file (a restored autosave): the title says so.
    void markContentUnsaved();
    // The Edit menu of both desks: "Undo <what>", "Redo <what>", greyed
    // when there is nothing to do.
    MenuItem undoItem{"Undo"};
    MenuItem redoItem{"Redo"};

    // PlaydeskLinks
    TextBox& mainBankBox() override { return main_->bankBox; }
    TextBox& mainChaserBox() override { return main_->chaserBox; }
    TextBox& mainSubmasterBox() override { return main_->submasterBox; }
    void minimiseMainDesk() override;
    void showMainDesk() override;
    void showNameEditor() override;

private:
    LiveContent liveContent();
    void takeOverUndoImage();
    void nameSteps();
    void nameStepsOfPlaydesk();
    void refreshUndoControls();
    void refreshTitles();
    void contentMatchesFile();
    void takeNames(const ShowFileData& show);
    void wireFileMenus();
    void loadMessage(const std::string& text);
    void wireEventsMenus();
    void takeEvents(const EventsFileOutcome& outcome);
    std::vector<EventLine> currentEvents() const;
    void setEvents(const std::vector<EventLine>& lines);
    void closeMainWindows();
    void destroyPlaydesk();
    void reportPort();
    void keyboardControlChosen(bool on);
    void windowsChanged() {
        if (onWindowsChanged) onWindowsChanged();
    }

    // Every dialog of the desk goes through the queue: the clocks tick on
    // behind an open dialog, and what they have to say waits for it to close.
    DialogQueue dialogQueue_;
    Dialogs& dialogs_;
    Scheduler& scheduler_;
    long long targetShownAtMs_ = -1;
    // After a choice the line writer takes a frame or two to reach the new
    // output: until then the status line is refreshed on every tick.
    long long followTargetUntilMs_ = -1;
    OutputControl* output_;
    std::string outputSettingsPath_;
    bool keyboardControl_ = true;
    bool showingPlaydesk_ = false;
    std::unique_ptr<ShowState> state_;
    std::unique_ptr<MainDesk> main_;
    std::unique_ptr<MusicPlayer> noPlayer_;
    MusicPlayer* player_;
    std::unique_ptr<PlaybackDesk> playdesk_;
    std::unique_ptr<EventsPanel> events_;
    std::unique_ptr<OutputMonitor> outputMonitor_;
    std::unique_ptr<RefreshRateDialog> refresh_;
    std::unique_ptr<PortDialog> port_;
    AboutBox about_;
    std::unique_ptr<NameEditor> nameEditor_;
    std::unique_ptr<PatchEditor> patchEditor_;
    bool ended_ = false;
    BeatClock beat_;
    MidiClockReader midiClock_;
    // Looks for a MIDI clock gone silent while one runs.
    Timer midiSilence_;
    // The track source (see followTrack).
    void trackRangeChosen();
    void showTrackBeat();
    std::unique_ptr<TempoLibrary> trackTempos_;
    TempoRange tempoRange_;
    TrackBeatReading trackReading_;
    std::uint64_t trackPlaylistRevision_ = ~0ULL;
    std::vector<std::string> trackFiles_;
    std::string trackPath_;
    TrackTempoAnswer trackAnswer_;
    bool trackWasPlaying_ = false;
    // A tap during this song (until the next song, or the next start of play).
    bool trackTapped_ = false;

    UndoHistory history_;
    std::string changeName_;
    bool holdSteps_ = false;
    // The live names as the history reads them (kept to spare allocations).
    std::array<std::string, kSubmasters> liveSubmasterNames_;
    std::array<std::string, kBanks * kChasersPerBank> liveChaserNames_;
    std::vector<EventLine> liveEvents_;
    std::array<std::string, kPatchLabels> liveLabels_;
    std::uint64_t showFileChanges_ = 0;
    std::vector<std::string>* quietLoadMessages_ = nullptr;  // a quiet load's messages
    BackupBanner backupBanner_;
    PickupList midiPickup_;
    MidiMenu midiMenu_;
};

}  // namespace tolmara
