// SPDX-License-Identifier: Apache-2.0
#include "desk/UndoHistory.h"

#include <algorithm>
#include <cstring>

namespace tolmara {

namespace {

// Positions in texts_ of the three encoded texts. A TextChange stores the same number, and
// kTextNames in nameFromChange lists its names in this order.
enum TextIndex : std::uint8_t { kNamesText = 0, kEventsText = 1, kLabelsText = 2 };
// Must stay the index of the last entry in fieldsOf, whose pointers are filled in by syncTables
// and apply.
constexpr std::uint8_t kTimingField = 9;

// One table of the content: where the image keeps it, where the desk holds
// it, and which of its elements a show or patch file carries (the others are
// the desk's scratch: followed, never made a step of).
struct Field {
    std::uint8_t* image = nullptr;
    // Null when fieldsOf is given no desk state, as in apply, which writes only to the image.
    const std::uint8_t* live = nullptr;
    std::size_t size = 0;
    std::size_t count = 0;
    bool (*carried)(std::size_t) = nullptr;
};

bool always(std::size_t) { return true; }
// Splits a flat index with bank running fastest, then chaser, then step. Index 96 is bank 1,
// chaser 1, step 1 and is carried; index 6 is bank 1, chaser 1, step 0 and is not.
bool chaseCarried(std::size_t i) {
    const std::size_t bank = i % 5, chaser = (i / 5) % 18, step = (i / 90) % 65;
    return bank >= 1 && bank <= 4 && chaser >= 1 && chaser <= 16 && step >= 1;
}
bool countCarried(std::size_t i) { return i % 5 >= 1 && i / 5 >= 1; }
// The first 33 elements are scratch; from index 33 on all are carried.
bool presetPlayerCarried(std::size_t i) { return i / 33 >= 1; }

template <typename T>
std::uint8_t* bytesOf(T* p) {
    return reinterpret_cast<std::uint8_t*>(p);
}
template <typename T>
const std::uint8_t* bytesOf(const T* p) {
    return reinterpret_cast<const std::uint8_t*>(p);
}

// Both containers must have the same type, so one element size and count serve both sides when
// bytes are compared.
template <typename A>
Field fieldOf(A& image, const A* live, bool (*carried)(std::size_t) = always) {
    return Field{bytesOf(image.data()), live ? bytesOf(live->data()) : nullptr, sizeof(image[0]), image.size(), carried};
}

using Timing = std::array<std::int32_t, 4>;

Timing timingOf(const ShowFileData& show) {
    return {show.transmitterInterval, show.breakWait, show.strobeWait, show.byteGapWait};
}

void putTiming(ShowFileData& show, const Timing& t) {
    show.transmitterInterval = t[0];
    show.breakWait = t[1];
    show.strobeWait = t[2];
    show.byteGapWait = t[3];
}

// The tables in the order runs name them (field = index). Timing comes
// last and is kept beside the image (image/live set by the caller).
std::array<Field, 10> fieldsOf(ShowContent& c, const ShowState* s) {
    ShowFileData& d = c.show;
    Field chase{bytesOf(d.chaseMemory.data()), s ? bytesOf(s->chaseMemory.data()) : nullptr, sizeof(std::int32_t),
                d.chaseMemory.size(), chaseCarried};
    return {chase,
            fieldOf(d.chaseStepCount, s ? &s->chaseStepCount : nullptr, countCarried),
            fieldOf(d.chaseSpeed, s ? &s->chaseSpeed : nullptr, countCarried),
            fieldOf(d.submasterMemory, s ? &s->submasterMemory : nullptr),
            fieldOf(d.presetStored, s ? &s->presetStored : nullptr),
            fieldOf(d.presetChasers, s ? &s->presetChasers : nullptr, presetPlayerCarried),
            fieldOf(d.presetSpeeds, s ? &s->presetSpeeds : nullptr, presetPlayerCarried),
            fieldOf(d.presetFaderPositions, s ? &s->presetFaderPositions : nullptr),
            fieldOf(c.patch, s ? &s->patchTable : nullptr),
            Field{nullptr, nullptr, sizeof(std::int32_t), 4, always}};
}

// Writes a four-byte length in the machine's own byte order, then the characters: "Red" takes
// seven bytes, an empty string four. The length lets a string hold any byte without a separator.
void putString(std::string& out, const std::string& s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += s;
}

std::string getString(const std::string& in, std::size_t& at) {
    std::uint32_t n = 0;
    // With no room left for a length the result is empty and the position stays put, so an empty
    // text decodes into empty names throughout a fixed array.
    if (at + sizeof n > in.size()) return {};
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    std::string s = in.substr(at, n);
    at += n;
    return s;
}

// Both arrays have fixed sizes, so no count is written; decodeTexts has to read them back in the
// same order, submasters first.
std::string namesText(const std::array<std::string, kSubmasters>& subs,
                      const std::array<std::string, kBanks * kChasersPerBank>& chasers) {
    std::string out;
    for (const auto& n : subs) putString(out, n);
    for (const auto& n : chasers) putString(out, n);
    return out;
}

std::string eventsText(const std::vector<EventLine>& events) {
    std::string out;
    for (const EventLine& e : events) {
        putString(out, e.timeCode);
        // The action's raw bytes follow its time code. No event count is stored: decodeTexts reads
        // until the text ends.
        out.append(reinterpret_cast<const char*>(&e.action), sizeof e.action);
    }
    return out;
}

std::string labelsText(const std::array<std::string, kPatchLabels>& labels) {
    std::string out;
    for (const auto& n : labels) putString(out, n);
    return out;
}

}  // namespace

// Counts capacities, not sizes, so a step has to be trimmed before it is added to stepBytes_ and
// left unchanged afterwards, or the amount subtracted on removal would differ.
std::size_t UndoHistory::Step::bytes() const {
    std::size_t n = sizeof(Step) + name.capacity() + runs.capacity() * sizeof(Run) + data.capacity() +
                    showNameBefore.capacity() + showNameAfter.capacity();
    for (const TextChange& t : texts) n += sizeof(TextChange) + t.before.capacity() + t.after.capacity();
    return n;
}

UndoHistory::UndoHistory(std::size_t boundBytes) : bound_(boundBytes) {}

void UndoHistory::reset(const LiveContent& live) {
    steps_.clear();
    done_ = 0;
    stepBytes_ = 0;
    // Without a step the image simply takes over the desk's content and nothing is recorded.
    syncTables(live, nullptr);
    syncTexts(live, nullptr);
    showName_ = live.showName;
    // The fresh content counts as saved: both numbers are the same new one.
    currentState_ = savedState_ = nextState_++;
    ++changeCount_;
}

// Compares the image with the desk, records each carried difference in the step when there is one,
// and brings the image up to date. live.state must not be null.
void UndoHistory::syncTables(const LiveContent& live, Step* step) {
    auto fields = fieldsOf(image_, live.state);
    Timing imageTiming = timingOf(image_.show);
    const Timing liveTiming{live.transmitterInterval, live.state->breakWait, live.state->strobeWait,
                            live.state->byteGapWait};
    // The four timings are no table in either structure, so both sides are gathered in local
    // arrays; the image's copy is written back at the end.
    fields[kTimingField].image = bytesOf(imageTiming.data());
    fields[kTimingField].live = bytesOf(liveTiming.data());

    std::vector<std::uint8_t> before, after;
    Run open;
    bool isOpen = false;
    // A run's data is all its old values, then all its new ones. Three changed four-byte elements
    // add 24 bytes: undo reads 12 from dataAt, redo the 12 after them.
    const auto close = [&] {
        if (!isOpen) return;
        open.dataAt = static_cast<std::uint32_t>(step->data.size());
        step->data.insert(step->data.end(), before.begin(), before.end());
        step->data.insert(step->data.end(), after.begin(), after.end());
        step->runs.push_back(open);
        before.clear();
        after.clear();
        isOpen = false;
    };
    for (std::uint8_t f = 0; f < fields.size(); ++f) {
        const Field& field = fields[f];
        // Whole stretches compare at memcmp's pace; only a stretch that
        // differs is walked element by element.
        const std::size_t chunk = std::max<std::size_t>(1, 1024 / field.size);
        for (std::size_t from = 0; from < field.count; from += chunk) {
            const std::size_t n = std::min(chunk, field.count - from);
            std::uint8_t* img = field.image + from * field.size;
            const std::uint8_t* liv = field.live + from * field.size;
            if (std::memcmp(img, liv, n * field.size) == 0) continue;
            for (std::size_t k = 0; k < n; ++k) {
                std::uint8_t* ie = img + k * field.size;
                const std::uint8_t* le = liv + k * field.size;
                if (std::memcmp(ie, le, field.size) == 0) continue;
                const std::size_t index = from + k;
                if (step && field.carried(index)) {
                    // A run continues only within one table and over adjacent indices, so an
                    // unchanged or scratch element ends it. The edge of a stretch does not, since
                    // the index carries on.
                    if (isOpen && (open.field != f || open.first + open.count != index)) close();
                    if (!isOpen) {
                        open = Run{f, static_cast<std::uint32_t>(index), 0, 0};
                        isOpen = true;
                    }
                    ++open.count;
                    before.insert(before.end(), ie, ie + field.size);
                    after.insert(after.end(), le, le + field.size);
                }
                // Scratch elements are copied too, otherwise they would differ again on every
                // later comparison.
                std::memcpy(ie, le, field.size);
            }
        }
    }
    if (step) close();
    putTiming(image_.show, imageTiming);
}

void UndoHistory::syncTexts(const LiveContent& live, Step* step) {
    // Starts from the known texts, so a part whose pointer is null counts as unchanged.
    std::array<std::string, 3> now = texts_;
    if (live.submasterNames && live.chaserNames) {
        now[kNamesText] = namesText(*live.submasterNames, *live.chaserNames);
    }
    if (live.events) now[kEventsText] = eventsText(*live.events);
    if (live.channelLabels) now[kLabelsText] = labelsText(*live.channelLabels);
    bool changed = false;
    for (std::uint8_t t = 0; t < now.size(); ++t) {
        const std::string& old = texts_[t];
        const std::string& fresh = now[t];
        if (old == fresh) continue;
        changed = true;
        if (step) {
            std::size_t prefix = 0;
            const std::size_t shorter = std::min(old.size(), fresh.size());
            while (prefix < shorter && old[prefix] == fresh[prefix]) ++prefix;
            std::size_t suffix = 0;
            while (suffix < shorter - prefix && old[old.size() - 1 - suffix] == fresh[fresh.size() - 1 - suffix]) ++suffix;
            step->texts.push_back(TextChange{t, static_cast<std::uint32_t>(prefix),
                                             old.substr(prefix, old.size() - prefix - suffix),
                                             fresh.substr(prefix, fresh.size() - prefix - suffix)});
        }
        texts_[t] = fresh;
    }
    // A reset decodes even when no text changed, so that the image's strings and imageBytes_ are
    // set.
    if (changed || !step) decodeTexts();
}

void UndoHistory::decodeTexts() {
    std::size_t at = 0;
    const std::string& names = texts_[kNamesText];
    for (auto& n : image_.show.submasterNames) n = getString(names, at);
    for (auto& n : image_.show.chaserNames) n = getString(names, at);
    at = 0;
    const std::string& events = texts_[kEventsText];
    image_.show.events.clear();
    while (at < events.size()) {
        EventLine e;
        e.timeCode = getString(events, at);
        if (at + sizeof e.action > events.size()) break;
        std::memcpy(&e.action, events.data() + at, sizeof e.action);
        at += sizeof e.action;
        image_.show.events.push_back(std::move(e));
    }
    at = 0;
    for (auto& n : image_.channelLabels) n = getString(texts_[kLabelsText], at);
    imageBytes_ = sizeof(ShowContent) + image_.show.chaseMemory.size() * sizeof(std::int32_t);
    // Each text counts twice, for its encoded form and for the strings decoded from it.
    for (const std::string& t : texts_) imageBytes_ += 2 * t.size();
}

// Makes one step of everything that changed since the last take, reset, undo or redo. Returns
// false, with redo steps kept, when no carried element or text differs.
bool UndoHistory::take(const LiveContent& live, const std::string& what) {
    Step step;
    syncTables(live, &step);
    syncTexts(live, &step);
    const bool renamed = live.showName != showName_;
    if (step.runs.empty() && step.texts.empty()) {
        // Scratch elements were followed; a new file name alone is no step.
        showName_ = live.showName;
        return false;
    }
    // Redo steps end where a new change is made.
    while (steps_.size() > done_) {
        stepBytes_ -= steps_.back().bytes();
        steps_.pop_back();
    }
    // The name can be derived here because the step is known to hold at least one run or text.
    step.name = what.empty() ? nameFromChange(step) : what;
    step.showNameBefore = showName_;
    step.showNameAfter = renamed ? live.showName : showName_;
    showName_ = live.showName;
    step.stateBefore = currentState_;
    // State numbers are not reused: a change made after an undo gets a new one and cannot be
    // mistaken for the state it replaces.
    step.stateAfter = currentState_ = nextState_++;
    step.runs.shrink_to_fit();
    step.data.shrink_to_fit();
    stepBytes_ += step.bytes();
    steps_.push_back(std::move(step));
    done_ = steps_.size();
    ++changeCount_;
    while (memoryBytes() > bound_ && steps_.size() > 1) dropOldest();
    return true;
}

void UndoHistory::dropOldest() {
    stepBytes_ -= steps_.front().bytes();
    steps_.pop_front();
    // done_ counts applied steps from the front, so it shifts when the front one goes.
    if (done_ > 0) --done_;
    ++dropped_;
}

std::string UndoHistory::nameFromChange(const Step& step) {
    static const char* const kFieldNames[] = {"Chaser programming", "Chaser programming", "Chaser speed",
                                              "Submaster store",    "Preset store",       "Preset store",
                                              "Preset store",       "Preset store",       "Patch",
                                              "Refresh rate"};
    static const char* const kTextNames[] = {"Names", "Events", "Patch"};
    // Table changes take precedence over texts, and the lowest table index wins because runs are
    // recorded in table order. A step touching chaser speed and events is called "Chaser speed".
    if (!step.runs.empty()) return kFieldNames[step.runs.front().field];
    return kTextNames[step.texts.front().text];
}

// Steps below done_ are applied, those from done_ on are undone. With three steps and done_ at 2,
// undo names index 1 and redo index 2.
std::string UndoHistory::undoName() const { return canUndo() ? steps_[done_ - 1].name : std::string(); }
std::string UndoHistory::redoName() const { return canRedo() ? steps_[done_].name : std::string(); }

// Changes only the history's image, texts and show name. Steps must be applied in sequence, since
// text offsets fit only the text as it stood right before or after that step.
void UndoHistory::apply(const Step& step, bool forward) {
    auto fields = fieldsOf(image_, nullptr);
    Timing timing = timingOf(image_.show);
    fields[kTimingField].image = bytesOf(timing.data());
    for (const Run& run : step.runs) {
        const Field& field = fields[run.field];
        const std::size_t length = run.count * field.size;
        const std::uint8_t* from = step.data.data() + run.dataAt + (forward ? length : 0);
        std::memcpy(field.image + run.first * field.size, from, length);
    }
    putTiming(image_.show, timing);
    for (const TextChange& t : step.texts) {
        std::string& text = texts_[t.text];
        // The length removed is that of the side now in place, the text inserted is the other
        // side.
        if (forward) text.replace(t.at, t.before.size(), t.after);
        else text.replace(t.at, t.after.size(), t.before);
    }
    if (!step.texts.empty()) decodeTexts();
    showName_ = forward ? step.showNameAfter : step.showNameBefore;
    currentState_ = forward ? step.stateAfter : step.stateBefore;
    ++changeCount_;
}

bool UndoHistory::undo() {
    if (!canUndo()) return false;
    // Lowered first, because the last applied step sits just below done_; redo applies the step at
    // done_ and raises it afterwards.
    --done_;
    apply(steps_[done_], false);
    return true;
}

bool UndoHistory::redo() {
    if (!canRedo()) return false;
    apply(steps_[done_], true);
    ++done_;
    return true;
}

}  // namespace tolmara
