// SPDX-License-Identifier: Apache-2.0
// Undo and redo of the show's content, the names of the steps, and the
// unsaved mark in the desks' titles.
#include <cstdio>

#include "desk/Desk.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {

// "1-03": bank and chaser as the steps name them.
std::string chaserName(const ShowState& s) {
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d", s.curBank, s.curChaser);
    return text;
}

// Wraps a control's click so that the step it makes carries a name. The
// name is worked out before the click (or after it, for a step number the
// click itself moves); the outermost click names the step.
template <typename C>
void nameClick(C& control, std::string& slot, std::function<std::string()> name, bool after = false) {
    auto inner = std::move(control.onClick);
    control.onClick = [inner = std::move(inner), name = std::move(name), &slot, after] {
        std::string what = after ? std::string() : name();
        if (inner) inner();
        slot = after ? name() : what;
    };
}

// The programmed marks the playback desk rebuilds from the tables when it
// opens: a chaser with a level in its first step or more than one step, a
// submaster holding a level.
struct ProgrammedMarks {
    std::array<bool, kBanks * kChasersPerBank> chasers{};
    std::array<bool, kSubmasters> submasters{};
    bool operator==(const ProgrammedMarks&) const = default;
};

ProgrammedMarks programmedMarks(const ShowState& s) {
    ProgrammedMarks m;
    for (int b = 1; b <= kBanks; ++b) {
        for (int j = 1; j <= kChasersPerBank; ++j) {
            bool any = s.stepCount(b, j) > 1;
            for (int ch = 0; ch < kChannels && !any; ++ch) any = s.chaseLevel(b, j, 1, ch) != 0;
            m.chasers[static_cast<size_t>((b - 1) * kChasersPerBank + j - 1)] = any;
        }
    }
    for (int sub = 0; sub < kSubmasters; ++sub) {
        bool any = false;
        for (int ch = 0; ch < kChannels && !any; ++ch) any = s.submasterLevel(sub, ch) != 0;
        m.submasters[static_cast<size_t>(sub)] = any;
    }
    return m;
}

// The caption with the unsaved mark before the show's name (after "Way "),
// or at its start for a caption that names no show.
std::string markedCaption(std::string caption, bool unsaved) {
    static const std::string kBeforeName = "Ostrel's Way ";
    size_t at = caption.find(kBeforeName);
    if (at == std::string::npos) {
        at = 0;
    } else {
        at += kBeforeName.size();
        while (at < caption.size() && caption[at] == ' ') ++at;
    }
    const bool marked = at < caption.size() && caption[at] == '*';
    if (marked && !unsaved) caption.erase(at, 1);
    if (!marked && unsaved) caption.insert(at, 1, '*');
    return caption;
}

// The caption naming another show: what follows "Way " becomes the name.
std::string renamedCaption(std::string caption, const std::string& name) {
    static const std::string kBeforeName = "Ostrel's Way ";
    size_t at = caption.find(kBeforeName);
    if (at == std::string::npos) return caption;
    at += kBeforeName.size();
    while (at < caption.size() && caption[at] == ' ') ++at;
    return caption.substr(0, at) + name;
}

}  // namespace

// ---- taking steps -------------------------------------------------------

LiveContent Desk::liveContent() {
    LiveContent live;
    live.state = state_.get();
    live.transmitterInterval = main_->transmitterClock.interval();
    live.showName = state_->showName;
    for (int i = 0; i < kPatchLabels; ++i) {
        const std::string& text = main_->channelLabels[static_cast<size_t>(i)].text();
        if (liveLabels_[static_cast<size_t>(i)] != text) liveLabels_[static_cast<size_t>(i)] = text;
    }
    live.channelLabels = &liveLabels_;
    if (playdesk_) {
        for (int s = 0; s < kSubmasters; ++s) {
            const std::string& text = playdesk_->submasterNames[static_cast<size_t>(s)].text();
            if (liveSubmasterNames_[static_cast<size_t>(s)] != text) liveSubmasterNames_[static_cast<size_t>(s)] = text;
        }
        for (int k = 0; k < kBanks; ++k) {
            for (int i = 0; i < kChasersPerBank; ++i) {
                const std::string& text = playdesk_->players[static_cast<size_t>(k)].chaserButtons[static_cast<size_t>(i)].caption();
                std::string& kept = liveChaserNames_[static_cast<size_t>(k * kChasersPerBank + i)];
                if (kept != text) kept = text;
            }
        }
        live.submasterNames = &liveSubmasterNames_;
        live.chaserNames = &liveChaserNames_;
    }
    if (events_) {
        const auto& items = events_->eventslist.items();
        liveEvents_.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            if (liveEvents_[i].timeCode != items[i].text) liveEvents_[i].timeCode = items[i].text;
            liveEvents_[i].action = items[i].data;
        }
        live.events = &liveEvents_;
    }
    return live;
}

