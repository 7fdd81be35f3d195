// SPDX-License-Identifier: Apache-2.0
#include "events/EventsPanel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/NumberText.h"

namespace tolmara {

namespace {

void appendNumber(std::string& out, std::int64_t v) {
    // The longest 64-bit number, with its sign, takes 20 characters, so the conversion always fits
    // and its error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Two digits at least: "05", "12", "123".
void appendTwoDigits(std::string& out, std::int64_t v) {
    if (v >= 0 && v < 10) out.push_back('0');
    appendNumber(out, v);
}

}  // namespace

// Reads the number at the start of the text: blanks, one optional sign, then digits up to the
// first other character. "  1200 ms" gives 1200, and a text without a leading number gives 0.
std::int64_t timeCodeValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t v = 0;
    constexpr std::int64_t kLimit = 1000000000000000000LL;   // far beyond any track
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v < kLimit) v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

// Codes 0 to 63 are chasers, 64 to 95 presets, 96 to 99 banks and those from 100 single commands.
// Code 17 gives 17 / 16 + 1 = 2 and 17 % 16 + 1 = 2, so "Chaser 2-02"; code 70 gives " Preset 07".
// runEventAction splits the codes the same way, so the two must change together.
std::string actionText(int code) {
    std::string t;
    if (code < 0 || code >= kActionCount) return t;
    if (code < 64) {
        t = "Chaser ";
        appendNumber(t, code / 16 + 1);
        t += '-';
        appendTwoDigits(t, code % 16 + 1);
        return t;
    }
    if (code < 96) {
        t = " Preset ";
        appendTwoDigits(t, code - 63);
        return t;
    }
    if (code < 100) {
        t = "Bank ";
        appendTwoDigits(t, code - 95);
        t += " Off";
        return t;
    }
    static constexpr const char* kCommands[] = {"Chasers Off", "Submas. Off", "PlayDesk Off", "AUTO On-Off",
                                                "mpv Stop",    "mpv Prev",    "mpv Next"};
    // The table has seven entries, so kActionCount must not go above 107 unless entries are added
    // here.
    return kCommands[code - 100];
}

EventsPanel::EventsPanel(MusicPlayer& player, PlaydeskActions& actions, Dialogs& dialogs, Scheduler& scheduler)
    : sync(player), player_(player), actions_(actions), dialogs_(dialogs) {
    // The row of each entry equals its action code. capture, addLikeNew and change use the
    // selected row as the code, and describeInto looks names up by it, so this list must not be
    // sorted or filtered.
    for (int code = 0; code < kActionCount; ++code) presetlist.addItem(actionText(code), code);
    syncTimeBar.smallChange = 1;
    syncTimeBar.largeChange = 10;
    finetime.locked = true;
    timetext.locked = true;
    songtext.locked = true;
    syncLabel.locked = true;
    scratch_.reserve(128);
    notFoundText_ = " " + player_.name() + " not detected or Lost!";
    stoppedText_ = " " + player_.name() + " detected but Stopped!";
    // Must come before the timecode branch below, which replaces some of these handlers with empty
    // ones.
    wire();
    timecodeText.locked = true;
    timecodeText.setVisible(player_.isTimecode());
    if (player_.isTimecode()) {
        // Nothing to find, start or drive: the input opens with the desk.
        for (Button* b : {&connectButton, &runButton, &playButton, &pauseButton, &stopButton, &previousButton,
                          &nextButton, &back5sButton, &forward5sButton, &openButton}) {
            b->setEnabled(false);
            // A press that still comes (an event's action) does nothing.
            b->onClick = [] {};
        }
    }
    syncTimer.onTick = [this] { syncTick(); };
    syncTimer.attach(&scheduler);
    player_.onNews = [this] { playerNews(); };
    reset();
}

EventsPanel::~EventsPanel() {
    // The sync timer lets go of the player's socket as it is detached.
    player_.onNews = nullptr;
}

void EventsPanel::wire() {
    connectButton.onClick = [this] { connect(); };
    runButton.onClick = [this] { run(); };
    // The play desk is released first, then the connection is tried through its button, which also
    // brings its messages. Play is sent whatever the connection gave.
    playButton.onClick = [this] {
        actions_.pressPlaydeskOff();
        connectButton.click();
        player_.play();
    };
    pauseButton.onClick = [this] { player_.pause(); };
    stopButton.onClick = [this] { player_.stop(); };
    previousButton.onClick = [this] { player_.previous(); };
    nextButton.onClick = [this] { player_.next(); };
    back5sButton.onClick = [this] { player_.back5s(); };
    forward5sButton.onClick = [this] { player_.forward5s(); };
    openButton.onClick = [this] { openFile(); };

    captureButton.onClick = [this] { capture(); };
    addLikeNewButton.onClick = [this] { addLikeNew(); };
    changeButton.onClick = [this] { change(); };
    applyTimeButton.onClick = [this] { applyTime(); };
    timeFromListButton.onClick = [this] { timeFromList(); };
    deleteButton.onClick = [this] { deleteEvent(); };
    // The second number is the least value that may still be stepped: 10000005 - 5 = 10000000, the
    // time reset() puts in the box. INT64_MIN on the way up means no limit.
    fineDownButton.onClick = [this] { fineStep(-5, 10000005, true); };
    fineUpButton.onClick = [this] { fineStep(5, INT64_MIN, true); };
    onOffButton.onClick = [this] { toggleOnOff(); };
    eventslist.onClick = [this] { eventsListClicked(); };

    syncTimeBar.onChange = [this] { syncIntervalChanged(); };
    syncTimeBar.onScroll = [this] { syncIntervalChanged(); };
}

void EventsPanel::reset() {
    clearEvents();
    eventslist.setBack(colours::idleLamp);
    presetlist.setListIndex(0);
    // The list is already empty here, so the engine starts with a count of 0.
    sync.reset(eventslist.count());
    finetime.setText("10000000");
    timetext.setText("0 0 : 0 0");
    songtext.setText("0 0 ");
    accuracyLabel.setText("Accuracy");
    showTimecode();
    nextlabel.setText("");
    eventlabel.setText("");
    onOffButton.setCaption("Off");
    onOffButton.setBack(colours::buttonFace);
    syncTimeBar.setValue(15);
    // Called directly so that the timer's interval and the label match the bar even if it already
    // stood at 15.
    syncIntervalChanged();
    syncTimer.setPace(0);
    syncTimer.setEnabled(true);
}

void EventsPanel::closing() { syncTimer.setEnabled(false); }

// ---- the list ----

const std::vector<std::int64_t>& EventsPanel::times() const {
    // The time codes are parsed again only after the list has changed, as the sync tick asks for
    // them each time. The returned reference is to this one cache: the next call after an edit
    // refills it, so positions must be worked out before the list is touched.
    if (timesRevision_ != eventslist.revision()) {
        times_.clear();
        for (const auto& item : eventslist.items()) times_.push_back(timeCodeValue(item.text));
        timesRevision_ = eventslist.revision();
    }
    return times_;
}

std::int64_t EventsPanel::timeOf(int i) const {
    const auto& t = times();
    return i >= 0 && i < static_cast<int>(t.size()) ? t[static_cast<size_t>(i)] : 0;
}

// The -1 for a row outside the list is harmless to callers: runEventAction ignores it and
// describeInto leaves the name out.
std::int32_t EventsPanel::actionOf(int i) const {
    return i >= 0 && i < eventslist.count() ? eventslist.items()[static_cast<size_t>(i)].data : -1;
}

int EventsPanel::addEvent(std::int64_t timeCode, std::int32_t action) {
    const auto& t = times();
    // Relies on the list being in time order and keeps it so. A new event goes behind those of
    // equal time: adding 200 to 100, 200, 200, 300 gives row 3.
    const int at = static_cast<int>(std::upper_bound(t.begin(), t.end(), timeCode) - t.begin());
    eventslist.addItem(std::to_string(timeCode), action, at);
    return at;
}

int EventsPanel::addEvent(std::string_view timeCodeText, std::int32_t action) {
    return addEvent(timeCodeValue(timeCodeText), action);
}

void EventsPanel::clearEvents() { eventslist.clear(); }

// Runs the click handler itself, so the description follows a selection made by code too.
void EventsPanel::selectEvent(int i) {
    eventslist.setListIndex(i);
    eventsListClicked();
}

void EventsPanel::setLabel(TextBox& box, const std::string& text) {
    // The sync tick comes here many times with the same text; the box is touched only when it
    // differs.
    if (box.text() != text) box.setText(text);
}

// A time code is the song number times kTrackSpan plus the milliseconds within the song. With
// 125000 ms within, m is 2 and s is 125 - 120 = 5. Rows count from 0 inside and from 1 in the
// text. The result replaces what `out` held, so scratch_ can be used again and again.
void EventsPanel::describeInto(std::string& out, const char* head, int index) {
    const std::int64_t v = timeOf(index);
    const std::int64_t song = v / kTrackSpan;
    const std::int64_t within = v - song * kTrackSpan;
    const std::int64_t m = within / 60000;
    const std::int64_t s = within / 1000 - 60 * m;
    const int code = actionOf(index);
    out.clear();
    out += head;
    appendNumber(out, index + 1);
    out += " is ";
    if (code >= 0 && code < presetlist.count()) out += presetlist.items()[static_cast<size_t>(code)].text;
    out += ", Song ";
    appendNumber(out, song);
    out += " at ";
    appendNumber(out, m);
    out += " m ";
    appendNumber(out, s);
    out += " s";
}

void EventsPanel::eventsListClicked() {
    const int i = eventslist.listIndex();
    if (i < 0) return;
    describeInto(scratch_, " This Event ", i);
    setLabel(eventlabel, scratch_);
}

void EventsPanel::eventsListDoubleClicked() {
    const int i = eventslist.listIndex();
    if (i < 0) return;
    const std::int64_t v = timeOf(i);
    const int code = actionOf(i);
    // Timecode cannot be cued: the event's action runs alone.
    if (player_.isTimecode()) {
        runEventAction(code);
        return;
    }
    const std::int64_t song = v / kTrackSpan;
    const int length = player_.playlistLength();
    // Songs count from 1 and playlist entries from 0, hence song - 1 below. A time code with song
    // 0 belongs to no track and takes the other branch.
    if (song >= 1 && length >= song) {
        // The tick is held so that none can come between the change of entry and the disarming of
        // the engine.
        syncTimer.setEnabled(false);
        player_.selectEntry(static_cast<int>(song - 1));
        sync.disarm(eventslist.count());
        syncTimer.setEnabled(true);
        player_.play();
        const std::int64_t p = player_.playlistPosition();
        // (p + 1) * kTrackSpan is the time code at which the current entry starts, so the
        // difference is the place within the track. It is held at 0 when the player reports a
        // later entry than the event's.
        player_.jumpTo(std::max<std::int64_t>(0, v - (p + 1) * kTrackSpan));
    } else {
        // The event's action runs before the message rather than across it.
        runEventAction(code);
        MessageBoxRequest box;
        box.text = "Playlist does not have this track";
        box.title = kAppName;
        box.buttons = MsgButtons::Ok;
        dialogs_.messageBox(box);
        return;
    }
    runEventAction(code);
}

// ---- actions ----

void EventsPanel::runEventAction(int code) {
    if (code < 0 || code >= kActionCount) return;
    // Code 85 gives group 5 and index 5, so preset 21 counted from 0, which actionText shows as "
    // Preset 22". Code 100 gives group 6 and index 4, all chasers off.
    const int group = code / 16;
    const int index = code % 16;
    if (group <= 3) {
        actions_.pressChaser(group, index);
    } else if (group == 4) {
        actions_.recallPreset(index);
    } else if (group == 5) {
        actions_.recallPreset(index + 16);
    } else {
        switch (index) {
        case 0: case 1: case 2: case 3: actions_.pressPlayerOff(index); break;
        case 4: actions_.pressChasersOff(); break;
        case 5: actions_.pressSubmastersOff(); break;
        case 6: actions_.pressPlaydeskOff(); break;
        case 7: actions_.pressAuto(); break;
        // The player commands go through the buttons, so the handler a button holds at that moment
        // decides what happens.
        case 8: stopButton.click(); break;
        case 9: previousButton.click(); break;
        case 10: nextButton.click(); break;
        default: break;
        }
    }
}

// ---- remote control ----

void EventsPanel::connect() {
    const std::string name = player_.name();
    if (player_.connect()) {
        nextlabel.setText(" " + name + " detected!");
        // Without this the read-outs could stay on the old state until the next slow tick.
        playerNews();
        return;
    }
    nextlabel.setText(notFoundText_);
    MessageBoxRequest box;
    box.text = "Please, Click the RUN Button before\ror Execute " + name + " by yourself!";
    box.title = name + " not Detected or Lost!!";
    box.buttons = MsgButtons::Ok;
    box.icon = MsgIcon::Information;
    dialogs_.messageBox(box);
}

void EventsPanel::run() {
    // A start that works is silent; only a failure brings the message.
    if (player_.start()) return;
    const std::string name = player_.name();
    MessageBoxRequest box;
    box.text = "Sorry, I can not find " + name + " at the default directory!\rPlease install the Debian package " +
               name + " and then Press <CONNECT!>";
    box.title = "Trying to Execute " + name + " (not detected)";
    box.buttons = MsgButtons::Ok;
    box.icon = MsgIcon::Information;
    dialogs_.messageBox(box);
}

void EventsPanel::openFile() {
    FileDialogRequest request;
    request.title = "Add to the playlist";
    request.filter =
        "Music (*.mp3;*.ogg;*.oga;*.opus;*.flac;*.wav;*.m4a)|*.mp3;*.ogg;*.oga;*.opus;*.flac;*.wav;*.m4a|"
        "All files (*.*)|*.*";
    const auto path = dialogs_.showOpen(request);
    // A dialog left without a path, or with an empty one, leaves the playlist as it is.
    if (path && !path->empty()) player_.appendFile(*path);
}

// ---- editing ----

void EventsPanel::capture() {
    const int code = presetlist.listIndex();
    if (sync.songPositionMs <= 0 || code < 0) return;
    // Takes back the operator's reaction time, but never past the start of
    // the track the time belongs to. Within the first 50 ms of track 1 the
    // time is kept as it is.
    const std::int64_t now = sync.nowTimeCode;
    const std::int64_t trackStart = now / kTrackSpan * kTrackSpan;
    // At 400 ms into track 2 the event lands at 350 ms. At 30 ms the offset is only 30, so it
    // lands on the start of the track and not in the track before.
    const std::int64_t offset = now - 50 >= kTrackSpan ? std::min<std::int64_t>(50, now - trackStart) : 0;
    const int before = eventslist.listIndex();
    addEvent(now - offset, code);
    selectEvent(before + 1);
    // With the button on "On", the captured action also runs at once, so the operator sees it
    // while recording.
    if (onOffButton.caption() == "On") runEventAction(code);
}

void EventsPanel::addLikeNew() {
    const int code = presetlist.listIndex();
    // The tick writes the running time into finetime while the music plays, so a time set by hand
    // can only be used when it is stopped. applyTime and timeFromList refuse for the same reason.
    if (playing() || code < 0) return;
    const std::int64_t v = timeCodeValue(finetime.text());
    addEvent(v, code);
    const auto& t = times();
    int last = 0;
    // Searched from the end because addEvent puts the new line behind others of equal time, so the
    // last match is the one just added.
    for (int i = static_cast<int>(t.size()) - 1; i >= 0; --i) {
        if (t[static_cast<size_t>(i)] == v) {
            last = i;
            break;
        }
    }
    selectEvent(last);
}

void EventsPanel::change() {
    const int b = eventslist.listIndex();
    const int code = presetlist.listIndex();
    if (b < 0 || code < 0) return;
    const std::int64_t v = timeOf(b);
    // Same time, so the line keeps its place among equal time codes.
    eventslist.removeItem(b);
    // Put back at its own row and not through addEvent, which would move it behind the other
    // events of that time and so change the order within a cue.
    eventslist.addItem(std::to_string(v), code, b);
    selectEvent(b);
    // Must follow selectEvent, which writes its own description into the same label.
    eventlabel.setText(" Event changed by " + presetlist.items()[static_cast<size_t>(code)].text);
}

void EventsPanel::applyTime() {
    const int a = eventslist.listIndex();
    if (playing() || a < 0) return;
    // Time and action are read before the removal, since afterwards the row belongs to another
    // event or to none.
    const std::int64_t old = timeOf(a);
    const std::int32_t code = actionOf(a);
    eventslist.removeItem(a);
    addEvent(finetime.text(), code);
    selectEvent(a);
    eventlabel.setText(" Event time changed from " + std::to_string(old) + " to " + finetime.text());
}

void EventsPanel::timeFromList() {
    const int a = eventslist.listIndex();
    if (playing() || a < 0) return;
    finetime.setText(eventslist.items()[static_cast<size_t>(a)].text);
}

void EventsPanel::deleteEvent() {
    const int a = eventslist.listIndex();
    if (a >= 0) {
        eventslist.removeItem(a);
        eventlabel.setText("");
        // The selection goes to the line above, or to the new first line when the first was
        // deleted, so repeated presses go on deleting.
        if (a > 0) selectEvent(a - 1);
        else if (eventslist.count() > 0) selectEvent(0);
    }
    if (eventslist.count() == 0) eventlabel.setText(" Now the Events List is Empty");
}

// The limit is checked against the value before the step, and a value below it is left alone
// instead of being clamped. With -5 and 10000005, a value of 10000005 becomes 10000000 while
// 10000004 stays.
void EventsPanel::fineStep(std::int64_t delta, std::int64_t atLeast, bool onlyWhenStopped) {
    if (onlyWhenStopped && playing()) return;
    const std::int64_t v = timeCodeValue(finetime.text());
    if (v < atLeast) return;
    finetime.setText(std::to_string(v + delta));
}

// The limit fits the larger step: 10000045 - 45 again ends at 10000000.
void EventsPanel::fineDownDoubleClicked() { fineStep(-45, 10000045, false); }
void EventsPanel::fineUpDoubleClicked() { fineStep(45, INT64_MIN, true); }

void EventsPanel::toggleOnOff() {
    // The caption is itself the state, and capture reads it too, so its wording cannot change in
    // one place alone.
    if (onOffButton.caption() == "Off") {
        onOffButton.setCaption("On");
        onOffButton.setBack(kOnColour);
    } else {
        onOffButton.setCaption("Off");
        onOffButton.setBack(colours::buttonFace);
    }
}

// ---- following the music ----

void EventsPanel::syncIntervalChanged() {
    const int v = syncTimeBar.value();
    syncTimer.setInterval(v);
    if (v == 0) {
        setLabel(syncLabel, "Sync OFF");
    } else {
        scratch_.clear();
        appendNumber(scratch_, v);
        scratch_ += " ms";
        setLabel(syncLabel, scratch_);
    }
}

// While the music plays the tick comes at the set interval; otherwise the
// read-outs only need to follow within half a second, and the player's own
// reports (its socket turning readable) or a command of the desk's
// (playerNews) bring the next tick at once.
void EventsPanel::paceSync() {
    // Pace 0 gives the timer back to the interval of the bar, and -1 ends the watch on the
    // player's descriptor once the music plays.
    const bool still = sync.musicStill();
    syncTimer.setPace(still ? SyncEngine::kStillPaceMs : 0);
    syncTimer.wakeWhenReadable(still ? player_.newsFd() : -1);
}

void EventsPanel::playerNews() {
    // paceSync sets a pace other than 0 only while the music is still; during play the regular
    // tick comes anyway.
    if (syncTimer.pace() != 0) syncTimer.wakeNow();
}

void EventsPanel::showPosition() {
    const std::int64_t m = sync.songPositionMs / 60000;
    const std::int64_t s = sync.songPositionMs / 1000 - 60 * m;
    scratch_.clear();
    appendTwoDigits(scratch_, m);
    scratch_ += " : ";
    appendTwoDigits(scratch_, s);
    setLabel(timetext, scratch_);

    const std::int64_t track = sync.songBase / kTrackSpan;
    // Compared as numbers because the box holds padded text such as "05"; it is rewritten only
    // when the track changes.
    if (static_cast<double>(track) != valueOf(songtext.text())) {
        scratch_.clear();
        appendTwoDigits(scratch_, track);
        songtext.setText(scratch_);
    }
}

void EventsPanel::syncTick() {
    // The destructor runs on every way out of the tick, the early returns included. It comes after
    // the cues have fired, so the pace is chosen from the state at the end of the tick.
    struct PaceAfter {
        EventsPanel* panel;
        ~PaceAfter() {
            if (panel->afterSyncTick) panel->afterSyncTick();
            panel->paceSync();
        }
    } paceAfter{this};
    // Comes first because the read-outs below show the position and time code this call leaves in
    // the engine.
    const SyncEngine::Tick tick = sync.tick(times());
    showPosition();
    showTimecode();
    switch (tick.music) {
    case SyncEngine::Music::Lost:
        setLabel(nextlabel, notFoundText_);
        return;
    case SyncEngine::Music::Still: {
        // A still player may have stopped because a file failed; its reason, when there is one,
        // takes the place of the plain stopped text.
        const std::string why = player_.failure();
        setLabel(nextlabel, why.empty() ? stoppedText_ : " " + player_.name() + " could not play the file: " + why);
        return;
    }
    case SyncEngine::Music::Playing:
        break;
    }
    finetime.setText(std::to_string(sync.nowTimeCode));
    // The label is written before the cues fire, so it names the candidate the engine chose in
    // this tick and does not wait for their actions.
    showNextEvent();
    for (int i = 0; i < tick.cueCount; ++i) fire(tick.cues[static_cast<size_t>(i)]);
}

void EventsPanel::showTimecode() {
    const auto reading = player_.timecodeReading();
    // A player that gives no timecode reading leaves the box untouched.
    if (!reading) return;
    scratch_.clear();
    scratch_ += reading->input;
    scratch_ += ' ';
    scratch_ += reading->text.empty() ? "--:--:--:--" : reading->text;
    if (!reading->rateText.empty()) {
        scratch_ += "  ";
        scratch_ += reading->rateText;
        scratch_ += " fps";
    }
    if (reading->levelDb) {
        scratch_ += "  level ";
        // Rounded to the nearest whole decibel: -12.6 is shown as -13.
        appendNumber(scratch_, static_cast<std::int64_t>(std::lround(*reading->levelDb)));
        scratch_ += " dB";
    }
    setLabel(timecodeText, scratch_);
}

void EventsPanel::showNextEvent() {
    if (eventslist.count() == 0) {
        setLabel(eventlabel, " The Events List is empty");
        return;
    }
    if (sync.candidateIndex == -1) {
        setLabel(nextlabel, " Time is bigger than any Event from the List");
        return;
    }
    describeInto(scratch_, " Next Event ", sync.candidateIndex);
    setLabel(nextlabel, scratch_);
}

// Events placed on one moment are one cue: each line's action runs in list
// order, each line selected as it runs.
void EventsPanel::fire(const SyncEngine::Cue& cue) {
    // Both ends belong to the cue, so one with a single event has first equal to last.
    for (int line = cue.first; line <= cue.last; ++line) {
        scratch_.clear();
        scratch_ += "Accuracy ";
        // Positive when the event runs late: 40 ms past the cue's time gives "Accuracy 40 ms".
        // Every line of a cue is measured against the same time.
        appendNumber(scratch_, sync.nowTimeCode - cue.time);
        scratch_ += " ms";
        setLabel(accuracyLabel, scratch_);
        if (cue.selectFirst) selectEvent(line);
        runEventAction(actionOf(line));
        // Selected after the action in either case, so the list ends on the line that just ran
        // even if the action moved the selection.
        selectEvent(line);
    }
}

}  // namespace tolmara
