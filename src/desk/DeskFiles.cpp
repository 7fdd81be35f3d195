// SPDX-License-Identifier: Apache-2.0
// Shows and patches on disk, as the main desk's menus run them, and the
// events list's own files, as the playback desk's menus run them.
#include <cstdio>

#include "desk/Desk.h"
#include "platform/NumberText.h"
#include "showfile/EventsFile.h"
#include "showfile/PatchFile.h"
#include "showfile/ShowFile.h"

namespace tolmara {

namespace {

void plainMessage(Dialogs& dialogs, const std::string& text) {
    dialogs.messageBox({text, kAppName, MsgButtons::Ok, MsgIcon::None, 0});
}

}  // namespace

void Desk::wireFileMenus() {
    main_->saveShowItem.onClick = [this] { saveShow(); };
    main_->loadShowItem.onClick = [this] { loadShow(); };
    main_->loadPatchItem.onClick = [this] { loadPatch(); };
    main_->savePatchItem.onClick = [this] { savePatch(); };
}

// ---- Shows ------------------------------------------------------------------

void Desk::saveShow() {
    const auto chosen = dialogs_.showSave({"Save Show", state_->showName, "SLD", "*.SLD"});
    if (!chosen) return;
    state_->showName = *chosen;
    main_->window.setCaption("Saving DMX-512 Ostrel's Way " + state_->showName);
    PlaybackDesk& pd = playdesk();
    pd.window.setCaption("Playback desk Ostrel's Way " + state_->showName);

    const ShowFileData show = showFileData();
    try {
        saveShowV4(state_->showName, show);
    } catch (const FileError& e) {
        // The previous file, if any, is still there as it was.
        plainMessage(dialogs_, e.what());
        return;
    }
    main_->window.setCaption("Saved DMX-512 Ostrel's Way " + state_->showName);
    contentMatchesFile();
    ++showFileChanges_;
    if (onShowMatchesFile) onShowMatchesFile();
}

ShowFileData Desk::showFileData() const {
    ShowFileData show = captureShowTables(*state_);
    if (const PlaybackDesk* pd = playdesk_.get()) {
        for (int s = 0; s < kSubmasters; ++s) show.submasterNames[static_cast<size_t>(s)] = pd->submasterNames[static_cast<size_t>(s)].text();
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < 16; ++i) {
                show.chaserNames[static_cast<size_t>(k * 16 + i)] =
                    pd->players[static_cast<size_t>(k)].chaserButtons[static_cast<size_t>(i)].caption();
            }
        }
    }
    show.transmitterInterval = main_->transmitterClock.interval();
    show.events = currentEvents();
    return show;
}

void Desk::loadShow() {
    // Nothing is reset before a file with a right first line is open, so a
    // cancelled dialog or a wrong file leaves the show as it was.
    const auto chosen = dialogs_.showOpen({"Load show", "", "sld", "*.sld"});
    if (!chosen || chosen->empty()) return;
    loadShowFrom(*chosen);
}

void Desk::loadMessage(const std::string& text) {
    if (quietLoadMessages_) quietLoadMessages_->push_back(text);
    else plainMessage(dialogs_, text);
}

bool Desk::loadShowQuietly(const std::string& path, const std::string& showName, std::vector<std::string>& messages) {
    quietLoadMessages_ = &messages;
    const bool loaded = loadShowFrom(path, showName);
    quietLoadMessages_ = nullptr;
    return loaded;
}

bool Desk::loadShowFrom(const std::string& path, const std::string& showName) {
    const std::string name = showName.empty() ? path : showName;
    state_->showName = name;

    std::optional<ShowFileReader> reader;
    ShowFileData show;
    try {
        reader.emplace(ShowFileReader::openFile(path));
        if (!reader->version()) {
            loadMessage(reader->refusal());
            return false;
        }
        // The tables are read whole before anything is taken over: a file
        // that fails part-way leaves the desk with the show it had.
        reader->readTables(show);
    } catch (const FileError& e) {
        loadMessage(e.what());
        return false;
    }

    // From here the desk takes the new show over in several steps: what they
    // have to say is shown once the desk is whole again, since the clocks
    // run on behind a message box.
    DialogQueue::Hold messagesAfterwards(dialogQueue_);
    nameChange("Load show");
    main_->clearShowState();
    state_->showName = name;
    state_->playdeskReloading = true;
    destroyPlaydesk();
    // Timing values that would stop a clock are not taken; the rest loads.
    const std::string speedProblem = limitChaseSpeeds(show);
    const std::string intervalProblem =
        refusedIntervalMessage(show.transmitterInterval, main_->transmitterClock.interval());
    applyShowTables(show, *state_);
    if (intervalProblem.empty()) main_->transmitterClock.setInterval(show.transmitterInterval);

    // The new playback desk marks its chasers from the tables just read and
    // takes the names from the file.
    PlaybackDesk& pd = playdesk();
    takeNames(show);

    for (const std::string* m : {&intervalProblem, &speedProblem}) {
        if (!m->empty()) loadMessage(*m);
    }

    const EventsSectionOutcome events = reader->readEvents();
    if (events.replaceList) setEvents(events.events);
    for (const std::string& m : events.messages) loadMessage(m);
    if (!events.failure.empty()) {
        // The load ends here, without its titles, but the desk it leaves is
        // the one on screen.
        loadMessage(events.failure);
        state_->playdeskReloading = false;
        showPlaydesk();
        return false;
    }

    main_->window.setCaption("Loaded DMX-512 Ostrel's Way " + state_->showName);
    state_->curStepCount = state_->stepCount(state_->curBank, state_->curChaser);
    main_->stepCountText.setText("/" + signedText(state_->curStepCount));
    main_->stepLevelFader.setValue(0);
    state_->playdeskReloading = false;
    showPlaydesk();
    pd.window.setCaption("Playback desk  Ostrel's Way " + state_->showName);
    nameChange("Load show");
    contentMatchesFile();
    ++showFileChanges_;
    if (onShowMatchesFile) onShowMatchesFile();
    return true;
}