void Desk::takeUndoStep() {
    if (ended_ || holdSteps_ || state_->playdeskReloading) return;
    const std::string what = std::move(changeName_);
    changeName_.clear();
    history_.take(liveContent(), what);
    refreshUndoControls();
}

void Desk::holdUndoSteps(bool hold) {
    if (hold == holdSteps_) return;
    holdSteps_ = hold;
    if (!hold) takeUndoStep();
}

void Desk::startUndoHistoryHere() {
    changeName_.clear();
    history_.reset(liveContent());
    refreshUndoControls();
}

void Desk::markContentUnsaved() {
    takeUndoStep();
    history_.markUnsaved();
    refreshUndoControls();
}

void Desk::contentMatchesFile() {
    takeUndoStep();
    history_.markSaved();
    refreshUndoControls();
}

// ---- undo and redo ------------------------------------------------------

bool Desk::undo() {
    if (ended_) return false;
    // A change still being typed is a step of its own, undone first.
    const bool held = holdSteps_;
    holdSteps_ = false;
    takeUndoStep();
    holdSteps_ = held;
    if (!history_.undo()) {
        refreshUndoControls();
        return false;
    }
    takeOverUndoImage();
    return true;
}

bool Desk::redo() {
    if (ended_) return false;
    const bool held = holdSteps_;
    holdSteps_ = false;
    takeUndoStep();
    holdSteps_ = held;
    if (!history_.redo()) {
        refreshUndoControls();
        return false;
    }
    takeOverUndoImage();
    return true;
}

void Desk::takeNames(const ShowFileData& show) {
    PlaybackDesk& pd = playdesk();
    for (int s = 0; s < kSubmasters; ++s) pd.submasterNames[static_cast<size_t>(s)].setText(show.submasterNames[static_cast<size_t>(s)]);
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 16; ++i) {
            pd.players[static_cast<size_t>(k)].chaserButtons[static_cast<size_t>(i)].setCaption(
                show.chaserNames[static_cast<size_t>(k * 16 + i)]);
        }
    }
}

// The history's image becomes the desk's content through the show load's
// own steps (the tables, names, interval and events), without its closing
// and reopening of the playback desk: players, levels and windows stay.
void Desk::takeOverUndoImage() {
    const ShowContent& c = history_.image();
    const ProgrammedMarks before = programmedMarks(*state_);
    applyShowTables(c.show, *state_);
    if (main_->transmitterClock.interval() != c.show.transmitterInterval) {
        main_->transmitterClock.setInterval(c.show.transmitterInterval);
    }
    state_->patchTable = c.patch;
    for (int i = 0; i < kPatchLabels; ++i) main_->channelLabels[static_cast<size_t>(i)].setText(c.channelLabels[static_cast<size_t>(i)]);
    if (patchEditor_->window.shown()) {
        for (int i = 0; i < 256; ++i) {
            patchEditor_->entryBoxes[static_cast<size_t>(i)].setText(std::to_string(state_->patchTable[static_cast<size_t>(i)]));
        }
    }
    if (state_->showName != history_.showName()) {
        // Undo of a Load show: the titles name the show that is back.
        state_->showName = history_.showName();
        main_->window.setCaption(renamedCaption(main_->window.caption(), state_->showName));
        if (playdesk_) playdesk_->window.setCaption(renamedCaption(playdesk_->window.caption(), state_->showName));
    }

    if (playdesk_) {
        PlaybackDesk& pd = *playdesk_;
        takeNames(c.show);
        // The list as it was, line for line (a load would sort and reword it).
        if (currentEvents() != c.show.events) {
            events_->eventslist.clear();
            for (const EventLine& e : c.show.events) events_->eventslist.addItem(e.timeCode, e.action);
        }
        // Marks follow only where the tables' own rule changed its answer:
        // a mark the operator's PROG set on an empty step stays.
        const ProgrammedMarks after = programmedMarks(*state_);
        for (int k = 0; k < kBanks; ++k) {
            for (int i = 0; i < kChasersPerBank; ++i) {
                const auto at = static_cast<size_t>(k * kChasersPerBank + i);
                if (before.chasers[at] == after.chasers[at]) continue;
                pd.players[static_cast<size_t>(k)].chaserButtons[static_cast<size_t>(i)].setBack(
                    after.chasers[at] ? colours::mainDeskBack : colours::buttonFace);
            }
        }
        for (int sub = 0; sub < kSubmasters; ++sub) {
            const auto at = static_cast<size_t>(sub);
            if (before.submasters[at] == after.submasters[at]) continue;
            pd.submasterLevels[at].setBack(after.submasters[at] ? colours::submasterMark : PlaybackColours::idleSubmaster(sub));
        }
        for (int p = 0; p < kPresets; ++p) {
            const bool stored = state_->presetStored[static_cast<size_t>(p)];
            if (stored != pd.presetMarked(p)) {
                pd.presetButtons[static_cast<size_t>(p)].setBack(stored ? colours::presetMark : colours::buttonFace);
            }
        }
        main_->submasterBox.setBack(pd.submasterMarked(state_->curSubmaster) ? colours::submasterMark : colours::lit);
        main_->showChaserMark();
    }

    // The main desk's step read-outs follow the chaser's new length.
    state_->curStepCount = state_->stepCount(state_->curBank, state_->curChaser);
    const int last = state_->curStepCount < 1 ? 1 : state_->curStepCount;
    if (state_->curStep > last || state_->curStep < 1) {
        state_->curStep = static_cast<std::int16_t>(state_->curStep < 1 ? 1 : last);
        main_->stepBox.setText(plainText(state_->curStep));
    }
    main_->rewriteStepCountText();
    main_->refreshChaseOutput();
    refreshUndoControls();
}

