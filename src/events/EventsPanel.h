// SPDX-License-Identifier: Apache-2.0
// The events area of the playback desk: the music player's remote-control
// buttons, the list of timed events with its editing commands, and the sync
// timer whose ticks drive the sync engine (events/SyncEngine.h) and run each
// event's action when the engine says the music has reached it.
//
// An event is a time code (track × 10,000,000 + ms within the track, track
// counted from 1) held as the text of a line of `eventslist`, and an action
// code 0..106 held as that line's item data. The list is kept in ascending
// numeric order; events with equal time codes keep the order they were added.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "events/MusicPlayer.h"
#include "events/SyncEngine.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"

namespace tolmara {

// The playback desk's buttons that event actions press. The desk implements
// it by clicking its own buttons, exactly as the operator would.
class PlaydeskActions {
public:
    virtual ~PlaydeskActions() = default;
    virtual void pressChaser(int player0to3, int index) = 0;   // chaser button index 0..15
    virtual void recallPreset(int preset) = 0;                   // 0..31; always recalls, never stores
    virtual void pressPlayerOff(int player0to3) = 0;             // a player's "OFF"
    virtual void pressChasersOff() = 0;                          // "Chasers OFF"
    virtual void pressSubmastersOff() = 0;                       // "SubMast OFF"
    virtual void pressPlaydeskOff() = 0;                         // "PlayDesk OFF"
    virtual void pressAuto() = 0;                                // the AUTO preset toggle
};

inline constexpr int kActionCount = 107;

// The text of action code 0..106 as the action list shows it.
std::string actionText(int code);

class EventsPanel {
public:
    EventsPanel(MusicPlayer& player, PlaydeskActions& actions, Dialogs& dialogs, Scheduler& scheduler);
    ~EventsPanel();
    EventsPanel(const EventsPanel&) = delete;
    EventsPanel& operator=(const EventsPanel&) = delete;

    // While the music stands still the sync timer asks the player only every
    // SyncEngine::kStillPaceMs; news from the player, CONNECT! and a started
    // track bring a tick at once. The player has news: look at once if the
    // music stood still.
    void playerNews();

    // The window's opening: empty list, start texts, action 0 selected,
    // engine indices reset, sync timer at 15 ms.
    void reset();
    // The window's closing: the sync timer stops.
    void closing();

    // Events list access, for the events and show files.
    // Adds an event at its place in time order (after equal time codes) and
    // returns its index. The text is stored as the number it reads as.
    int addEvent(std::int64_t timeCode, std::int32_t action);
    int addEvent(std::string_view timeCodeText, std::int32_t action);
    void clearEvents();
    int eventCount() const { return eventslist.count(); }
    // Time code of line i; 0 for i outside the list (one past the end included).
    std::int64_t timeOf(int i) const;
    std::int32_t actionOf(int i) const;

    // Runs the action of a code; codes outside 0..106 do nothing.
    void runEventAction(int code);

    // Handlers the window forwards that the control model has no event for.
    void eventsListClicked();
    void eventsListDoubleClicked();
    void fineDownDoubleClicked();
    void fineUpDoubleClicked();

    // One tick of the sync timer: the engine reads the player and decides,
    // the panel shows what it read and fires what is due.
    void syncTick();

    // The events list's own files; the desk runs them.
    MenuItem loadEventsItem{"Load Events"};
    MenuItem saveEventsItem{"Save Events"};
    MenuItem extractEventsItem{"Extract Events "};
    MenuItem clearEventsItem{"Clear All Events"};

    // Remote control of the player.
    Button connectButton{"CONNECT!"};
    Button runButton{"RUN"};
    Button playButton, pauseButton, stopButton, previousButton, nextButton;
    Button back5sButton, forward5sButton, openButton;

    // Editing.
    Button captureButton{"CAPTURE"};           // the window's default button
    Button addLikeNewButton{"Add Like New"};
    Button changeButton{"CHANGE"};
    Button applyTimeButton{"Apply Time"};
    Button timeFromListButton{"Time from List"};
    Button deleteButton{"DELETE"};
    Button fineDownButton, fineUpButton;
    Button onOffButton{"Off"};

    ListBox eventslist;      // time code texts, action codes as item data
    ListBox presetlist;      // the 107 action texts in code order
    TextBox finetime;        // a time code, locked
    TextBox eventlabel;      // where the editing commands report
    TextBox nextlabel;       // player status or the next event
    TextBox timetext;        // position in the track, "mm : ss"
    TextBox songtext;        // track number
    TextBox accuracyLabel;   // how late the last event fired
    // On timecode: the input, the time it reads, its frame rate and (audio)
    // level, e.g. "MTC 01:00:10:00  25 fps"; hidden with mpv.
    TextBox timecodeText;

    Fader syncTimeBar{0, 100, 15};   // sync interval in ms, 0 = off
    TextBox syncLabel;
    Timer syncTimer;

    SyncEngine sync;

    static constexpr Rgb kOnColour{255, 128, 128};

    // The tooltip of the player's buttons on timecode, which has nothing
    // for them to drive.
    static constexpr const char* kTimecodeButtonTip =
        "Timecode runs the music here: start, stop and locate it on the device that sends the timecode";

    // Runs after every sync tick, when the player has just been read.
    std::function<void()> afterSyncTick;

    // mpv is playing (as its last answer said).
    bool playing() const { return sync.playing(); }

private:
    void wire();
    void selectEvent(int i);
    void describeInto(std::string& out, const char* head, int index);
    // Runs a moment's actions in list order, selecting each line.
    void fire(const SyncEngine::Cue& cue);
    // The next-event label (or the events label of an empty list).
    void showNextEvent();
    void syncIntervalChanged();
    // After a tick: the sync timer's pace and what wakes it.
    void paceSync();
    void connect();
    void run();
    void openFile();
    void capture();
    void addLikeNew();
    void change();
    void applyTime();
    void timeFromList();
    void deleteEvent();
    void fineStep(std::int64_t delta, std::int64_t atLeast, bool onlyWhenStopped);
    void toggleOnOff();
    void showPosition();
    void showTimecode();
    void setLabel(TextBox& box, const std::string& text);
    const std::vector<std::int64_t>& times() const;

    MusicPlayer& player_;
    PlaydeskActions& actions_;
    Dialogs& dialogs_;
    // Numeric time codes of the lines, rebuilt when the list changes.
    mutable std::vector<std::int64_t> times_;
    mutable std::uint64_t timesRevision_ = ~0ULL;
    std::string scratch_;
    std::string notFoundText_, stoppedText_;
};

// Reads a time code text: the whole number it begins with, blanks skipped.
std::int64_t timeCodeValue(std::string_view text);

}  // namespace tolmara
