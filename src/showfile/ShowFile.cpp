// SPDX-License-Identifier: Apache-2.0
#include "showfile/ShowFile.h"

#include <algorithm>
#include <climits>

#include "platform/AtomicSave.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {

// Converts whole shows between ShowState, ShowFileData and the text lines of a show file. Saving
// runs from captureShowTables through encodeShowV4 to an atomic write; loading runs from
// ShowFileReader through readTables and readEvents to applyShowTables. The lines have no names or
// separators, so writeTables and readTables must go through the tables in the same order. V3 files
// fill a smaller part of the same arrays, and their action codes are renumbered as they are read.
constexpr int kPresetFaders = 13;  // playback faders 0..12 in a preset record

size_t at(int index) { return static_cast<size_t>(index); }

}  // namespace

// Besides the steps of a chaser, this bounds the second index of the speed and step count tables,
// so a V3 file has 16 of those per bank and a V4 file 64.
int stepsCovered(ShowVersion v) { return v == ShowVersion::V4 ? 64 : 16; }
int presetsCovered(ShowVersion v) { return v == ShowVersion::V4 ? 33 : 17; }

std::optional<ShowVersion> showVersionOf(std::string_view firstLine) {
    if (firstLine == kShowMagicV4) return ShowVersion::V4;
    if (firstLine == kShowMagicV3) return ShowVersion::V3;
    return std::nullopt;
}

// Moves three V3 ranges to their V4 places: 0..15 to 64..79, 16..79 to 0..63 and 80..95 to
// 96..111; other codes stay. It must run once per code: 20 becomes 4, and a second pass would turn
// that into 68.
std::int32_t renumberV3Action(std::int32_t code) {
    if (code >= 0 && code <= 15) return code + 64;
    if (code >= 16 && code <= 79) return code - 16;
    if (code >= 80 && code <= 95) return code + 16;
    return code;
}

// ---- saving ----

ShowFileData captureShowTables(const ShowState& state) {
    // Names, events and transmitterInterval are not taken from the state; the caller has to fill
    // them in before encoding.
    ShowFileData d;
    d.chaseSpeed = state.chaseSpeed;
    d.chaseStepCount = state.chaseStepCount;
    d.chaseMemory.assign(state.chaseMemory.begin(), state.chaseMemory.end());
    d.submasterMemory = state.submasterMemory;
    d.presetStored = state.presetStored;
    d.presetChasers = state.presetChasers;
    d.presetSpeeds = state.presetSpeeds;
    d.presetFaderPositions = state.presetFaderPositions;
    d.breakWait = state.breakWait;
    d.strobeWait = state.strobeWait;
    d.byteGapWait = state.byteGapWait;
    return d;
}

namespace {

void requireInt16(long long v, const char* what) {
    if (v < INT16_MIN || v > INT16_MAX)
        throw FileError(std::string(what) + " (" + std::to_string(v) +
                        ") is too large for a show file (-32768 to 32767); nothing was saved.");
}

void writeTables(const ShowFileData& d, TextFileWriter& w) {
    // Saving uses the V4 layout whatever d.version says, hence the fixed 64 here and the 33
    // presets below.
    constexpr int S = 64;
    for (const auto& name : d.submasterNames) w.line(name);
    for (const auto& name : d.chaserNames) w.line(name);
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= S; ++c) w.number(d.chaseSpeed[at(ShowState::countIndex(b, c))]);
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= S; ++c) w.number(d.chaseStepCount[at(ShowState::countIndex(b, c))]);
    // The channel changes fastest, then step, chaser and bank. readTables nests its loops the same
    // way; swapping two of them on one side would scramble the chases without an error.
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= kChasersPerBank; ++c)
            for (int s = 1; s <= S; ++s)
                for (int ch = 0; ch < kChannels; ++ch)
                    w.number(d.chaseMemory[at(ShowState::chaseIndex(b, c, s, ch))]);
    for (int sub = 0; sub < kSubmasters; ++sub)
        for (int ch = 0; ch < kChannels; ++ch) w.number(d.submasterMemory[at(ShowState::submasterIndex(sub, ch))]);
    // A preset takes 22 lines: the stored flag, 4 chasers, 4 speeds and 13 fader positions. 33
    // presets make 726 lines.
    for (int p = 0; p < 33; ++p) {
        w.boolean(d.presetStored[at(p)]);
        for (int k = 1; k <= 4; ++k) w.number(d.presetChasers[at(ShowState::presetPlayerIndex(p, k))]);
        for (int k = 1; k <= 4; ++k) w.number(d.presetSpeeds[at(ShowState::presetPlayerIndex(p, k))]);
        for (int f = 0; f < kPresetFaders; ++f) w.number(d.presetFaderPositions[at(ShowState::presetSubIndex(p, f))]);
    }
    w.number(d.transmitterInterval);
    w.number(d.breakWait);
    w.number(d.strobeWait);
    w.number(d.byteGapWait);
}