// ---- menus and titles -----------------------------------------------------

void Desk::refreshUndoControls() {
    const std::string undoWhat = history_.undoName();
    const std::string redoWhat = history_.redoName();
    undoItem.setCaption(undoWhat.empty() ? "Undo" : "Undo " + undoWhat);
    undoItem.setEnabled(!undoWhat.empty());
    redoItem.setCaption(redoWhat.empty() ? "Redo" : "Redo " + redoWhat);
    redoItem.setEnabled(!redoWhat.empty());
    refreshTitles();
}

void Desk::refreshTitles() {
    const bool mark = history_.unsaved();
    main_->window.setCaption(markedCaption(main_->window.caption(), mark));
    if (playdesk_) playdesk_->window.setCaption(markedCaption(playdesk_->window.caption(), mark));
}

// ---- names of the steps ---------------------------------------------------

void Desk::nameSteps() {
    MainDesk& m = *main_;
    ShowState& s = *state_;
    nameClick(m.progButton, changeName_, [&s] { return "PROG chaser " + chaserName(s) + " step " + std::to_string(s.curStep); });
    nameClick(m.addStepButton, changeName_,
              [&s] { return "ADD chaser " + chaserName(s) + " step " + std::to_string(s.curStep); }, true);
    nameClick(m.insertButton, changeName_,
              [&s] { return "INSERT chaser " + chaserName(s) + " step " + std::to_string(s.curStep); }, true);
    nameClick(m.deleteStepButton, changeName_,
              [&s] { return "DEL chaser " + chaserName(s) + " step " + std::to_string(s.curStep); });
    nameClick(m.progSpeedButton, changeName_, [&s] { return "PROG speed chaser " + chaserName(s); });
    nameClick(m.callStepButton, changeName_,
              [&s] { return "CALL STEP chaser " + chaserName(s) + " step " + std::to_string(s.curStep); });
    nameClick(m.submasterButton, changeName_, [&s] { return "SUBMASTER " + std::to_string(s.curSubmaster + 1); });
    nameClick(nameEditor_->okButton, changeName_, [] { return std::string("Edit names"); });
    nameClick(patchEditor_->okButton, changeName_, [] { return std::string("Edit patch"); });
}

void Desk::nameStepsOfPlaydesk() {
    PlaybackDesk& pd = *playdesk_;
    for (int p = 0; p < kPresets; ++p) {
        nameClick(pd.presetButtons[static_cast<size_t>(p)], changeName_,
                  [&pd, p] { return (pd.copyMode ? "COPY TO PRESET " : "Preset ") + std::to_string(p + 1); });
    }
    EventsPanel& e = *events_;
    nameClick(e.captureButton, changeName_, [] { return std::string("CAPTURE"); });
    nameClick(e.addLikeNewButton, changeName_, [] { return std::string("Add Like New"); });
    nameClick(e.changeButton, changeName_, [] { return std::string("CHANGE"); });
    nameClick(e.applyTimeButton, changeName_, [] { return std::string("Apply Time"); });
    nameClick(e.deleteButton, changeName_, [] { return std::string("DELETE event"); });
}

}  // namespace tolmara