// ---- Patches ----------------------------------------------------------------

void Desk::loadPatch() {
    // The runner ends stopped on step 1 with its step level at 0.
    main_->stopButton.click();
    main_->stopButton.click();
    const auto chosen = dialogs_.showOpen({"Load patch", "", "PAT", "*.PAT"});
    if (!chosen) return;
    state_->patchFileName = *chosen;
    if (chosen->empty()) return;

    nameChange("Load patch");
    const PatchLoadOutcome loaded = loadPatchFile(*chosen);
    if (!loaded.magicOk && loaded.failure.empty()) {
        plainMessage(dialogs_, kNotAPatchFile);
        return;
    }
    std::array<std::string, kPatchLabels> labels;
    for (int i = 0; i < kPatchLabels; ++i) labels[static_cast<size_t>(i)] = main_->channelLabels[static_cast<size_t>(i)].text();
    applyPatch(loaded, labels, state_->patchTable);
    for (int i = 0; i < kPatchLabels; ++i) main_->channelLabels[static_cast<size_t>(i)].setText(labels[static_cast<size_t>(i)]);
    if (!loaded.failure.empty()) {
        plainMessage(dialogs_, loaded.failure);
        return;
    }
    patchEditor_->showFileName();
}

void Desk::savePatch() {
    const auto chosen = dialogs_.showSave({"Save patch", state_->patchFileName, "PAT", "*.PAT"});
    if (!chosen) return;
    state_->patchFileName = *chosen;
    PatchFileData patch;
    for (int i = 0; i < kPatchLabels; ++i) patch.labels[static_cast<size_t>(i)] = main_->channelLabels[static_cast<size_t>(i)].text();
    patch.entries = state_->patchTable;
    try {
        savePatchFile(*chosen, patch);
    } catch (const FileError& e) {
        plainMessage(dialogs_, e.what());
    }
}

// ---- Events files -------------------------------------------------------------

void Desk::wireEventsMenus() {
    events_->loadEventsItem.onClick = [this] { loadEvents(); };
    events_->saveEventsItem.onClick = [this] { saveEvents(); };
    events_->extractEventsItem.onClick = [this] { extractEvents(); };
    events_->clearEventsItem.onClick = [this] { clearAllEvents(); };
}

void Desk::saveEvents() {
    if (events_->eventCount() == 0) {
        plainMessage(dialogs_, kNoEventsToSave);
        return;
    }
    const auto chosen = dialogs_.showSave({"Save Events", state_->eventsFileName, "EVE", "*.EVE"});
    if (!chosen) return;
    state_->eventsFileName = *chosen;
    PlaybackDesk& pd = playdesk();
    pd.window.setCaption("Saving mpv Events ");
    try {
        saveEventsFile(*chosen, currentEvents());
    } catch (const FileError& e) {
        plainMessage(dialogs_, e.what());
        return;
    }
    pd.window.setCaption("Playback desk Ostrel's Way " + state_->eventsFileName);
}

void Desk::loadEvents() {
    const auto chosen = dialogs_.showOpen({"Load Events", "", "EVE", "*.EVE"});
    if (!chosen) return;
    state_->eventsFileName = *chosen;
    if (chosen->empty()) return;
    nameChange("Load Events");
    takeEvents(loadEventsFile(*chosen));
}

void Desk::extractEvents() {
    const auto chosen = dialogs_.showOpen({"Extract Events", "", "sld", "*.sld"});
    if (!chosen) return;
    state_->showName = *chosen;
    if (chosen->empty()) return;
    nameChange("Extract Events");
    takeEvents(extractShowEvents(*chosen));
}

void Desk::takeEvents(const EventsFileOutcome& outcome) {
    // The messages come once the list, its label and the caption are set.
    DialogQueue::Hold messagesAfterwards(dialogQueue_);
    if (outcome.replaceList) setEvents(outcome.events);
    for (const std::string& m : outcome.messages) plainMessage(dialogs_, m);
    if (!outcome.label.empty()) events_->eventlabel.setText(outcome.label);
    if (!outcome.failure.empty()) {
        plainMessage(dialogs_, outcome.failure);
        return;
    }
    if (outcome.eventsPartRead) playdesk().window.setCaption("Playback desk  Ostrel's Way " + state_->eventsFileName);
}

void Desk::clearAllEvents() {
    if (events_->eventCount() > 0) {
        const MsgResult answer = dialogs_.messageBox({"Do you want to delete the events list?", "Clear All Events!!",
                                                      MsgButtons::YesNo, MsgIcon::Critical, 1});
        if (answer != MsgResult::Yes) return;
        nameChange("Clear All Events");
        events_->clearEvents();
        events_->eventlabel.setText(" Now the Events List is Empty!");
    } else {
        dialogs_.messageBox({"Events List is Empty!", "Clear All Events!!", MsgButtons::Ok, MsgIcon::Warning, 0});
    }
}

// ---- The events list as the files see it -------------------------------------

std::vector<EventLine> Desk::currentEvents() const {
    std::vector<EventLine> lines;
    if (!events_) return lines;
    const auto& items = events_->eventslist.items();
    lines.reserve(items.size());
    for (const auto& item : items) lines.push_back({item.text, item.data});
    return lines;
}

void Desk::setEvents(const std::vector<EventLine>& lines) {
    playdesk();
    events_->clearEvents();
    for (const EventLine& e : lines) events_->addEvent(e.timeCode, e.action);
}

}  // namespace tolmara