void writeEvents(const std::vector<EventLine>& events, TextFileWriter& w) {
    // Checked here too because encodeShowEvents comes in without the checks of encodeShowV4.
    requireInt16(static_cast<long long>(events.size()), "The number of events");
    w.number(static_cast<long long>(events.size()));
    for (const auto& e : events) {
        w.line(e.timeCode);
        w.number(e.action);
    }
}

}  // namespace

std::string encodeShowV4(const ShowFileData& show) {
    // The waits and the event count are read back as 16-bit numbers, so a larger value would make
    // a file that cannot be loaded properly. Checking first means that an oversized value stops
    // the save before the large tables are turned into text. The transmitter interval needs no
    // such check, as it is read as 32 bits.
    requireInt16(show.breakWait, "Wait count 1");
    requireInt16(show.strobeWait, "Wait count 2");
    requireInt16(show.byteGapWait, "Wait count 3");
    requireInt16(static_cast<long long>(show.events.size()), "The number of events");
    TextFileWriter w;
    w.reserve(2u << 20);  // a V4 show is about 1.8 MB
    w.line(kShowMagicV4);
    writeTables(show, w);
    writeEvents(show.events, w);
    return w.bytes();
}

// Gives the section alone, without a magic line: the count, then a time code and an action per
// event.
std::string encodeShowEvents(const std::vector<EventLine>& events) {
    TextFileWriter w;
    writeEvents(events, w);
    return w.bytes();
}

// Empty means that the interval is acceptable, both limits included. This just words the message;
// keeping the old interval is up to the caller.
std::string refusedIntervalMessage(std::int32_t interval, std::int32_t kept) {
    if (interval >= kMinTransmitterInterval && interval <= kMaxTransmitterInterval) return {};
    return "The show's DMX refresh interval of " + std::to_string(interval) + " ms lies outside " +
           std::to_string(kMinTransmitterInterval) + " to " + std::to_string(kMaxTransmitterInterval) +
           " ms; the desk keeps sending every " + std::to_string(kept) + " ms.";
}

// Changes show in place and returns one message for all the corrections, or an empty string if
// there were none. It looks at chasers 1 to kChasersPerBank of each bank; further columns of the
// speed table stay as they were read.
std::string limitChaseSpeeds(ShowFileData& show) {
    int outside = 0;
    std::string first;
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= kChasersPerBank; ++c) {
            std::int16_t& speed = show.chaseSpeed[at(ShowState::countIndex(b, c))];
            if (speed >= 0 && speed <= kMaxChaseSpeed) continue;
            // The text is built before the speed is changed, so it shows the value from the file:
            // a speed of -5 is reported as -5 and then becomes 0.
            if (outside++ == 0)
                first = "bank " + std::to_string(b) + ", chaser " + std::to_string(c) + ": " + std::to_string(speed);
            speed = speed < 0 ? 0 : kMaxChaseSpeed;
        }
    if (outside == 0) return {};
    return "The show gives " + std::to_string(outside) + (outside == 1 ? " chaser" : " chasers") +
           " a speed outside 0 to " + std::to_string(kMaxChaseSpeed) + " (" + first +
           "); " + (outside == 1 ? "it runs" : "they run") + " at the nearer end of that range.";
}

void saveShowV4(const std::string& path, const ShowFileData& show) { saveFileAtomically(path, encodeShowV4(show)); }

// ---- loading ----

