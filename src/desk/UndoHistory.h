// SPDX-License-Identifier: Apache-2.0
// The undo history of the show's content: what a show file holds (tables,
// names, interval, wait counts, events) and the patch with its labels.
//
// The history keeps one full image of the content as it stands now and,
// for every step, only the difference from the state before it: the
// elements of the tables that changed (their old and new values) and the
// changed middle of the texts. A step is taken by comparing the desk's
// live content with the image; undo and redo move the image back and
// forth along the steps, and the desk then takes the image over.
//
// Memory is bounded: when the steps (with the image) would hold more than
// the bound, the oldest steps go first. Each state has a number: the
// unsaved mark compares the current state's with the one last loaded or
// saved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/ShowState.h"
#include "showfile/PatchFile.h"
#include "showfile/ShowFile.h"

namespace tolmara {

// The content as the desk holds it, wherever it lives.
struct ShowContent {
    ShowFileData show;  // tables in ShowState's layout, names, interval, waits, events
    std::array<std::int16_t, kSlots> patch{};
    std::array<std::string, kPatchLabels> channelLabels;
};

// Where the live content is read from when a step is taken. Tables are
// read in place (no copy of the 1.5 MB chase memory); the texts are given
// as the desk's windows hold them.
struct LiveContent {
    const ShowState* state = nullptr;
    std::int32_t transmitterInterval = 70;
    // Names and events; null while the window holding them is closed
    // (they are then taken as unchanged).
    const std::array<std::string, kSubmasters>* submasterNames = nullptr;
    const std::array<std::string, kBanks * kChasersPerBank>* chaserNames = nullptr;
    const std::vector<EventLine>* events = nullptr;
    const std::array<std::string, kPatchLabels>* channelLabels = nullptr;
    std::string showName;
};

class UndoHistory {
public:
    static constexpr std::size_t kDefaultBound = 32u * 1024u * 1024u;

    explicit UndoHistory(std::size_t boundBytes = kDefaultBound);

    // Starts afresh from what the desk holds now: no steps, and this state
    // counts as loaded or saved.
    void reset(const LiveContent& live);

    // Compares the live content with the image; when it differs, the
    // difference becomes a step named `what` (or a name from what changed,
    // when empty) and any redo steps go. True when a step was taken.
    bool take(const LiveContent& live, const std::string& what);

    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < steps_.size(); }
    // The name of the step undo (redo) would take back (bring back).
    std::string undoName() const;
    std::string redoName() const;
    // Moves the image one step back (forward); the caller then takes the
    // image over onto the desk. False when there is nothing to do.
    bool undo();
    bool redo();

    // The content as the history's image holds it (after undo or redo: the
    // content the desk is to take over).
    const ShowContent& image() const { return image_; }
    // The show's file name at the current state, as the last step that
    // changed it left it.
    const std::string& showName() const { return showName_; }

    // The content now is what a file holds (after a load or a save).
    void markSaved() { savedState_ = currentState_; }
    // The content now is in no file (a restored autosave).
    void markUnsaved() { savedState_ = 0; }
    bool unsaved() const { return currentState_ != savedState_; }
    // Goes up with every step, undo and redo: the content may have changed.
    std::uint64_t changeCount() const { return changeCount_; }

    std::size_t stepCount() const { return steps_.size(); }
    std::size_t doneCount() const { return done_; }
    // Bytes the steps and the image hold.
    std::size_t memoryBytes() const { return stepBytes_ + imageBytes_; }
    // Bytes the steps alone hold.
    std::size_t stepBytes() const { return stepBytes_; }
    std::size_t bound() const { return bound_; }
    // Steps dropped at the old end to stay within the bound.
    std::uint64_t droppedCount() const { return dropped_; }

private:
    // One changed stretch of one table: `count` elements from `first`,
    // their old values then their new ones at data[dataAt].
    struct Run {
        std::uint8_t field = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t dataAt = 0;
    };
    // The changed middle of one text: bytes `at` .. at + before.size() of
    // the old text became `after`.
    struct TextChange {
        std::uint8_t text = 0;
        std::uint32_t at = 0;
        std::string before, after;
    };
    struct Step {
        std::string name;
        std::vector<Run> runs;
        std::vector<std::uint8_t> data;
        std::vector<TextChange> texts;
        std::string showNameBefore, showNameAfter;
        std::uint64_t stateBefore = 0, stateAfter = 0;
        std::size_t bytes() const;
    };

    void syncTables(const LiveContent& live, Step* step);
    void syncTexts(const LiveContent& live, Step* step);
    void apply(const Step& step, bool forward);
    void decodeTexts();
    void dropOldest();
    static std::string nameFromChange(const Step& step);

    std::size_t bound_;
    ShowContent image_;
    // The texts of the image as the steps diff them: names, events, labels.
    std::array<std::string, 3> texts_;
    std::string showName_;
    std::deque<Step> steps_;
    std::size_t done_ = 0;  // steps_[0 .. done_) are done; the rest can be redone
    std::size_t stepBytes_ = 0;
    std::size_t imageBytes_ = 0;
    std::uint64_t nextState_ = 1;
    std::uint64_t currentState_ = 1;
    std::uint64_t savedState_ = 1;
    std::uint64_t changeCount_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace tolmara