void applyShowTables(const ShowFileData& d, ShowState& state) {
    // Copies just the part that the file's version covers. After a V3 show, steps 17 to 64 and
    // presets 17 to 32 of the state keep what they held before. Names, events and
    // transmitterInterval are not applied here.
    const int S = stepsCovered(d.version);
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= S; ++c) {
            size_t i = at(ShowState::countIndex(b, c));
            state.chaseSpeed[i] = d.chaseSpeed[i];
            state.chaseStepCount[i] = d.chaseStepCount[i];
        }
    // In memory order (first index fastest); the set of elements is what counts.
    for (int ch = 0; ch < kChannels; ++ch)
        for (int s = 1; s <= S; ++s)
            for (int c = 1; c <= kChasersPerBank; ++c)
                for (int b = 1; b <= kBanks; ++b) {
                    size_t i = at(ShowState::chaseIndex(b, c, s, ch));
                    state.chaseMemory[i] = d.chaseMemory[i];
                }
    // Both versions store the submaster table in full, so it is replaced whole.
    state.submasterMemory = d.submasterMemory;
    for (int p = 0; p < presetsCovered(d.version); ++p) {
        state.presetStored[at(p)] = d.presetStored[at(p)];
        for (int k = 1; k <= 4; ++k) {
            size_t i = at(ShowState::presetPlayerIndex(p, k));
            state.presetChasers[i] = d.presetChasers[i];
            state.presetSpeeds[i] = d.presetSpeeds[i];
        }
        for (int f = 0; f < kPresetFaders; ++f) {
            size_t i = at(ShowState::presetSubIndex(p, f));
            state.presetFaderPositions[i] = d.presetFaderPositions[i];
        }
    }
    state.breakWait = d.breakWait;
    state.strobeWait = d.strobeWait;
    state.byteGapWait = d.byteGapWait;
}

// Reads the count and then that many pairs of time code and action, starting at the reader's
// current line. Problems come back in the outcome: a section that is missing, short or overlong
// gives a message from rules, a FileError gives failure text. What was read before a problem stays
// in events.
EventsSectionOutcome readEventsSection(TextFileReader& reader, const EventsSectionRules& rules) {
    EventsSectionOutcome out;
    try {
        if (reader.atEnd()) {
            out.messages.push_back(rules.missingCount);
            return out;
        }
        long n;
        if (rules.lenientCount) {
            long long v = roundHalfEven(valueOf(reader.next()));
            // Rounded first, then clamped: a value of 2.5 counts as 2, and 40000 becomes 32767.
            // Any lines left after those 32767 events lead to rules.more below.
            n = static_cast<long>(std::clamp<long long>(v, INT16_MIN, INT16_MAX));
        } else {
            n = reader.nextInt16();
        }
        // Leaves before replaceList is set, so an empty section does not clear the operator's
        // list.
        if (n == 0) {
            out.messages.push_back(rules.zeroCount);
            return out;
        }
        if (n < 0 && rules.lenientCount) {
            // A negative count is a damaged file: keep the list the operator has.
            out.messages.push_back(rules.missingCount);
            return out;
        }
        // Set before the first pair is read, so a section that breaks off still replaces the list
        // with the events it did give.
        out.replaceList = true;
        for (long i = 0; i < n; ++i) {
            if (reader.atEnd()) {
                out.messages.push_back(rules.lessBeforeTimeCode);
                return out;
            }
            // The event goes in with action 0 before its code is read. If the file ends right
            // after the second time code, the list has two events and the second keeps action 0.
            out.events.push_back(EventLine{std::string(reader.next()), 0});
            if (reader.atEnd()) {
                out.messages.push_back(rules.lessAfterTimeCode);
                return out;
            }
            std::int32_t code = reader.nextInt32();
            out.events.back().action = rules.v3Numbering ? renumberV3Action(code) : code;
        }
        // The size test matters for a negative count under strict rules: -3 adds no events, and 0
        // != -3 selects rules.more even at the end of the file.
        if (!reader.atEnd() || static_cast<long>(out.events.size()) != n)
            out.messages.push_back(rules.more);
        else
            out.label = rules.checkedOk;
    } catch (const FileError& e) {
        out.failure = e.what();
    }
    return out;
}

// Strict counterpart of the events file rules: the count must be readable as a 16-bit number,
// otherwise the read ends with a failure instead of a rounded or clamped count.
EventsSectionRules showEventsRules(ShowVersion v) {
    EventsSectionRules r;
    r.missingCount = kShowNoEvents;
    r.zeroCount = kShowEventsEmpty;
    r.lessBeforeTimeCode = kLessEventData;
    r.lessAfterTimeCode = kLessEventData;
    r.more = kMoreEventData;
    r.lenientCount = false;
    r.v3Numbering = v == ShowVersion::V3;
    return r;
}

// Takes the magic line off the reader, so the tables come next. An unknown first line or an empty
// file does not throw here; version_ stays empty, and readTables throws the refusal later.
ShowFileReader::ShowFileReader(TextFileReader reader) : reader_(std::move(reader)) {
    reader_.setKind("a show file");
    if (auto first = reader_.tryNext()) version_ = showVersionOf(*first);
}

std::string ShowFileReader::refusal() const {
    std::string binary = reader_.binaryRefusal();
    return binary.empty() ? std::string(kNotAShowFile) : binary;
}

ShowFileReader ShowFileReader::openFile(const std::string& path) {
    return ShowFileReader(TextFileReader::openFile(path));
}

ShowFileReader ShowFileReader::fromBytes(std::string_view bytes, std::string name) {
    return ShowFileReader(TextFileReader::fromBytes(bytes, std::move(name)));
}

ShowFileReader ShowFileReader::overBytes(std::string_view bytes, std::string name) {
    return ShowFileReader(TextFileReader::overBytes(bytes, std::move(name)));
}

ShowFileData ShowFileReader::readTables() {
    ShowFileData d;
    readTables(d);
    return d;
}

// Fills d in place and in file order. If a line fails, the FileError leaves d partly filled. For a
// V3 file the elements beyond its steps and presets are not touched, so they keep what the
// caller's d held.
void ShowFileReader::readTables(ShowFileData& d) {
    if (!version_) throw FileError(refusal());
    d.version = *version_;
    const int S = stepsCovered(d.version);
    TextFileReader& r = reader_;
    for (auto& name : d.submasterNames) name = r.next();
    for (auto& name : d.chaserNames) name = r.next();
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= S; ++c) d.chaseSpeed[at(ShowState::countIndex(b, c))] = r.nextInt16();
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= S; ++c) d.chaseStepCount[at(ShowState::countIndex(b, c))] = r.nextInt16();
    // V3 values go through the same chaseIndex as V4 values, so both versions land in one layout
    // and applyShowTables can use the same indices.
    for (int b = 1; b <= kBanks; ++b)
        for (int c = 1; c <= kChasersPerBank; ++c)
            for (int s = 1; s <= S; ++s)
                for (int ch = 0; ch < kChannels; ++ch)
                    d.chaseMemory[at(ShowState::chaseIndex(b, c, s, ch))] = r.nextInt32();
    for (int sub = 0; sub < kSubmasters; ++sub)
        for (int ch = 0; ch < kChannels; ++ch) d.submasterMemory[at(ShowState::submasterIndex(sub, ch))] = r.nextInt32();
    for (int p = 0; p < presetsCovered(d.version); ++p) {
        d.presetStored[at(p)] = r.nextBoolean();
        for (int k = 1; k <= 4; ++k) d.presetChasers[at(ShowState::presetPlayerIndex(p, k))] = r.nextByte();
        for (int k = 1; k <= 4; ++k) d.presetSpeeds[at(ShowState::presetPlayerIndex(p, k))] = r.nextInt16();
        for (int f = 0; f < kPresetFaders; ++f) d.presetFaderPositions[at(ShowState::presetSubIndex(p, f))] = r.nextByte();
    }
    d.transmitterInterval = r.nextInt32();
    d.breakWait = r.nextInt16();
    d.strobeWait = r.nextInt16();
    d.byteGapWait = r.nextInt16();
}

// Continues where the reader stands, so the table lines must have been read or skipped first;
// otherwise a table line would be taken for the event count.
EventsSectionOutcome ShowFileReader::readEvents() {
    return readEventsSection(reader_, showEventsRules(version_.value_or(ShowVersion::V4)));
}

}  // namespace tolmara
